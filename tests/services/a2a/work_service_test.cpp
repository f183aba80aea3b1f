/*
 * Follows one work item, sent by "a1" to "a2", through WorkService: the payload is created, the
 * run is started, and it ends completed, failed or cancelled. The state between these steps lives
 * in files in the recipient's item folder, and the tests read those files as well as the returned
 * objects. The coordination mode decides the ending: supervised modes ("delegated", "chat") also
 * write a delegated result, and "peer" does not. Chat work also shares a transcript with the
 * supervisor, kept by ChatChainService. The last test covers the prompt text built from a payload.
 */
#include "services/a2a/work_service.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "service_test.h"
#include "services/a2a/activity_service.h"
#include "services/a2a/chat_chain_service.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Ends in a slash so that file names can be appended directly. The agent and item ids in it must
// match those that item() sets.
const QString kItemFolder = u"a2/tovrinai/incoming/items/a2a_1/"_s;

// The item is rebuilt for each call instead of being kept, so whatever must survive from one
// service call to the next has to come from the files.
class WorkServiceTest : public test::ServiceTest<WorkService>
{
protected:
    // An item sent by "a1" (the supervisor of supervised modes) to "a2".
    static Agent2AgentItem item(const QString &mode)
    {
        Agent2AgentItem item;
        item.id = u"a2a_1"_s;
        item.chainId = u"chain_exec_9"_s;
        item.senderAgentId = u"a1"_s;
        item.senderDisplaySnapshot = {u"Boss"_s, u"@boss"_s};
        item.recipientAgentId = u"a2"_s;
        item.recipientDisplaySnapshot = {u"Writer"_s, u"@writer"_s};
        item.sourceRunId = u"exec_9"_s;
        item.coordinationMode = mode;
        // Peer work has no supervisor. In the other modes the sending run and its agent are the
        // supervisor, and they own the chat transcript used in the chat tests.
        if (mode != u"peer"_s) {
            item.supervisorRunId = u"exec_9"_s;
            item.supervisorAgentId = u"a1"_s;
        }
        item.createdAt = Timestamp::fromLocal(2025, 3, 4, 9, 15, 2);
        item.deliveryStatus = u"delivered"_s;
        return item;
    }

    // Reads the file back from disk, so a comparison with toJson() shows what was stored and not
    // just what was returned.
    Json fileJson(const QString &name) const
    {
        return parseJson(readUnderAgents(kItemFolder + name));
    }

    // Creates a delegated payload as run exec_9 would while itself working on item a2a_0. The
    // padded message lets the callers see the trimming.
    QCoro::Task<WorkPayload> delegatedPayload(QStringList expectedOutputs,
                                              std::vector<WorkAttachmentRef> refs = {})
    {
        DelegateWorkRequest request;
        request.senderAgentId = u"a1"_s;
        request.message = u" Write the summary "_s;
        request.attachments = std::move(refs);
        request.expectedOutputs = std::move(expectedOutputs);
        request.executionContext.runId = u"exec_9"_s;
        request.executionContext.agent2AgentItemId = u"a2a_0"_s;
        WorkPayload payload =
            co_await service().createDelegatedWorkPayload(item(u"delegated"_s), request);
        co_return payload;
    }

    // One operation that reads the payload of "a2a_1".
    QCoro::Task<> readingOperation(std::string operation)
    {
        if (operation == "read") {
            co_await service().getWorkForItem(u"a2"_s, u"a2a_1"_s);
        } else if (operation == "update") {
            co_await service().updateExecutionStatus(u"a2a_1"_s, u"a2"_s, u"queued"_s);
        } else if (operation == "start") {
            co_await service().markRunStarted(item(u"peer"_s), u"trigger_1"_s);
        } else {
            co_await service().finalizeDelegatedResult(item(u"delegated"_s), u"completed"_s);
        }
    }

    QCoro::Task<QStringList> activityTypes(QString agentId)
    {
        ActivityService activity(AppPaths::instance());
        const std::vector<ActivityEvent> events = co_await activity.listActivity(agentId);
        QStringList types;
        // The service lists the newest event first; going backwards gives the order in which
        // things happened. A missing run id is written as "-", while an empty one leaves just the
        // space after the type.
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            types << it->type + u" "_s + it->runId.value_or(u"-"_s);
        }
        co_return types;
    }
};

