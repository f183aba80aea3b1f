/*
 * Exercises the usage service through its log: one JSON object per line, one file per agent. A
 * test either appends through the service and checks the bytes, or writes the file itself and
 * reads it back through listUsage, summarize and summarizeFleet. Writing the file directly lets a
 * test choose line order, damage lines, or use any time it likes. Dates are built and grouped in
 * local time, and one grouping case needs a local zone ahead of UTC, such as Berlin. The fleet
 * window is measured from the clock, so the main fleet test fixes it before calling.
 */
#include "services/llm/llm_usage_service.h"

#include "coro_test.h"
#include "models/clock.h"
#include "models/file_io.h"
#include "service_test.h"
#include "services/config/app_paths.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Tests reach the service through the inherited service() and find its files under agentsRoot().
// The helpers below default to agent a1, so a test that names no agent works on that one.
class LlmUsageServiceTest : public test::ServiceTest<LlmUsageService>
{
protected:
    QString logPath(const QString &agentId = u"a1"_s) const
    {
        // This must match the path the service uses, because tests write here behind its back and
        // expect it to find the file.
        return agentsRoot() + u'/' + agentId + u"/usage/usage.jsonl"_s;
    }

    static UsageEvent event(const Timestamp &createdAt, const QString &model, qint64 input = 0,
                            qint64 output = 0, std::optional<double> cost = std::nullopt,
                            const QString &provider = u"openai"_s)
    {
        UsageEvent event;
        // The id comes from the instant alone, so two events at the same moment share an id, even
        // if one is expressed in UTC. Tests therefore tell events apart by model, or set ids by
        // hand where the exact text matters.
        event.id = u"usage_"_s + QString::number(createdAt.microsSinceEpoch());
        event.agentId = u"a1"_s;
        event.createdAt = createdAt;
        event.provider = provider;
        event.model = model;
        event.inputTokens = input;
        event.outputTokens = output;
        event.estimatedCostUsd = cost;
        return event;
    }

    // Puts events in the log in the order given, without sorting, so a test can store them out of
    // time order. Pass all events of an agent in one call.
    void writeLog(const QString &agentId, const QList<UsageEvent> &events)
    {
        QByteArray text;
        for (const UsageEvent &event : events) {
            // The compact dump keeps each event on a single line, and the newline ends the record.
            // Pretty-printed JSON would spread one event over several lines and break the format.
            text += dumpCompactUtf8(event.toJson()) + '\n';
        }
        FileIo::writeBytesAtomic(logPath(agentId), text);
    }

    // Listing a1, summarising it and summarising a fleet with it all fail with the error.
    QCoro::Task<> expectReadsFail(QString errorStart)
    {
        const QString listing = co_await test::errorTextOf(service().listUsage(u"a1"_s));
        EXPECT_TRUE(listing.startsWith(errorStart)) << listing.toStdString();
        const QString summary = co_await test::errorTextOf(service().summarize(u"a1"_s));
        EXPECT_TRUE(summary.startsWith(errorStart)) << summary.toStdString();
        // a2 comes first, so when its log is readable this shows that one bad log later in the
        // list fails the whole fleet instead of being left out.
        const QStringList agents{u"a2"_s, u"a1"_s};
        const QString fleet = co_await test::errorTextOf(service().summarizeFleet(agents));
        EXPECT_TRUE(fleet.startsWith(errorStart)) << fleet.toStdString();
    }

    // Model names serve as labels, so an expected order can be written as a plain list of strings.
    static QStringList modelsOf(const QList<UsageEvent> &events)
    {
        QStringList models;
        for (const UsageEvent &event : events) {
            models.append(event.model);
        }
        return models;
    }
};

