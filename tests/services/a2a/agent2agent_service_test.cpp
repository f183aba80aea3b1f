#include "services/a2a/agent2agent_service.h"

#include "coro_test.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "services/a2a/activity_service.h"
#include "services/a2a/incoming_item_files.h"
#include "services/a2a/incoming_run_registry.h"
#include "services/a2a/work_service.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

class Agent2AgentServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_service = std::make_unique<Agent2AgentService>();
    }

    void TearDown() override
    {
        m_service.reset();
        TestEnvironment::TearDown();
    }

    Agent2AgentService &service() { return *m_service; }

    // An item "a2a_<n>" of agent "a2", sent by "a1", created n minutes after a fixed time.
    static Agent2AgentItem item(int n, const QString &mode = u"peer"_s,
                                const QString &delivery = u"delivered"_s)
    {
        Agent2AgentItem item;
        item.id = u"a2a_%1"_s.arg(n);
        item.chainId = u"chain_"_s + item.id;
        item.senderAgentId = u"a1"_s;
        item.senderDisplaySnapshot = {u"Boss"_s, u"@boss"_s};
        item.recipientAgentId = u"a2"_s;
        item.recipientDisplaySnapshot = {u"Writer"_s, u"@writer"_s};
        item.coordinationMode = mode;
        if (mode != u"peer"_s) {
            item.supervisorRunId = u"exec_1"_s;
            item.supervisorAgentId = u"a1"_s;
        }
        item.createdAt = Timestamp::fromLocal(2025, 3, 4, 9, n);
        item.deliveryStatus = delivery;
        return item;
    }

    void put(const Agent2AgentItem &item,
             const std::optional<QString> &status = QStringLiteral("received"),
             const std::optional<QString> &runId = std::nullopt) const
    {
        IncomingItemFiles::writeItem(AppPaths::instance(), item);
        if (!status) {
            return;
        }
        WorkPayload payload;
        payload.agent2AgentItemId = item.id;
        payload.message = u"Do "_s + item.id;
        payload.executionStatus = *status;
        payload.triggeredRunId = runId;
        IncomingItemFiles::writeDocument(
            IncomingItemFiles::payloadFile(AppPaths::instance(), item.recipientAgentId, item.id),
            payload.toJson());
    }

    QCoro::Task<> putSession(QString id, QString status, JsonObjectList messages = {},
                             std::optional<QString> lastError = std::nullopt)
    {
        ExecutionSession session;
        session.id = id;
        session.agentId = u"a2"_s;
        session.status = status;
        session.messages = std::move(messages);
        session.lastError = lastError;
        session.createdAt = Timestamp::now();
        session.updatedAt = session.createdAt;
        ExecutionSessionService sessions(AppPaths::instance());
        co_await sessions.saveSession(session);
    }

    QCoro::Task<WorkPayload> payloadOf(int n)
    {
        WorkService work(AppPaths::instance());
        const std::optional<WorkPayload> payload =
            co_await work.getWorkForItem(u"a2"_s, u"a2a_%1"_s.arg(n));
        co_return payload.value_or(WorkPayload{});
    }

    static QStringList idsOf(const std::vector<IncomingWorkSummary> &summaries)
    {
        QStringList ids;
        for (const IncomingWorkSummary &summary : summaries) {
            ids << summary.item.id;
        }
        return ids;
    }

    QString indexText() const { return readUnderAgents(u"a2/tovrinai/incoming/index.json"_s); }

private:
    std::unique_ptr<Agent2AgentService> m_service;
};

CORO_TEST_F(Agent2AgentServiceTest, EmptyInbox)
{
    const std::vector<IncomingWorkSummary> queue = co_await service().getIncomingQueue(u"a2"_s);
    EXPECT_TRUE(queue.empty());
    const std::optional<Agent2AgentItem> next =
        co_await service().getNextRunnableIncomingQueueItem(u"a2"_s);
    EXPECT_FALSE(next);
    co_await service().rebuildIncomingIndex(u"a2"_s);
    EXPECT_EQ(indexText(), u"[]"_s);

    // A file where the items folder belongs cannot be listed: that reaches the caller.
    putUnderAgents(u"a3/tovrinai/incoming/items"_s, QByteArray("x"));
    const QString error = co_await test::errorTextOf(service().getIncomingQueue(u"a3"_s));
    EXPECT_FALSE(error.isEmpty());
}

