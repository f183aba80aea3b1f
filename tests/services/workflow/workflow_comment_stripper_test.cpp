/*
 * Checks what WorkflowCommentStripper::strip leaves of workflow text that holds [!COMMENT] lines
 * and blocks closed by [/!COMMENT]. A table of named inputs covers the default mode, in which
 * stripped lines vanish; the second test passes true, which leaves an empty line in place of a
 * stripped one.
 */
#include "services/workflow/workflow_comment_stripper.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(WorkflowCommentStripperTest, RemovesCommentLinesAndBlocks)
{
    struct Case
    {
        const char *name;
        QString input;
        QString expected;
    };
    // In the first-closer case the second opener is swallowed as block content, so the closer
    // after "end" has no opener left and is dropped as a stray one. The CRLF case shows that line
    // ends come back as plain LF.
    const Case cases[] = {
        {"comment line", u"a\n[!COMMENT] note\nb"_s, u"a\nb"_s},
        {"indented comment line", u"a\n  [!COMMENT]\tnote  \nb"_s, u"a\nb"_s},
        {"marker glued to text is no comment", u"[!COMMENT]note\n1. [!COMMENT] x"_s,
         u"[!COMMENT]note\n1. [!COMMENT] x"_s},
        {"block", u"a\n[!COMMENT]\n1. hidden\n [/!COMMENT] \nb"_s, u"a\nb"_s},
        {"opener with trailing blank opens a block", u"a\n[!COMMENT]  \nhidden\n[/!COMMENT]\nb"_s,
         u"a\nb"_s},
        {"opener without closer goes alone", u"a\n  [!COMMENT]\nkept\nb"_s, u"a\nkept\nb"_s},
        {"stray closer", u"a\n[/!COMMENT]\nb"_s, u"a\nb"_s},
        {"block ends at the first closer",
         u"[!COMMENT]\n[!COMMENT]\nx\n[/!COMMENT]\nend\n[/!COMMENT]"_s, u"end"_s},
        {"two blocks", u"[!COMMENT]\nx\n[/!COMMENT]\nmid\n[!COMMENT]\ny\n[/!COMMENT]"_s, u"mid"_s},
        {"CRLF", u"a\r\n[!COMMENT] x\r\nb\r\n"_s, u"a\nb\n"_s},
        {"nothing to strip", u"1. Step\n\n2. Step"_s, u"1. Step\n\n2. Step"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WorkflowCommentStripper::strip(c.input), c.expected);
    }
}

TEST(WorkflowCommentStripperTest, PreservesLineCountWhenAsked)
{
    // A comment line, a three-line block and an opener without closer: seven lines stay seven.
    const QString input = u"a\r\n[!COMMENT] x\n[!COMMENT]\ny\n[/!COMMENT]\n[!COMMENT]\nb"_s;
    EXPECT_EQ(WorkflowCommentStripper::strip(input, true), u"a\n\n\n\n\n\nb"_s);
    EXPECT_EQ(WorkflowCommentStripper::strip(input), u"a\nb"_s);
}

} // namespace
