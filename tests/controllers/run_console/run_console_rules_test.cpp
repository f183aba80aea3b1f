/*
 * Checks the rules that turn an agent run's messages into what a console shows: the body kind of a
 * message, its lifecycle notes, the token and time captions, and the merged message list. Small
 * builders at the top make agent, user and tool-event messages, and the tests pass these to
 * RunConsoleRules and compare the returned values. Rules with several outcomes are written as
 * tables of cases, so a new outcome is covered by adding a row. The tests share no state and can
 * run in any order.
 */
#include "controllers/run_console/run_console_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// The sender and tool-event flags keep Message's defaults, which the cases below rely on to mean
// an ordinary agent message. An absent payload differs from an empty object: the two request cards
// accept Json::object(), but fall back to plain text when there is no payload.
Message agentMessageOfKind(const QString &text, const QString &kind = u"text"_s,
                           std::optional<Json> payload = std::nullopt)
{
    Message message;
    message.text = text;
    message.kind = kind;
    message.payload = std::move(payload);
    return message;
}

Message userMessage(const QString &text)
{
    Message message = agentMessageOfKind(text);
    message.isUser = true;
    return message;
}

Message toolEvent(const QString &text)
{
    Message message = agentMessageOfKind(text);
    message.isToolEvent = true;
    return message;
}

// For example, points(2) gives d0 with value 10 and d1 with value 11. Each point has a label and a
// value, so none is dropped when the chart is read.
Json points(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(Json{{"t", "d" + std::to_string(i)}, {"v", 10 + i}});
    }
    return Json{{"symbol", "ACME"}, {"points", list}};
}

struct BodyCase
{
    const char *name;
    Message message;
    ConsoleBodyKind body;
};

TEST(RunConsoleRulesTest, TheFirstBodyRuleThatAppliesDecides)
{
    // One payload holds html, markdown and svg together, so the message kind alone has to pick the
    // report body.
    const Json report{
        {"title", "Sales"}, {"html", "<p>x</p>"}, {"markdown", "# x"}, {"svg", "<svg/>"}};
    const Json compiled{{"ok", true}, {"progressText", "done"}};
    // The second point has no "t" and is dropped. The one point left is too few for a chart, so
    // the message becomes plain text.
    const Json oneKept{{"points", Json::array({Json{{"t", "a"}, {"v", 1}}, Json{{"v", 2}}})}};
    // Several rows match two rules at once and so fix their order. A compiled run whose text is
    // "[Execution Started]" is still a compiled run, a tool event with a chart payload is a chart,
    // and a tool event with lifecycle text stays a tool event. The same text or dots from the user
    // are plain text, because those rules look at the sender too.
    const BodyCase cases[] = {
        {"html report", agentMessageOfKind(u"r"_s, u"text/html"_s, report),
         ConsoleBodyKind::htmlReport},
        {"markdown report", agentMessageOfKind(u"r"_s, u"text/markdown"_s, report),
         ConsoleBodyKind::markdownReport},
        {"svg report", agentMessageOfKind(u"r"_s, u"image/svg+xml"_s, report),
         ConsoleBodyKind::svgReport},
        {"report kind without payload", agentMessageOfKind(u"r"_s, u"text/html"_s),
         ConsoleBodyKind::plainText},
        {"compiled run", agentMessageOfKind(u"c"_s, u"compiled_run"_s, compiled),
         ConsoleBodyKind::compiledRun},
        {"compiled run without payload", agentMessageOfKind(u"c"_s, u"compiled_run"_s),
         ConsoleBodyKind::plainText},
        {"file access request", agentMessageOfKind(u"a"_s, u"mcpAccessRequest"_s, Json::object()),
         ConsoleBodyKind::fileAccessCard},
        {"file access without payload", agentMessageOfKind(u"a"_s, u"mcpAccessRequest"_s),
         ConsoleBodyKind::plainText},
        {"input request", agentMessageOfKind(u"q"_s, u"runtimeUserInputRequest"_s, Json::object()),
         ConsoleBodyKind::inputCard},
        {"input request without payload", agentMessageOfKind(u"q"_s, u"runtimeUserInputRequest"_s),
         ConsoleBodyKind::plainText},
        {"card before lifecycle note",
         agentMessageOfKind(u"[Execution Started]"_s, u"compiled_run"_s, compiled),
         ConsoleBodyKind::compiledRun},
        {"lifecycle note", agentMessageOfKind(u"[Execution Finished]"_s),
         ConsoleBodyKind::lifecycleNote},
        {"execution dropped is ordinary", agentMessageOfKind(u"[Execution Dropped]"_s),
         ConsoleBodyKind::plainText},
        {"delegated work on one line", agentMessageOfKind(u"[Delegated Work w1 completed]"_s),
         ConsoleBodyKind::lifecycleNote},
        {"delegated work with details",
         agentMessageOfKind(u"[Delegated Work w1 completed]\nAll done."_s),
         ConsoleBodyKind::detailedDelegatedResult},
        {"stock chart", agentMessageOfKind(u"s"_s, u"stockChart"_s, points(2)),
         ConsoleBodyKind::stockChart},
        {"stock chart with one kept point", agentMessageOfKind(u"s"_s, u"stockChart"_s, oneKept),
         ConsoleBodyKind::plainText},
        {"tool event", toolEvent(u"Tool call: x({})"_s), ConsoleBodyKind::toolEvent},
        {"tool event stock chart",
         [&] {
             // The toolEvent helper sets neither kind nor payload, so this row adds them by hand
             // to get a message that is both a tool event and a chart.
             Message m = toolEvent(u"Tool call: x({})"_s);
             m.kind = u"stockChart"_s;
             m.payload = points(3);
             return m;
         }(),
         ConsoleBodyKind::stockChart},
        {"lifecycle text as tool event", toolEvent(u"[Execution Started]"_s),
         ConsoleBodyKind::toolEvent},
        {"agent dots", agentMessageOfKind(u"..."_s), ConsoleBodyKind::waitingDots},
        {"agent dots with blanks", agentMessageOfKind(u"  ...\n"_s), ConsoleBodyKind::waitingDots},
        {"user dots", userMessage(u"..."_s), ConsoleBodyKind::plainText},
        {"user lifecycle text", userMessage(u"[Execution Started]"_s), ConsoleBodyKind::plainText},
        {"four dots", agentMessageOfKind(u"...."_s), ConsoleBodyKind::plainText},
        {"empty text", agentMessageOfKind(QString()), ConsoleBodyKind::plainText},
    };
    for (const BodyCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunConsoleRules::bodyKindOf(c.message), c.body);
    }
}

