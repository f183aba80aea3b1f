/*
 * Checks where a line break goes in a composer text and where the caret then stands. A range
 * inside the text, in either direction, is replaced by one newline; a range with a negative start
 * or an end beyond the text is ignored, and the newline is appended.
 */
#include "controllers/run_console/composer_line_break.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

TEST(ComposerLineBreakTest, ReplacesTheSelectionOrFallsBackToTheEnd)
{
    const QString text = u"hello world"_s;
    const struct
    {
        const char *name;
        int start;
        int end;
        QString expected;
        int caret;
    } cases[] = {
        {"caret inside", 5, 5, u"hello\n world"_s, 6},
        {"selection replaced", 5, 11, u"hello\n"_s, 6},
        {"backward selection", 11, 5, u"hello\n"_s, 6},
        {"whole text", 0, 11, u"\n"_s, 1},
        {"no selection", -1, -1, u"hello world\n"_s, 12},
        {"selection past the end", 3, 40, u"hello world\n"_s, 12},
        {"half-negative selection", -1, 4, u"hello world\n"_s, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // at() gets only the length, so 3 to 40 in 11 characters gives caret 12, just after the
        // appended newline.
        const ComposerLineBreak lineBreak = ComposerLineBreak::at(int(text.size()), c.start, c.end);
        EXPECT_EQ(lineBreak.applyTo(text), c.expected);
        EXPECT_EQ(lineBreak.caret, c.caret);
    }
}

} // namespace
} // namespace tovrin