CORO_TEST_F(WorkServiceTest, CreatesPayloadsAndCopiesAttachments)
{
    // A message of white space counts as missing. The refusal comes before the item folder gets a
    // payload file, so nothing has to be cleaned up.
    SendMessageRequest blank;
    blank.message = u" \n "_s;
    const auto refused = co_await test::throwsA<WorkAttachmentException>(
        service().createWorkPayload(item(u"peer"_s), blank));
    CO_ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), u"invalid_message"_s);
    EXPECT_EQ(refused->message(), u"Work message is required."_s);
    EXPECT_FALSE(FileIo::exists(underAgents(kItemFolder + u"payload.json"_s)));

    // Without attachments: the trimmed message, the parent work, "received".
    SendMessageRequest peer;
    peer.senderAgentId = u"a1"_s;
    peer.message = u"  Hello  "_s;
    peer.executionContext.agent2AgentItemId = u"a2a_0"_s;
    const WorkPayload plain = co_await service().createWorkPayload(item(u"peer"_s), peer);
    EXPECT_EQ(plain.message, u"Hello"_s);
    // The parent is the item that the sender was working on when it sent this one, taken from the
    // execution context of the request.
    EXPECT_EQ(plain.parentWorkId, u"a2a_0"_s);
    EXPECT_EQ(plain.executionStatus, u"received"_s);
    EXPECT_EQ(fileJson(u"payload.json"_s), plain.toJson());

    // With an attachment and expected outputs.
    putUnderAgents(u"a1/files/brief.md"_s, QByteArray("brief"));
    // The same item gets a new payload here, which replaces the file written for the peer message
    // above.
    const QStringList outputs = {u"summary"_s};
    const std::vector<WorkAttachmentRef> brief(1, {u"files/brief.md"_s, u"workspaceFile"_s});
    const WorkPayload delegated = co_await delegatedPayload(outputs, brief);
    CO_ASSERT_EQ(delegated.attachments.size(), 1u);
    EXPECT_EQ(delegated.expectedOutputs, QStringList{u"summary"_s});
    EXPECT_EQ(fileJson(u"payload.json"_s), delegated.toJson());
    EXPECT_EQ(readUnderAgents(kItemFolder + u"attachments/att_1__brief.md"_s), u"brief"_s);

    // A failed copy leaves the first payload, without attachments.
    const std::vector<WorkAttachmentRef> gone(1, {u"files/gone.md"_s, u""_s});
    // The payload is written once before the files are copied, and that first version is what
    // stays when the copy fails.
    const auto missing =
        co_await test::throwsA<WorkAttachmentException>(delegatedPayload(QStringList(), gone));
    CO_ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code(), u"attachment_missing"_s);
    // The file on disk held one attachment from the call before. An empty list here proves that
    // the failed call did write its own payload first.
    const Json left = fileJson(u"payload.json"_s);
    EXPECT_EQ(left["executionStatus"], "received");
    EXPECT_TRUE(left["attachments"].empty());

    // A chat message takes its parent from its context and carries no attachments.
    ChatMessageRequest chat;
    chat.senderAgentId = u"a1"_s;
    chat.message = u"Hi there"_s;
    chat.executionContext.runId = u"exec_9"_s;
    const WorkPayload chatPayload =
        co_await service().createChatMessageWorkPayload(item(u"chat"_s), chat);
    EXPECT_TRUE(chatPayload.attachments.empty());
    // The chat context names a run but no item, so there is no parent work to record.
    EXPECT_FALSE(chatPayload.parentWorkId);
}

// A file that is absent and a file holding JSON of another shape both read as "no payload". Text
// that is not JSON is an error instead.
CORO_TEST_F(WorkServiceTest, ReadsPayloadsAsTheirFilesSay)
{
    const auto absent = co_await service().getWorkForItem(u"a2"_s, u"a2a_1"_s);
    EXPECT_FALSE(absent);
    putUnderAgents(kItemFolder + u"payload.json"_s, u"[1, 2]"_s);
    const auto array = co_await service().getWorkForItem(u"a2"_s, u"a2a_1"_s);
    EXPECT_FALSE(array);

    putUnderAgents(kItemFolder + u"payload.json"_s, u"{\"agent2AgentItemId\": "_s);
    // The four operations are tried on the same broken file. Since each must throw, none of them
    // may treat the file as absent and write a new one over it.
    for (const char *operation : {"read", "update", "start", "finalize"}) {
        SCOPED_TRACE(operation);
        const auto error = co_await test::throwsA<FormatException>(readingOperation(operation));
        EXPECT_TRUE(error);
    }
    // The text is compared as a whole, so a partial rewrite would show as well.
    EXPECT_EQ(readUnderAgents(kItemFolder + u"payload.json"_s), u"{\"agent2AgentItemId\": "_s);
}

