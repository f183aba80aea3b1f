#include "services/runs/agent_execution_service.h"

#include "analytics_events.h"
#include "controllers/agent_run_host.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/timestamp.h"
#include "services/a2a/delegation_wait_service.h"
#include "services/a2a/incoming_work_notifier.h"
#include "services/account/remote_run_console_sync_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/execution_session_service.h"
#include "services/agents/skill_service.h"
#include "services/config/app_paths.h"
#include "services/config/local_runtime_readiness.h"
#include "services/llm/llm_service.h"
#include "services/runs/agent_execution_runtime.h"
#include "services/runs/agent_run_outcome.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_workspace_service.h"
#include "test_environment.h"
#include "tools/tools_service.h"
#include "wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::waitUntil;

// The readiness check of the local runtime, answering a scripted status and recording the
// models it was asked about.
class ScriptedReadiness final : public LocalRuntimeReadiness
{
public:
    QCoro::Task<OllamaSetupStatus> checkReadiness(QString model) override
    {
        asked.append(model);
        OllamaSetupStatus result = status;
        co_return result;
    }

    OllamaSetupStatus status;
    QStringList asked;
};

class RecordingNotifier final : public IncomingWorkNotifier
{
public:
    QCoro::Task<> notifyIncomingWorkAvailable(QString agentId) override
    {
        announced.append(agentId);
        co_return;
    }

    QStringList announced;
};

LlmExecutionResponse responseOf(const QString &status, const QString &text,
                                std::optional<QString> executionId = std::nullopt,
                                std::optional<Json> action = std::nullopt)
{
    LlmExecutionResponse response;
    response.status = status;
    response.text = text;
    response.activePlanExecutionId = std::move(executionId);
    response.runtimeAction = std::move(action);
    response.awaitingUserInput = status == u"waiting_for_user"_s;
    return response;
}

QStringList textsOf(const Agent &agent)
{
    QStringList texts;
    for (const Message &message : agent.messages) {
        texts.append(message.isToolEvent ? u"tool: "_s + message.text : message.text);
    }
    return texts;
}

class AgentExecutionServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        test::sendTelemetryTo(analytics);
        agents = std::make_unique<AgentService>(AppPaths::instance());
        host = std::make_unique<AgentRunHost>(AgentRunHost::savingThrough(*agents));
        host->setMounted(true);
        host->setIncomingWorkNotifier(&notifier);
        host->setSaveDelay(std::chrono::milliseconds(1));
        agent = std::make_shared<Agent>(u"a1"_s, u"Agent one"_s, Timestamp::now());
        agent->templateId = u" tpl_1 "_s;
        agent->templateName = u"  "_s;
        host->setAgents({agent});
        host->setSelectedAgentId(u"other"_s);
        planner = std::make_unique<PlannerService>(AppPaths::instance());
        skills = std::make_unique<SkillService>(AppPaths::instance());
        workspace = std::make_unique<AgentWorkspaceService>(AppPaths::instance());
        sync = std::make_unique<RemoteRunConsoleSyncService>();
        service = std::make_unique<AgentExecutionService>(LlmService::instance(), readiness,
                                                          *planner, *sync, *skills,
                                                          ToolsService::instance(), *workspace);
        runtime = std::make_unique<LiveAgentExecutionRuntime>(*service);
    }

    void TearDown() override
    {
        waitUntil([this] {
            return service->tasks().runningCount() == 0 && host->tasks().runningCount() == 0;
        });
        runtime.reset();
        service.reset();
        host.reset();
        TestEnvironment::TearDown();
    }

    // Signs in with OpenAI as the configured provider.
    void useOpenAi()
    {
        QCoro::waitFor(TestEnvironment::signIn());
        FileIo::writeTextAtomic(AppPaths::instance().accountConfigPath(),
                                u"agents_root_path = '%1'\nllm_provider = 'openai'\n"
                                u"default_model = 'gpt-5.5'\n"_s.arg(agentsRoot()));
        LlmService::instance().loadInitialSettings();
    }

    std::unique_ptr<AgentRun> beginRun(AgentRunKind kind = AgentRunKind::chatTurn)
    {
        return service->beginRun(agent, host->executionUiBindings(), kind);
    }

    Json savedAgent() const { return parseJson(readUnderAgents(u"a1/agent.json"_s)); }

    QStringList events() const { return test::analyticsEvents(analytics); }

    test::FakeHttpServer analytics;
    ScriptedReadiness readiness;
    RecordingNotifier notifier;
    std::unique_ptr<AgentService> agents;
    std::unique_ptr<AgentRunHost> host;
    std::shared_ptr<Agent> agent;
    std::unique_ptr<PlannerService> planner;
    std::unique_ptr<SkillService> skills;
    std::unique_ptr<AgentWorkspaceService> workspace;
    std::unique_ptr<RemoteRunConsoleSyncService> sync;
    std::unique_ptr<AgentExecutionService> service;
    std::unique_ptr<LiveAgentExecutionRuntime> runtime;
};

