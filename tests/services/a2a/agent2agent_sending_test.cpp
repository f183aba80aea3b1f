#include "coro_test.h"
#include "models/agent.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/ids.h"
#include "services/a2a/activity_service.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/chat_chain_service.h"
#include "services/a2a/delegation_wait_service.h"
#include "services/a2a/work_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// A supervisor "@lead" and workers: "@worker" accepts incoming Work, "@closed" does not, "@old"
// is archived and "Nameless" has no alias.
class Agent2AgentSendingTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        putAgent(u"lead"_s, u"Lead"_s, "@lead");
        putAgent(u"w1"_s, u"Worker"_s, "@worker");
        putAgent(u"w2"_s, u"Closed"_s, "@closed", false);
        putAgent(u"w3"_s, u"Old"_s, "@old", true, true);
        putAgent(u"w4"_s, u"Nameless"_s, nullptr);
        m_service = std::make_unique<Agent2AgentService>();
    }

    void TearDown() override
    {
        m_service.reset();
        TestEnvironment::TearDown();
    }

    Agent2AgentService &service() { return *m_service; }

    void putAgent(const QString &id, const QString &name, const Json &alias, bool accepts = true,
                  bool archived = false)
    {
        Agent agent(id, name, Timestamp::fromLocal(2024, 6, 10, 8, 0, 0));
        agent.acceptsIncomingWork = accepts;
        agent.archived = archived;
        Json record = agent.toJson();
        record["alias"] = alias;
        putUnderAgents(id + u"/agent.json"_s, dumpCompact(record));
    }

    static DelegateWorkRequest delegation(const QString &alias, const QString &message,
                                          const QString &runId = u"exec_1"_s)
    {
        DelegateWorkRequest request;
        request.senderAgentId = u"lead"_s;
        request.recipientAlias = alias;
        request.message = message;
        request.executionContext.runId = runId;
        return request;
    }

    static ChatMessageRequest chat(const QString &alias, const QString &message,
                                   const QString &runId = u"exec_1"_s)
    {
        ChatMessageRequest request;
        request.senderAgentId = u"lead"_s;
        request.recipientAlias = alias;
        request.message = message;
        request.executionContext.runId = runId;
        return request;
    }

    // The agent's activity as "type: summary", oldest first.
    QCoro::Task<QStringList> activityOf(QString agentId)
    {
        ActivityService activity(AppPaths::instance());
        const std::vector<ActivityEvent> events = co_await activity.listActivity(agentId);
        QStringList lines;
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            lines << it->type + u": "_s + it->summary;
        }
        co_return lines;
    }

    QCoro::Task<std::optional<DelegationWait>> waitOf(QString waitId, QString runId = u"exec_1"_s)
    {
        DelegationWaitService waits(AppPaths::instance());
        std::optional<DelegationWait> wait = co_await waits.getWait(waitId, u"lead"_s, runId);
        co_return wait;
    }

    QCoro::Task<WorkPayload> payloadOf(QString agentId, QString itemId)
    {
        WorkService work(AppPaths::instance());
        const std::optional<WorkPayload> payload = co_await work.getWorkForItem(agentId, itemId);
        co_return payload.value_or(WorkPayload{});
    }

    bool hasItems(const QString &agentId) const
    {
        const QString folder = underAgents(agentId + u"/tovrinai/incoming/items"_s);
        return FileIo::isDirectory(folder)
               && !FileIo::listEntries(folder, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
    }

private:
    std::unique_ptr<Agent2AgentService> m_service;
};

