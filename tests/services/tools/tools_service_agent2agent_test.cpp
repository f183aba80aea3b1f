/*
 * Drives send_message, delegate_work and chat_message through ToolsService::executeLocalTool as
 * the agent "lead", then checks the answer, the item stored for the recipient and the announcement
 * made to the notifier. The fixture writes three agents and two files to disk, and the tests read
 * results back through the Work and item services. ToolsService is a shared instance, so a test
 * sets the run context and the notifier on it before the call that depends on them. A send passes
 * arguments, recipient checks and storage first and reaches the notifier last, which is why a
 * refusal announces nothing and a failing notifier still leaves an item behind.
 */
#include "coro_test.h"
#include "models/agent.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/incoming_work_notifier.h"
#include "services/a2a/work_service.h"
#include "services/config/app_paths.h"
#include "services/tools/tools_service.h"
#include "test_environment.h"
#include "wait.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using test::waitUntilAsync;

// Stands in for the trigger coordinator: notes each announcement and, while held, keeps it open.
class RecordingNotifier final : public IncomingWorkNotifier
{
public:
    QCoro::Task<> notifyIncomingWorkAvailable(QString agentId) override
    {
        // Noted before the wait, so a test can see the announcement while the sender is still
        // held.
        announced.append(agentId);
        // The flag is read again on each check, so setting hold to false from the test lets a
        // waiting call go on.
        std::function<bool()> released = [this] { return !hold; };
        co_await waitUntilAsync(std::move(released));
    }

    QStringList announced;
    bool hold = false;
};

// A supervisor "@lead" and the workers "@worker" (accepting incoming Work) and "@closed" (not).
class AgentToAgentToolsTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        putAgent(u"lead"_s, u"Lead"_s, u"@lead"_s);
        putAgent(u"w1"_s, u"Worker"_s, u"@worker"_s);
        putAgent(u"w2"_s, u"Closed"_s, u"@closed"_s, false);
        // These lie in the lead's own folder because attachment paths such as "files/a.txt" are
        // given relative to the sending agent.
        putUnderAgents(u"lead/files/a.txt"_s, QByteArray("first"));
        putUnderAgents(u"lead/files/b.txt"_s, QByteArray("second"));
    }

    void putAgent(const QString &id, const QString &name, const QString &alias, bool accepts = true)
    {
        Agent agent(id, name, Timestamp::fromLocal(2024, 6, 10, 8, 0, 0));
        agent.acceptsIncomingWork = accepts;
        Json record = agent.toJson();
        // The alias is added to the JSON by hand, after the Agent has been serialised, and is what
        // the tools match recipients against.
        record["alias"] = alias;
        putUnderAgents(id + u"/agent.json"_s, dumpCompact(record));
    }

    ToolsService &tools() { return ToolsService::instance(); }

    QCoro::Task<ToolExecutionResult> call(QString name, QString argumentsJson)
    {
        // The caller is fixed to "lead", so contexts must be stored under that id to have an
        // effect, and "@lead" as a recipient means sending to oneself.
        ToolExecutionResult result =
            co_await tools().executeLocalTool(std::move(name), parseJson(argumentsJson), u"lead"_s);
        co_return result;
    }

    QCoro::Task<WorkPayload> payloadOf(QString itemId)
    {
        // Looks in the folder of "w1", the one agent here that can receive items. An unknown item
        // gives an empty payload instead of an error.
        WorkService work(AppPaths::instance());
        const std::optional<WorkPayload> payload = co_await work.getWorkForItem(u"w1"_s, itemId);
        co_return payload.value_or(WorkPayload{});
    }

    // A send to "@worker" that notes when it has finished and what it answered.
    QCoro::Task<> sendToWorker(bool *finished, std::optional<ToolExecutionResult> *answer)
    {
        *answer =
            co_await call(u"send_message"_s, uR"({"recipientAlias":"@worker","message":"Hi"})"_s);
        *finished = true;
    }

    bool workerHasItems() const
    {
        // The incoming folder need not exist before a first delivery, so a missing folder counts
        // as no items.
        const QString folder = underAgents(u"w1/tovrinai/incoming/items"_s);
        return FileIo::isDirectory(folder)
               && !FileIo::listEntries(folder, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
    }

    static QString itemIdOf(const ToolExecutionResult &result)
    {
        return stringOr(result.metadata(), "agent2AgentItemId");
    }

    // The metadata with the item and chain ids of this call written as placeholders.
    static QString shapeOf(const ToolExecutionResult &result)
    {
        const QString itemId = itemIdOf(result);
        QString text = dumpCompact(result.metadata());
        // A refusal has no item id, and replacing an empty string would insert the placeholder
        // between all characters of the text.
        if (!itemId.isEmpty()) {
            // All occurrences are replaced, also inside longer values: a chain id made of "chain_"
            // and the item id becomes "chain_<item>", while "chain_run_c" stays readable. This
            // lets tests compare whole metadata texts although the ids differ from run to run.
            text.replace(itemId, u"<item>"_s);
        }
        return text;
    }

    // SetUp does not register it. A test that expects announcements has to pass it to
    // setIncomingWorkNotifier first.
    RecordingNotifier notifier;
};