CORO_TEST_F(LlmUsageServiceTest, AppendWritesOneCompactLinePerEvent)
{
    UsageEvent first = event(Timestamp::fromLocal(2026, 3, 5, 14, 7, 9, 123, 456), u"gpt-5.5"_s,
                             12000, 700, 0.045);
    first.id = u"usage_1"_s;
    first.executionId = u"exec_1"_s;
    first.cacheReadInputTokens = 8000;
    // This event has an empty model and provider, no execution and no cost. Empty strings must
    // stay empty strings in the file, while the unset execution and cost become null. Its time has
    // no microseconds, so the fraction shrinks to three digits, against six for the first event.
    UsageEvent second = event(Timestamp::fromLocal(2026, 3, 5, 14, 8), u""_s);
    second.id = u"usage_2"_s;
    second.provider = u""_s;

    // The agent folder does not exist yet: the usage folder is made with its parents.
    co_await service().append(first);
    co_await service().append(second);

    EXPECT_EQ(
        FileIo::readBytes(logPath()),
        QByteArray(
            R"({"id":"usage_1","agentId":"a1","executionId":"exec_1","createdAt":"2026-03-05T14:07:09.123456","provider":"openai","model":"gpt-5.5","inputTokens":12000,"outputTokens":700,"cacheCreationInputTokens":0,"cacheReadInputTokens":8000,"estimatedCostUsd":0.045,"estimatedInstructionsTokens":0,"estimatedToolsTokens":0,"estimatedConversationTokens":0})"
            "\n"
            R"({"id":"usage_2","agentId":"a1","executionId":null,"createdAt":"2026-03-05T14:08:00.000","provider":"","model":"","inputTokens":0,"outputTokens":0,"cacheCreationInputTokens":0,"cacheReadInputTokens":0,"estimatedCostUsd":null,"estimatedInstructionsTokens":0,"estimatedToolsTokens":0,"estimatedConversationTokens":0})"
            "\n"));

    // Reading back compares whole events, so a field lost or rounded on the way through the file
    // would show. The order flips because the second call is 51 seconds later than the first.
    const QList<UsageEvent> listed = co_await service().listUsage(u"a1"_s);
    EXPECT_EQ(listed, (QList<UsageEvent>{second, first}));
}

CORO_TEST_F(LlmUsageServiceTest, AppendFailsWhenTheUsageFolderCannotBeMade)
{
    // A file stands where the usage folder should be.
    FileIo::writeTextAtomic(agentPath(u"usage"_s), u"not a folder"_s);
    // The message start pins the failure to making the directory, before any attempt to open the
    // log inside it.
    const QString error =
        co_await test::errorTextOf(service().append(event(Timestamp::now(), u"m"_s)));
    EXPECT_TRUE(error.startsWith(u"FileSystemException: Cannot create directory"_s))
        << error.toStdString();
}

CORO_TEST_F(LlmUsageServiceTest, ListingSkipsBrokenLinesAndKeepsForgivingCounts)
{
    // An agent that has never logged anything is a normal case: the missing file gives an empty
    // list, not an error.
    const QList<UsageEvent> none = co_await service().listUsage(u"a1"_s);
    EXPECT_TRUE(none.isEmpty());

    // Lines are judged one by one. Blank text, invalid JSON, an array, a missing time, a numeric
    // model and a cost given as text each drop their own line only. The unfinished last line, as
    // an interrupted write might leave, is dropped too; at 12:30 it would otherwise head the list.
    // The "text" line ends in a carriage return and newline and must still parse.
    FileIo::writeBytesAtomic(
        logPath(),
        "\n"
        "   \n"
        "not json\n"
        "[1,2,3]\n"
        R"({"id":"usage_x","model":"no time"})"
        "\n"
        R"({"createdAt":"2026-03-05T10:00:00","model":5})"
        "\n"
        R"({"createdAt":"2026-03-05T10:00:00","model":"bad cost","estimatedCostUsd":"0.5"})"
        "\n"
        R"({"createdAt":"2026-03-05T11:00:00","model":"text","inputTokens":"12","outputTokens":7.9,"cacheReadInputTokens":true,"estimatedCostUsd":1})"
        "\r\n"
        R"({"createdAt":"2026-03-05T12:00:00","model":"newest"})"
        "\n"
        R"({"createdAt":"2026-03-05T12:30:00","model":"half a li)");

    const QList<UsageEvent> events = co_await service().listUsage(u"a1"_s);
    EXPECT_EQ(modelsOf(events), (QStringList{u"newest"_s, u"text"_s}));
    // The size has to hold before events[1] is read. The ordinary gtest ASSERT macros contain a
    // plain return, which a coroutine can't have, hence the CO_ form.
    CO_ASSERT_EQ(events.size(), 2);
    // Counts are converted where a number can be found: the text "12" gives 12, 7.9 is cut to 7
    // and true gives 0. Cost is stricter, since a text cost drops the line, but the integer 1 is
    // accepted as 1.0.
    EXPECT_EQ(events[1].inputTokens, 12);
    EXPECT_EQ(events[1].outputTokens, 7);
    EXPECT_EQ(events[1].cacheReadInputTokens, 0);
    EXPECT_EQ(events[1].estimatedCostUsd, 1.0);
}