CORO_TEST_F(Agent2AgentSendingTest, SendMessageDeliversAndRecordsBothSides)
{
    SendMessageRequest request;
    request.senderAgentId = u"lead"_s;
    request.recipientAlias = u"  @Worker "_s;
    request.message = u"  Summarise the notes \n"_s;
    request.executionContext.runId = u"exec_7"_s;
    request.executionContext.agent2AgentItemId = u"a2a_1"_s;
    const SendMessageResult result = co_await service().sendMessage(request);

    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, u"Sent message to @worker."_s);
    EXPECT_FALSE(result.errorCode);
    EXPECT_EQ(result.recipientAgentId, u"w1"_s);
    EXPECT_EQ(result.recipientAlias, u"@worker"_s);
    const QString itemId = result.agent2AgentItemId.value_or(QString());
    EXPECT_TRUE(itemId.startsWith(u"a2a_"_s));
    EXPECT_EQ(result.chainId, u"chain_"_s + itemId);

    const std::optional<Agent2AgentItem> item =
        co_await service().getAgent2AgentItem(u"w1"_s, itemId);
    EXPECT_TRUE(item);
    if (item) {
        EXPECT_EQ(item->deliveryStatus, u"delivered"_s);
        EXPECT_TRUE(item->deliveredAt);
        EXPECT_EQ(item->coordinationMode, u"peer"_s);
        EXPECT_EQ(item->sourceRunId, u"exec_7"_s);
        EXPECT_EQ(item->parentItemId, u"a2a_1"_s);
        EXPECT_FALSE(item->supervisorRunId);
        EXPECT_EQ(item->senderDisplaySnapshot, (AgentDisplaySnapshot{u"Lead"_s, u"@lead"_s}));
        EXPECT_EQ(item->recipientDisplaySnapshot,
                  (AgentDisplaySnapshot{u"Worker"_s, u"@worker"_s}));
        EXPECT_EQ(item->createdAt.microsSinceEpoch(),
                  itemId.mid(4).toLongLong()); // one reading of the id clock
    }
    const WorkPayload payload = co_await payloadOf(u"w1"_s, itemId);
    EXPECT_EQ(payload.message, u"Summarise the notes"_s);
    EXPECT_EQ(payload.parentWorkId, u"a2a_1"_s);
    EXPECT_EQ(payload.executionStatus, u"received"_s);
    EXPECT_TRUE(readUnderAgents(u"w1/tovrinai/incoming/index.json"_s).contains(itemId));

    const QStringList lead = co_await activityOf(u"lead"_s);
    const QStringList worker = co_await activityOf(u"w1"_s);
    EXPECT_EQ(lead.size(), 1);
    EXPECT_TRUE(lead.value(0).startsWith(u"sent_work: "_s)) << lead.join(u'\n').toStdString();
    EXPECT_EQ(worker.size(), 1);
    EXPECT_TRUE(worker.value(0).startsWith(u"received_work: "_s));

    // A run that inherited a chain keeps it.
    request.executionContext.chainId = u"chain_a2a_1"_s;
    const SendMessageResult chained = co_await service().sendMessage(request);
    EXPECT_EQ(chained.chainId, u"chain_a2a_1"_s);
}

CORO_TEST_F(Agent2AgentSendingTest, SendMessageRefusalsWriteOnlyTheSendersLine)
{
    struct Case
    {
        QString alias;
        QString message;
        QString code;
        QString text;
    };
    const Case cases[] = {
        {u"@worker"_s, u" \n "_s, u"invalid_message"_s, u"Work message is required."_s},
        {u" @Nobody"_s, u"Hi"_s, u"recipient_not_found"_s, u"No agent matches @nobody."_s},
        {u"@lead"_s, u"Hi"_s, u"recipient_not_accepting_work"_s,
         u"Agents cannot send messages to themselves."_s},
        {u"@old"_s, u"Hi"_s, u"recipient_deleted_or_unavailable"_s, {}},
        {u"@closed"_s, u"Hi"_s, u"recipient_not_accepting_work"_s, {}},
        {u""_s, u"Hi"_s, u"recipient_not_found"_s, {}},
    };
    int lines = 0;
    for (const Case &c : cases) {
        SendMessageRequest request;
        request.senderAgentId = u"lead"_s;
        request.recipientAlias = c.alias;
        request.message = c.message;
        const SendMessageResult result = co_await service().sendMessage(request);
        EXPECT_FALSE(result.ok) << c.alias.toStdString();
        EXPECT_EQ(result.errorCode, c.code) << c.alias.toStdString();
        if (!c.text.isEmpty()) {
            EXPECT_EQ(result.message, c.text);
        }
        EXPECT_FALSE(result.agent2AgentItemId);
        const QStringList lead = co_await activityOf(u"lead"_s);
        EXPECT_EQ(lead.size(), ++lines);
        // The line names the recipient as the tool call gave it.
        EXPECT_EQ(lead.value(lines - 1),
                  u"failed_to_send_message: Failed to send message to %1: %2"_s.arg(
                      c.alias, result.message));
    }
    for (const QString &agent : {u"w1"_s, u"w2"_s, u"w3"_s, u"lead"_s}) {
        EXPECT_FALSE(hasItems(agent));
    }
}