// Peer work changes its payload and its activity events, and writes no delegated result at either
// ending.
CORO_TEST_F(WorkServiceTest, StartsCompletesAndFailsPeerWork)
{
    // A missing payload stays missing; the events are still written.
    co_await service().markRunStarted(item(u"peer"_s), u"trigger_1"_s);
    EXPECT_FALSE(FileIo::exists(underAgents(kItemFolder + u"payload.json"_s)));

    SendMessageRequest peer;
    peer.message = u"Do it"_s;
    co_await service().createWorkPayload(item(u"peer"_s), peer);
    co_await service().markRunStarted(item(u"peer"_s), u"trigger_1"_s);
    const WorkPayload first = *co_await service().getWorkForItem(u"a2"_s, u"a2a_1"_s);
    // A second start replaces the run id, here trigger_1 by exec_5. The start time may be equal if
    // the clock has not moved, so the check below allows equality.
    co_await service().markRunStarted(item(u"peer"_s), u"exec_5"_s);
    const WorkPayload running = *co_await service().getWorkForItem(u"a2"_s, u"a2a_1"_s);
    EXPECT_EQ(running.executionStatus, u"running"_s);
    EXPECT_EQ(running.triggeredRunId, u"exec_5"_s);
    EXPECT_GE(*running.startedAt, *first.startedAt);

    // The arguments are the message, the item, the run id and the failure code. An empty run id is
    // stored as given and replaces exec_5.
    co_await service().markRunFailed(u"Recipient run cancelled."_s, item(u"peer"_s), u""_s,
                                     u"recipient_run_cancelled"_s);
    const WorkPayload failed = *co_await service().getWorkForItem(u"a2"_s, u"a2a_1"_s);
    // The cancel code still ends peer work as "failed"; just supervised work turns it into
    // "cancelled".
    EXPECT_EQ(failed.executionStatus, u"failed"_s);
    EXPECT_EQ(failed.triggeredRunId, u""_s);
    CO_ASSERT_TRUE(failed.failure);
    EXPECT_EQ(failed.failure->code, u"recipient_run_cancelled"_s);
    EXPECT_EQ(failed.failure->message, u"Recipient run cancelled."_s);
    EXPECT_TRUE(failed.completedAt);
    EXPECT_FALSE(FileIo::exists(underAgents(kItemFolder + u"delegated-result.json"_s)));

    // Completing after a failure is accepted: the status follows the latest call.
    co_await service().markRunCompleted(u"Done."_s, item(u"peer"_s), u"exec_5"_s);
    const WorkPayload completed = *co_await service().getWorkForItem(u"a2"_s, u"a2a_1"_s);
    EXPECT_EQ(completed.executionStatus, u"completed"_s);
    EXPECT_FALSE(FileIo::exists(underAgents(kItemFolder + u"delegated-result.json"_s)));

    // trigger_1 appears twice because the start without a payload was recorded too. The failed
    // event ends in a space, as its run id was empty.
    const QStringList types = co_await activityTypes(u"a2"_s);
    EXPECT_EQ(types, (QStringList{u"started_work_run trigger_1"_s, u"started_work_run trigger_1"_s,
                                  u"started_work_run exec_5"_s, u"failed_work_run "_s,
                                  u"completed_work_run exec_5"_s}));
}