CORO_TEST_F(AgentToAgentToolsTest, SendMessageReadsEveryArgumentForm)
{
    struct Case
    {
        const char *arguments;
        const char *error; // empty: the send succeeds
        QStringList attachments;
    };
    // The rows fix how loosely arguments are read. "recipientAlias" wins over "recipient" unless
    // it is null, aliases ignore case and outer blanks, and the number 42 is a valid message, but
    // 7 finds no recipient. In an attachment array, strings and objects with a path count, while
    // 7, null, true and a nested array are skipped, leaving a.txt and b.txt. Attachments that are
    // not an array are ignored altogether. An object with a kind is checked strictly, so the kind
    // "artifact" with a path, or "workspaceFile" without one, refuses the send.
    const Case cases[] = {
        {R"({"recipient":"@worker","message":"Hi"})", "", {}},
        {R"({"recipientAlias":"@worker","recipient":"@closed","message":"Hi"})", "", {}},
        {R"({"recipientAlias":" @Worker ","message":42})", "", {}},
        {R"({"recipientAlias":null,"recipient":"@worker","message":"Hi"})", "", {}},
        {R"({"message":"Hi"})", "recipient_not_found", {}},
        {R"({"recipientAlias":7,"message":"Hi"})", "recipient_not_found", {}},
        {R"({"recipientAlias":"@worker"})", "invalid_message", {}},
        {R"({"recipientAlias":"@closed","message":"Hi"})", "recipient_not_accepting_work", {}},
        {R"({"recipientAlias":"@lead","message":"Hi"})", "recipient_not_accepting_work", {}},
        {R"({"recipientAlias":"@worker","message":"Hi","attachments":["files/a.txt",
            {"path":"files/b.txt"},7,null,true,["files/a.txt"]]})",
         "",
         {u"a.txt"_s, u"b.txt"_s}},
        {R"({"recipientAlias":"@worker","message":"Hi","attachments":"files/a.txt"})", "", {}},
        {R"({"recipientAlias":"@worker","message":"Hi","attachments":{"path":"files/a.txt"}})",
         "",
         {}},
        {R"({"recipientAlias":"@worker","message":"Hi",
            "attachments":[{"path":"files/a.txt","kind":"artifact"}]})",
         "invalid_attachment",
         {}},
        {R"({"recipientAlias":"@worker","message":"Hi","attachments":[{"kind":"workspaceFile"}]})",
         "invalid_attachment",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolExecutionResult result =
            co_await call(u"send_message"_s, QString::fromUtf8(c.arguments));
        const QString error = QString::fromUtf8(c.error);
        EXPECT_EQ(result.success(), error.isEmpty());
        // An absent error becomes an empty string, the same form the rows use for success.
        EXPECT_EQ(result.error().value_or(QString()), error);
        // The tool name must come first in the metadata, for refusals as well as for sends.
        EXPECT_EQ(result.metadata().begin().key(), "tool_name");
        EXPECT_EQ(result.metadata()["tool_name"], Json("send_message"));
        // A refused call stored nothing, so there is no payload to look up.
        if (!result.success() || !result.metadata().contains("agent2AgentItemId")) {
            continue;
        }
        EXPECT_EQ(stringOr(result.metadata(), "recipientAgentId"), u"w1"_s);
        const WorkPayload payload = co_await payloadOf(itemIdOf(result));
        QStringList names;
        for (const WorkAttachment &attachment : payload.attachments) {
            names.append(attachment.originalName);
            EXPECT_EQ(attachment.sourceKind, u"workspaceFile"_s);
        }
        // Compared as a list, so the attachments must also keep the order of the arguments.
        EXPECT_EQ(names, c.attachments);
    }
}