TEST(Agent2AgentExpectedOutputsTest, Normalisation)
{
    const QString eighty = u"A"_s + QString(79, u'b');
    struct Case
    {
        QStringList names;
        std::optional<QStringList> expected;
    };
    const Case cases[] = {
        {{u"  Summary "_s, u"SUMMARY"_s, u"Key points"_s},
         QStringList{u"Summary"_s, u"Key points"_s}},
        {{eighty, u"v1.0_final-draft"_s}, QStringList{eighty, u"v1.0_final-draft"_s}},
        {{}, QStringList{}},
        {{eighty + u'c'}, std::nullopt},
        {{u"1st"_s}, std::nullopt},
        {{u"Ok"_s, u"  "_s}, std::nullopt},
        {{u"a,b"_s}, std::nullopt},
        {{u"Ünïcode"_s}, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Agent2AgentService::normalizeExpectedOutputs(c.names), c.expected)
            << c.names.join(u'|').toStdString();
    }
}

CORO_TEST_F(Agent2AgentSendingTest, DelegateWorkDeliversWithWaitAndNormalisedOutputs)
{
    DelegateWorkRequest request = delegation(u"@worker"_s, u"Write the report"_s);
    request.expectedOutputs = {u"  Summary "_s, u"summary"_s, u"Key points"_s};
    request.executionContext.chainId = u"chain_x"_s;
    const DelegateWorkStartResult result = co_await service().delegateWork(request);

    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.resumeReady);
    EXPECT_EQ(result.message, u"Delegated Work to @worker."_s);
    EXPECT_EQ(result.workerAgentId, u"w1"_s);
    EXPECT_EQ(result.workerAlias, u"@worker"_s);
    EXPECT_EQ(result.chainId, u"chain_x"_s);
    EXPECT_EQ(result.supervisorRunId, u"exec_1"_s);
    EXPECT_FALSE(result.immediateResult);
    const QString itemId = result.agent2AgentItemId.value_or(QString());
    EXPECT_TRUE(result.wait && result.wait->id == itemId);

    const std::optional<DelegationWait> wait = co_await waitOf(itemId);
    EXPECT_TRUE(wait && wait->status == u"waiting"_s && wait->workerAgentId == u"w1"_s);
    const std::optional<Agent2AgentItem> item =
        co_await service().getAgent2AgentItem(u"w1"_s, itemId);
    EXPECT_TRUE(item);
    if (item) {
        EXPECT_EQ(item->coordinationMode, u"delegated"_s);
        EXPECT_EQ(item->deliveryStatus, u"delivered"_s);
        EXPECT_EQ(item->supervisorRunId, u"exec_1"_s);
        EXPECT_EQ(item->supervisorAgentId, u"lead"_s);
        EXPECT_EQ(item->sourceRunId, u"exec_1"_s);
    }
    const WorkPayload payload = co_await payloadOf(u"w1"_s, itemId);
    EXPECT_EQ(payload.expectedOutputs, (QStringList{u"Summary"_s, u"Key points"_s}));
}

struct SupervisedCase
{
    bool chat;
    QString alias;
    QString message;
    QStringList outputs;
    QString code;
    QString text;
};
std::vector<SupervisedCase> supervisedRefusals()
{
    return {
        // Expected output names are checked before the recipient is looked up.
        {false,
         u"@nobody"_s,
         u"Go"_s,
         {u"A"_s + QString(80, u'b')},
         u"invalid_expected_output"_s,
         u"Expected output names must be non-empty lightweight strings."_s},
        {false, u"@nobody"_s, u"Go"_s, {u"9lives"_s}, u"invalid_expected_output"_s, {}},
        {false, u"@worker"_s, u"  "_s, {}, u"invalid_message"_s, u"Work message is required."_s},
        {true, u"@worker"_s, u"  "_s, {}, u"invalid_message"_s, u"Chat message is required."_s},
        {false,
         u"@lead"_s,
         u"Go"_s,
         {},
         u"self_delegation_not_allowed"_s,
         u"Agents cannot send messages to themselves."_s},
        {true,
         u" @LEAD"_s,
         u"Go"_s,
         {},
         u"self_delegation_not_allowed"_s,
         u"Agents cannot send messages to themselves."_s},
        {false, u"@closed"_s, u"Go"_s, {}, u"recipient_not_accepting_work"_s, {}},
        {true, u"@nobody"_s, u"Go"_s, {}, u"recipient_not_found"_s, {}},
    };
}