CORO_TEST_F(AgentExecutionServiceTest, AChatTurnStreamsToolEventsAndCloses)
{
    useOpenAi();
    auto run = beginRun();
    run->start(u"Starting run"_s, u"Preparing instructions, tools, and workspace context."_s);
    EXPECT_EQ(agent->executionStatus, u"running"_s);
    EXPECT_EQ(agent->activeRunLabel, u"Starting run"_s);
    EXPECT_EQ(agent->unreadCount, 1);
    run->takeToken();
    EXPECT_EQ(run->startTime(), agent->activeRunStartedAt);
    const LlmTurnCallbacks callbacks = run->callbacks();

    callbacks.onTextDelta(u"Hel"_s);
    callbacks.onTextDelta(u"lo\n[[EXECUTION_STATUS:COMPLETED]]\n"_s);
    EXPECT_EQ(agent->messages.last().text, u"Hello"_s);
    EXPECT_EQ(agent->activeRunLabel, u"Drafting response"_s);

    const ToolStreamEvent first{u"call_started"_s, u"c1"_s, u"read_file"_s, u"{}"_s, QString()};
    const ToolStreamEvent second{u"call_started"_s, QString(), u"list_files"_s, u"{}"_s, {}};
    callbacks.onToolEvent(first);
    callbacks.onToolEvent(second);
    callbacks.onToolEvent(ToolStreamEvent{u"result"_s, u"c1"_s, u"read_file"_s, u"{}"_s, u"ok"_s});
    callbacks.onToolEvent(
        ToolStreamEvent{u"error"_s, QString(), u"list_files"_s, u"{}"_s, u"no"_s});
    EXPECT_EQ(agent->activeRunLabel, u"Using tool"_s);
    EXPECT_EQ(agent->activeRunDetail, u"Tool error: list_files"_s);
    // One message per call, in call order, before the reply; no unread raise.
    EXPECT_EQ(textsOf(*agent),
              (QStringList{u"tool: Tool call: read_file({})\nTool result: read_file -> ok"_s,
                           u"tool: Tool call: list_files({})\nTool error: list_files -> no"_s,
                           u"Hello"_s}));
    EXPECT_EQ(agent->unreadCount, 1);

    int workflowUpdates = 0;
    QObject::connect(host.get(), &AgentRunHost::workflowUpdated, [&] { ++workflowUpdates; });
    callbacks.onToolResult(ToolExecutionResult::success(u"s"_s, u"r"_s, Json{{"type", "x"}}, 1));
    callbacks.onToolResult(
        ToolExecutionResult::success(u"s"_s, u"r"_s, Json{{"type", "workflow_update"}}, 1));
    EXPECT_EQ(workflowUpdates, 1);

    LlmExecutionResponse response = responseOf(u"completed"_s, QString(), u"exec_1"_s);
    response.usage = TokenUsage{};
    co_await run->close(response);
    co_await run->trackRunOutcome(response);
    co_await run->finish(nullptr);

    EXPECT_EQ(textsOf(*agent).last(), u"Hello"_s); // no "[Execution Finished]" for a chat turn
    EXPECT_TRUE(agent->messages.last().usage);
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
    EXPECT_EQ(agent->activeLlmSessionId, u"exec_1"_s);
    EXPECT_FALSE(agent->waitingRunExecutionId);
    EXPECT_EQ(agent->lastExecutionSummary, u"Hello"_s);
    EXPECT_FALSE(host->isAgentExecuting(u"a1"_s));
    EXPECT_EQ(savedAgent().value("executionStatus", ""), "completed");
    EXPECT_EQ(notifier.announced, QStringList{u"a1"_s});

    CO_ASSERT_TRUE(waitUntil([this] { return !events().isEmpty(); }));
    const QString finished = events().first();
    EXPECT_TRUE(finished.startsWith(u"agent_run_finished {\"agent_id\":\"a1\","
                                    "\"agent_template_id\":\"tpl_1\",\"llm_provider\":\"openai\","
                                    "\"model\":\"gpt-5.5\",\"status\":\"completed\","
                                    "\"scheduled\":false,\"duration_ms\":"_s))
        << finished.toStdString();
}