CORO_TEST_F(AgentToAgentToolsTest, SendMessageAnswersWithTheItemAndKeepsTheRunsChain)
{
    // Without a stored context the message starts a chain of its own.
    const ToolExecutionResult loose =
        co_await call(u"send_message"_s, uR"({"recipientAlias":"@worker","message":"Hi"})"_s);
    CO_ASSERT_TRUE(loose.success());
    EXPECT_EQ(loose.summary(), u"Sent message to @worker."_s);
    EXPECT_EQ(loose.rawOutput(), loose.summary());
    EXPECT_TRUE(loose.durationMs().has_value());
    // With no chain to continue, the chain id is derived from the new item's own id.
    EXPECT_EQ(
        shapeOf(loose),
        uR"({"tool_name":"send_message","agent2AgentItemId":"<item>","recipientAgentId":"w1","recipientAlias":"@worker","chainId":"chain_<item>"})"_s);
    // Reads the stored item from the recipient's side, to check links that the metadata does not
    // show.
    Agent2AgentService items;
    const std::optional<Agent2AgentItem> looseItem =
        co_await items.getAgent2AgentItem(u"w1"_s, itemIdOf(loose));
    CO_ASSERT_TRUE(looseItem);
    // No context means no run to name as the source.
    EXPECT_FALSE(looseItem->sourceRunId);

    // A run serving incoming Work sends under its run, item and chain.
    tools().setSendMessageExecutionContext(
        u"lead"_s, {u"run_1"_s, u"incomingWork"_s, u"a2a_1"_s, u"chain_a2a_1"_s});
    const ToolExecutionResult chained =
        co_await call(u"send_message"_s, uR"({"recipientAlias":"@worker","message":"Hi"})"_s);
    // The chain comes from the stored context here, not from the id of the new item, so replies
    // stay linked to the Work that caused them.
    EXPECT_EQ(stringOr(chained.metadata(), "chainId"), u"chain_a2a_1"_s);
    const std::optional<Agent2AgentItem> chainedItem =
        co_await items.getAgent2AgentItem(u"w1"_s, itemIdOf(chained));
    CO_ASSERT_TRUE(chainedItem);
    EXPECT_EQ(chainedItem->sourceRunId, u"run_1"_s);
    EXPECT_EQ(chainedItem->parentItemId, u"a2a_1"_s);

    // A refusal names no item.
    const ToolExecutionResult refused =
        co_await call(u"send_message"_s, uR"({"recipientAlias":"@nobody","message":"Hi"})"_s);
    EXPECT_FALSE(refused.success());
    EXPECT_EQ(refused.summary(), u"No agent matches @nobody."_s);
    // The metadata is compared whole, to show that no item, recipient or chain id slips into a
    // refusal.
    EXPECT_EQ(dumpCompact(refused.metadata()), uR"({"tool_name":"send_message"})"_s);
}