// One delegated item is ended several times in a row, each ending replacing the result of the one
// before.
CORO_TEST_F(WorkServiceTest, SupervisedWorkEndsWithADelegatedResult)
{
    const QStringList outputs = {u"summary"_s, u"score"_s};
    co_await delegatedPayload(outputs);
    co_await service().markRunStarted(item(u"delegated"_s), u"exec_5"_s);
    // The block gives summary = "Short" and the JSON object fills in score, whose number 8 becomes
    // the text "8".
    const QString reply = u"Here.\nResolved outputs:\n- summary: Short\n{\"score\": 8}"_s;
    co_await service().markRunCompleted(reply, item(u"delegated"_s), u"exec_5"_s);

    // The item id comes first and the agent id second, the reverse of getWorkForItem(). Both are
    // strings, so the compiler does not notice a swap.
    const std::optional<DelegatedWorkResult> result =
        co_await service().getDelegatedResult(u"a2a_1"_s, u"a2"_s);
    CO_ASSERT_TRUE(result);
    EXPECT_EQ(result->status, u"completed"_s);
    EXPECT_EQ(result->workerAgentId, u"a2"_s);
    EXPECT_EQ(result->workerDisplaySnapshot.shownAs(), u"@writer"_s);
    EXPECT_EQ(result->triggeredRunId, u"exec_5"_s);
    // The reply is kept whole, including the block and the JSON from which the outputs were taken.
    EXPECT_EQ(result->finalOutput, reply);
    const TextMap resolved = {{u"summary"_s, u"Short"_s}, {u"score"_s, u"8"_s}};
    EXPECT_EQ(result->resolvedOutputs, resolved);
    EXPECT_EQ(result->coordinationMode, u"delegated"_s);
    // The item's own file points to the result by its bare file name, relative to the item folder.
    EXPECT_EQ(fileJson(u"agent2agent-item.json"_s)["delegatedResultRef"], "delegated-result.json");
    const WorkPayload completed = *co_await service().getWorkForItem(u"a2"_s, u"a2a_1"_s);
    EXPECT_EQ(completed.executionStatus, u"completed"_s);
    EXPECT_EQ(completed.resolvedOutputs, resolved);

    // A cancelled supervised run ends "cancelled", payload and result, with the failure.
    co_await service().markRunFailed(u"Recipient run cancelled."_s, item(u"delegated"_s),
                                     u"exec_5"_s, u"recipient_run_cancelled"_s);
    const std::optional<DelegatedWorkResult> cancelled =
        co_await service().getDelegatedResult(u"a2a_1"_s, u"a2"_s);
    CO_ASSERT_TRUE(cancelled && cancelled->failure);
    EXPECT_EQ(cancelled->status, u"cancelled"_s);
    EXPECT_EQ(cancelled->failure->code, u"recipient_run_cancelled"_s);
    // The reply of the earlier completion must not survive in the result of a cancelled run.
    EXPECT_EQ(cancelled->finalOutput, u""_s);
    const WorkPayload payload = *co_await service().getWorkForItem(u"a2"_s, u"a2a_1"_s);
    EXPECT_EQ(payload.executionStatus, u"cancelled"_s);
    EXPECT_EQ(payload.failure, cancelled->failure);

    // Any other failure code gives "failed".
    co_await service().markRunFailed(u"boom"_s, item(u"delegated"_s), u"exec_5"_s);
    const std::optional<DelegatedWorkResult> failed =
        co_await service().getDelegatedResult(u"a2a_1"_s, u"a2"_s);
    CO_ASSERT_TRUE(failed && failed->failure);
    EXPECT_EQ(failed->status, u"failed"_s);
    EXPECT_EQ(failed->failure->code, u"recipient_run_failed"_s);

    // Without a payload the result is still written, with no run and no outputs.
    FileIo::removeFile(underAgents(kItemFolder + u"payload.json"_s));
    const DelegatedWorkResult bare =
        co_await service().finalizeDelegatedResult(item(u"delegated"_s), u"completed"_s);
    EXPECT_FALSE(bare.triggeredRunId);
    EXPECT_TRUE(bare.expectedOutputs.isEmpty());
    EXPECT_TRUE(bare.resolvedOutputs.empty());
    EXPECT_FALSE(bare.failure);
    // Finalizing must not bring a removed payload back.
    EXPECT_FALSE(FileIo::exists(underAgents(kItemFolder + u"payload.json"_s)));
}

// The chain is kept under the supervisor "a1", although the recipient "a2" is the one whose run
// completes.
CORO_TEST_F(WorkServiceTest, CompletedChatJoinsTheSupervisorsChain)
{
    ChatChainService chains(AppPaths::instance());
    // The test adds the supervisor's line itself. The transcript below holds it once, so creating
    // the chat payload adds no line, while completing the run adds the reply under the recipient's
    // handle.
    co_await chains.appendEntry(u"chain_exec_9"_s, u"Draft it"_s, u"@boss"_s, u"a1"_s);
    ChatMessageRequest chat;
    chat.message = u"Draft it"_s;
    co_await service().createChatMessageWorkPayload(item(u"chat"_s), chat);
    co_await service().markRunCompleted(u"Drafted."_s, item(u"chat"_s), u"exec_5"_s);

    const std::vector<ChatChainEntry> chain =
        co_await chains.getTranscript(u"chain_exec_9"_s, u"a1"_s);
    EXPECT_EQ(chain, (std::vector<ChatChainEntry>{{u"@boss"_s, u"Draft it"_s},
                                                  {u"@writer"_s, u"Drafted."_s}}));
    // Chat is a supervised mode, so the answer is also written as a delegated result.
    const std::optional<DelegatedWorkResult> result =
        co_await service().getDelegatedResult(u"a2a_1"_s, u"a2"_s);
    CO_ASSERT_TRUE(result);
    EXPECT_EQ(result->coordinationMode, u"chat"_s);
    EXPECT_EQ(result->finalOutput, u"Drafted."_s);
}