CORO_TEST_F(Agent2AgentSendingTest, SupervisedRefusalsBeforeARecipientSettleAFailedWait)
{
    const std::vector<SupervisedCase> cases = supervisedRefusals();
    int run = 0;
    for (const SupervisedCase &c : cases) {
        const QString runId = u"exec_r%1"_s.arg(++run);
        bool ok = true;
        bool resumeReady = false;
        QString message;
        std::optional<QString> code;
        std::optional<DelegationWait> wait;
        std::optional<DelegatedWorkResult> immediate;
        if (c.chat) {
            const ChatMessageStartResult r =
                co_await service().chatMessage(chat(c.alias, c.message, runId));
            ok = r.ok;
            resumeReady = r.resumeReady;
            message = r.message;
            code = r.errorCode;
            wait = r.wait;
            immediate = r.immediateResult;
            EXPECT_FALSE(r.agent2AgentItemId || r.recipientAgentId || r.chainId);
        } else {
            DelegateWorkRequest request = delegation(c.alias, c.message, runId);
            request.expectedOutputs = c.outputs;
            const DelegateWorkStartResult r = co_await service().delegateWork(request);
            ok = r.ok;
            resumeReady = r.resumeReady;
            message = r.message;
            code = r.errorCode;
            wait = r.wait;
            immediate = r.immediateResult;
            EXPECT_FALSE(r.agent2AgentItemId || r.workerAgentId || r.chainId);
            EXPECT_EQ(r.supervisorRunId, runId);
        }
        const std::string label = runId.toStdString();
        EXPECT_FALSE(ok) << label;
        EXPECT_TRUE(resumeReady) << label;
        EXPECT_EQ(code, c.code) << label;
        if (!c.text.isEmpty()) {
            EXPECT_EQ(message, c.text) << label;
        }
        EXPECT_TRUE(wait && wait->id.startsWith(u"delegation_"_s) && wait->status == u"failed"_s
                    && !wait->delegatedAgent2AgentItemId && wait->failure
                    && wait->failure->code == c.code)
            << label;
        const QString waitId = wait ? wait->id : QString();
        const std::optional<DelegationWait> stored = co_await waitOf(waitId, runId);
        EXPECT_EQ(stored, wait) << label;
        EXPECT_TRUE(immediate) << label;
        if (immediate) {
            EXPECT_EQ(immediate->agent2AgentItemId, waitId);
            EXPECT_EQ(immediate->status, u"failed"_s);
            EXPECT_EQ(immediate->workerAgentId, QString());
            EXPECT_EQ(immediate->workerDisplaySnapshot,
                      (AgentDisplaySnapshot{u"No worker"_s, std::nullopt}));
            EXPECT_EQ(immediate->coordinationMode, c.chat ? u"chat"_s : u"delegated"_s);
            EXPECT_TRUE(immediate->failure && immediate->failure->message == message);
        }
        const QStringList lead = co_await activityOf(u"lead"_s);
        EXPECT_EQ(
            lead.value(lead.size() - 1),
            u"failed_to_send_message: Failed to send message to %1: %2"_s.arg(c.alias, message));
    }
    for (const QString &agent : {u"w1"_s, u"w2"_s, u"lead"_s}) {
        EXPECT_FALSE(hasItems(agent));
    }
    EXPECT_FALSE(FileIo::exists(underAgents(u"lead/tovrinai/chat-chains"_s)));

    // An 80-character name passes the same check.
    DelegateWorkRequest request = delegation(u"@worker"_s, u"Go"_s, u"exec_ok"_s);
    request.expectedOutputs = {u"A"_s + QString(79, u'b')};
    const DelegateWorkStartResult accepted = co_await service().delegateWork(request);
    EXPECT_TRUE(accepted.ok);
}

