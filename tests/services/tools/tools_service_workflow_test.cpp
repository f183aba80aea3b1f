/*
 * Runs the tools an agent calls on its own workflow document and on files named in its incoming
 * Work, going through ToolsService::executeLocalTool as a run would. The fixture saves a workflow
 * for agent a1, and each test sends a tool name with JSON arguments and checks the result's text,
 * error code and metadata. The workflow tools answer with a runtime_action for the run to carry
 * out, so the update tests also read the plan back to see that it is still the saved one. The file
 * access tests need a run and usually Work in the inbox before the call, and afterwards read the
 * run's grants from AccessGrantService.
 */
#include "coro_test.h"
#include "models/a2a/agent2agent_coordination_mode.h"
#include "models/a2a/agent2agent_item.h"
#include "models/a2a/work_payload.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "services/a2a/incoming_item_files.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"
#include "services/mcp/access_grant_service.h"
#include "services/tools/tools_service.h"
#include "services/workflow/planner_service.h"
#include "test_environment.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;

// The update tests compare this text with what readPlan returns, so it has to come back from
// savePlan unchanged. The base.md entry is the skill that must survive a proposal listing other
// skills.
const QString kCurrent = u"---\nworkflow_title: \"Ledger\"\nskills_used:\n  - base.md\n---\n\n"
                         "## Goal\nKeep the books.\n\n## Steps\n1. Go\n"_s;

// The tools' calls as a run makes them, on an agent "a1" whose workflow document is kCurrent.
class ToolsServiceWorkflowTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        planner.emplace(AppPaths::instance());
        // SetUp returns void and cannot co_await, so it blocks until the plan is stored. Without
        // the wait a test could run its first tool call before the workflow exists.
        QCoro::waitFor(planner->savePlan(u"a1"_s, kCurrent));
    }

    ToolsService &tools() { return ToolsService::instance(); }

    // The arguments are taken by value, because a coroutine keeps its own copies across a
    // suspension while a reference to a temporary could dangle. Leaving out executionId makes the
    // call one from outside a run.
    QCoro::Task<ToolExecutionResult> call(QString toolName, QString arguments,
                                          std::optional<QString> executionId = std::nullopt)
    {
        ToolExecutionResult result = co_await tools().executeLocalTool(
            toolName, parseJson(arguments.toUtf8()), u"a1"_s, executionId);
        co_return result;
    }

    // A new execution session of a1, as a run has one.
    QString startRun()
    {
        // Only the id leaves this function. The tools and grantsOf get at the session through that
        // id and the same AppPaths, not through this local service.
        ExecutionSessionService sessions(AppPaths::instance());
        const JsonObjectList none;
        return QCoro::waitFor(sessions.createSession(u"a1"_s, std::nullopt, none, none, {})).id;
    }

    // Work from w1 in a1's inbox with this message; runId, when given, is the run serving it.
    QString receiveWork(const QString &message, std::optional<QString> runId,
                        const QString &coordinationMode = Agent2AgentCoordinationMode::kPeer)
    {
        // The counter keeps items of one test apart: the first is a2a_1 in chain_a2a_1, the second
        // a2a_2 in chain_a2a_2.
        Agent2AgentItem item;
        item.id = u"a2a_%1"_s.arg(++m_items);
        item.chainId = u"chain_"_s + item.id;
        item.senderAgentId = u"w1"_s;
        item.recipientAgentId = u"a1"_s;
        item.coordinationMode = coordinationMode;
        item.createdAt = Timestamp::now();
        item.deliveryStatus = Agent2AgentItem::kDeliveryDelivered;
        WorkPayload payload;
        payload.agent2AgentItemId = item.id;
        payload.message = message;
        // With no runId the payload stays unlinked to any run, and the item can then be tied to
        // one only from elsewhere, such as the send-message context.
        payload.triggeredRunId = std::move(runId);
        payload.expectedOutputs = {u"summary"_s};
        payload.executionStatus = WorkPayload::kRunning;
        // An item is stored in two parts, the item itself and its payload document. The payload
        // repeats the item's id and is filed under the recipient a1, so both must be written with
        // the same id.
        IncomingItemFiles::writeItem(AppPaths::instance(), item);
        IncomingItemFiles::writeDocument(
            IncomingItemFiles::payloadFile(AppPaths::instance(), u"a1"_s, item.id),
            payload.toJson());
        // The id matters to the test that puts it in a send-message context; the other tests link
        // the Work by run id and ignore it.
        return item.id;
    }

    // The lookup is by agent and run together, so a grant given to one run does not appear when
    // another run of a1 is asked about.
    QCoro::Task<QList<McpAccessGrant>> grantsOf(QString runId)
    {
        AccessGrantService grants(AppPaths::instance());
        QList<McpAccessGrant> found = co_await grants.runGrantsForSession(u"a1"_s, runId);
        co_return found;
    }

    // Empty until SetUp fills it, which lets the service be built after the base class has done
    // its set-up. Test bodies dereference it without a check.
    std::optional<PlannerService> planner;