CORO_TEST_F(Agent2AgentServiceTest, QueueOrderRunnableChoiceAndDismissal)
{
    put(item(1));
    put(item(2), u"failed"_s);
    put(item(3));
    Agent2AgentItem dismissed = item(4);
    dismissed.visibilityStatus = u"dismissed"_s;
    put(dismissed, u"queued"_s);
    put(item(5, u"peer"_s, u"pending"_s), std::nullopt);
    put(item(6), u"completed"_s);
    put(item(7, u"peer"_s, u"delivery_failed"_s), u"received"_s);
    put(item(8), std::nullopt);
    // Folders without an item file and unreadable items are left out.
    QDir().mkpath(underAgents(u"a2/tovrinai/incoming/items/a2a_90"_s));
    putUnderAgents(u"a2/tovrinai/incoming/items/a2a_91/agent2agent-item.json"_s, u"{"_s);
    putUnderAgents(u"a2/tovrinai/incoming/items/a2a_92/agent2agent-item.json"_s,
                   u"{\"id\": \"a2a_92\"}"_s);
    putUnderAgents(u"a2/tovrinai/incoming/items/notes.txt"_s, u"x"_s);

    const std::vector<IncomingWorkSummary> queue = co_await service().getIncomingQueue(u"a2"_s);
    EXPECT_EQ(idsOf(queue), (QStringList{u"a2a_7"_s, u"a2a_2"_s, u"a2a_8"_s, u"a2a_3"_s, u"a2a_1"_s,
                                         u"a2a_5"_s}));
    std::optional<Agent2AgentItem> next =
        co_await service().getNextRunnableIncomingQueueItem(u"a2"_s);
    CO_ASSERT_TRUE(next);
    EXPECT_EQ(next->id, u"a2a_1"_s);

    // Dismissal: out of the queue, never run, payload untouched, event recorded.
    co_await service().dismissAgent2AgentItem(u"a2"_s, u"a2a_1"_s);
    co_await service().dismissAgent2AgentItem(u"a2"_s, u"a2a_404"_s);
    const std::optional<Agent2AgentItem> stored =
        co_await service().getAgent2AgentItem(u"a2"_s, u"a2a_1"_s);
    CO_ASSERT_TRUE(stored);
    EXPECT_EQ(stored->visibilityStatus, u"dismissed"_s);
    EXPECT_TRUE(stored->dismissedAt);
    const WorkPayload payload = co_await payloadOf(1);
    EXPECT_EQ(payload.executionStatus, u"received"_s);
    next = co_await service().getNextRunnableIncomingQueueItem(u"a2"_s);
    CO_ASSERT_TRUE(next);
    EXPECT_EQ(next->id, u"a2a_3"_s);
    const std::vector<IncomingWorkSummary> after = co_await service().getIncomingQueue(u"a2"_s);
    EXPECT_FALSE(idsOf(after).contains(u"a2a_1"_s));
    EXPECT_FALSE(idsOf(after).contains(u"a2a_4"_s));
    ActivityService activity(AppPaths::instance());
    const std::vector<ActivityEvent> events = co_await activity.listActivity(u"a2"_s);
    CO_ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, u"dismissed_work"_s);

    // The index lists every readable item in name order, the dismissal included.
    const Json index = parseJson(indexText());
    CO_ASSERT_EQ(index.size(), 8u);
    EXPECT_EQ(index[0]["id"], "a2a_1");
    EXPECT_EQ(index[0]["visibilityStatus"], "dismissed");
    EXPECT_EQ(index[7]["id"], "a2a_8");
    EXPECT_TRUE(indexText().startsWith(u"[\n  {\n    \"id\""_s));

    // Reading one item: none when missing, a format error when malformed.
    const std::optional<Agent2AgentItem> missing =
        co_await service().getAgent2AgentItem(u"a2"_s, u"a2a_404"_s);
    EXPECT_FALSE(missing);
    const auto malformed =
        co_await test::throwsA<FormatException>(service().getAgent2AgentItem(u"a2"_s, u"a2a_91"_s));
    EXPECT_TRUE(malformed);
}