CORO_TEST_F(LlmUsageServiceTest, ListingIsNewestFirstAndSinceIsInclusive)
{
    const Timestamp t1 = Timestamp::fromLocal(2026, 3, 5, 9);
    const Timestamp t2 = Timestamp::fromLocal(2026, 3, 5, 10);
    const Timestamp t3 = Timestamp::fromLocal(2026, 3, 5, 11);
    // Appended out of order; the same instant written in UTC counts as that instant; of equal
    // times the later line comes first.
    writeLog(u"a1"_s, {event(t2, u"second"_s), event(t3, u"third"_s), event(t1, u"first"_s),
                       event(t2.toUtc(), u"second utc"_s)});

    const QList<UsageEvent> all = co_await service().listUsage(u"a1"_s);
    EXPECT_EQ(modelsOf(all), (QStringList{u"third"_s, u"second utc"_s, u"second"_s, u"first"_s}));

    const QList<UsageEvent> since = co_await service().listUsage(u"a1"_s, t2);
    EXPECT_EQ(modelsOf(since), (QStringList{u"third"_s, u"second utc"_s, u"second"_s}));
    // One microsecond past t2 is enough to exclude both events at t2, which shows the limit is
    // compared at full precision. Passing it in UTC shows that instants are compared, not clock
    // readings.
    const QList<UsageEvent> sinceUtc =
        co_await service().listUsage(u"a1"_s, t2.addMicros(1).toUtc());
    EXPECT_EQ(modelsOf(sinceUtc), QStringList{u"third"_s});
}

CORO_TEST_F(LlmUsageServiceTest, ListingKeepsTheNewestHundredThousand)
{
    QByteArray log;
    const qint64 start = Timestamp::fromLocal(2026, 1, 1).microsSinceEpoch();
    // The loop runs to the limit inclusive, so it writes one line more than may be listed, one
    // second apart. The lines hold only createdAt, which is enough for an event to be accepted; a
    // missing model is fine where a wrongly typed one is not.
    for (qint64 i = 0; i <= LlmUsageService::kMaxListedEvents; ++i) {
        log += R"({"createdAt":")"
               + Timestamp::fromMicrosSinceEpoch(start + i * 1000000, false).toIso8601().toUtf8()
               + "\"}\n";
    }
    FileIo::writeBytesAtomic(logPath(), log);
    const QList<UsageEvent> events = co_await service().listUsage(u"a1"_s);
    CO_ASSERT_EQ(events.size(), LlmUsageService::kMaxListedEvents);
    EXPECT_EQ(events.first().createdAt.microsSinceEpoch(),
              start + LlmUsageService::kMaxListedEvents * 1000000);
    // The line at second 0 is the one dropped, so the oldest event left is at second 1. Cutting
    // from the wrong end would leave second 0 here.
    EXPECT_EQ(events.last().createdAt.microsSinceEpoch(), start + 1000000);
}

CORO_TEST_F(LlmUsageServiceTest, UnreadableLogsFailListingAndBothSummaries)
{
    writeLog(u"a2"_s, {event(Timestamp::now(), u"fine"_s)});

    // The byte E9 followed by a quote is not valid UTF-8. Unlike a line of broken JSON, which is
    // skipped, bad encoding fails the whole read, and the error names the log's path.
    FileIo::writeBytesAtomic(logPath(),
                             "{\"createdAt\":\"2026-03-05T10:00:00\",\"model\":\"caf\xE9\"}\n");
    co_await expectReadsFail(u"FormatException: Invalid UTF-8 data in "_s + logPath());

    // A folder where the log should be.
    FileIo::removeFile(logPath());
    FileIo::ensureDirectory(logPath());
    co_await expectReadsFail(u"FileSystemException: Cannot open file"_s);
}