CORO_TEST_F(AgentToAgentToolsTest, TheToolsWaitForTheAnnouncementOfTheRecipient)
{
    // No coordinator: the send goes through unannounced.
    const ToolExecutionResult unannounced =
        co_await call(u"send_message"_s, uR"({"recipientAlias":"@worker","message":"Hi"})"_s);
    EXPECT_TRUE(unannounced.success());
    EXPECT_TRUE(notifier.announced.isEmpty());

    tools().setIncomingWorkNotifier(&notifier);
    // Must be set before the send starts, or the announcement would return at once and there would
    // be no waiting to observe.
    notifier.hold = true;
    bool finished = false;
    std::optional<ToolExecutionResult> held;
    // The task begins running when it is created and is kept without awaiting it, so the test can
    // look at its state halfway. It writes through pointers to the two locals above, which
    // therefore have to live until it is awaited.
    QCoro::Task<> sending = sendToWorker(&finished, &held);
    std::function<bool()> announced = [this] { return !notifier.announced.isEmpty(); };
    CO_ASSERT_TRUE(co_await waitUntilAsync(std::move(announced)));
    // The announcement has been made but not finished, so the tool call must not have answered
    // yet.
    EXPECT_FALSE(finished);
    notifier.hold = false;
    // Awaited only after the release; with hold still true, this would wait on a condition that
    // nobody changes.
    co_await std::move(sending);
    EXPECT_TRUE(finished && held && held->success());
    EXPECT_EQ(notifier.announced, QStringList{u"w1"_s});

    // A refusal announces nothing; neither does a notifier that was cleared by its owner.
    co_await call(u"send_message"_s, uR"({"recipientAlias":"@closed","message":"Hi"})"_s);
    RecordingNotifier other;
    // Clearing with a notifier that is not the registered one has no effect. The next send is
    // therefore still announced and the count goes from 1 to 2.
    tools().clearIncomingWorkNotifier(&other);
    co_await call(u"send_message"_s, uR"({"recipientAlias":"@worker","message":"Hi"})"_s);
    EXPECT_EQ(notifier.announced.size(), 2);
    // Now the registered one clears itself, so the send that follows succeeds unannounced and the
    // count stays at 2.
    tools().clearIncomingWorkNotifier(&notifier);
    co_await call(u"send_message"_s, uR"({"recipientAlias":"@worker","message":"Hi"})"_s);
    EXPECT_EQ(notifier.announced.size(), 2);
}

CORO_TEST_F(AgentToAgentToolsTest, SupervisedToolsNeedTheirRunContext)
{
    tools().setIncomingWorkNotifier(&notifier);
    // A send-message context does not stand in for the supervised ones.
    tools().setSendMessageExecutionContext(u"lead"_s, {u"run_1"_s, u"userPrompt"_s, {}, {}});
    // Each supervised tool reports its own code and sentence, so a run lacking both contexts is
    // tested once per tool.
    const struct
    {
        const char *tool;
        const char *code;
        const char *message;
    } cases[] = {
        {"delegate_work", "delegate_work_context_missing",
         "delegate_work is not available for this run."},
        {"chat_message", "chat_message_context_missing",
         "chat_message is not available for this run."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tool);
        const ToolExecutionResult result = co_await call(
            QString::fromUtf8(c.tool), uR"({"recipientAlias":"@worker","message":"Check"})"_s);
        EXPECT_FALSE(result.success());
        EXPECT_EQ(result.error(), QString::fromUtf8(c.code));
        EXPECT_EQ(result.summary(), QString::fromUtf8(c.message));
        // Equality with a one-key object shows that neither an error code nor a runtime action is
        // added to the metadata.
        EXPECT_EQ(result.metadata(), Json({{"tool_name", c.tool}}));
        EXPECT_TRUE(result.durationMs().has_value());
    }
    // The context is checked before anything is written: the worker gets no item and no folder
    // appears for the lead either.
    EXPECT_FALSE(workerHasItems());
    EXPECT_FALSE(FileIo::exists(underAgents(u"lead/tovrinai"_s)));
    EXPECT_TRUE(notifier.announced.isEmpty());
}