CORO_TEST_F(AgentExecutionServiceTest, ClosingBranchesByRunKindAndToken)
{
    struct Case
    {
        const char *name;
        AgentRunKind kind;
        // 0: current token, 1: superseded by a newer run, 2: stop requested.
        int tokenState;
        LlmExecutionResponse response;
        QStringList tail;
        QString status;
    };
    const Json delegated{
        {"type", "delegate_work"}, {"agent2AgentItemId", "a2a_1"}, {"workerAgentId", " w1 "}};
    const Json userInput{{"type", "request_user_input"}};
    const Case cases[] = {
        {"dropped",
         AgentRunKind::chatTurn,
         1,
         responseOf(u"completed"_s, u"late"_s, u"e"_s),
         {u"[Execution Dropped]"_s},
         u"running"_s},
        {"stopped",
         AgentRunKind::continuation,
         2,
         responseOf(u"cancelled"_s, {}),
         {u"[Execution Stopped]"_s},
         u"cancelled"_s},
        {"saved workflow",
         AgentRunKind::savedWorkflow,
         0,
         responseOf(u"completed"_s, u"Done"_s, u"e"_s),
         {u"Done"_s, u"[Execution Finished]"_s},
         u"completed"_s},
        {"delegated",
         AgentRunKind::triggered,
         0,
         responseOf(u"waiting_for_delegated_work"_s,
                    u"[Waiting for delegated Work a2a_1 from w1]"_s, u"e"_s, delegated),
         {u"[Waiting for delegated Work a2a_1 from w1]"_s},
         u"waiting_for_delegated_work"_s},
        {"user input",
         AgentRunKind::chatTurn,
         0,
         responseOf(u"waiting_for_user"_s, {}, u"e"_s, userInput),
         {u"User input requested."_s},
         u"waiting_for_user"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent->messages.clear();
        agent->activePlanExecutionId = u"older"_s;
        agent->waitingRunExecutionId = u"older"_s;
        notifier.announced.clear();
        auto run = beginRun(c.kind);
        run->start(u"L"_s, u"D"_s);
        const int token = run->takeToken();
        if (c.tokenState == 1) {
            host->markExecutionStarted(u"a1"_s);
        } else if (c.tokenState == 2) {
            host->executionController().requestStop(u"a1"_s);
        }
        co_await run->close(c.response);
        EXPECT_EQ(textsOf(*agent), c.tail);
        EXPECT_EQ(agent->executionStatus, c.status);
        const bool waits = c.status.startsWith(u"waiting"_s);
        EXPECT_EQ(agent->waitingRunExecutionId.has_value(), waits);
        EXPECT_EQ(agent->activePlanExecutionId.has_value(), waits);
        if (c.tokenState == 2 && c.kind == AgentRunKind::continuation) {
            EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled run stopped"_s);
        }
        co_await run->finish(nullptr);
        host->executionController().markExecutionFinished(u"a1"_s, token + 1);
    }
}

TEST_F(AgentExecutionServiceTest, TheWaitMarkerIsNotRepeatedAndWakesOnlyANamedWorker)
{
    struct Case
    {
        Json action;
        QString marker;
        QStringList woken;
    };
    const Case cases[] = {
        {Json{{"type", "delegate_work"},
              {"agent2AgentItemId", "i1"},
              {"workerAlias", "helper"},
              {"workerAgentId", "w1"}},
         u"[Waiting for delegated Work i1 from helper]"_s,
         {u"w1"_s}},
        {Json{{"type", "chat_message"}, {"agent2AgentItemId", "i2"}, {"workerAgentId", "w2"}},
         u"[Waiting for chat reply i2 from w2]"_s,
         {u"w2"_s}},
        {Json{{"type", "delegate_work"}, {"agent2AgentItemId", "i3"}},
         u"[Waiting for delegated Work i3 from worker]"_s,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.marker.toStdString());
        agent->messages.clear();
        agent->unreadCount = 0;
        notifier.announced.clear();
        auto run = beginRun(AgentRunKind::resume);
        const LlmExecutionResponse response =
            responseOf(u"waiting_for_delegated_work"_s, u"Paused"_s, u"e"_s, c.action);
        run->appendDelegatedWaitMarker(response);
        run->appendDelegatedWaitMarker(response);
        EXPECT_EQ(textsOf(*agent), QStringList{c.marker});
        EXPECT_EQ(agent->unreadCount, 1);
        EXPECT_TRUE(waitUntil([&] { return host->tasks().runningCount() == 0; }));
        QStringList expectedWoken = c.woken;
        if (!expectedWoken.isEmpty()) {
            expectedWoken.append(expectedWoken.first());
        }
        EXPECT_EQ(notifier.announced, expectedWoken);
    }
}

CORO_TEST_F(AgentExecutionServiceTest, AFailedRunSendsItsErrorAsText)
{
    useOpenAi();
    auto run = beginRun();
    run->start(u"L"_s, u"D"_s);
    run->takeToken();
    const LlmExecutionResponse response = responseOf(u"failed"_s, u"quota exceeded"_s);
    co_await run->close(response);
    co_await run->trackRunOutcome(response, true);
    co_await run->finish(nullptr);
    EXPECT_EQ(agent->lastExecutionError, u"quota exceeded"_s);
    EXPECT_EQ(agent->messages.last().text, u"quota exceeded"_s);

    const auto captures = analytics.requestsTo(u"/capture/"_s);
    CO_ASSERT_EQ(captures.size(), 2);
    EXPECT_EQ(captures[0].json()["event"], "agent_run_failed");
    const Json error = captures[1].json();
    EXPECT_EQ(error["event"], "agent_run_error");
    EXPECT_EQ(error["properties"]["error_type"], "String");
    EXPECT_EQ(error["properties"]["error_message"], "quota exceeded");
    EXPECT_EQ(error["properties"]["scheduled"], true);

    // Nothing for a pause for delegated Work.
    co_await run->trackRunOutcome(responseOf(u"waiting_for_delegated_work"_s, {}));
    EXPECT_EQ(analytics.requestsTo(u"/capture/"_s).size(), 2);
}

CORO_TEST_F(AgentExecutionServiceTest, ThePreflightBlocksOnlyAnUnreadyLocalRuntime)
{
    // Signed out, the configured provider is the local one.
    readiness.status.state = OllamaSetupState::installedNotRunning;
    readiness.status.message = u"Ollama is installed but not running."_s;
    auto run = beginRun();
    const bool passed = co_await run->passLocalRuntimePreflight();
    EXPECT_FALSE(passed);
    EXPECT_EQ(readiness.asked, QStringList{LlmService::instance().model()});
    const QString message =
        u"Local runtime preflight blocked this run. Ollama is installed but not running. Open "
        "Settings or First-Time Setup to finish configuring Ollama."_s;
    EXPECT_EQ(textsOf(*agent), QStringList{message});
    EXPECT_EQ(agent->unreadCount, 0);
    EXPECT_EQ(agent->activeRunLabel, u"Run blocked"_s);
    EXPECT_EQ(agent->lastScheduleOutcome, u"Local runtime not ready"_s);
    EXPECT_EQ(agent->lastScheduleError, message);
    EXPECT_EQ(savedAgent().value("executionStatus", ""), "failed");

    readiness.status.state = OllamaSetupState::ready;
    const bool ready = co_await beginRun()->passLocalRuntimePreflight();
    EXPECT_TRUE(ready);

    useOpenAi();
    readiness.asked.clear();
    readiness.status.state = OllamaSetupState::failed;
    const bool other = co_await beginRun()->passLocalRuntimePreflight();
    EXPECT_TRUE(other);
    EXPECT_TRUE(readiness.asked.isEmpty());
}

CORO_TEST_F(AgentExecutionServiceTest, ARunThatThrowsIsMarkedFailedOnlyWhenItIsStillItsOwn)
{
    const std::exception_ptr boom = std::make_exception_ptr(StateError(u"boom"_s));

    // After its start change: failed, with the error in the placeholder.
    ToolsService::instance().setSendMessageExecutionContext(u"a1"_s, {});
    auto run = beginRun();
    run->start(u"L"_s, u"D"_s);
    run->takeToken();
    co_await run->finish(boom);
    EXPECT_EQ(agent->executionStatus, u"failed"_s);
    EXPECT_EQ(agent->messages.last().text, u"Bad state: boom"_s);
    EXPECT_EQ(agent->lastExecutionError, u"Bad state: boom"_s);
    EXPECT_EQ(agent->activeRunLabel, u"Run failed"_s);
    EXPECT_FALSE(agent->activeRunStartedAt);
    EXPECT_FALSE(host->isAgentExecuting(u"a1"_s));
    EXPECT_FALSE(ToolsService::instance().sendMessageExecutionContext(u"a1"_s));
    EXPECT_EQ(savedAgent().value("executionStatus", ""), "failed");

    // Before its start change: untouched.
    agent->executionStatus = u"completed"_s;
    co_await beginRun()->finish(boom);
    EXPECT_EQ(agent->executionStatus, u"completed"_s);

    // After a newer run took the agent: untouched, and the newer token stays.
    auto older = beginRun();
    older->start(u"L"_s, u"D"_s);
    older->takeToken();
    const int newer = host->markExecutionStarted(u"a1"_s);
    co_await older->finish(boom);
    EXPECT_EQ(agent->executionStatus, u"running"_s);
    EXPECT_TRUE(host->isCurrentExecution(u"a1"_s, newer));

    // A settled run is not marked again.
    host->markExecutionFinished(u"a1"_s, newer);
    auto settled = beginRun();
    settled->start(u"L"_s, u"D"_s);
    settled->takeToken();
    co_await settled->close(responseOf(u"completed"_s, u"ok"_s, u"e"_s));
    co_await settled->finish(boom);
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
}

CORO_TEST_F(AgentExecutionServiceTest, StopCancelsTheWaitsAndTheSessionOfAWaitingRun)
{
    ExecutionSessionService sessions(AppPaths::instance());
    const ExecutionSession session = co_await sessions.createSession(
        u"a1"_s, std::nullopt, JsonObjectList(), JsonObjectList(), std::nullopt);
    DelegationWaitService waits(AppPaths::instance());
    co_await waits.createWait(u"a2a_1"_s, u"a1"_s, session.id, u"w1"_s, std::nullopt);
    co_await waits.createWait(u"a2a_2"_s, u"a1"_s, u"other_run"_s, u"w1"_s, std::nullopt);
    agent->executionStatus = u"waiting_for_delegated_work"_s;
    agent->waitingRunExecutionId = session.id;
    agent->activePlanExecutionId = session.id;
    const qint64 unread = agent->unreadCount;

    const AgentExecutionUiBindings bindings = host->executionUiBindings();
    AgentExecutionController &controller = host->executionController();
    co_await runtime->requestStopExecution(
        agent, [&controller](const QString &id) { controller.requestStop(id); }, bindings);

    EXPECT_EQ(agent->executionStatus, u"cancelled"_s);
    EXPECT_EQ(agent->activeRunLabel, u"Run stopped"_s);
    EXPECT_FALSE(agent->waitingRunExecutionId);
    EXPECT_FALSE(agent->activePlanExecutionId);
    EXPECT_EQ(agent->unreadCount, unread);
    EXPECT_TRUE(controller.isExecutionCancelled(u"a1"_s, 0));
    const std::optional<DelegationWait> stopped =
        co_await waits.getWait(u"a2a_1"_s, u"a1"_s, session.id);
    CO_ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, u"cancelled"_s);
    CO_ASSERT_TRUE(stopped->failure);
    EXPECT_EQ(stopped->failure->code, u"supervisor_wait_cancelled"_s);
    EXPECT_EQ(stopped->failure->message,
              u"The supervisor stopped waiting for this delegated Work."_s);
    EXPECT_EQ(stopped->failure->runId, session.id);
    const std::optional<DelegationWait> other =
        co_await waits.getWait(u"a2a_2"_s, u"a1"_s, u"other_run"_s);
    EXPECT_EQ(other->status, u"waiting"_s);
    const std::optional<ExecutionSession> cancelled =
        co_await sessions.readSession(u"a1"_s, session.id);
    EXPECT_EQ(cancelled->status, u"cancelled"_s);
    EXPECT_EQ(savedAgent().value("executionStatus", ""), "cancelled");
    CO_ASSERT_TRUE(waitUntil([this] { return !events().isEmpty(); }));
    EXPECT_TRUE(events().first().startsWith(u"agent_run_cancelled {\"agent_id\":\"a1\""_s));
}