CORO_TEST_F(Agent2AgentServiceTest, ReconcilesRunningWorkWithItsSessions)
{
    put(item(1), u"running"_s);
    put(item(2), u"running"_s, u"trigger_2"_s);
    put(item(3, u"delegated"_s), u"running"_s, u"exec_3"_s);
    put(item(4, u"delegated"_s), u"running"_s, u"exec_4"_s);
    put(item(5), u"running"_s, u"exec_5"_s);
    put(item(6), u"running"_s, u"exec_6"_s);
    put(item(7), u"running"_s, u"exec_7"_s);
    put(item(8), u"running"_s, u" "_s);
    Agent2AgentItem dismissed = item(9);
    dismissed.visibilityStatus = u"dismissed"_s;
    put(dismissed, u"running"_s);
    co_await putSession(u"exec_3"_s, u"waiting_for_delegated_work"_s);
    const JsonObjectList messages = {
        Json{{"role", "assistant"}, {"content", "  Final answer \n"}},
        Json{{"role", "user"}, {"content", "thanks"}},
        Json{{"role", "assistant"}, {"content", "   "}},
        Json{{"role", "assistant"}},
    };
    co_await putSession(u"exec_4"_s, u"completed"_s, messages);
    co_await putSession(u"exec_5"_s, u"cancelled"_s);
    co_await putSession(u"exec_6"_s, u"failed"_s, JsonObjectList(), u"Model exploded"_s);
    co_await putSession(u"exec_7"_s, u"failed"_s);
    // A run of this process still serves item 8: it is left alone.
    IncomingRunRegistry::instance().registerRun(u"a2"_s, u"a2a_8"_s);

    for (int pass = 0; pass < 3; ++pass) {
        co_await service().rebuildIncomingIndex(u"a2"_s);
    }

    const struct
    {
        int n;
        QString status;
        QString code;
        QString message;
        QString runId;
    } expected[] = {
        {1, u"failed"_s, u"queued_work_start_failed"_s,
         u"Incoming Work has no execution session to resume."_s, u""_s},
        {2, u"failed"_s, u"queued_work_start_failed"_s,
         u"Incoming Work execution session was not found."_s, u"trigger_2"_s},
        {3, u"running"_s, u""_s, u""_s, u"exec_3"_s},
        {4, u"completed"_s, u""_s, u""_s, u"exec_4"_s},
        {5, u"failed"_s, u"recipient_run_cancelled"_s, u"Recipient run cancelled."_s, u"exec_5"_s},
        {6, u"failed"_s, u"recipient_run_failed"_s, u"Model exploded"_s, u"exec_6"_s},
        {7, u"failed"_s, u"recipient_run_failed"_s, u"Recipient run failed."_s, u"exec_7"_s},
        {8, u"running"_s, u""_s, u""_s, u" "_s},
        {9, u"running"_s, u""_s, u""_s, u""_s},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.n);
        const WorkPayload payload = co_await payloadOf(e.n);
        EXPECT_EQ(payload.executionStatus, e.status);
        EXPECT_EQ(payload.triggeredRunId.value_or(QString()), e.runId);
        EXPECT_EQ(payload.failure ? payload.failure->code : QString(), e.code);
        EXPECT_EQ(payload.failure ? payload.failure->message : QString(), e.message);
    }

    // The completed delegated item carries its result; each settlement happened once.
    WorkService work(AppPaths::instance());
    const std::optional<DelegatedWorkResult> result =
        co_await work.getDelegatedResult(u"a2a_4"_s, u"a2"_s);
    CO_ASSERT_TRUE(result);
    EXPECT_EQ(result->status, u"completed"_s);
    EXPECT_EQ(result->finalOutput, u"Final answer"_s);
    const Json index = parseJson(indexText());
    EXPECT_EQ(index[3]["delegatedResultRef"], "delegated-result.json");
    ActivityService activity(AppPaths::instance());
    const std::vector<ActivityEvent> events = co_await activity.listActivity(u"a2"_s);
    EXPECT_EQ(events.size(), 6u);

    // Once the run has settled and left the registry, a later rebuild reconciles the item.
    IncomingRunRegistry::instance().unregisterRun(u"a2"_s, u"a2a_8"_s);
    co_await service().rebuildIncomingIndex(u"a2"_s);
    const WorkPayload orphan = co_await payloadOf(8);
    EXPECT_EQ(orphan.executionStatus, u"failed"_s);
}