// Checks the trigger handed to the recipient's run: its identifiers, and the exact prompt text for
// the three modes.
CORO_TEST_F(WorkServiceTest, BuildsTheIncomingWorkPrompt)
{
    putUnderAgents(u"a1/files/brief.md"_s, QByteArray("brief"));
    const QStringList outputs = {u"summary"_s, u"score"_s};
    const std::vector<WorkAttachmentRef> brief(1, {u"files/brief.md"_s, u"workspaceFile"_s});
    const WorkPayload delegated = co_await delegatedPayload(outputs, brief);
    const AgentRunTrigger trigger =
        co_await service().buildIncomingWorkTrigger(item(u"delegated"_s), delegated);
    EXPECT_TRUE(trigger.id.startsWith(u"trigger_"_s));
    EXPECT_EQ(trigger.type, u"incomingWork"_s);
    EXPECT_EQ(trigger.source, Json::parse(R"({"agent2AgentItemId": "a2a_1"})"));
    // The payload's parent work is a2a_0, yet parentItemId is null, since item() sets no parent on
    // the item itself.
    EXPECT_EQ(trigger.metadata, Json::parse(R"({"agent2AgentItemId": "a2a_1",
        "chainId": "chain_exec_9", "sourceRunId": "exec_9", "parentItemId": null})"));
    // Sections are set apart by blank lines. An attachment is listed by the path of its copy,
    // relative to the recipient's workspace, because the sender's path would mean nothing to the
    // reader.
    EXPECT_EQ(trigger.promptContext.text,
              u"Delegated Work task:\n\nWrite the summary\n\nExpected outputs:\n- summary\n"
              u"- score\n\nAttachments:\n- ./tovrinai/incoming/items/a2a_1/attachments/"
              u"att_1__brief.md"_s);

    // A chat item shows the supervisor's whole transcript once it is not empty.
    WorkPayload chatPayload;
    chatPayload.agent2AgentItemId = u"a2a_1"_s;
    chatPayload.message = u"Third"_s;
    // The chain has no entry yet, so the prompt falls back on the message of the payload.
    const AgentRunTrigger first =
        co_await service().buildIncomingWorkTrigger(item(u"chat"_s), chatPayload);
    EXPECT_EQ(first.promptContext.text, u"Chat message:\n\nThird"_s);
    ChatChainService chains(AppPaths::instance());
    co_await chains.appendEntry(u"chain_exec_9"_s, u"First"_s, u"@boss"_s, u"a1"_s);
    co_await chains.appendEntry(u"chain_exec_9"_s, u"Second"_s, u"@writer"_s, u"a1"_s);
    co_await chains.appendEntry(u"chain_exec_9"_s, u"Third"_s, u"@boss"_s, u"a1"_s);
    const AgentRunTrigger chat =
        co_await service().buildIncomingWorkTrigger(item(u"chat"_s), chatPayload);
    // The payload's message "Third" stands once in the text, as the last line of the transcript.
    // The transcript replaces the message and is not put in front of it.
    EXPECT_EQ(chat.promptContext.text,
              u"Chat message:\n\n@boss: First\n\n@writer: Second\n\n@boss: Third"_s);
    EXPECT_NE(chat.id, first.id);

    // Peer work has its own heading and never lists expected outputs.
    WorkPayload peerPayload = chatPayload;
    peerPayload.expectedOutputs = {u"summary"_s};
    const AgentRunTrigger peer =
        co_await service().buildIncomingWorkTrigger(item(u"peer"_s), peerPayload);
    EXPECT_EQ(peer.promptContext.text, u"Incoming Work task:\n\nThird"_s);
}

} // namespace
