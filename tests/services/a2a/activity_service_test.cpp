#include "services/a2a/activity_service.h"

#include "coro_test.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "service_test.h"

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// 2025-03-04T09:15:02.000 in Europe/Berlin.
constexpr qint64 kStartMicros = 1741076102000000;

class ActivityServiceTest : public test::ServiceTest<ActivityService>
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        Clock::setFixedForTesting(kStartMicros);
    }

    static Agent2AgentItem item(const QString &mode)
    {
        Agent2AgentItem item;
        item.id = u"a2a_1"_s;
        item.chainId = u"chain_a2a_1"_s;
        item.senderAgentId = u"s1"_s;
        item.senderDisplaySnapshot = {u"Boss"_s, std::nullopt};
        item.recipientAgentId = u"r1"_s;
        item.recipientDisplaySnapshot = {u"Reviewer"_s, u"@rev"_s};
        item.coordinationMode = mode;
        return item;
    }

    QStringList logLines(const QString &agentId) const
    {
        const QString text = readUnderAgents(agentId + u"/activity/activity.jsonl"_s);
        return text.split(u'\n', Qt::SkipEmptyParts);
    }

    static QString line(int index, qint64 micros)
    {
        return uR"({"id":"act_%1","agentId":"a1","type":"queued_work","createdAt":"%2","summary":"s%1"})"_s
            .arg(index)
            .arg(Timestamp::fromMicrosSinceEpoch(micros, false).toIso8601());
    }
};

CORO_TEST_F(ActivityServiceTest, FirstEventCreatesTheFolderAndTheLog)
{
    const std::vector<ActivityEvent> none = co_await service().listActivity(u"a1"_s);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(FileIo::exists(agentPath(u"activity"_s)));

    co_await service().recordQueuedWork(item(u"peer"_s));
    const QStringList lines = logLines(u"r1"_s);
    CO_ASSERT_TRUE(lines.size() == 1);
    EXPECT_EQ(lines[0], uR"({"id":"act_1741076102000000","agentId":"r1","type":"queued_work",)"
                        uR"("createdAt":"2025-03-04T09:15:02.000","summary":"Work queued",)"
                        uR"("agent2AgentItemId":"a2a_1","workId":"a2a_1","runId":null,)"
                        uR"("chainId":"chain_a2a_1","sourceAgentId":"s1","recipientAgentId":"r1",)"
                        uR"("metadata":{}})"_s);
    EXPECT_TRUE(readUnderAgents(u"r1/activity/activity.jsonl"_s).endsWith(u"}\n"_s));

    // Ids never repeat, even when the clock stands still.
    co_await service().recordQueuedWork(item(u"peer"_s));
    const std::vector<ActivityEvent> events = co_await service().listActivity(u"r1"_s);
    CO_ASSERT_TRUE(events.size() == 2);
    EXPECT_NE(events[0].id, events[1].id);
}