CORO_TEST_F(Agent2AgentSendingTest, MissingSupervisorRunIdWritesNothing)
{
    const DelegateWorkStartResult delegated =
        co_await service().delegateWork(delegation(u"@lead"_s, u""_s, u"  "_s));
    const ChatMessageStartResult chatted =
        co_await service().chatMessage(chat(u"@worker"_s, u"Hi"_s, u""_s));
    for (const auto &[ok, resumeReady, message, code] :
         {std::tie(delegated.ok, delegated.resumeReady, delegated.message, delegated.errorCode),
          std::tie(chatted.ok, chatted.resumeReady, chatted.message, chatted.errorCode)}) {
        EXPECT_FALSE(ok);
        EXPECT_FALSE(resumeReady);
        EXPECT_EQ(message, u"Supervisor run id is required."_s);
        EXPECT_EQ(code, u"delivery_failed"_s);
    }
    EXPECT_FALSE(delegated.wait || delegated.immediateResult);
    EXPECT_FALSE(FileIo::exists(underAgents(u"lead/tovrinai"_s)));
    EXPECT_FALSE(FileIo::exists(underAgents(u"w1/tovrinai"_s)));
}

CORO_TEST_F(Agent2AgentSendingTest, FailedAttachmentCopySettlesTheDelegationAtOnce)
{
    putUnderAgents(u"lead/files/first.txt"_s, QByteArray("first"));
    DelegateWorkRequest request = delegation(u"@worker"_s, u"Review both"_s);
    request.attachments = {{u"files/first.txt"_s}, {u"files/missing.txt"_s}};
    const DelegateWorkStartResult result = co_await service().delegateWork(request);

    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.resumeReady);
    EXPECT_EQ(result.errorCode, u"attachment_missing"_s);
    const QString itemId = result.agent2AgentItemId.value_or(QString());
    EXPECT_EQ(result.workerAgentId, u"w1"_s);
    EXPECT_TRUE(result.immediateResult && result.immediateResult->status == u"failed"_s
                && result.immediateResult->failure
                && result.immediateResult->failure->code == u"attachment_missing"_s);
    EXPECT_TRUE(result.wait && result.wait->status == u"resume_ready"_s
                && result.wait->delegatedResultRef == u"delegated-result.json"_s);

    const QString folder = u"w1/tovrinai/incoming/items/"_s + itemId;
    EXPECT_EQ(FileIo::listEntries(underAgents(folder + u"/attachments"_s), QDir::Files).size(), 1);
    EXPECT_TRUE(FileIo::exists(underAgents(folder + u"/delegated-result.json"_s)));
    const std::optional<Agent2AgentItem> item =
        co_await service().getAgent2AgentItem(u"w1"_s, itemId);
    EXPECT_TRUE(item && item->deliveryStatus == u"delivery_failed"_s
                && item->delegatedResultRef == u"delegated-result.json"_s);
    const WorkPayload payload = co_await payloadOf(u"w1"_s, itemId);
    EXPECT_EQ(payload.executionStatus, u"failed"_s);
    EXPECT_TRUE(payload.failure && payload.failure->code == u"attachment_missing"_s
                && payload.failure->details == Json::object());
    const std::optional<DelegationWait> wait = co_await waitOf(itemId);
    EXPECT_EQ(wait, result.wait);

    const QStringList lead = co_await activityOf(u"lead"_s);
    const QStringList worker = co_await activityOf(u"w1"_s);
    EXPECT_EQ(lead, QStringList{u"failed_to_send_message: Failed to send message to @worker: "_s
                                + result.message});
    EXPECT_EQ(worker, QStringList{u"failed_work_run: "_s + result.message});
}

CORO_TEST_F(Agent2AgentSendingTest, OneActiveWaitPerSupervisorRun)
{
    const DelegateWorkStartResult first =
        co_await service().delegateWork(delegation(u"@worker"_s, u"Part one"_s));
    EXPECT_TRUE(first.ok);
    const QString firstId = first.agent2AgentItemId.value_or(QString());

    const DelegateWorkStartResult second =
        co_await service().delegateWork(delegation(u"@worker"_s, u"Part two"_s));
    EXPECT_FALSE(second.ok);
    EXPECT_TRUE(second.resumeReady);
    EXPECT_EQ(second.errorCode, u"active_delegation_wait_exists"_s);
    const ChatMessageStartResult chatted =
        co_await service().chatMessage(chat(u"@worker"_s, u"Still there?"_s));
    EXPECT_EQ(chatted.message, u"This supervisor run is already waiting for a chat reply."_s);

    // The run resumed with the first item's result may delegate again, though that wait is
    // still "resume_ready".
    DelegationWaitService waits(AppPaths::instance());
    co_await waits.markResumeReady(u"delegated-result.json"_s, firstId, u"lead"_s, u"exec_1"_s);
    DelegateWorkRequest resumed = delegation(u"@worker"_s, u"Part two"_s);
    resumed.executionContext.resumedAgent2AgentItemId = firstId;
    const DelegateWorkStartResult third = co_await service().delegateWork(resumed);
    EXPECT_TRUE(third.ok);
    EXPECT_FALSE(third.errorCode);
}