TEST(RunConsoleRulesTest, RecognisesEveryLifecycleNoteAndNothingElse)
{
    // The whole text has to match: a trailing " now" or a lower-case "[trigger" is enough to fail.
    // A delegated result with lines after its bracket is both lifecycle and detailed, while
    // "[Delegated Work]" with nothing after "Work" inside the bracket is neither.
    const struct
    {
        QString text;
        bool lifecycle;
        bool detailed;
    } cases[] = {
        {u"[Execution Started]"_s, true, false},
        {u"[Execution Finished]"_s, true, false},
        {u"[Execution Stopped]"_s, true, false},
        {u"[Execution Started] now"_s, false, false},
        {u"[Execution Dropped]"_s, false, false},
        {u"[Trigger: incoming Work w1]"_s, true, false},
        {u"[Trigger: delegated Work w2]"_s, true, false},
        {u"[Trigger: chat message from b]"_s, true, false},
        {u"[Waiting for delegated Work w3]"_s, true, false},
        {u"[Waiting for chat reply from c]"_s, true, false},
        {u"[Delegated Work w4 done]"_s, true, false},
        {u"[Delegated Work w4 done]\nresult"_s, true, true},
        {u"[Delegated Work]\nresult"_s, false, false},
        {u"[trigger: incoming Work w1]"_s, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(RunConsoleRules::isExecutionLifecycleMessage(agentMessageOfKind(c.text)),
                  c.lifecycle);
        EXPECT_EQ(RunConsoleRules::isDetailedDelegatedResultMessage(agentMessageOfKind(c.text)),
                  c.detailed);
    }
    // The text alone does not decide. Lifecycle wording typed by the user is not a lifecycle note,
    // and a tool event is not a detailed delegated result.
    EXPECT_FALSE(
        RunConsoleRules::isExecutionLifecycleMessage(userMessage(u"[Execution Started]"_s)));
    EXPECT_FALSE(
        RunConsoleRules::isDetailedDelegatedResultMessage(toolEvent(u"[Delegated Work w]\nx"_s)));
}

TEST(RunConsoleRulesTest, TokenCountsAndUsageCaptions)
{
    // Counts below 1000 are shown as they are; from 1000 on they are divided by 1000 and given one
    // decimal. K is the largest unit, so 1500000 reads 1500.0K.
    EXPECT_EQ(RunConsoleRules::formatTokenCount(0), u"0"_s);
    EXPECT_EQ(RunConsoleRules::formatTokenCount(999), u"999"_s);
    EXPECT_EQ(RunConsoleRules::formatTokenCount(1000), u"1.0K"_s);
    EXPECT_EQ(RunConsoleRules::formatTokenCount(1234), u"1.2K"_s);
    EXPECT_EQ(RunConsoleRules::formatTokenCount(1500000), u"1500.0K"_s);

    // The cost is added when the provider and model have a known price, and left out otherwise. An
    // amount below a cent gets four decimals (0.0042) and a larger one three (0.128). Counts sent
    // as text are parsed, so "12" counts as 12, while "x", a missing count or a usage that is not
    // an object gives 0.
    const struct
    {
        const char *name;
        Json usage;
        QString caption;
    } cases[] = {
        {"cost below a cent",
         Json{{"inputTokens", 21000},
              {"outputTokens", 0},
              {"provider", "openai"},
              {"model", "gpt-5.4-nano"}},
         u"21.0K in · 0 out · ~$0.0042"_s},
        {"cost of cents",
         Json{{"inputTokens", 123456},
              {"outputTokens", 999},
              {"provider", "anthropic"},
              {"model", "claude-haiku-4-5"}},
         u"123.5K in · 999 out · ~$0.128"_s},
        {"unpriced model",
         Json{
             {"inputTokens", 5}, {"outputTokens", 7}, {"provider", "openai"}, {"model", "mystery"}},
         u"5 in · 7 out"_s},
        {"missing counts", Json::object(), u"0 in · 0 out"_s},
        {"counts as text", Json{{"inputTokens", "12"}, {"outputTokens", "x"}}, u"12 in · 0 out"_s},
        {"not an object", Json::array({1, 2}), u"0 in · 0 out"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunConsoleRules::formatUsageCaption(c.usage), c.caption);
    }
    // 0.123456 dollars with three decimals.
    EXPECT_EQ(RunConsoleRules::formatUsageCaption(Json{{"inputTokens", 123456},
                                                       {"provider", "anthropic"},
                                                       {"model", "claude-haiku-4-5"}}),
              u"123.5K in · 0 out · ~$0.123"_s);
}

TEST(RunConsoleRulesTest, TimestampCaptionShowsMicrosecondsOnlyWhenThereAreAny)
{
    // The seventh argument is milliseconds and the eighth microseconds: 6 gives .006, and 6 with 7
    // gives .006007.
    EXPECT_EQ(RunConsoleRules::formatTimestampCaption(Timestamp::fromLocal(2024, 1, 2, 3, 4, 5, 6)),
              u"2024-01-02 03:04:05.006"_s);
    EXPECT_EQ(
        RunConsoleRules::formatTimestampCaption(Timestamp::fromLocal(2024, 1, 2, 3, 4, 5, 6, 7)),
        u"2024-01-02 03:04:05.006007"_s);
    // A UTC time is shown in local time, without a zone mark.
    const Timestamp utc = Timestamp::fromUtc(2024, 6, 1, 12, 0, 0);
    // Comparing with the converted time instead of a fixed text keeps the test independent of the
    // time zone of the machine it runs on.
    EXPECT_EQ(RunConsoleRules::formatTimestampCaption(utc),
              RunConsoleRules::formatTimestampCaption(utc.toLocal()));
    EXPECT_FALSE(RunConsoleRules::formatTimestampCaption(utc).endsWith(u'Z'));
}

TEST(RunConsoleRulesTest, ConsoleMessagesMergeOneCallAndKeepTheFirstMessagesFields)
{
    // Events belong to one call when this first line is equal, arguments included.
    const QString call = u"Tool call: read_file({\"path\":\"a.txt\"})"_s;
    Message status = toolEvent(call + u"\nTool status: running"_s);
    // The status is five seconds older than the result, so the check below can tell whose
    // timestamp the merged message took.
    status.timestamp = Timestamp::fromLocal(2024, 1, 1, 10, 0, 0);
    // Set on the first message to show that usage is not carried into the merged one.
    status.usage = Json{{"inputTokens", 3}};
    Message result = toolEvent(call + u"\nTool result: read_file -> hello"_s);
    result.timestamp = Timestamp::fromLocal(2024, 1, 1, 10, 0, 5);
    const Message note = toolEvent(u"Access granted"_s);

    // Five messages go in and four come out: status and result join, while the user message, the
    // note and the last result stay separate.
    const QList<Message> merged =
        RunConsoleRules::consoleMessages({userMessage(u"go"_s), status, result, note, result});
    ASSERT_EQ(merged.size(), 4);
    EXPECT_EQ(merged[0].text, u"go"_s);
    EXPECT_EQ(merged[1].text, call + u"\nTool result: read_file -> hello"_s);
    EXPECT_TRUE(merged[1].isToolEvent);
    EXPECT_EQ(merged[1].timestamp, status.timestamp);
    EXPECT_FALSE(merged[1].usage.has_value());
    // A tool event that does not parse passes through and splits the call's events.
    EXPECT_EQ(merged[2], note);
    // This is the same result as in the second item, but the note between them keeps it from being
    // merged backwards.
    EXPECT_EQ(merged[3].text, call + u"\nTool result: read_file -> hello"_s);
}

} // namespace
} // namespace tovrin