private:
    // GoogleTest makes a new fixture object for each test, so numbering starts again at a2a_1
    // every time.
    int m_items = 0;
};

// The tool does not run the workflow itself: it reports success at once and describes the
// hand-over in runtime_action. An instruction or reason that is blank after trimming is left out
// of that action.
CORO_TEST_F(ToolsServiceWorkflowTest, RunAgentWorkflowAsksTheRunEngineToHandOver)
{
    struct Case
    {
        const char *arguments;
        // The tail of the expected action, pasted right after the fixed keys. It starts with its
        // own comma, or is empty when neither optional key is expected.
        const char *action;
    };
    const char *fixedKeys = R"("type":"run_agent_workflow","toolName":"run_agent_workflow",)"
                            R"("sourceTriggerType":"llmRouted","workflowPath":"agent_workflow.md")";
    // The second case sends \" \\n\" and \"\" and expects the same action as {}. The third trims
    // \"  Only step 2. \" to \"Only step 2.\", and the last shows that a reason can stand without
    // an instruction.
    const Case cases[] = {
        {"{}", ""},
        {R"({"instruction":" \n","reason":""})", ""},
        {R"({"instruction":"  Only step 2. ","reason":"\tThe user asked.\n"})",
         R"(,"instruction":"Only step 2.","reason":"The user asked.")"},
        {R"({"reason":"Asked."})", R"(,"reason":"Asked.")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolExecutionResult result =
            co_await call(u"run_agent_workflow"_s, QString::fromUtf8(c.arguments));
        EXPECT_TRUE(result.success());
        EXPECT_EQ(result.summary(), u"Starting saved workflow execution."_s);
        EXPECT_EQ(result.rawOutput(), u"Starting saved workflow execution."_s);
        EXPECT_EQ(dumpCompact(Json(result.artifacts())),
                  uR"([{"type":"file","path":"agent_workflow.md"}])"_s);
        // Comparing the dumped text checks the order of the keys as well as their values, with the
        // optional ones after workflowPath.
        EXPECT_EQ(dumpCompact(result.metadata()),
                  uR"({"tool_name":"run_agent_workflow","type":"workflow_execution",)"
                  R"("sourceTriggerType":"llmRouted","workflowPath":"agent_workflow.md",)"
                  R"("runtime_action":{)"_s
                      + QString::fromUtf8(fixedKeys) + QString::fromUtf8(c.action) + u"}}"_s);
        // Only the presence of a duration is checked, since its value differs from run to run.
        EXPECT_TRUE(result.durationMs());
    }
}

// The validator is replaced here, so the test controls which document comes back and can tell the
// validated text from the proposal.
CORO_TEST_F(ToolsServiceWorkflowTest, UpdateAgentWorkflowAsksTheUserToApplyTheValidatedDocument)
{
    QStringList seen;
    QString verdict = u"## Goal\nValidated.\n"_s;
    // The lambda captures seen and verdict by reference, so later changes to verdict take effect
    // without registering it again. The result's fields are the validity flag, the document and
    // the refusal message, in that order.
    tools().setWorkflowValidation([&](const QString &current, const QString &proposed) {
        seen << current << proposed;
        return PlannerWorkflowValidationResult{true, verdict, {}};
    });
    struct Case
    {
        QString arguments;
        QString prompt;
        QString reason;
        // The document the apply option must carry, which is the validator's text and not the one
        // in the arguments.
        QString offered;
    };
    // Both cases send the same proposal and differ in the reason alone. \"  Clearer steps. \" is
    // trimmed and quoted in the prompt, while \" \" drops the whole \"Reason given\" sentence and
    // leaves the reason empty.
    const Case cases[] = {
        {uR"({"workflow_markdown":"  ## Goal\nNew.\n","reason":"  Clearer steps. "})"_s,
         u"This run wants to update agent_workflow.md for future runs. Reason given: Clearer "
         "steps. Apply this update?"_s,
         u"Clearer steps."_s, u"## Goal\nValidated.\n"_s},
        {uR"({"workflow_markdown":"  ## Goal\nNew.\n","reason":" "})"_s,
         u"This run wants to update agent_workflow.md for future runs. Apply this update?"_s,
         QString(), u"## Goal\nValidated.\n"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prompt.toStdString());
        // Without this the second pass would hold four strings and fail the comparison with the
        // two of its own call.
        seen.clear();
        const ToolExecutionResult result = co_await call(u"update_agent_workflow"_s, c.arguments);
        // The validator gets the stored workflow first and then the proposal with its leading
        // spaces intact, so any trimming is left to the validator.
        EXPECT_EQ(seen, (QStringList{kCurrent, u"  ## Goal\nNew.\n"_s}));
        EXPECT_TRUE(result.success());
        EXPECT_EQ(result.summary(),
                  u"Workflow update requires user approval before it is saved."_s);
        EXPECT_EQ(result.rawOutput(),
                  u"Waiting for user approval before writing agent_workflow.md."_s);
        Json action = Json::object();
        action["type"] = "request_user_input";
        action["prompt"] = c.prompt;
        action["reason"] = c.reason;
        action["inputKind"] = "choice";
        action["options"] =
            parseJson(QByteArray(R"([{"id":"apply_workflow_update","label":"Apply update",
            "action":{"type":"confirm_workflow_update","workflow_markdown":""}},
            {"id":"discard_workflow_update","label":"Discard"}])"));
        // The template above holds an empty document that is filled in here, which avoids escaping
        // Markdown line breaks inside the JSON literal.
        action["options"][0]["action"]["workflow_markdown"] = c.offered;
        Json expected = Json::object();
        expected["tool_name"] = "update_agent_workflow";
        expected["type"] = "workflow_update_confirmation";
        expected["runtime_action"] = action;
        EXPECT_EQ(result.metadata(), expected);
    }

    // A validation that gives no document offers the proposal as it came.
    verdict.clear();
    const ToolExecutionResult asGiven = co_await call(
        u"update_agent_workflow"_s, uR"({"workflow_markdown":"  ## Goal\nNew.\n"})"_s);
    // The two leading spaces are still there, so the fallback does not tidy the proposal either.
    EXPECT_EQ(asGiven.metadata()["runtime_action"]["options"][0]["action"]["workflow_markdown"],
              Json("  ## Goal\nNew.\n"));
    // Three successful calls have gone through by now and the plan is still the old one. Saving is
    // left to the confirm_workflow_update action that the user has to choose.
    const QString stored = co_await planner->readPlan(u"a1"_s);
    EXPECT_EQ(stored, kCurrent);
}

CORO_TEST_F(ToolsServiceWorkflowTest, UpdateAgentWorkflowRefusalsCarryTheValidationMessage)
{
    // Captured by reference, so clearing it between the two calls is enough to turn a refusal with
    // a message into one without.
    QString message = u"Planner returned an empty workflow."_s;
    tools().setWorkflowValidation([&](const QString &, const QString &) {
        return PlannerWorkflowValidationResult{false, {}, message};
    });
    const ToolExecutionResult refused =
        co_await call(u"update_agent_workflow"_s, uR"({"workflow_markdown":"x"})"_s);
    message.clear();
    // An empty message is replaced by a general sentence, so the caller still gets a readable
    // summary. The error code is the same either way.
    const ToolExecutionResult silent = co_await call(u"update_agent_workflow"_s, u"{}"_s);

    EXPECT_FALSE(refused.success());
    EXPECT_EQ(refused.error(), u"invalid_workflow_update"_s);
    EXPECT_EQ(refused.summary(), u"Planner returned an empty workflow."_s);
    // A refusal has no runtime_action, so there is nothing for the run to put to the user.
    EXPECT_EQ(dumpCompact(refused.metadata()), uR"({"tool_name":"update_agent_workflow"})"_s);
    EXPECT_EQ(silent.error(), u"invalid_workflow_update"_s);
    EXPECT_EQ(silent.summary(), u"Workflow update was not valid."_s);
    const QString stored = co_await planner->readPlan(u"a1"_s);
    EXPECT_EQ(stored, kCurrent);
}

// No validator is set in this test, so the one ToolsService has by default decides. Refusals must
// carry its message, and accepted proposals must come out normalised against the current workflow.
CORO_TEST_F(ToolsServiceWorkflowTest, UpdateAgentWorkflowUsesThePlannersValidation)
{
    struct Case
    {
        const char *name;
        // A null string leaves workflow_markdown out of the arguments, while a blank one is sent
        // as it is. Both must end in the same refusal.
        QString proposal;
        // The offered document, or the refusal.
        QString expected;
        bool ok;
    };
    const QString body = u"## Goal\nReconcile.\n\n## Steps\n1. Read the statement"_s;
    // The expected text comes from the planner's own function, so the cases below prove that the
    // tool offers that result, not what the function makes of the text.
    const QString offered =
        PlannerService::normalizeWorkflowMarkdownPreservingCapabilities(kCurrent, body);
    const QString titled =
        u"---\nworkflow_title: \"X\"\nskills_used:\n  - other.md\n---\n"_s + body;
    // The proposal's own skills give way to the current ones.
    const QString retitled =
        PlannerService::normalizeWorkflowMarkdownPreservingCapabilities(kCurrent, titled);
    // These two checks pin down the skills. If the planner function kept other.md, the tool and
    // the expected value would still agree and the case below would pass.
    EXPECT_TRUE(retitled.contains(u"  - base.md\n"_s));
    EXPECT_FALSE(retitled.contains(u"other.md"_s));
    // The fenced case expects the same document as the bare body, so the code fence has to be
    // stripped before normalising. \"Just prose.\" has neither a heading nor a numbered step and
    // is refused.
    const Case cases[] = {
        {"missing", QString(), u"Planner returned an empty workflow."_s, false},
        {"blank", u" \n\t"_s, u"Planner returned an empty workflow."_s, false},
        {"no heading", u"Just prose."_s,
         u"Planner returned workflow text without a heading or numbered step."_s, false},
        {"fenced", u"```markdown\n"_s + body + u"\n```"_s, offered, true},
        {"other skills", titled, retitled, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json arguments = Json::object();
        if (!c.proposal.isNull()) {
            arguments["workflow_markdown"] = c.proposal;
        }
        const ToolExecutionResult result =
            co_await call(u"update_agent_workflow"_s, dumpCompact(arguments));
        EXPECT_EQ(result.success(), c.ok);
        if (c.ok) {
            EXPECT_EQ(
                result.metadata()["runtime_action"]["options"][0]["action"]["workflow_markdown"],
                Json(c.expected));
        } else {
            EXPECT_EQ(result.summary(), c.expected);
        }
    }
    // This also covers the two accepted proposals: being valid does not get a document written.
    const QString stored = co_await planner->readPlan(u"a1"_s);
    EXPECT_EQ(stored, kCurrent);
}

// Covers the whole grant: the path is found in the message of the Work linked to this run, and one
// read grant limited to that run is stored.
CORO_TEST_F(ToolsServiceWorkflowTest, AutoFileAccessGrantsAPathTheIncomingWorkNames)
{
    const QString run = startRun();
    // The path is in quotes here and the quotes are not part of it. The next test names the same
    // file without any.
    receiveWork(u"Please check \"/data/in/Report.csv\" against last month."_s, run);
    // Both arguments are padded with spaces. The trimmed path is what gets matched, reported and
    // stored.
    const ToolExecutionResult result = co_await call(
        u"auto_file_access"_s, uR"({"path":" /data/in/Report.csv ","reason":" Need it. "})"_s, run);

    EXPECT_TRUE(result.success());
    EXPECT_EQ(result.summary(), u"Granted read access to /data/in/Report.csv."_s);
    EXPECT_EQ(result.rawOutput(), uR"({"status":"granted","path":"/data/in/Report.csv",)"
                                  R"("expiresWith":"current Work item"})"_s);
    EXPECT_EQ(dumpCompact(result.metadata()),
              uR"({"tool_name":"auto_file_access","path":"/data/in/Report.csv",)"
              R"("reason":"Need it."})"_s);
    const QList<McpAccessGrant> grants = co_await grantsOf(run);
    // The check ends the test when it fails, so grants[0] is never read from an empty list.
    // GoogleTest's own ASSERT macros use a plain return, which a coroutine does not allow.
    CO_ASSERT_EQ(grants.size(), 1);
    EXPECT_EQ(grants[0].mcpServerId, AccessGrantService::agentFileServerId());
    EXPECT_EQ(grants[0].path, u"/data/in/Report.csv"_s);
    EXPECT_EQ(grants[0].access, u"read"_s);
    EXPECT_EQ(grants[0].persistence, u"once"_s);
}

CORO_TEST_F(ToolsServiceWorkflowTest, AutoFileAccessRefusesWithoutWritingAGrant)
{
    const QString run = startRun();
    // A second run of the same agent with no Work of its own. It shows that a path named for one
    // run does not count for another.
    const QString idle = startRun();
    receiveWork(u"Compare /data/in/Report.csv with the ledger."_s, run);
    struct Case
    {
        const char *name;
        QString arguments;
        // No value means a call from outside a run. A blank id is refused in the same way.
        std::optional<QString> runId;
        QString error;
        QString summary;
        QString metadata;
    };
    const QString outsideRun = u"auto_file_access is not available outside a run."_s;
    const QString notNamed =
        u"auto_file_access can only grant paths named in the incoming Work of this run."_s;
    // Builds the metadata of refusals that come after the path and the run have been accepted.
    // Earlier refusals name the tool alone, even when a path was given.
    auto named = [](const char *path) {
        return uR"({"tool_name":"auto_file_access","path":")"_s + QString::fromUtf8(path)
               + u"\"}"_s;
    };
    const QString toolOnly = uR"({"tool_name":"auto_file_access"})"_s;
    // The match must be on the whole path. /data/in/Report.csv.bak contains the named path, and
    // /data/in/Report and /data/in are contained in it, so a plain substring test in either
    // direction would let one through. report.csv shows that letter case counts.
    const Case cases[] = {
        {"missing path", u"{}"_s, run, u"invalid_path"_s,
         u"auto_file_access requires a non-empty path."_s, toolOnly},
        {"blank path", uR"({"path":"  ","reason":"r"})"_s, run, u"invalid_path"_s,
         u"auto_file_access requires a non-empty path."_s, toolOnly},
        {"outside a run", uR"({"path":"/data/in/Report.csv"})"_s, std::nullopt,
         u"execution_context_missing"_s, outsideRun, toolOnly},
        {"blank run id", uR"({"path":"/data/in/Report.csv"})"_s, u" "_s,
         u"execution_context_missing"_s, outsideRun, toolOnly},
        {"another file", uR"({"path":"/data/in/Other.csv"})"_s, run, u"path_not_in_incoming_work"_s,
         notNamed, named("/data/in/Other.csv")},
        {"longer path", uR"({"path":"/data/in/Report.csv.bak"})"_s, run,
         u"path_not_in_incoming_work"_s, notNamed, named("/data/in/Report.csv.bak")},
        {"shorter path", uR"({"path":"/data/in/Report"})"_s, run, u"path_not_in_incoming_work"_s,
         notNamed, named("/data/in/Report")},
        {"folder of the path", uR"({"path":"/data/in"})"_s, run, u"path_not_in_incoming_work"_s,
         notNamed, named("/data/in")},
        {"other letter case", uR"({"path":"/data/in/report.csv"})"_s, run,
         u"path_not_in_incoming_work"_s, notNamed, named("/data/in/report.csv")},
        {"run without incoming Work", uR"({"path":"/data/in/Report.csv"})"_s, idle,
         u"path_not_in_incoming_work"_s, notNamed, named("/data/in/Report.csv")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolExecutionResult result =
            co_await call(u"auto_file_access"_s, c.arguments, c.runId);
        EXPECT_FALSE(result.success());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(result.summary(), c.summary);
        EXPECT_EQ(dumpCompact(result.metadata()), c.metadata);
    }
    // Checked once after all the cases, so a grant written by any of the refused calls would show
    // up here.
    const QList<McpAccessGrant> runGrants = co_await grantsOf(run);
    const QList<McpAccessGrant> idleGrants = co_await grantsOf(idle);
    EXPECT_TRUE(runGrants.isEmpty());
    EXPECT_TRUE(idleGrants.isEmpty());
}

CORO_TEST_F(ToolsServiceWorkflowTest, AutoFileAccessFindsTheWorkThroughTheSendMessageContext)
{
    const QString run = startRun();
    // The run's item is known only from its send-message context; the Work of an earlier run
    // names another file.
    const QString served = receiveWork(u"Delegated: read /srv/exports/q3.json"_s, std::nullopt,
                                       Agent2AgentCoordinationMode::kDelegated);
    // This Work sits in the same inbox but belongs to exec_old, so the file it names must stay out
    // of reach for the new run.
    receiveWork(u"Old task on /srv/exports/q2.json"_s, u"exec_old"_s);
    // The context is set for the agent and carries the run id along with the item id. That run id
    // is what lets a later call tell whether the item is its own.
    tools().setSendMessageExecutionContext(
        u"a1"_s, {.runId = run, .triggerType = u"incomingWork"_s, .agent2AgentItemId = served});
    const ToolExecutionResult own =
        co_await call(u"auto_file_access"_s, uR"({"path":"/srv/exports/q3.json"})"_s, run);
    // The item in the context names q3.json only, so q2.json is refused although a1 did once
    // receive Work about it.
    const ToolExecutionResult earlier =
        co_await call(u"auto_file_access"_s, uR"({"path":"/srv/exports/q2.json"})"_s, run);
    EXPECT_TRUE(own.success());
    EXPECT_EQ(earlier.error(), u"path_not_in_incoming_work"_s);

    // A context another run left behind names nothing for this one.
    const QString next = startRun();
    // The context still points to the first run and to the item naming q3.json. The call comes
    // from another run, so the item is not used.
    const ToolExecutionResult stale =
        co_await call(u"auto_file_access"_s, uR"({"path":"/srv/exports/q3.json"})"_s, next);
    EXPECT_EQ(stale.error(), u"path_not_in_incoming_work"_s);
    const QList<McpAccessGrant> grants = co_await grantsOf(run);
    const QList<McpAccessGrant> nextGrants = co_await grantsOf(next);
    // The single grant is from the q3.json call; the refused q2.json added none.
    EXPECT_EQ(grants.size(), 1);
    EXPECT_TRUE(nextGrants.isEmpty());
}

} // namespace