CORO_TEST_F(Agent2AgentServiceTest, UnreadablePayloadsAreSkippedByTheListings)
{
    put(item(1));
    put(item(2), u"running"_s, u"exec_2"_s);
    put(item(3));
    putUnderAgents(u"a2/tovrinai/incoming/items/a2a_1/payload.json"_s, u"{\"agent2"_s);
    putUnderAgents(u"a2/tovrinai/incoming/items/a2a_3/payload.json"_s,
                   u"{\"agent2AgentItemId\": \"a2a_3\", \"attachments\": 5}"_s);

    test::LogCapture log;
    const std::vector<IncomingWorkSummary> queue = co_await service().getIncomingQueue(u"a2"_s);
    EXPECT_EQ(idsOf(queue), (QStringList{u"a2a_2"_s, u"a2a_3"_s, u"a2a_1"_s}));
    EXPECT_EQ(queue[1].visibleStatus(), u"received"_s);
    const QStringList skipped = log.startingWith(u"Skipping unreadable payload"_s);
    CO_ASSERT_EQ(skipped.size(), 2);
    EXPECT_TRUE(skipped[0].startsWith(
        u"Skipping unreadable payload of incoming item a2a_1 for agent a2: FormatException: "_s));

    log.clear();
    const std::optional<Agent2AgentItem> next =
        co_await service().getNextRunnableIncomingQueueItem(u"a2"_s);
    EXPECT_FALSE(next);
    co_await service().rebuildIncomingIndex(u"a2"_s);
    EXPECT_EQ(log.startingWith(u"Skipping unreadable payload"_s).size(), 4);
    const std::optional<IncomingWorkSummary> found =
        co_await service().findIncomingWorkByTriggeredRunId(u"a2"_s, u"exec_2"_s);
    EXPECT_TRUE(found);
    EXPECT_EQ(parseJson(indexText()).size(), 3u);

    WorkService work(AppPaths::instance());
    const auto error =
        co_await test::throwsA<FormatException>(work.getWorkForItem(u"a2"_s, u"a2a_1"_s));
    EXPECT_TRUE(error);
}

CORO_TEST_F(Agent2AgentServiceTest, FindsWorkByRunAndTerminalSupervisedWork)
{
    put(item(1, u"delegated"_s), u"running"_s, u"exec_1"_s);
    Agent2AgentItem hidden = item(2, u"delegated"_s);
    hidden.visibilityStatus = u"dismissed"_s;
    put(hidden, u"completed"_s, u"exec_2"_s);
    put(item(3), u"completed"_s, u"exec_3"_s);
    put(item(4, u"chat"_s, u"delivery_failed"_s), u"failed"_s);
    put(item(5, u"delegated"_s), u"blocked"_s);
    put(item(6, u"chat"_s), u"cancelled"_s);
    put(item(7, u"delegated"_s), u"queued"_s);

    const std::optional<IncomingWorkSummary> byRun =
        co_await service().findIncomingWorkByTriggeredRunId(u"a2"_s, u"  exec_2 \n"_s);
    CO_ASSERT_TRUE(byRun && byRun->payload);
    EXPECT_EQ(byRun->item.id, u"a2a_2"_s);
    const std::optional<IncomingWorkSummary> blank =
        co_await service().findIncomingWorkByTriggeredRunId(u"a2"_s, u"  "_s);
    EXPECT_FALSE(blank);
    const std::optional<IncomingWorkSummary> unknown =
        co_await service().findIncomingWorkByTriggeredRunId(u"a2"_s, u"exec_9"_s);
    EXPECT_FALSE(unknown);

    const std::vector<IncomingWorkSummary> terminal =
        co_await service().getTerminalDelegatedWork(u"a2"_s);
    EXPECT_EQ(idsOf(terminal), (QStringList{u"a2a_2"_s, u"a2a_4"_s, u"a2a_5"_s, u"a2a_6"_s}));
}

TEST(Agent2AgentServiceRankTest, RanksVisibleStatuses)
{
    const std::pair<QString, int> ranks[] = {
        {u"failed"_s, 0},   {u"blocked"_s, 1}, {u"running"_s, 2}, {u"queued"_s, 3},
        {u"received"_s, 4}, {u"pending"_s, 5}, {u"done"_s, 6},
    };
    for (const auto &[status, rank] : ranks) {
        EXPECT_EQ(Agent2AgentService::statusRank(status), rank) << status.toStdString();
    }
}

} // namespace