CORO_TEST_F(ActivityServiceTest, EachEventHasItsSummaryRunAndMetadata)
{
    const Agent2AgentItem delegated = item(u"delegated"_s);
    const Agent2AgentItem chat = item(u"chat"_s);
    co_await service().recordSentWork(delegated, u"  Review the draft  "_s);
    co_await service().recordReceivedWork(delegated, u"Review the draft"_s);
    co_await service().recordStartedWorkRun(chat, u"trigger_5"_s);
    co_await service().recordCompletedWorkRun(item(u"other"_s), u"exec_5"_s);
    co_await service().recordFailedWorkRun(delegated, u"attachment.md does not exist."_s,
                                           std::nullopt);
    co_await service().recordFailedWorkRun(delegated, u"Recipient run failed."_s, u"exec_6"_s);
    co_await service().recordDismissedWork(chat);
    co_await service().recordFailedToSendMessage(
        u"recipient_not_found"_s, u"No agent matches @nobody."_s, u"@Nobody "_s, u"s1"_s);

    struct Expected
    {
        QString type;
        QString summary;
        std::optional<QString> runId;
        Json metadata;
    };
    const Json sentMetadata =
        Json{{"message", "Review the draft"}, {"coordinationMode", "delegated"}};
    const std::vector<Expected> senderLog = {
        {u"sent_work"_s, u"Delegated Work to @rev"_s, std::nullopt, sentMetadata},
        {u"failed_to_send_message"_s,
         u"Failed to send message to @Nobody : No agent matches @nobody."_s, std::nullopt,
         Json{{"recipientAlias", "@Nobody "}, {"code", "recipient_not_found"}}},
    };
    const std::vector<Expected> recipientLog = {
        {u"received_work"_s, u"Received Delegated Work from Boss"_s, std::nullopt, sentMetadata},
        {u"started_work_run"_s, u"Started Chat message run"_s, u"trigger_5"_s, Json::object()},
        {u"completed_work_run"_s, u"Completed Work"_s, u"exec_5"_s, Json::object()},
        {u"failed_work_run"_s, u"attachment.md does not exist."_s, std::nullopt, Json::object()},
        {u"failed_work_run"_s, u"Recipient run failed."_s, u"exec_6"_s, Json::object()},
        {u"dismissed_work"_s, u"Dismissed Chat message"_s, std::nullopt, Json::object()},
    };
    for (const auto &[agentId, expected] :
         {std::pair{u"s1"_s, senderLog}, std::pair{u"r1"_s, recipientLog}}) {
        const QStringList lines = logLines(agentId);
        CO_ASSERT_TRUE(std::size_t(lines.size()) == expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].type.toStdString());
            const ActivityEvent event = ActivityEvent::fromJson(parseJson(lines[qsizetype(i)]));
            EXPECT_EQ(event.agentId, agentId);
            EXPECT_EQ(event.type, expected[i].type);
            EXPECT_EQ(event.summary, expected[i].summary);
            EXPECT_EQ(event.runId, expected[i].runId);
            EXPECT_EQ(event.metadata, expected[i].metadata);
            const bool aboutItem = event.type != u"failed_to_send_message"_s;
            EXPECT_EQ(event.agent2AgentItemId,
                      aboutItem ? std::optional(u"a2a_1"_s) : std::nullopt);
            EXPECT_EQ(event.workId, event.agent2AgentItemId);
            EXPECT_EQ(event.chainId, aboutItem ? std::optional(u"chain_a2a_1"_s) : std::nullopt);
            EXPECT_EQ(event.sourceAgentId, aboutItem ? std::optional(u"s1"_s) : std::nullopt);
            EXPECT_EQ(event.recipientAgentId, aboutItem ? std::optional(u"r1"_s) : std::nullopt);
        }
    }
}

CORO_TEST_F(ActivityServiceTest, ListsTheNewestTwoHundredReadableEvents)
{
    // 250 valid lines written oldest first but shuffled in blocks, with one broken line, blank
    // lines, an array and a mistyped event among them.
    QStringList lines;
    for (int i = 0; i < 250; ++i) {
        const int index = (i * 37) % 250;
        lines.append(line(index, kStartMicros + qint64(index) * 1000));
        if (i == 100) {
            lines.append(u"{\"id\":\"act_broken\",\"createdAt\":"_s);
            lines.append(u"   "_s);
            lines.append(u"[1, 2]"_s);
            lines.append(uR"({"id":"act_bad","createdAt":"2099-01-01T00:00:00.000","runId":7})"_s);
            lines.append(uR"({"id":"act_late","createdAt":"tomorrow"})"_s);
        }
    }
    putUnderAgents(u"a1/activity/activity.jsonl"_s, lines.join(u"\r\n"_s) + u"\n\n"_s);

    const std::vector<ActivityEvent> events = co_await service().listActivity(u"a1"_s);
    CO_ASSERT_TRUE(events.size() == 200);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(events[std::size_t(i)].id, u"act_%1"_s.arg(249 - i));
    }
}

CORO_TEST_F(ActivityServiceTest, FailuresReachTheCaller)
{
    // A folder where the log should be: the listing cannot read it and an append cannot write.
    FileIo::ensureDirectory(agentPath(u"activity/activity.jsonl"_s));
    const auto listError =
        co_await test::throwsA<FileSystemException>(service().listActivity(u"a1"_s));
    EXPECT_TRUE(listError);
    Agent2AgentItem received = item(u"peer"_s);
    received.recipientAgentId = u"a1"_s;
    const auto appendError =
        co_await test::throwsA<FileSystemException>(service().recordQueuedWork(received));
    EXPECT_TRUE(appendError);
}

} // namespace