CORO_TEST_F(AgentToAgentToolsTest, ADelegationPausesTheRunOnceAndRefusesASecond)
{
    tools().setIncomingWorkNotifier(&notifier);
    // The first field is the supervisor's run id, the value that comes back as "supervisorRunId"
    // and to which the wait is bound.
    tools().setDelegateWorkExecutionContext(u"lead"_s, {u"run_1"_s, {}, {}, {}});
    // Uses the alternative spellings "recipient" and "expected_outputs". The boolean in the list
    // is kept and turned into the text "true".
    const ToolExecutionResult first = co_await call(
        u"delegate_work"_s,
        uR"({"recipient":"@worker","message":"Check the totals","attachments":["files/a.txt"],
             "expected_outputs":["total",true]})"_s);
    CO_ASSERT_TRUE(first.success());
    EXPECT_EQ(first.summary(), u"Delegated Work to @worker."_s);
    EXPECT_EQ(first.rawOutput(), first.summary());
    // The runtime action repeats the ids with a type in place of the tool name. resumeReady is
    // false because the worker has yet to finish, so the run has to pause.
    EXPECT_EQ(
        shapeOf(first),
        uR"({"tool_name":"delegate_work","agent2AgentItemId":"<item>","workerAgentId":"w1","workerAlias":"@worker","chainId":"chain_<item>","supervisorRunId":"run_1","resumeReady":false,"runtime_action":{"type":"delegate_work","agent2AgentItemId":"<item>","workerAgentId":"w1","workerAlias":"@worker","chainId":"chain_<item>","supervisorRunId":"run_1","resumeReady":false}})"_s);
    EXPECT_EQ(notifier.announced, QStringList{u"w1"_s});
    const WorkPayload payload = co_await payloadOf(itemIdOf(first));
    EXPECT_EQ(payload.expectedOutputs, (QStringList{u"total"_s, u"true"_s}));
    EXPECT_EQ(payload.attachments.size(), size_t(1));

    // The model sees the refusal in the same turn: no runtime action, nothing announced.
    const ToolExecutionResult second = co_await call(
        u"delegate_work"_s, uR"({"recipientAlias":"@closed","message":"Also this"})"_s);
    // Success although nothing was delegated: the refusal is an ordinary answer for the model to
    // read, with its reason in errorCode.
    CO_ASSERT_TRUE(second.success());
    EXPECT_EQ(
        second.summary(),
        u"A previous delegated Work item for this run is still in progress. Do not retry or "
        "delegate to another recipient now \u2014 wait for that item to complete, then continue "
        "with the next step."_s);
    // The recipient "@closed" would be refused on its own account, yet the code is the one for an
    // active wait, so the wait is checked before the recipient.
    EXPECT_EQ(
        dumpCompact(second.metadata()),
        uR"({"tool_name":"delegate_work","supervisorRunId":"run_1","resumeReady":true,"errorCode":"active_delegation_wait_exists"})"_s);
    // A first delegation has its summary as raw output, whereas a refused one carries a JSON
    // result with the failure in it.
    const Json immediate = parseJson(second.rawOutput());
    EXPECT_EQ(immediate["status"], Json("failed"));
    EXPECT_EQ(immediate["failure"]["code"], Json("active_delegation_wait_exists"));
    EXPECT_EQ(immediate.begin().key(), "agent2AgentItemId");
    // Still the single announcement of the first delegation.
    EXPECT_EQ(notifier.announced.size(), 1);
}