CORO_TEST_F(AgentExecutionServiceTest, StopDuringARunEndsItAsStopped)
{
    auto run = beginRun();
    run->start(u"L"_s, u"D"_s);
    run->takeToken();
    AgentExecutionController &controller = host->executionController();
    co_await runtime->requestStopExecution(
        agent, [&controller](const QString &id) { controller.requestStop(id); },
        host->executionUiBindings());
    EXPECT_TRUE(run->isCancelled());
    run->callbacks().onTextDelta(u"ignored"_s);
    co_await run->close(responseOf(u"cancelled"_s, {}));
    co_await run->finish(nullptr);
    EXPECT_EQ(textsOf(*agent), QStringList{u"[Execution Stopped]"_s});
    EXPECT_EQ(agent->executionStatus, u"cancelled"_s);
    EXPECT_FALSE(host->isAgentExecuting(u"a1"_s));
}

CORO_TEST_F(AgentExecutionServiceTest, ClearWipesTheConsoleButLeavesStopsAndWaitsAlone)
{
    ExecutionSessionService sessions(AppPaths::instance());
    const ExecutionSession session = co_await sessions.createSession(
        u"a1"_s, std::nullopt, JsonObjectList(), JsonObjectList(), std::nullopt);
    DelegationWaitService waits(AppPaths::instance());
    co_await waits.createWait(u"a2a_1"_s, u"a1"_s, session.id, u"w1"_s, std::nullopt);

    auto run = beginRun();
    run->start(u"L"_s, u"D"_s);
    const int token = run->takeToken();
    agent->waitingRunExecutionId = session.id;
    co_await runtime->clearChatHistory(agent, host->executionUiBindings());
    EXPECT_TRUE(agent->messages.isEmpty());
    EXPECT_EQ(agent->executionStatus, u"idle"_s);
    EXPECT_EQ(agent->unreadCount, 0);
    EXPECT_FALSE(agent->activeRunLabel);
    EXPECT_FALSE(agent->activeLlmSessionId);
    EXPECT_FALSE(host->isExecutionCancelled(u"a1"_s, token));
    const std::optional<DelegationWait> wait =
        co_await waits.getWait(u"a2a_1"_s, u"a1"_s, session.id);
    EXPECT_EQ(wait->status, u"waiting"_s);
    const std::optional<ExecutionSession> cancelled =
        co_await sessions.readSession(u"a1"_s, session.id);
    EXPECT_EQ(cancelled->status, u"cancelled"_s);

    // Later placeholder updates fall outside the emptied list; appended markers land.
    run->callbacks().onTextDelta(u"late"_s);
    EXPECT_TRUE(agent->messages.isEmpty());
    co_await run->close(responseOf(u"completed"_s, u"Done"_s, u"e"_s));
    EXPECT_TRUE(agent->messages.isEmpty());
    co_await run->finish(nullptr);
}

} // namespace
} // namespace tovrin
