/*
 * Checks the texts and the identity key that a tool stream event derives from its fields. The
 * display text is the call line followed by an outcome line chosen by the kind, and the summary is
 * a short form without arguments or output.
 */
#include "models/tool_stream_event.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(ToolStreamEventTest, TextsOfEachKind)
{
    const struct
    {
        QString kind;
        QString display;
        QString summary;
    } cases[] = {
        {u"result"_s, u"Tool call: grep({\"q\":1})\nTool result: grep -> line 1\n  line 2"_s,
         u"Tool result: grep"_s},
        {u"error"_s, u"Tool call: grep({\"q\":1})\nTool error: grep -> line 1\n  line 2"_s,
         u"Tool error: grep"_s},
        {u"call_started"_s, u"Tool call: grep({\"q\":1})\nTool status: running"_s,
         u"Tool call: grep"_s},
        {u"progress"_s, u"Tool call: grep({\"q\":1})\nTool status: running"_s,
         u"Tool call: grep"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        // All kinds get the same output text, which shows that only "result" and "error" print it,
        // line break and indentation included. The other two report "running" and ignore it.
        const ToolStreamEvent event{c.kind, u"call_1"_s, u"grep"_s, u"{\"q\":1}"_s,
                                    u"line 1\n  line 2"_s};
        EXPECT_EQ(event.callText(), u"Tool call: grep({\"q\":1})"_s);
        EXPECT_EQ(event.toDisplayText(), c.display);
        EXPECT_EQ(event.toSummaryText(), c.summary);
    }
}

// A usable id is trimmed and used alone. A blank one gives way to name and arguments joined by a
// colon, with the arguments taken literally: the space inside them stays, so the same call spelled
// differently has a different key.
TEST(ToolStreamEventTest, IdentityKeyFallsBackToNameAndArguments)
{
    const auto key = [](const QString &id) {
        return ToolStreamEvent{u"result"_s, id, u"grep"_s, u"{\"q\": 1}"_s, {}}.identityKey();
    };
    EXPECT_EQ(key(u" call_1 \n"_s), u"call_1"_s);
    EXPECT_EQ(key(u""_s), u"grep:{\"q\": 1}"_s);
    EXPECT_EQ(key(u" \t "_s), u"grep:{\"q\": 1}"_s);
}

} // namespace