CORO_TEST_F(AgentToAgentToolsTest, SupervisedRefusalsAnswerAsTheModelMustSeeThem)
{
    struct Case
    {
        const char *tool;
        const char *runId;
        const char *arguments;
        bool success;
        const char *code;
    };
    // Each row with a usable run id has one of its own, so a wait left by another row could not
    // change the answer. Refusals about the arguments count as success with a code, whereas a
    // missing or blank run id is a real tool failure. "@lead" gives self_delegation_not_allowed
    // here, while send_message answers recipient_not_accepting_work for the same alias.
    const Case cases[] = {
        {"delegate_work", "run_a", R"({"recipientAlias":"@worker","message":" "})", true,
         "invalid_message"},
        {"delegate_work", "run_b", R"({"recipientAlias":"@closed","message":"x"})", true,
         "recipient_not_accepting_work"},
        {"delegate_work", "run_c", R"({"recipientAlias":"@lead","message":"x"})", true,
         "self_delegation_not_allowed"},
        {"delegate_work", "run_d", R"({"recipientAlias":"@worker","message":"x",
            "expectedOutputs":[""]})",
         true, "invalid_expected_output"},
        {"delegate_work", " ", R"({"recipientAlias":"@worker","message":"x"})", false,
         "delivery_failed"},
        {"chat_message", "run_e", R"({"recipientAlias":"@nobody","message":"x"})", true,
         "recipient_not_found"},
        {"chat_message", "run_f", R"({"message":"x"})", true, "recipient_not_found"},
        {"chat_message", "", R"({"recipientAlias":"@worker","message":"x"})", false,
         "delivery_failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const QString runId = QString::fromUtf8(c.runId);
        // Both contexts are replaced on each pass, since the row decides which of the two tools is
        // called.
        tools().setDelegateWorkExecutionContext(u"lead"_s, {runId, {}, {}, {}});
        tools().setChatMessageExecutionContext(u"lead"_s, {runId, {}, {}});
        const ToolExecutionResult result =
            co_await call(QString::fromUtf8(c.tool), QString::fromUtf8(c.arguments));
        EXPECT_EQ(result.success(), c.success);
        // Without a runtime action the run is not paused, which matters because no item exists
        // that could wake it again.
        EXPECT_FALSE(result.metadata().contains("runtime_action"));
        if (c.success) {
            EXPECT_EQ(stringOr(result.metadata(), "errorCode"), QString::fromUtf8(c.code));
            EXPECT_EQ(stringOr(result.metadata(), "supervisorRunId"), runId);
            // The code appears twice, in the metadata and in the JSON the model reads, and both
            // must agree.
            EXPECT_EQ(parseJson(result.rawOutput())["failure"]["code"], Json(c.code));
        } else {
            EXPECT_EQ(result.error(), QString::fromUtf8(c.code));
            EXPECT_EQ(result.summary(), u"Supervisor run id is required."_s);
            EXPECT_EQ(result.metadata(), Json({{"tool_name", c.tool}}));
        }
    }
    // Holds after all rows, including those addressed to "@worker", which would have accepted
    // valid Work.
    EXPECT_FALSE(workerHasItems());
}

CORO_TEST_F(AgentToAgentToolsTest, AFailedDeliveryPausesWithItsResultReady)
{
    tools().setIncomingWorkNotifier(&notifier);
    tools().setDelegateWorkExecutionContext(u"lead"_s, {u"run_1"_s, {}, {}, {}});
    // The attachment is well formed but its file does not exist, so the arguments pass and the
    // delivery itself fails. The plain string for "expectedOutputs" does not cause a refusal.
    const ToolExecutionResult result = co_await call(
        u"delegate_work"_s,
        uR"({"recipientAlias":"@worker","message":"Check","attachments":["files/missing.txt"],
             "expectedOutputs":"total"})"_s);
    CO_ASSERT_TRUE(result.success());
    // The usual sentence would tell the model that the worker has the Work.
    EXPECT_NE(result.summary(), u"Delegated Work to @worker."_s);
    EXPECT_EQ(result.metadata()["resumeReady"], Json(true));
    // Unlike a refusal, this keeps the runtime action: the run still pauses, but with resumeReady
    // true it can continue at once from the failed result.
    EXPECT_EQ(result.metadata()["runtime_action"]["resumeReady"], Json(true));
    EXPECT_EQ(result.metadata()["runtime_action"]["workerAgentId"], Json("w1"));
    // The worker is announced even though its delivery failed.
    EXPECT_EQ(notifier.announced, QStringList{u"w1"_s});
}