CORO_TEST_F(LlmUsageServiceTest, SummaryKeepsTheThirtyNewestDaysWithCalls)
{
    QList<UsageEvent> events;
    // 45 days with calls, three days apart: the oldest is four months before the newest.
    for (int i = 0; i < 45; ++i) {
        // Day numbers run past the end of September and must carry over: 1 + 3 * 44 is 133, which
        // is 11 January 2026. The input count equals i, so it tells which day a summary came from.
        events.append(event(Timestamp::fromLocal(2025, 9, 1 + 3 * i, 12), u"m"_s, i));
    }
    writeLog(u"a1"_s, events);

    const QList<UsageDaySummary> days = co_await service().summarize(u"a1"_s);
    CO_ASSERT_EQ(days.size(), 30);
    EXPECT_EQ(days.first().day, Timestamp::fromLocal(2025, 9, 1 + 3 * 44));
    // The limit counts days that have calls, not calendar days. Indexes 44 down to 15 make thirty
    // days, reaching back to 16 October; thirty calendar days would hold only about ten of them.
    EXPECT_EQ(days.last().day, Timestamp::fromLocal(2025, 9, 1 + 3 * 15));
    EXPECT_EQ(days.first().inputTokens(), 44);
}

CORO_TEST_F(LlmUsageServiceTest, SummaryGroupsByLocalDayAndModel)
{
    // Grouping by UTC date would fail here: with local time one hour ahead, 00:01 on the 5th is
    // 23:01 UTC on the 4th, so its 10 tokens would move to the wrong day, as would the 100 of the
    // UTC event.
    writeLog(
        u"a1"_s,
        {
            // 23:59 and 00:01 local fall on two days.
            event(Timestamp::fromLocal(2026, 3, 4, 23, 59), u"gpt-5.5"_s, 1, 1, 0.5),
            event(Timestamp::fromLocal(2026, 3, 5, 0, 1), u"gpt-5.5"_s, 10, 2, 0.25),
            // Still the 4th in UTC, already the 5th in Berlin.
            event(Timestamp::fromUtc(2026, 3, 4, 23, 30), u""_s, 100, 3, std::nullopt, u"ollama"_s),
            event(Timestamp::fromLocal(2026, 3, 5, 9), u""_s, 1000, 4, std::nullopt, u"groq"_s),
            event(Timestamp::fromLocal(2026, 3, 5, 10), u"gpt-5.4"_s, 7, 0, std::nullopt),
            // A day without any cost.
            event(Timestamp::fromLocal(2026, 3, 3, 10), u"llama"_s, 5, 5, std::nullopt, u"groq"_s),
        });

    const QList<UsageDaySummary> days = co_await service().summarize(u"a1"_s);
    CO_ASSERT_EQ(days.size(), 3);
    const UsageDaySummary &fifth = days[0];
    EXPECT_EQ(fifth.day, Timestamp::fromLocal(2026, 3, 5));
    EXPECT_FALSE(fifth.day.isUtc());
    // The empty model id is a group of its own, with the provider of its newest call; the
    // models with most calls come first, equal counts in order of their newest call.
    CO_ASSERT_EQ(fifth.models.size(), 3);
    EXPECT_EQ(fifth.models[0].model, u""_s);
    EXPECT_EQ(fifth.models[0].provider, u"groq"_s);
    EXPECT_EQ(fifth.models[0].callCount, 2);
    // The two calls with an empty model come from different providers, yet 100 + 1000 are added
    // together: the model alone is the key within a day.
    EXPECT_EQ(fifth.models[0].inputTokens, 1100);
    EXPECT_EQ(fifth.models[0].outputTokens, 7);
    EXPECT_FALSE(fifth.models[0].estimatedCostUsd.has_value());
    EXPECT_EQ(fifth.models[1].model, u"gpt-5.4"_s);
    EXPECT_EQ(fifth.models[2].model, u"gpt-5.5"_s);
    EXPECT_EQ(fifth.models[2].estimatedCostUsd, 0.25);
    // A day with priced and unpriced models has the priced models' cost.
    EXPECT_EQ(fifth.inputTokens(), 1117);
    EXPECT_EQ(fifth.outputTokens(), 9);
    EXPECT_EQ(fifth.estimatedCostUsd(), 0.25);

    EXPECT_EQ(days[1].day, Timestamp::fromLocal(2026, 3, 4));
    EXPECT_EQ(days[1].estimatedCostUsd(), 0.5);
    EXPECT_EQ(days[2].day, Timestamp::fromLocal(2026, 3, 3));
    // No cost at all stays unset, which keeps an unknown cost distinct from a cost of zero.
    EXPECT_FALSE(days[2].estimatedCostUsd().has_value());

    const QList<UsageDaySummary> empty = co_await service().summarize(u"nobody"_s);
    EXPECT_TRUE(empty.isEmpty());
}

