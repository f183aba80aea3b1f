/*
 * Pins down how the text of a tool event splits into a call line, which doubles as the group key,
 * and a detail block with its kind. A table covers line ends, blank lines, prefixes and texts that
 * must not parse; a second test uses a very long call line and unusual characters.
 */
#include "controllers/run_console/parsed_tool_event.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Rows that must not parse stop after parses; their other fields stay at defaults and are not
// compared.
struct ParseCase
{
    const char *name;
    QString text;
    bool parses;
    QString callLine;
    QString detailText;
    // Follows the first line of the block: a status line with a result line below it still counts
    // as status.
    ToolEventDetailKind kind;
};

TEST(ParsedToolEventTest, ParsesTheCallLineAndTheDetailBlock)
{
    using enum ToolEventDetailKind;
    // The CR and CRLF row shows the steps together: the text breaks at \r\n, at a lone \r and at
    // \n, "noise" goes because no detail prefix has come yet, and the empty line made by \r\r\n
    // goes too, which leaves the result line and "more".
    const ParseCase cases[] = {
        {"status", u"Tool call: read({\"a\":1})\nTool status: running"_s, true,
         u"Tool call: read({\"a\":1})"_s, u"Tool status: running"_s, status},
        {"result over lines, trailing blanks and blank lines removed",
         u"Tool call: ls()\nTool result: ls -> a  \n\n   \n b\t\nc"_s, true, u"Tool call: ls()"_s,
         u"Tool result: ls -> a\n b\nc"_s, result},
        {"error", u"Tool call: x()\nTool error: x -> boom"_s, true, u"Tool call: x()"_s,
         u"Tool error: x -> boom"_s, error},
        {"CR and CRLF line ends", u"Tool call: x()\r\nnoise\rTool result: x -> 1\r\r\nmore"_s, true,
         u"Tool call: x()"_s, u"Tool result: x -> 1\nmore"_s, result},
        {"lines between call and block are dropped",
         u"Tool call: x()\nnote\nTool status: running\nTool result: x -> y"_s, true,
         u"Tool call: x()"_s, u"Tool status: running\nTool result: x -> y"_s, status},
        {"call line alone", u"  \nTool call: x()  \n"_s, true, u"Tool call: x()"_s, {}, none},
        {"the first line never starts the block",
         u"Tool result: a -> b\nTool call: x()"_s,
         true,
         u"Tool call: x()"_s,
         {},
         none},
        {"a later call line still parses",
         u"Access granted.\nTool call: x()\nTool result: x -> ok"_s, true, u"Tool call: x()"_s,
         u"Tool result: x -> ok"_s, result},
        {"prefix is case-sensitive", u"tool call: x()\nTool status: running"_s, false},
        {"no call line", u"Access to the folder was granted."_s, false},
        {"only blank lines", u" \n\t\r\n"_s, false},
        {"empty", QString(), false},
        {"detail prefix needs its blank",
         u"Tool call: x()\nTool result:x"_s,
         true,
         u"Tool call: x()"_s,
         {},
         none},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ParsedToolEvent> parsed = ParsedToolEvent::tryParse(c.text);
        ASSERT_EQ(parsed.has_value(), c.parses);
        // Rows that rightly fail to parse end here, before parsed is dereferenced.
        if (!parsed) {
            continue;
        }
        EXPECT_EQ(parsed->callLine, c.callLine);
        EXPECT_EQ(parsed->groupKey, c.callLine);
        EXPECT_EQ(parsed->detailText, c.detailText);
        EXPECT_EQ(parsed->detailKind, c.kind);
    }
}

TEST(ParsedToolEventTest, CopesWithHugeAndUnusualTexts)
{
    // The argument holds two million characters, and the call line must come back uncut with the
    // detail after it still found.
    const QString huge = u"Tool call: w({\"c\":\""_s + QString(2'000'000, u'x') + u"\"})"_s;
    const auto parsed = ParsedToolEvent::tryParse(huge + u"\nTool result: w -> done"_s);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->callLine, huge);
    EXPECT_EQ(parsed->detailKind, ToolEventDetailKind::result);

    // Two characters that take two UTF-16 units each, then a combining mark: the call line must
    // keep them intact and lose only the newline.
    const QString flags = u"\U0001F1E9\U0001F1EA\u0301"_s;
    const auto marked = ParsedToolEvent::tryParse(u"Tool call: "_s + flags + u"\n"_s);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->callLine, u"Tool call: "_s + flags);
}

} // namespace
} // namespace tovrin