CORO_TEST_F(Agent2AgentSendingTest, ChatMessagesOfOneRunShareTheSupervisorsChain)
{
    const ChatMessageStartResult first =
        co_await service().chatMessage(chat(u"@worker"_s, u" Hello there "_s, u"exec_9"_s));
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.message, u"Sent chat message to @worker."_s);
    EXPECT_EQ(first.recipientAgentId, u"w1"_s);
    EXPECT_EQ(first.recipientAlias, u"@worker"_s);
    EXPECT_EQ(first.chainId, u"chain_exec_9"_s);

    ChatMessageRequest next = chat(u"@worker"_s, u"And again"_s, u"exec_9"_s);
    next.executionContext.resumedAgent2AgentItemId = first.agent2AgentItemId;
    const ChatMessageStartResult second = co_await service().chatMessage(next);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.chainId, u"chain_exec_9"_s);
    EXPECT_NE(second.agent2AgentItemId, first.agent2AgentItemId);

    ChatChainService chains(AppPaths::instance());
    const std::vector<ChatChainEntry> transcript =
        co_await chains.getTranscript(u"chain_exec_9"_s, u"lead"_s);
    EXPECT_EQ(ChatChainService::renderTranscriptText(transcript),
              u"@lead: Hello there\n\n@lead: And again"_s);
    const std::optional<Agent2AgentItem> item = co_await service().getAgent2AgentItem(
        u"w1"_s, second.agent2AgentItemId.value_or(QString()));
    EXPECT_TRUE(item && item->coordinationMode == u"chat"_s);
    const WorkPayload payload =
        co_await payloadOf(u"w1"_s, second.agent2AgentItemId.value_or(QString()));
    EXPECT_TRUE(payload.attachments.empty() && payload.expectedOutputs.isEmpty());
}

CORO_TEST_F(Agent2AgentSendingTest, FailedItemWriteReachesTheCallerAndFailsTheWait)
{
    // The next item id is fixed by the clock, and a plain file stands where its folder must go.
    const qint64 micros = Clock::nowMicros() + 3'600'000'000;
    Clock::setFixedForTesting(micros);
    Ids::resetForTesting();
    putUnderAgents(u"w1/tovrinai/incoming/items/a2a_%1"_s.arg(micros), QByteArray("in the way"));
    SendMessageRequest peer;
    peer.senderAgentId = u"lead"_s;
    peer.recipientAlias = u"@worker"_s;
    peer.message = u"Hi"_s;
    bool thrown = false;
    try {
        co_await service().sendMessage(peer);
    } catch (const Exception &) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);

    Ids::resetForTesting();
    thrown = false;
    try {
        co_await service().delegateWork(delegation(u"@worker"_s, u"Go"_s));
    } catch (const Exception &) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    DelegationWaitService waits(AppPaths::instance());
    const std::vector<DelegationWait> unresolved = co_await waits.listUnresolvedWaits(u"lead"_s);
    EXPECT_TRUE(unresolved.empty());
    const bool active = co_await waits.hasActiveWait(std::nullopt, u"lead"_s, u"exec_1"_s);
    EXPECT_FALSE(active);
    const QStringList entries =
        FileIo::listEntries(underAgents(u"lead/tovrinai/delegation-waits/exec_1"_s), QDir::Files);
    EXPECT_EQ(entries.size(), 1);
    if (!entries.isEmpty()) {
        const std::optional<DelegationWait> wait = co_await waitOf(entries.first().chopped(5));
        EXPECT_TRUE(wait && wait->status == u"failed"_s && wait->failure
                    && wait->failure->code == u"delivery_failed"_s);
    }
}

} // namespace
