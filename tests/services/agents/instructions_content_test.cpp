/*
 * Pins the lengths of the generated instruction texts and checks when the generated preface is
 * taken off the front of an instructions text.
 */
#include "services/agents/instructions_content.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(InstructionsContentTest, GuideHasItsFixedLengths)
{
    // The difference, 479 - 425 = 54, is the profile heading, a line break and the hint seen in
    // the cases below: 16 + 1 + 37.
    EXPECT_EQ(InstructionsContent::generatedPreface().size(), 425);
    EXPECT_EQ(InstructionsContent::generatedGuide().size(), 479);
}

TEST(InstructionsContentTest, RemovesOnlyTheGeneratedPreface)
{
    const QString preface = InstructionsContent::generatedPreface();
    const QString guide = InstructionsContent::generatedGuide();
    struct Case
    {
        const char *name;
        QString text;
        QString expected;
    };
    // Matching works on the trimmed text. The preface ends in white space, so alone it no longer
    // matches once trimmed and comes back whole. Text without a match is returned untrimmed.
    const Case cases[] = {
        {"the whole guide", guide, u""_s},
        {"the guide with white space around it", u"\n  "_s + guide + u"\n\n"_s, u""_s},
        {"preface, blank line and text", preface + u"\nBe brief.\n"_s, u"Be brief."_s},
        {"preface and the guide's own heading with more", guide + u"\nAlways cite."_s,
         u"## Agent Profile\nAdd the agent-specific behavior here.\nAlways cite."_s},
        {"text without a preface keeps its white space", u"  Be brief. \n"_s, u"  Be brief. \n"_s},
        {"the preface alone is cut short by trimming", preface, preface},
        {"a preface further down", u"Intro\n"_s + preface + u"Rest"_s,
         u"Intro\n"_s + preface + u"Rest"_s},
        {"empty", u""_s, u""_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InstructionsContent::removeGeneratedPreface(c.text), c.expected);
    }
}

} // namespace