CORO_TEST_F(LlmUsageServiceTest, SummarySumsEveryCountOfAModel)
{
    // Each count has its own value from 1 to 7, so a sum that read the wrong field would give a
    // wrong total.
    UsageEvent older = event(Timestamp::fromLocal(2026, 3, 5, 9), u"m"_s, 1, 2, 0.5, u"groq"_s);
    older.cacheCreationInputTokens = 3;
    older.cacheReadInputTokens = 4;
    older.estimatedInstructionsTokens = 5;
    older.estimatedToolsTokens = 6;
    older.estimatedConversationTokens = 7;
    // The copy keeps the older event's id, and both still count as calls, so the summary doesn't
    // merge events by id.
    UsageEvent newer = older;
    newer.createdAt = Timestamp::fromLocal(2026, 3, 5, 10);
    newer.provider = u"openai"_s;
    newer.estimatedCostUsd.reset();
    writeLog(u"a1"_s, {older, newer});

    const QList<UsageDaySummary> days = co_await service().summarize(u"a1"_s);
    CO_ASSERT_EQ(days.size(), 1);
    CO_ASSERT_EQ(days[0].models.size(), 1);
    UsageModelSummary expected;
    expected.model = u"m"_s;
    expected.provider = u"openai"_s;
    expected.callCount = 2;
    expected.inputTokens = 2;
    expected.outputTokens = 4;
    // The newer call has no cost and adds nothing, but it doesn't erase the older call's 0.5. The
    // provider, by contrast, is taken from the newer call.
    expected.estimatedCostUsd = 0.5;
    expected.cacheCreationInputTokens = 6;
    expected.cacheReadInputTokens = 8;
    expected.estimatedInstructionsTokens = 10;
    expected.estimatedToolsTokens = 12;
    expected.estimatedConversationTokens = 14;
    EXPECT_EQ(days[0].models[0], expected);
}