CORO_TEST_F(AgentToAgentToolsTest, AChatMessagePausesTheRunInTheRunsChain)
{
    tools().setIncomingWorkNotifier(&notifier);
    tools().setChatMessageExecutionContext(u"lead"_s, {u"run_c"_s, {}, {}});
    const ToolExecutionResult result = co_await call(
        u"chat_message"_s,
        uR"({"recipientAlias":"@worker","message":"Your view?","attachments":["files/a.txt"]})"_s);
    CO_ASSERT_TRUE(result.success());
    EXPECT_EQ(result.summary(), u"Sent chat message to @worker."_s);
    // The chain is built from the run id, "run_c" giving "chain_run_c", where a delegation uses
    // the item id. The recipient is called recipientAgentId in the metadata but workerAgentId in
    // the runtime action, the same key a delegation uses.
    EXPECT_EQ(
        shapeOf(result),
        uR"({"tool_name":"chat_message","agent2AgentItemId":"<item>","recipientAgentId":"w1","recipientAlias":"@worker","chainId":"chain_run_c","supervisorRunId":"run_c","resumeReady":false,"runtime_action":{"type":"chat_message","agent2AgentItemId":"<item>","workerAgentId":"w1","workerAlias":"@worker","chainId":"chain_run_c","supervisorRunId":"run_c","resumeReady":false}})"_s);
    EXPECT_EQ(notifier.announced, QStringList{u"w1"_s});
    const WorkPayload payload = co_await payloadOf(itemIdOf(result));
    // The call named files/a.txt, but chat messages carry no attachments: the argument is dropped
    // without an error.
    EXPECT_TRUE(payload.attachments.empty());

    // The first message is unanswered, so the run is still waiting. The refusal shares its code
    // with delegate_work but has a sentence of its own.
    const ToolExecutionResult again =
        co_await call(u"chat_message"_s, uR"({"recipientAlias":"@worker","message":"And?"})"_s);
    EXPECT_TRUE(again.success());
    EXPECT_EQ(again.summary(), u"This supervisor run is already waiting for a chat reply."_s);
    EXPECT_EQ(stringOr(again.metadata(), "errorCode"), u"active_delegation_wait_exists"_s);
    EXPECT_FALSE(again.metadata().contains("runtime_action"));
}

CORO_TEST_F(AgentToAgentToolsTest, AnErrorOfTheCoordinatorPassesThrough)
{
    class FailingNotifier final : public IncomingWorkNotifier
    {
    public:
        QCoro::Task<> notifyIncomingWorkAvailable(QString) override
        {
            throw Exception(u"coordinator down"_s);
            // Never reached, but it makes the function a coroutine, so the exception is kept in
            // the task and surfaces where the task is awaited instead of at the call.
            co_return;
        }
    };
    FailingNotifier failing;
    tools().setIncomingWorkNotifier(&failing);
    const QString coordinatorError = co_await test::errorTextOf(
        call(u"send_message"_s, uR"({"recipientAlias":"@worker","message":"Hi"})"_s));
    // Only the end is compared, which leaves room for a prefix in front of the notifier's message.
    EXPECT_TRUE(coordinatorError.endsWith(u"coordinator down"_s)) << coordinatorError.toStdString();
    // The notifier is a local and the service was given its address, so it is taken out before it
    // goes out of scope.
    tools().clearIncomingWorkNotifier(&failing);
    // The item was sent before the announcement failed.
    EXPECT_TRUE(workerHasItems());
}

} // namespace