CORO_TEST_F(LlmUsageServiceTest, FleetSummaryOverTheThirtyDayWindow)
{
    const Timestamp now = Timestamp::fromLocal(2026, 3, 20, 12);
    // summarizeFleet takes no time argument, so the clock must be fixed before the call for the
    // window to end at this noon.
    Clock::setFixedForTesting(now.microsSinceEpoch());
    const Timestamp windowStart = now.addMicros(-LlmUsageService::kFleetWindowMicros);

    // a1: one call on each of the 31 dates the window touches, plus one just before it.
    QList<UsageEvent> a1;
    // This call is on the same date as the window's first call but one microsecond too early. Its
    // large count and cost would stand out in the totals if the window were cut by date instead of
    // by instant.
    a1.append(event(windowStart.addMicros(-1), u"too old"_s, 1000000, 0, 9.0));
    // A call exactly at the start of the window is included.
    a1.append(event(windowStart, u"gpt-5.5"_s, 10, 1, 0.5, u"openai"_s));
    for (int day = 1; day <= 30; ++day) {
        // Taking off an hour puts each call at 11:00 local: day 1 is 19 February and day 30 is 20
        // March, one hour before now. Without it the last call would sit exactly on the window's
        // end.
        a1.append(event(windowStart.addSecs(qint64(day) * 86400 - 3600), u"gpt-5.4"_s, 10, 1,
                        std::nullopt, u"openai"_s));
    }
    writeLog(u"a1"_s, a1);

    // a2: three calls of each of two models, the newer ones of "claude-opus-5".
    QList<UsageEvent> a2;
    // Both models get three calls with equal token counts, so only recency can put one ahead. The
    // older model is the priced one, which shows that cost doesn't decide the top model.
    for (int i = 0; i < 3; ++i) {
        UsageEvent haiku =
            event(now.addSecs(-7200 - i), u"claude-haiku-4-5"_s, 1000, 10, 0.25, u"anthropic"_s);
        haiku.cacheReadInputTokens = 500;
        a2.append(haiku);
        a2.append(event(now.addSecs(-60 - i), u"claude-opus-5"_s, 1000, 10, std::nullopt,
                        u"anthropic"_s));
    }
    // A second provider for a2 makes openai shared by two agents, and its cache reads test the
    // other way of counting fresh input.
    UsageEvent openAi = event(now.addSecs(-30), u"gpt-5.5"_s, 100, 0, std::nullopt, u"openai"_s);
    openAi.cacheReadInputTokens = 40;
    a2.append(openAi);
    writeLog(u"a2"_s, a2);

    // a3 has calls only before the window; a4 has no log; a5 is not asked for.
    writeLog(u"a3"_s, {event(windowStart.addSecs(-86400), u"m"_s, 5, 5)});
    writeLog(u"a5"_s, {event(now, u"m"_s, 99999, 99999, 99.0)});

    // Asked twice, a1 still counts once.
    const QStringList agents{u"a1"_s, u"a3"_s, u"a2"_s, u"a4"_s, u"a1"_s};
    const FleetUsageSummary fleet = co_await service().summarizeFleet(agents);
    EXPECT_EQ(fleet.totalCalls, 31 + 7);
    EXPECT_EQ(fleet.activeAgents, 2);
    EXPECT_EQ(fleet.inputTokens, 310 + 6100);
    EXPECT_EQ(fleet.outputTokens, 31 + 60);
    // Quarters and halves are exact in binary, so these sums can be compared with plain equality
    // in whatever order they were added.
    EXPECT_EQ(fleet.estimatedCostUsd, 0.5 + 0.75);

    CO_ASSERT_EQ(fleet.agents.size(), 2);
    // Agents are not ordered by call count: a2 leads with 7 calls against 31. It has both the
    // larger token total and the higher cost, so this data doesn't tell which of them decides.
    const FleetAgentUsageSummary &busiest = fleet.agents[0];
    EXPECT_EQ(busiest.agentId, u"a2"_s);
    EXPECT_EQ(busiest.callCount, 7);
    EXPECT_EQ(busiest.topModel, u"claude-opus-5"_s);
    // Anthropic's input is all fresh; OpenAI's includes its cache reads.
    EXPECT_EQ(busiest.freshInputTokens, 6000 + 60);
    EXPECT_EQ(busiest.cacheReadInputTokens, 1540);
    EXPECT_EQ(busiest.estimatedCostUsd, 0.75);
    EXPECT_EQ(fleet.agents[1].agentId, u"a1"_s);
    EXPECT_EQ(fleet.agents[1].topModel, u"gpt-5.4"_s);
    EXPECT_EQ(fleet.agents[1].callCount, 31);

    CO_ASSERT_EQ(fleet.providers.size(), 2);
    EXPECT_EQ(fleet.providers[0].provider, u"anthropic"_s);
    EXPECT_EQ(fleet.providers[0].agentCount, 1);
    EXPECT_EQ(fleet.providers[0].estimatedCostUsd, 0.75);
    EXPECT_EQ(fleet.providers[1].provider, u"openai"_s);
    EXPECT_EQ(fleet.providers[1].agentCount, 2);
    // This joins a1's 310 tokens with the 100 from a2's single OpenAI call, so providers are
    // totalled across agents.
    EXPECT_EQ(fleet.providers[1].inputTokens, 410);
    EXPECT_EQ(fleet.providers[1].estimatedCostUsd, 0.5);

    // The window from the moment of the call touches 31 dates, oldest first.
    CO_ASSERT_EQ(fleet.daily.size(), 31);
    EXPECT_EQ(fleet.daily.first().day, Timestamp::fromLocal(2026, 2, 18));
    EXPECT_EQ(fleet.daily.first().inputTokens, 10);
    EXPECT_EQ(fleet.daily.last().day, Timestamp::fromLocal(2026, 3, 20));
    // The last date combines both agents: a1's 11:00 call with all seven of a2's.
    EXPECT_EQ(fleet.daily.last().inputTokens, 10 + 6100);
    EXPECT_EQ(fleet.daily.last().outputTokens, 1 + 60);
}

CORO_TEST_F(LlmUsageServiceTest, FleetSummaryWithoutActiveAgentsIsEmpty)
{
    // A call from 2020 lies outside the window, so having a log isn't enough to make an agent
    // active.
    writeLog(u"a1"_s, {event(Timestamp::fromLocal(2020, 1, 1), u"m"_s, 1, 1, 1.0)});
    const FleetUsageSummary none = co_await service().summarizeFleet(QStringList());
    EXPECT_EQ(none, FleetUsageSummary{});
    const QStringList agents{u"a1"_s, u"a9"_s};
    const FleetUsageSummary inactive = co_await service().summarizeFleet(agents);
    // An agent with only old calls and one with no log give the same result as asking for no
    // agents: the whole summary equals a default-built one, with no error.
    EXPECT_EQ(inactive, FleetUsageSummary{});
}

} // namespace
