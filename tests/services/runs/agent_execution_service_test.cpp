/*
 * Drives agent runs against fake model and analytics servers, from single run steps up to chat
 * turns, saved and compiled workflows, incoming Work and delegated resumes. A run works on the
 * agent through the bindings of its host: start changes the console, takeToken claims the agent,
 * close settles messages and status, and finish gives the token back. The tests then compare the
 * traces a run leaves in the Agent object, in the files under the agents root and in the requests
 * the fakes received. LlmService and ToolsService are singletons, so configuration has to be
 * written before it is loaded.
 */
#include "services/runs/agent_execution_service.h"

#include "analytics_events.h"
#include "controllers/run_console/agent_run_host.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "fake_model_server.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/mcp_oauth_grant.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "process_check.h"
#include "recording_program.h"
#include "services/a2a/activity_service.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/delegation_wait_service.h"
#include "services/a2a/incoming_item_files.h"
#include "services/a2a/incoming_run_registry.h"
#include "services/a2a/incoming_work_notifier.h"
#include "services/a2a/work_service.h"
#include "services/account/remote_run_console_sync_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/execution_session_service.h"
#include "services/agents/skill_service.h"
#include "services/codegen/codegen_service.h"
#include "services/command_runner.h"
#include "services/config/app_paths.h"
#include "services/config/local_runtime_readiness.h"
#include "services/llm/llm_service.h"
#include "services/llm/ollama_installer.h"
#include "services/llm/ollama_setup_service.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_oauth_service.h"
#include "services/mcp/mcp_service.h"
#include "services/runs/agent_execution_runtime.h"
#include "services/runs/agent_run_outcome.h"
#include "services/runs/compiled_workflow_attempt.h"
#include "services/runs/runtime_instructions.h"
#include "services/system/external_url_service.h"
#include "services/tools/tools_service.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_workspace_service.h"
#include "test_environment.h"
#include "test_paths.h"
#include "wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

// Reaches the chat turn's private rules.
class AgentExecutionServiceTestPeer
{
public:
    static bool routesToSavedWorkflow(const QString &text)
    {
        return AgentExecutionService::shouldRouteUserPromptToSavedWorkflow(text);
    }
    static QString userPrompt(bool ongoing, const QString &text, const QString &inventory)
    {
        return AgentExecutionService::buildUserPromptWithWorkspace(ongoing, text, inventory);
    }
    static std::optional<Json> workflowAction(const LlmExecutionResponse &response)
    {
        return AgentExecutionService::runAgentWorkflowAction(response);
    }
    static QString display(const AgentDisplaySnapshot &snapshot)
    {
        return AgentExecutionService::formatAgentDisplaySnapshot(snapshot);
    }
    static QString resultInput(const DelegatedWorkResult &result)
    {
        return AgentExecutionService::buildDelegatedResultRunInput(result);
    }
    static QString completionMarker(const DelegatedWorkResult &result)
    {
        return AgentExecutionService::delegatedCompletionMarker(result);
    }
    static void recordScheduleOutcome(Agent &agent, const LlmExecutionResponse &response,
                                      const QString &finalText)
    {
        AgentExecutionService::recordScheduleOutcome(agent, response, finalText);
    }
    // One saved-workflow run of the request, as the entry of its trigger starts it.
    static QCoro::Task<WorkflowRunResult> runWorkflow(AgentExecutionService &service,
                                                      std::shared_ptr<Agent> agent,
                                                      WorkflowRunRequest request,
                                                      AgentExecutionUiBindings bindings)
    {
        // The parameters are taken by value and moved on. A coroutine keeps its own copies of
        // value parameters, while a reference to a caller's temporary could dangle once the
        // coroutine is suspended. The service is taken by reference, so it must outlive the run.
        WorkflowRunResult result = co_await service.runWorkflow(
            std::move(agent), std::move(request), std::move(bindings), nullptr);
        co_return result;
    }
};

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
        // The status is copied at the moment of the question, so a test may change it between two
        // runs and each run sees the value that was set when it asked. There is no suspension
        // here, so the answer is ready at once.
        OllamaSetupStatus result = status;
        co_return result;
    }

    OllamaSetupStatus status;
    QStringList asked;
};

// Takes the place of the coordinator that reacts when an agent can take up Work. It keeps the ids
// in the order they arrive, so a test can check the sequence as well as the names: when "a1"
// pauses for "w1", the expected list is a1 and then w1.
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

// Builds the response that a model call would end with. The awaitingUserInput flag is derived from
// the status, so it is set for "waiting_for_user" and for no other status. A test that wants to
// pair them freely overwrites the flag afterwards, as the schedule outcome table does.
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

// Flattens the console into one string for each message, with a "tool: " prefix on tool events.
// One list comparison then checks text, order and kind together, which is how a tool message that
// landed behind the reply would be noticed.
QStringList textsOf(const Agent &agent)
{
    QStringList texts;
    for (const Message &message : agent.messages) {
        texts.append(message.isToolEvent ? u"tool: "_s + message.text : message.text);
    }
    return texts;
}

// The shared world of these tests: one agent "a1" mounted in a host, the services a run needs and
// two fake servers. The execution service is built from the other members, so it is made late in
// the set-up and released early in the tear-down. Most scenarios start from here and add the
// provider, the workflow and the scripted model turns they need.
class AgentExecutionServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        test::sendTelemetryTo(analytics);
        // The gateway takes its base addresses when it is made.
        platform::BuildSettings::current().openAiBaseUrl = model.http().baseUrl();
        platform::BuildSettings::current().ollamaBaseUrl = model.ollamaBaseUrl();
        agents = std::make_unique<AgentService>(AppPaths::instance());
        host = std::make_unique<AgentRunHost>(AgentRunHost::savingThrough(*agents));
        host->setMounted(true);
        host->setIncomingWorkNotifier(&notifier);
        // With a delay of one millisecond a postponed save lands while the test is still running,
        // so a test that reads the agent's files does not have to sit out a longer interval.
        host->setSaveDelay(std::chrono::milliseconds(1));
        agent = std::make_shared<Agent>(u"a1"_s, u"Agent one"_s, Timestamp::now());
        // The id is padded and the name is blank on purpose. The analytics events are expected to
        // carry the trimmed "tpl_1", and a blank name must leave no name property behind: the
        // first event checked below goes from agent_template_id straight to llm_provider.
        agent->templateId = u" tpl_1 "_s;
        agent->templateName = u"  "_s;
        host->setAgents({agent});
        // The selection is on another id, so the runs below happen to an agent that is not the one
        // on screen. The unread counts the tests expect, such as 1 after a start, belong to that
        // situation.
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
        // Analytics events and saves run as background tasks of the service and the host. They
        // have to end before the objects they work on are destroyed. After that the order is from
        // the outside in: the runtime uses the service, so it goes first, then the service, then
        // the host.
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
        // The provider comes from this file at the moment LlmService loads its settings, so the
        // load has to follow the write. Swapping the two lines would leave the runs on whatever
        // provider was loaded before.
        FileIo::writeTextAtomic(AppPaths::instance().accountConfigPath(),
                                u"agents_root_path = '%1'\nllm_provider = 'openai'\n"
                                u"default_model = 'gpt-5.5'\n"_s.arg(agentsRoot()));
        LlmService::instance().loadInitialSettings();
    }

    std::unique_ptr<AgentRun> beginRun(AgentRunKind kind = AgentRunKind::chatTurn)
    {
        // Makes the run object and nothing more. The agent is not touched before start and not
        // claimed before takeToken, so a run that fails earlier leaves the agent as it was. Tests
        // that go through a whole run then call close and finish, in that order.
        return service->beginRun(agent, host->executionUiBindings(), kind);
    }

    // Parses the file anew on each call, so it shows what was persisted and not what the shared
    // Agent object holds. Checks that a status reached the disk have to go through here.
    Json savedAgent() const { return parseJson(readUnderAgents(u"a1/agent.json"_s)); }

    QStringList events() const { return test::analyticsEvents(analytics); }

    // Signs in with OpenAI at the fake model as the run model, with a test key.
    void useFakeOpenAi()
    {
        QCoro::waitFor(TestEnvironment::signInWithOpenAi());
        LlmService::instance().loadInitialSettings();
    }

    // What the home screen does before it starts a chat turn: shows the prompt and saves.
    QCoro::Task<> showPrompt(QString text)
    {
        // The prompt has to be in the message list before the turn starts, because the turn adds
        // its own messages behind it. Expected lists in the tests therefore begin with the prompt.
        // The save comes after the change, so the file holds the prompt even if the turn later
        // fails.
        const AgentExecutionUiBindings bindings = host->executionUiBindings();
        bindings.updateUi([this, &text] {
            Message prompt;
            prompt.text = text;
            prompt.isUser = true;
            prompt.timestamp = Timestamp::now();
            agent->messages.append(prompt);
        });
        co_await bindings.persistTrackedAgent(agent);
    }

    QCoro::Task<> sendPrompt(QString text)
    {
        co_await showPrompt(text);
        co_await runtime->startNewConversation(agent, text, host->executionUiBindings());
    }

    // The index counts the requests since the fixture was made, not since the last script of
    // answers. A test that sends several prompts has to go on counting, as the session limit test
    // does with its own counter.
    Json modelRequest(qsizetype index) const { return model.openAiRequests().at(index).json(); }

    std::vector<ExecutionSession> sessions() const
    {
        // A new store for each call means the list is read from disk and not from an object a run
        // has been using. waitFor turns an event loop until the listing is done, so this can be
        // called inside a condition or an expectation without co_await.
        ExecutionSessionService store(AppPaths::instance());
        return QCoro::waitFor(store.listSessions(u"a1"_s));
    }

    test::FakeModelServer model;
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

// Walks through one run by hand, step by step, instead of letting a chat turn do it. This fixes
// what each step may change: start sets status and labels, the callbacks edit the placeholder and
// the tool messages, close settles the text, and finish releases the agent.
CORO_TEST_F(AgentExecutionServiceTest, AChatTurnStreamsToolEventsAndCloses)
{
    useOpenAi();
    auto run = beginRun();
    run->start(u"Starting run"_s, u"Preparing instructions, tools, and workspace context."_s);
    EXPECT_EQ(agent->executionStatus, u"running"_s);
    EXPECT_EQ(agent->activeRunLabel, u"Starting run"_s);
    EXPECT_EQ(agent->unreadCount, 1);
    run->takeToken();
    // Taking the token also fixes the start time, and the run and the agent must hold the same
    // value. Otherwise the elapsed time on screen and the run's own idea of its start would drift
    // apart.
    EXPECT_EQ(run->startTime(), agent->activeRunStartedAt);
    const LlmTurnCallbacks callbacks = run->callbacks();

    callbacks.onTextDelta(u"Hel"_s);
    // The deltas join to "Hello" followed by a status line. That line is an instruction to the
    // program and not part of the answer, so the placeholder must show "Hello" with neither the
    // marker nor the line break in front of it.
    callbacks.onTextDelta(u"lo\n[[EXECUTION_STATUS:COMPLETED]]\n"_s);
    EXPECT_EQ(agent->messages.last().text, u"Hello"_s);
    EXPECT_EQ(agent->activeRunLabel, u"Drafting response"_s);

    const ToolStreamEvent first{u"call_started"_s, u"c1"_s, u"read_file"_s, u"{}"_s, QString()};
    // This call has no id, and neither has its error below. The error must still land in the
    // message of the open list_files call and not in that of read_file. A matching that relied on
    // ids alone could not join the two.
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
    // Both results are successes, and they differ in the type inside their payload. "x" must not
    // raise the signal and "workflow_update" must, so the counter stands at 1 after two calls.
    callbacks.onToolResult(ToolExecutionResult::success(u"s"_s, u"r"_s, Json{{"type", "x"}}, 1));
    callbacks.onToolResult(
        ToolExecutionResult::success(u"s"_s, u"r"_s, Json{{"type", "workflow_update"}}, 1));
    EXPECT_EQ(workflowUpdates, 1);

    // The response has no text of its own, so the streamed "Hello" has to stand as the final text
    // and becomes the summary as well. The usage is an empty record: what matters is that its
    // presence reaches the last message, not its numbers.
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
    // The event is compared up to duration_ms, whose value differs from run to run. The part
    // before it also fixes the order of the properties and the trimmed template id.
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
    // Each row gives the run kind, what happened to its token, the response and the expected end.
    // In "dropped" a completed response with the text "late" is thrown away because a newer run
    // holds the agent, and the status stays "running" since it now belongs to that run. "saved
    // workflow" gets a finished marker after its text, while the two waiting rows end without one.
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
        // Ids of an earlier run are planted before each row. After close they must be gone unless
        // the new response waits itself, in which case both ids are set. A leftover id would make
        // the agent look paused for a run that is over.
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
        // Tokens rise by one, so the newer run of the "dropped" row holds token + 1, and it is
        // handed back here to leave the agent free for the next row. In the other rows no such
        // token is held, and finishing a stale token changes nothing.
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
    // The marker names the worker by its alias, else by its agent id, else by the word "worker".
    // Waking goes by the agent id alone: the third action has none, so it still gets a marker but
    // nobody is announced. The action type chooses between "delegated Work" and "chat reply".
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
        // The second call must find the marker already in the list. Neither the list nor the
        // unread count may grow, so several places in a run can ask for the marker without the
        // user seeing it twice.
        run->appendDelegatedWaitMarker(response);
        EXPECT_EQ(textsOf(*agent), QStringList{c.marker});
        EXPECT_EQ(agent->unreadCount, 1);
        // The worker is woken once, by the final step.
        EXPECT_TRUE(notifier.announced.isEmpty());
        // No token was taken in this test, and the expected list holds the worker alone, without
        // "a1". The waking is started as a task of the host, which is why the test waits for those
        // tasks before it looks at the list.
        QCoro::waitFor(run->finish(nullptr));
        EXPECT_TRUE(waitUntil([&] { return host->tasks().runningCount() == 0; }));
        EXPECT_EQ(notifier.announced, c.woken);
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
    // The second argument marks the outcome as that of a scheduled run, although the run was made
    // as a chat turn. It comes back below as the "scheduled" property, which shows that the flag
    // is taken from the call and not from the run kind.
    co_await run->trackRunOutcome(response, true);
    co_await run->finish(nullptr);
    EXPECT_EQ(agent->lastExecutionError, u"quota exceeded"_s);
    EXPECT_EQ(agent->messages.last().text, u"quota exceeded"_s);

    // A failed run is reported twice: once as the outcome and once as an error with its text. The
    // error type is "String" because the failure came as response text and not as a thrown
    // exception, so there is no exception class to name.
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
    // A refused preflight settles the agent on its own, although neither start nor takeToken was
    // called. It writes the message to the console, sets the failed status and the schedule fields
    // and saves. The unread count stays 0, since nothing raised it.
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
    // The run is a temporary here. It lives until the whole awaited expression has ended, so the
    // preflight can use it throughout, even across a suspension.
    const bool ready = co_await beginRun()->passLocalRuntimePreflight();
    EXPECT_TRUE(ready);

    useOpenAi();
    readiness.asked.clear();
    // This state would block a run that asked for it. With OpenAI configured the check must not be
    // asked at all, so a broken local runtime cannot hold up runs that do not need it. The list is
    // cleared first to make the absence of a question visible.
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
    // finish takes the exception the run ended with, or null when nothing was thrown. With an
    // exception it decides itself whether the agent is still this run's to mark: the run must have
    // started, must hold the current token and must not have been settled by close.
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
    // "running" was set by the older run's own start, and the failure must not replace it. The
    // agent belongs to the newer run by now, which would otherwise appear failed while it is still
    // at work.
    EXPECT_EQ(agent->executionStatus, u"running"_s);
    EXPECT_TRUE(host->isCurrentExecution(u"a1"_s, newer));

    // A settled run is not marked again.
    host->markExecutionFinished(u"a1"_s, newer);
    auto settled = beginRun();
    settled->start(u"L"_s, u"D"_s);
    settled->takeToken();
    // close has already settled this run as completed. An error that comes up after it, in the
    // steps between close and finish, must not turn a delivered answer into a failure.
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
    // The second wait has the same supervisor but belongs to another run. It must still be waiting
    // after the stop, which shows that waits are cancelled by run id and not for the agent as a
    // whole.
    co_await waits.createWait(u"a2a_2"_s, u"a1"_s, u"other_run"_s, u"w1"_s, std::nullopt);
    agent->executionStatus = u"waiting_for_delegated_work"_s;
    agent->waitingRunExecutionId = session.id;
    agent->activePlanExecutionId = session.id;
    const qint64 unread = agent->unreadCount;

    const AgentExecutionUiBindings bindings = host->executionUiBindings();
    AgentExecutionController &controller = host->executionController();
    // No run is live here, so nobody would notice a raised stop flag. The stop therefore settles
    // everything itself: it cancels the wait and the stored session, clears both ids, sets the
    // status and saves. The callback that raises the flag is handed in apart from the bindings.
    co_await runtime->requestStopExecution(
        agent, [&controller](const QString &id) { controller.requestStop(id); }, bindings);

    EXPECT_EQ(agent->executionStatus, u"cancelled"_s);
    EXPECT_EQ(agent->activeRunLabel, u"Run stopped"_s);
    EXPECT_FALSE(agent->waitingRunExecutionId);
    EXPECT_FALSE(agent->activePlanExecutionId);
    // The user asked for the stop, so it is no news to them. The unread count has to stay where it
    // was.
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
    // This time a run is live. The stop raises the flag, and the run ends itself when it reaches
    // close. The test calls the later steps by hand in the order a streaming turn would reach
    // them: a late delta, the cancelled response and the final step.
    co_await runtime->requestStopExecution(
        agent, [&controller](const QString &id) { controller.requestStop(id); },
        host->executionUiBindings());
    EXPECT_TRUE(run->isCancelled());
    // A delta that arrives after the stop must be ignored. The console ends with the single
    // stopped marker, so neither this text nor a second message may remain.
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
    // The id links the agent to the stored session, which is how clearing finds the session to
    // cancel. The wait is linked to the same session, yet it must stay "waiting": clearing a
    // console is not the same as stopping a run.
    agent->waitingRunExecutionId = session.id;
    co_await runtime->clearChatHistory(agent, host->executionUiBindings());
    EXPECT_TRUE(agent->messages.isEmpty());
    EXPECT_EQ(agent->executionStatus, u"idle"_s);
    EXPECT_EQ(agent->unreadCount, 0);
    EXPECT_FALSE(agent->activeRunLabel);
    EXPECT_FALSE(agent->activeLlmSessionId);
    // The token that was taken before the clear still counts as valid, so the run goes on and ends
    // in its regular way. It just has no placeholder to write to any more.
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
    // The text of a chat turn goes into the placeholder, which no longer exists, and a chat turn
    // appends no finished marker. The list therefore stays empty although the run completed with a
    // text.
    co_await run->close(responseOf(u"completed"_s, u"Done"_s, u"e"_s));
    EXPECT_TRUE(agent->messages.isEmpty());
    co_await run->finish(nullptr);
}

// ---- Chat turn ------------------------------------------------------------------------------

using OpenAiTurn = test::FakeModelServer::OpenAiTurn;
using test::FakeModelServer;

// The ending a scripted reply needs to count as completed. The leading newline puts the marker on
// a line of its own. Expected console texts are written without it, because it is removed before
// the text is shown.
const QString kCompleted = u"\n[[EXECUTION_STATUS:COMPLETED]]"_s;

// Scripts one reply of the fake model: text, tool calls or both. Each reply reports token counts,
// so every answered call can leave a usage entry. The tools test relies on this when it expects
// two usage lines for a prompt that took two model calls.
OpenAiTurn modelTurn(const char *id, const QString &text, std::vector<Json> calls = {})
{
    OpenAiTurn turn;
    turn.id = QString::fromUtf8(id);
    turn.text = text;
    turn.functionCalls = std::move(calls);
    turn.inputTokens = 120;
    turn.outputTokens = 12;
    return turn;
}

// The text of the request's first input message of this role.
QString inputText(const Json &body, const char *role)
{
    for (const Json &item : body["input"]) {
        if (textFormOf(item, "role") == QString::fromUtf8(role)) {
            return textFormOf(item, "content");
        }
    }
    return {};
}

QStringList offeredTools(const Json &body)
{
    QStringList names;
    // Tools come in two shapes: with the name at the top level, or nested in a "function" object.
    // Both are read, so the helper works for either kind of request. When the tools value is not a
    // list the result is empty, which also makes checks for an absent tool pass.
    if (body["tools"].is_array()) {
        for (const Json &tool : body["tools"]) {
            names.append(tool.contains("name") ? textFormOf(tool, "name")
                                               : textFormOf(tool["function"], "name"));
        }
    }
    return names;
}

// The outputs the request hands back, by call id.
QMap<QString, QString> callOutputs(const Json &body)
{
    // QMap keeps its keys sorted, so keys() gives the call ids in alphabetical order and not in
    // the order of the request. If an id occurred twice, the later output would replace the
    // earlier one.
    QMap<QString, QString> outputs;
    for (const Json &item : body["input"]) {
        if (textFormOf(item, "type") == u"function_call_output"_s) {
            outputs.insert(textFormOf(item, "call_id"), textFormOf(item, "output"));
        }
    }
    return outputs;
}

TEST(ChatTurnRouting, WordsThatAskForTheSavedWorkflow)
{
    // A prompt is routed when it is little more than an order to run the saved workflow. Case, a
    // closing mark, a "please" in front or a "now" behind do no harm. A further wish such as "and
    // show me the result", a plural, a question about running the plan or a missing verb or noun
    // keeps it in the chat, where the model can decide.
    const struct
    {
        const char16_t *text;
        bool routed;
    } cases[] = {
        {u"Please run the workflow", true},
        {u"run-workflow now", true},
        {u"Run the plan and show me the result", false},
        {u"run the workflows", false},
        {u"Execute procedure_2", true},
        {u"Use the plan", true},
        {u"explain how to run the plan", false},
        {u"START THE PLAN!", true},
        {u"the plan", false},
        {u"run it", false},
        {u"r\u00fcn the plan", false},
        {u"", false},
    };
    for (const auto &row : cases) {
        const QString text = QString::fromUtf16(row.text);
        EXPECT_EQ(AgentExecutionServiceTestPeer::routesToSavedWorkflow(text), row.routed)
            << text.toStdString();
    }
}

TEST(ChatTurnRouting, UserMessageAndWorkflowAction)
{
    // The parts are trimmed and joined by line breaks: "  Hi " becomes "Hi", and the blank lines
    // around the inventory disappear. In the second case the text is blank, so the heading is
    // followed directly by the inventory without an empty line between them.
    EXPECT_EQ(AgentExecutionServiceTestPeer::userPrompt(false, u"  Hi \n"_s, u"\nInv:\n- a\n"_s),
              u"User request:\nHi\nInv:\n- a"_s);
    EXPECT_EQ(AgentExecutionServiceTestPeer::userPrompt(true, u" "_s, u"Inv:"_s),
              u"Latest user request:\nInv:"_s);

    LlmExecutionResponse response = responseOf(u"completed"_s, u"ok"_s);
    EXPECT_FALSE(AgentExecutionServiceTestPeer::workflowAction(response));
    // An action of another tool is not a hand-over, even on a completed response. For
    // run_agent_workflow the whole action is returned, so its instruction is still there when the
    // workflow run builds its prompt.
    response.runtimeAction = Json{{"type", "delegate_work"}};
    EXPECT_FALSE(AgentExecutionServiceTestPeer::workflowAction(response));
    response.runtimeAction = Json{{"type", "run_agent_workflow"}, {"instruction", "only step 2"}};
    EXPECT_EQ(AgentExecutionServiceTestPeer::workflowAction(response), response.runtimeAction);
}

// A chat turn on the local provider with the real readiness check: blocked while no server
// program is found, answered by the local chat once the program is on the PATH and the server
// lists the model.
CORO_TEST_F(AgentExecutionServiceTest, AChatTurnOnTheLocalRuntimeAsksTheRealCheck)
{
    const QString bin = tempFolder(u"bin"_s);
    // The folder is still empty, so the first prompt finds no server program in it. The system
    // folders stay on the path because the script written later needs its shell.
    setEnv("PATH", bin + u":/usr/bin:/bin"_s);
    co_await signIn();
    FileIo::writeTextAtomic(
        AppPaths::instance().accountConfigPath(),
        u"agents_root_path = '%1'\n"
        u"enabled_llms_json = '[{\"id\":\"ollama_gemma\",\"providerId\":\"ollama\","
        u"\"modelId\":\"gemma4:e2b\"}]'\n"
        u"default_run_llm_id = 'ollama_gemma'\n"_s.arg(agentsRoot()));
    LlmService::instance().loadInitialSettings();
    CO_ASSERT_EQ(LlmService::instance().llmProvider(), u"ollama"_s);
    OllamaSetupService setup;
    // A second service for the same agent and host, built with the real setup service in place of
    // the scripted check. The other parts are the fixture's own, so the two services differ just
    // in where the readiness answer comes from.
    AgentExecutionService local(LlmService::instance(), setup, *planner, *sync, *skills,
                                ToolsService::instance(), *workspace);
    LiveAgentExecutionRuntime localRuntime(local);
    const QString first = u"Hello?"_s;
    co_await showPrompt(first);
    co_await localRuntime.startNewConversation(agent, first, host->executionUiBindings());
    const QString blocked =
        u"Local runtime preflight blocked this run. Ollama is not installed on this machine "
        "yet. Open Settings or First-Time Setup to finish configuring Ollama."_s;
    EXPECT_EQ(textsOf(*agent), (QStringList{u"Hello?"_s, blocked}));
    EXPECT_EQ(agent->lastScheduleOutcome, u"Local runtime not ready"_s);
    EXPECT_TRUE(model.ollamaRequests().isEmpty());

    // The program does nothing but exit with 0. It lets the check find an installation on the
    // PATH, while the model list comes from the fake server. Both are needed before the second
    // prompt can pass, and the agent must recover from the failed status of the first.
    test::writeExecutableScript(bin + u"/ollama"_s, u"#!/bin/sh\nexit 0\n"_s);
    model.http().on(
        "GET", u"/api/tags"_s,
        test::FakeResponse::text(R"({"models":[{"name":"gemma4:e2b"}]})", 200, "application/json"));
    FakeModelServer::OllamaTurn reply;
    reply.content = u"Hi there."_s + kCompleted;
    model.answerOllama({reply});
    const QString second = u"Hello again?"_s;
    co_await showPrompt(second);
    co_await localRuntime.startNewConversation(agent, second, host->executionUiBindings());
    EXPECT_EQ(textsOf(*agent).last(), u"Hi there."_s);
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
    CO_ASSERT_EQ(model.ollamaRequests().size(), 1);
    EXPECT_EQ(model.ollamaRequests().first().json().value("model", ""), "gemma4:e2b");
    EXPECT_EQ(model.http().requestsTo(u"/api/tags"_s).size(), 1);
    // The tear-down waits for the tasks of the fixture's service and the host, not for those of
    // this local one. They have to end here, before the service goes out of scope.
    co_await local.tasks().waitForAll();
}

CORO_TEST_F(AgentExecutionServiceTest, AChatTurnUsesToolsAndTheNextTurnContinuesItsSession)
{
    useFakeOpenAi();
    agent->selectedCapabilityKeys = {u"memory"_s};
    // Both calls come in the same model reply. The second reads the key the first one writes, so
    // they have to be carried out in the order given. If they were swapped, the output for call_2
    // could not contain "teal".
    const Json setCall = FakeModelServer::openAiFunctionCall(
        u"call_1"_s, u"set_memory_value"_s, uR"({"key":"colour","value":"teal"})"_s);
    const Json readCall = FakeModelServer::openAiFunctionCall(
        u"call_2"_s, u"read_memory_key_value"_s, uR"({"key":"colour"})"_s);
    // The first two replies serve the first prompt: one with tool calls and no text, one with the
    // closing text. The third is kept for the next prompt. The response ids matter too, since the
    // follow-up has to refer to the latest one.
    model.answerOpenAiTurns({modelTurn("resp_1", QString(), {setCall, readCall}),
                             modelTurn("resp_2", u"Saved."_s + kCompleted),
                             modelTurn("resp_3", u"Teal."_s + kCompleted)});

    co_await sendPrompt(u"Remember that my colour is teal."_s);

    EXPECT_TRUE(FileIo::readUtf8Strict(AppPaths::instance().agentMemoryKeyValuePath(u"a1"_s))
                    .contains(u"teal"_s));
    const QStringList texts = textsOf(*agent);
    CO_ASSERT_EQ(texts.size(), 4);
    EXPECT_EQ(texts[0], u"Remember that my colour is teal."_s);
    EXPECT_TRUE(texts[1].startsWith(u"tool: Tool call: set_memory_value("_s))
        << texts[1].toStdString();
    EXPECT_TRUE(texts[1].contains(u"\nTool result: set_memory_value -> "_s));
    EXPECT_TRUE(texts[2].startsWith(u"tool: Tool call: read_memory_key_value("_s));
    EXPECT_TRUE(texts[2].contains(u"\nTool result: read_memory_key_value -> "_s));
    EXPECT_EQ(texts[3], u"Saved."_s);
    EXPECT_FALSE(texts.contains(AgentRunOutcome::kExecutionStarted.toString()));
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
    EXPECT_EQ(agent->activeRunLabel, u"Run completed"_s);
    const std::vector<ExecutionSession> stored = sessions();
    CO_ASSERT_EQ(stored.size(), size_t(1));
    // The session id stays on the agent because the next prompt continues from it. The other two
    // ids mark a run that is live or paused, so they must be empty once the turn is completed.
    EXPECT_EQ(agent->activeLlmSessionId, stored.front().id);
    EXPECT_FALSE(agent->activePlanExecutionId);
    EXPECT_FALSE(agent->waitingRunExecutionId);
    EXPECT_FALSE(host->isAgentExecuting(u"a1"_s));

    // The files hold what the screen holds.
    AgentService reader(AppPaths::instance());
    const QList<std::shared_ptr<Agent>> loaded = co_await reader.loadAgents();
    CO_ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.front()->toJson(), agent->toJson());
    CO_ASSERT_EQ(loaded.front()->messages.size(), agent->messages.size());
    for (qsizetype i = 0; i < agent->messages.size(); ++i) {
        EXPECT_EQ(loaded.front()->messages[i].toJson(), agent->messages[i].toJson());
    }

    const Json first = modelRequest(0);
    const QStringList offered = offeredTools(first);
    for (const char16_t *name :
         {u"set_memory_value", u"read_memory_key_value", u"read_agent_workspace_file",
          u"request_user_input", u"run_agent_workflow"}) {
        EXPECT_TRUE(offered.contains(QString::fromUtf16(name))) << offered.join(u' ').toStdString();
    }
    // The agent has just the memory capability, so the tools of other capabilities must not be
    // offered. load_skill and delegate_work depend on the saved workflow: a required skill or a
    // delegation step brings them in, and this agent has no workflow at all.
    for (const char16_t *name :
         {u"list_pages", u"update_page", u"publish_scalar", u"publish_table", u"query_table",
          u"publish_intake_event", u"load_skill", u"read_file", u"delegate_work"}) {
        EXPECT_FALSE(offered.contains(QString::fromUtf16(name)))
            << offered.join(u' ').toStdString();
    }
    EXPECT_TRUE(
        inputText(first, "system").endsWith(RuntimeInstructions::userPromptRuntimeInstructions()));
    EXPECT_TRUE(
        inputText(first, "user")
            .startsWith(
                u"User request:\nRemember that my colour is teal.\nAgent workspace inventory:"_s));
    // The first prompt has no earlier response to refer to, so the id must be null. The second
    // prompt below must name "resp_2", the reply that closed the first turn, and not "resp_1",
    // which ended in tool calls.
    EXPECT_TRUE(first["previous_response_id"].is_null());
    const QMap<QString, QString> answered = callOutputs(modelRequest(1));
    EXPECT_EQ(answered.keys(), (QStringList{u"call_1"_s, u"call_2"_s}));
    EXPECT_TRUE(answered.value(u"call_2"_s).contains(u"teal"_s));

    // Usage is written in the background, apart from the turn. Without this wait the file could be
    // read before both lines are there. Two lines are expected because the first prompt took two
    // model calls.
    co_await LlmService::instance().toolOrchestrator().waitForUsageWrites();
    EXPECT_EQ(readUnderAgents(u"a1/usage/usage.jsonl"_s).count(u'\n'), 2);
    CO_ASSERT_TRUE(waitUntil([this] { return events().size() >= 2; }));
    // "agent_run_started" is not awaited, so the two may arrive in either order.
    QStringList sent = events();
    // Sorting makes the order fixed: "agent_run_finished" comes before "agent_run_started" in the
    // alphabet, so index 0 is the finished event whatever came in first.
    sent.sort();
    EXPECT_TRUE(sent[0].startsWith(u"agent_run_finished {\"agent_id\":\"a1\""_s));
    EXPECT_TRUE(sent[1].startsWith(u"agent_run_started {\"agent_id\":\"a1\""_s));

    // The next prompt continues the conversation.
    co_await sendPrompt(u"Which colour?"_s);
    const Json next = modelRequest(2);
    EXPECT_EQ(next["previous_response_id"], Json("resp_2"));
    EXPECT_TRUE(inputText(next, "user").startsWith(u"Latest user request:\nWhich colour?\n"_s));
    CO_ASSERT_EQ(sessions().size(), size_t(1));
    // There is still one session, and it now carries the mode of the turn that continued it. The
    // mode thus describes the latest turn and is rewritten on the same record.
    EXPECT_EQ(sessions().front().initialPromptMode, u"ongoing_chat_turn"_s);
    EXPECT_EQ(agent->activeLlmSessionId, stored.front().id);
    EXPECT_EQ(textsOf(*agent).last(), u"Teal."_s);
}

CORO_TEST_F(AgentExecutionServiceTest, AChatTurnReadsAWorkspaceFileThroughTheRealHandler)
{
    useFakeOpenAi();
    putUnderAgents(u"a1/files/notes.txt"_s, u"The launch is on Friday."_s);
    const Json read = FakeModelServer::openAiFunctionCall(
        u"call_r"_s, u"read_agent_workspace_file"_s, uR"({"path":"files/notes.txt"})"_s);
    model.answerOpenAiTurns(
        {modelTurn("resp_1", QString(), {read}), modelTurn("resp_2", u"Friday."_s + kCompleted)});
    co_await sendPrompt(u"When is the launch?"_s);
    // The path reaches the model with the inventory of the user message, and the content comes
    // with the output of the tool call. The two checks together show the way from knowing of a
    // file to reading it.
    EXPECT_TRUE(inputText(modelRequest(0), "user").contains(u"files/notes.txt"_s));
    EXPECT_TRUE(
        callOutputs(modelRequest(1)).value(u"call_r"_s).contains(u"The launch is on Friday."_s));
    EXPECT_EQ(textsOf(*agent).last(), u"Friday."_s);
}

CORO_TEST_F(AgentExecutionServiceTest, LongConversationsAndLostSessionsStartOver)
{
    useFakeOpenAi();
    model.answerOpenAiTurns({modelTurn("resp_new", u"Ok."_s + kCompleted)});
    ExecutionSessionService store(AppPaths::instance());
    // The limit lies between the first two rows: a session with 19 stored messages is continued,
    // and one with 20 starts over. A session whose file is missing cannot be continued either, so
    // the third row expects a new one without an error.
    const struct
    {
        const char *name;
        int messages; // -1: the session file is missing
        bool continued;
    } cases[] = {{"19 messages", 19, true}, {"20 messages", 20, false}, {"missing", -1, false}};
    int requests = 0;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        QString sessionId = u"exec_missing"_s;
        if (row.messages >= 0) {
            JsonObjectList history;
            for (int i = 0; i < row.messages; ++i) {
                history.push_back(Json{{"role", i % 2 ? "assistant" : "user"}, {"content", "m"}});
            }
            const ExecutionSession created = co_await store.createSession(
                u"a1"_s, std::nullopt, history, JsonObjectList(), u"userPrompt"_s);
            ExecutionSession::Changes finished;
            // A session can be continued once it has ended and has a response id to refer to. Both
            // are set by hand here, so the number of messages is all that differs between the
            // first two rows.
            finished.status = u"completed"_s;
            finished.lastResponseId = u"resp_old"_s;
            const ExecutionSession done = co_await store.updateSession(created.copyWith(finished));
            sessionId = done.id;
        }
        // The id is stored with a space in front. It has to be trimmed before the session is
        // looked up, or the first row would start over like a missing one. When the session is
        // continued, the agent ends up with the clean id.
        agent->activeLlmSessionId = u" "_s + sessionId;
        co_await sendPrompt(u"Next"_s);
        // Each row costs exactly one model request, so the counter moves on by one for every row.
        // The request then shows in two places whether the turn continued: in the heading of the
        // user message and in the previous response id.
        const Json body = modelRequest(requests++);
        EXPECT_EQ(inputText(body, "user").startsWith(u"Latest user request:\n"_s), row.continued);
        EXPECT_EQ(body["previous_response_id"].is_string(), row.continued);
        EXPECT_EQ(agent->activeLlmSessionId == sessionId, row.continued);
        const std::optional<ExecutionSession> used =
            co_await store.readSession(u"a1"_s, *agent->activeLlmSessionId);
        CO_ASSERT_TRUE(used);
        EXPECT_EQ(used->initialPromptMode,
                  row.continued ? u"ongoing_chat_turn"_s : u"new_llm_session"_s);
    }
}

CORO_TEST_F(AgentExecutionServiceTest, ADelegateWorkStepAddsItsToolRulesAndRunContext)
{
    useFakeOpenAi();
    co_await planner->savePlan(u"a1"_s, u"---\nworkflow_title: W\nskills_used: []\n---\n\n"
                                        "1. Gather totals.\n"
                                        "2. [!DELEGATE_WORK] Ask @helper to check them.\n"_s);
    std::optional<DelegateWorkExecutionContext> seen;
    std::optional<SendMessageExecutionContext> seenSend;
    OpenAiTurn turn = modelTurn("resp_1", u"Noted."_s + kCompleted);
    // The fake asks this function when the request arrives, which is a moment inside the live run.
    // It is used as a window: the contexts exist during the run and are gone when the turn
    // returns, so checking afterwards could not show them. Returning true accepts the request.
    turn.matches = [&seen, &seenSend](const Json &) {
        seen = ToolsService::instance().delegateWorkExecutionContext(u"a1"_s);
        seenSend = ToolsService::instance().sendMessageExecutionContext(u"a1"_s);
        return true;
    };
    model.answerOpenAiTurns({turn});
    co_await sendPrompt(u"Hello"_s);

    const Json body = modelRequest(0);
    // The tool comes at the end of the list and exactly once, although the step asks for it and
    // other rules might add it as well. The system message grows in the same way: the rules for
    // delegation follow the general ones after an empty line.
    EXPECT_EQ(offeredTools(body).last(), u"delegate_work"_s);
    EXPECT_EQ(offeredTools(body).count(u"delegate_work"_s), 1);
    EXPECT_TRUE(inputText(body, "system")
                    .endsWith(RuntimeInstructions::userPromptRuntimeInstructions() + u"\n\n"_s
                              + RuntimeInstructions::handoffDirectiveRuntimeInstructions(
                                  {.delegateWork = true})));
    CO_ASSERT_TRUE(seen);
    // The context carries the session id as its run id, so delegated items can be traced back to
    // this run. The workflow has no step that sends messages, so the other context must stay
    // unset.
    EXPECT_EQ(seen->runId, *agent->activeLlmSessionId);
    EXPECT_FALSE(seenSend);
    // The final step clears the contexts again.
    EXPECT_FALSE(ToolsService::instance().delegateWorkExecutionContext(u"a1"_s));
}

CORO_TEST_F(AgentExecutionServiceTest, ADelegateWorkCallPausesTheChatTurnForTheWorker)
{
    useFakeOpenAi();
    // The worker exists as a record on disk and is not loaded into the host. The delegation has to
    // find it there by its alias, and it must accept incoming Work to be a valid recipient.
    Agent worker(u"w1"_s, u"Worker"_s, Timestamp::now());
    worker.acceptsIncomingWork = true;
    Json record = worker.toJson();
    record["alias"] = "@worker";
    putUnderAgents(u"w1/agent.json"_s, dumpCompact(record));
    co_await planner->savePlan(u"a1"_s, u"---\nworkflow_title: W\nskills_used: []\n---\n\n"
                                        "1. [!DELEGATE_WORK] Ask @worker to check the totals.\n"_s);
    const Json delegate = FakeModelServer::openAiFunctionCall(
        u"call_d"_s, u"delegate_work"_s,
        uR"({"recipientAlias":"@worker","message":"Check the totals."})"_s);
    // A single reply is scripted. The call pauses the run, so the model must not be asked a second
    // time for a text that follows the tool output.
    model.answerOpenAiTurns({modelTurn("resp_1", QString(), {delegate})});

    co_await sendPrompt(u"Have the worker check the totals."_s);

    Agent2AgentService items;
    const std::vector<IncomingWorkSummary> queue = co_await items.getIncomingQueue(u"w1"_s);
    CO_ASSERT_EQ(queue.size(), size_t(1));
    const QString itemId = queue.front().item.id;
    EXPECT_EQ(queue.front().item.supervisorAgentId, u"a1"_s);
    // The item in the worker's queue names the run that waits for it. The same id is on the agent
    // as its waiting run, and this pair is what lets a later result find its way back to the
    // paused session.
    EXPECT_EQ(queue.front().item.supervisorRunId, agent->activeLlmSessionId);
    EXPECT_EQ(textsOf(*agent).last(),
              u"[Waiting for delegated Work %1 from @worker]"_s.arg(itemId));
    EXPECT_EQ(agent->executionStatus, u"waiting_for_delegated_work"_s);
    EXPECT_EQ(agent->activeRunLabel, u"Waiting for delegated Work"_s);
    EXPECT_TRUE(agent->waitingRunExecutionId);
    EXPECT_EQ(agent->waitingRunExecutionId, agent->activeLlmSessionId);
    // The paused agent gives its token back (and is announced), then its worker is woken.
    EXPECT_EQ(notifier.announced, (QStringList{u"a1"_s, u"w1"_s}));
    // The run waits: the model is not asked to go on.
    EXPECT_EQ(model.openAiRequests().size(), 1);
    const std::vector<ExecutionSession> stored = sessions();
    CO_ASSERT_EQ(stored.size(), size_t(1));
    EXPECT_EQ(stored.front().status, u"waiting_for_delegated_work"_s);
}

CORO_TEST_F(AgentExecutionServiceTest, ASupersededTurnIgnoresItsNewSession)
{
    useFakeOpenAi();
    co_await planner->savePlan(u"a1"_s, u"---\nworkflow_title: W\nskills_used: []\n---\n\n"
                                        "1. [!CHAT_MESSAGE] Ask @helper.\n"_s);
    model.answerOpenAiTurns({modelTurn("resp_1", u"Late."_s + kCompleted)});
    AgentExecutionUiBindings bindings = host->executionUiBindings();
    // The original function is copied before the binding is replaced. The wrapper calls that copy;
    // calling the binding itself would make it call itself without end. The same is done with
    // updateUi below.
    const auto start = bindings.markExecutionStarted;
    // A newer run takes the agent right after this one took its token.
    bindings.markExecutionStarted = [this, start](const QString &id) {
        const int token = start(id);
        // The second start takes a newer token for the same agent, and the older one is returned
        // to the run as if nothing had happened. From here on the run holds a token that is no
        // longer current, and has to notice that on its own.
        host->markExecutionStarted(id);
        return token;
    };
    QStringList labels;
    const auto update = bindings.updateUi;
    bindings.updateUi = [this, update, &labels](const AgentExecutionUiBindings::Change &change) {
        update(change);
        // The label is noted after every change because a later change overwrites it. The list
        // therefore shows whether the run ever reached "Run created", even for a moment. The
        // context is probed at the same points for the same reason.
        labels.append(agent->activeRunLabel.value_or(QString()));
        if (ToolsService::instance().chatMessageExecutionContext(u"a1"_s)) {
            labels.append(u"context stored"_s);
        }
    };
    co_await showPrompt(u"Hello"_s);
    co_await runtime->startNewConversation(agent, u"Hello"_s, bindings);

    EXPECT_FALSE(labels.contains(u"Run created"_s));
    EXPECT_FALSE(labels.contains(u"context stored"_s));
    // The run has to give up before it asks the model. The scripted answer stays unused, no
    // context is stored for the newer run to trip over, and the console ends with the dropped
    // marker.
    EXPECT_TRUE(model.openAiRequests().isEmpty());
    EXPECT_EQ(textsOf(*agent).last(), AgentRunOutcome::kExecutionDropped.toString());
    EXPECT_FALSE(agent->activePlanExecutionId);
}

CORO_TEST_F(AgentExecutionServiceTest, StoppingAStreamingTurnEndsItAsStopped)
{
    useFakeOpenAi();
    OpenAiTurn slow = modelTurn("resp_1", u"A long answer that streams slowly."_s + kCompleted);
    // The delay keeps the answer in flight long enough for the stop to reach it. Without it the
    // turn could be completed before the test gets as far as stopping it.
    slow.delay = std::chrono::milliseconds(150);
    model.answerOpenAiTurns({slow});
    co_await showPrompt(u"Tell me a story"_s);
    // The task is kept and not awaited. A QCoro task begins to run at once, so the turn is under
    // way while the test goes on, and it advances whenever the test waits.
    QCoro::Task<> turn =
        runtime->startNewConversation(agent, u"Tell me a story"_s, host->executionUiBindings());
    // Both conditions are needed. The label says that the session is attached to the agent, and
    // the request says that the model call is open. A stop before that point would test a
    // different path, where the model is never asked.
    const bool streaming = co_await test::waitUntilAsync([this] {
        return agent->activeRunLabel == u"Run created"_s && !model.openAiRequests().isEmpty();
    });
    CO_ASSERT_TRUE(streaming);
    AgentExecutionController &controller = host->executionController();
    co_await runtime->requestStopExecution(
        agent, [&controller](const QString &id) { controller.requestStop(id); },
        host->executionUiBindings());
    // The stop returns before the run has wound up. Awaiting the turn makes sure that close and
    // the final step are done, so the checks see the settled agent.
    co_await std::move(turn);

    EXPECT_EQ(textsOf(*agent).last(), AgentRunOutcome::kExecutionStopped.toString());
    EXPECT_EQ(agent->executionStatus, u"cancelled"_s);
    EXPECT_EQ(agent->activeRunLabel, u"Run stopped"_s);
    EXPECT_FALSE(host->isAgentExecuting(u"a1"_s));
    CO_ASSERT_TRUE(waitUntil([this] { return events().size() >= 3; }));
    const QStringList sent = events();
    // The cancellation is reported from two sides: by the stop request and by the run when it
    // ends. Together with the start event this makes the three events the test waits for.
    EXPECT_EQ(std::count_if(
                  sent.cbegin(), sent.cend(),
                  [](const QString &event) { return event.startsWith(u"agent_run_cancelled "_s); }),
              2);
}

// ---- Saved-workflow runs --------------------------------------------------------------------

const QString kWorkflowHead = u"---\nworkflow_title: W\nskills_used: []\n---\n\n"_s;

TEST(SavedWorkflowRun, ScheduleOutcomeByResponse)
{
    // The outcome is chosen by the response: a question to the user first shows as "Waiting for
    // input", a pause is named after its action type, and a failure is the one case that keeps an
    // error. That error is the final text and not the response text "boom". In every other row the
    // old error must be cleared, "cancelled" included.
    const struct
    {
        const char *status;
        const char *actionType;
        bool awaitingUser;
        const char16_t *outcome;
        bool error;
    } cases[] = {
        {"completed", nullptr, false, u"Scheduled run completed", false},
        {"cancelled", nullptr, false, u"Scheduled run completed", false},
        {"failed", nullptr, false, u"Scheduled run failed", true},
        {"waiting_for_user", nullptr, true, u"Waiting for input", false},
        {"waiting_for_delegated_work", "delegate_work", false, u"Waiting for delegated Work",
         false},
        {"waiting_for_delegated_work", "chat_message", false, u"Waiting for chat reply", false},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.status);
        Agent agent(u"a1"_s, u"A"_s, Timestamp::now());
        agent.lastScheduleError = u"old"_s;
        LlmExecutionResponse response = responseOf(QString::fromUtf8(row.status), u"boom"_s);
        response.awaitingUserInput = row.awaitingUser;
        if (row.actionType) {
            response.runtimeAction = Json{{"type", row.actionType}};
        }
        AgentExecutionServiceTestPeer::recordScheduleOutcome(agent, response, u"final text"_s);
        EXPECT_EQ(agent.lastScheduleOutcome, QString::fromUtf16(row.outcome));
        EXPECT_EQ(agent.lastScheduleError,
                  row.error ? std::optional<QString>(u"final text"_s) : std::nullopt);
    }
}

CORO_TEST_F(AgentExecutionServiceTest, ARunConsoleRequestRunsTheSavedWorkflow)
{
    useFakeOpenAi();
    co_await planner->savePlan(u"a1"_s, kWorkflowHead + u"1. Say hello.\n"_s);
    // One reply is enough. The wording of the prompt sends it straight to the workflow, so no
    // model call is spent on deciding, and request 0 already belongs to the workflow run.
    model.answerOpenAiTurns({modelTurn("resp_1", u"Hello there."_s + kCompleted)});
    co_await sendPrompt(u"Please run the workflow"_s);

    EXPECT_EQ(textsOf(*agent), (QStringList{u"Please run the workflow"_s, u"[Execution Started]"_s,
                                            u"Hello there."_s, u"[Execution Finished]"_s}));
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
    EXPECT_TRUE(agent->lastExecutionTime);
    CO_ASSERT_EQ(sessions().size(), size_t(1));
    EXPECT_EQ(agent->activeLlmSessionId, sessions().front().id);
    EXPECT_EQ(sessions().front().triggerType, u"llmRouted"_s);

    const Json body = modelRequest(0);
    // The tool that starts the saved workflow is left out while that workflow runs, so it cannot
    // start itself again. The model may still ask the user. load_skill is missing because the
    // workflow names no skill.
    EXPECT_FALSE(offeredTools(body).contains(u"run_agent_workflow"_s));
    EXPECT_TRUE(offeredTools(body).contains(u"request_user_input"_s));
    EXPECT_FALSE(offeredTools(body).contains(u"load_skill"_s));
    EXPECT_TRUE(inputText(body, "system")
                    .endsWith(RuntimeInstructions::userPromptWorkflowPhaseInstructions()));
    // The user message holds the triggering request and then the steps, without the front matter
    // of the document. The run does not continue an earlier conversation, so the previous response
    // id is null.
    EXPECT_EQ(inputText(body, "user"),
              u"User request that triggered saved workflow execution:\nPlease run the workflow\n"
              "Saved workflow:\n1. Say hello."_s);
    EXPECT_TRUE(body["previous_response_id"].is_null());

    CO_ASSERT_TRUE(waitUntil([this] { return events().size() >= 2; }));
    QStringList sent = events();
    sent.sort();
    EXPECT_TRUE(sent[1].startsWith(u"agent_run_started {\"agent_id\":\"a1\""_s));
    EXPECT_TRUE(
        sent[1].endsWith(u"\"model\":\"gpt-5.5\",\"trigger\":\"llmRouted\","
                         "\"workflow_execution\":true,\"source_tool\":\"run_agent_workflow\"}"_s))
        << sent[1].toStdString();
}

CORO_TEST_F(AgentExecutionServiceTest, ARequestForAnEmptyWorkflowIsBlocked)
{
    useFakeOpenAi();
    // The document exists and has a title but no steps, and that counts as having no workflow. The
    // check thus looks at the body and not at the file. The prompt is answered with the message
    // and no started marker, and the failed status is saved.
    co_await planner->savePlan(u"a1"_s,
                               u"---\nworkflow_title: Only a title\nskills_used: []\n---\n"_s);
    co_await sendPrompt(u"run the workflow"_s);
    const QString message = u"No saved workflow exists for this agent."_s;
    EXPECT_EQ(textsOf(*agent), (QStringList{u"run the workflow"_s, message}));
    EXPECT_EQ(agent->executionStatus, u"failed"_s);
    EXPECT_EQ(agent->lastExecutionError, message);
    EXPECT_TRUE(model.openAiRequests().isEmpty());
    EXPECT_EQ(savedAgent().value("executionStatus", ""), "failed");
}

CORO_TEST_F(AgentExecutionServiceTest, AWorkflowWithARequiredSkillOffersLoadSkill)
{
    useFakeOpenAi();
    putUnderAgents(u"a1/skills/tone_guide.md"_s,
                   u"---\nname: Tone\ndescription: House tone\nversion: 1.0.0\ntools: []\n---\n"
                   "Always be brief.\n"_s);
    co_await planner->savePlan(u"a1"_s,
                               u"---\nworkflow_title: W\nskills_used: [tone_guide]\n---\n\n"
                               "1. Write a note.\n"_s);
    // The workflow lists the skill without its extension, and the tool is called with it. Both
    // have to lead to the same file. The system message carries the front matter with the filename
    // added, and the body comes as the output of the call.
    const Json load = FakeModelServer::openAiFunctionCall(u"call_s"_s, u"load_skill"_s,
                                                          uR"({"skill_name":"tone_guide.md"})"_s);
    model.answerOpenAiTurns({modelTurn("resp_1", QString(), {load}),
                             modelTurn("resp_2", u"Brief note."_s + kCompleted)});
    co_await sendPrompt(u"run the workflow"_s);

    const Json first = modelRequest(0);
    EXPECT_TRUE(offeredTools(first).contains(u"load_skill"_s));
    const QString system = inputText(first, "system");
    EXPECT_TRUE(system.contains(u"Execution-plan skill requirements:\n- tone_guide"_s));
    EXPECT_TRUE(system.contains(u"---\nname: Tone\ndescription: House tone\nversion: 1.0.0\n"
                                "tools: []\nfilename: tone_guide.md\n---"_s));
    EXPECT_TRUE(system.contains(u"You must use tool \"load_skill\""_s));
    EXPECT_TRUE(callOutputs(modelRequest(1)).value(u"call_s"_s).contains(u"Always be brief."_s));
    const QStringList texts = textsOf(*agent);
    CO_ASSERT_EQ(texts.size(), 5);
    EXPECT_EQ(texts[1], u"[Execution Started]"_s);
    EXPECT_TRUE(texts[2].startsWith(u"tool: Tool call: load_skill("_s));
    EXPECT_EQ(texts.mid(3), (QStringList{u"Brief note."_s, u"[Execution Finished]"_s}));
}

CORO_TEST_F(AgentExecutionServiceTest, ATwoSliceWorkflowWaitsForTheUserAndContinues)
{
    useFakeOpenAi();
    // The question in step 2 cuts the workflow in two. The steps up to it go to the model now, and
    // the remaining ones wait in the session. The end marker in step 4 belongs to the second part,
    // so its instructions may not appear before the answer.
    co_await planner->savePlan(u"a1"_s, kWorkflowHead
                                            + u"1. Greet.\n2. [!USER_INPUT] What is your name?\n"
                                              "3. Thank them by name.\n4. [!END_WORKFLOW]\n"_s);
    model.answerOpenAiTurns(
        {modelTurn("resp_1", u"What is your name?\n[[EXECUTION_STATUS:AWAITING_USER_INPUT]]"_s),
         modelTurn("resp_2", u"Thanks, Ada."_s + kCompleted)});
    co_await sendPrompt(u"run the workflow"_s);

    EXPECT_EQ(agent->executionStatus, u"waiting_for_user"_s);
    CO_ASSERT_EQ(sessions().size(), size_t(1));
    const ExecutionSession waiting = sessions().front();
    EXPECT_EQ(agent->waitingRunExecutionId, waiting.id);
    EXPECT_TRUE(inputText(modelRequest(0), "system")
                    .endsWith(RuntimeInstructions::preUserInputPhaseInstructions()));
    // What comes after the question is stored with the session: the remaining steps as the next
    // prompt and the rules for that phase as a developer message. The continuation can therefore
    // be built from the session together with the reply.
    CO_ASSERT_TRUE(waiting.continuationPrompt);
    EXPECT_TRUE(waiting.continuationPrompt->contains(u"Thank them by name."_s));
    EXPECT_EQ(waiting.continuationDeveloperMessage,
              RuntimeInstructions::postUserInputPhaseInstructions() + u"\n\n"_s
                  + RuntimeInstructions::endWorkflowPhaseInstructions());

    co_await showPrompt(u"Ada"_s);
    // The answer continues the same session and refers to the response that asked the question.
    // The number of sessions stays at one, and both ids that marked the pause are cleared when the
    // second part is completed.
    co_await runtime->continuePlanExecution(agent, host->executionUiBindings(), u"Ada"_s);
    EXPECT_EQ(modelRequest(1)["previous_response_id"], Json("resp_1"));
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
    EXPECT_EQ(textsOf(*agent).mid(textsOf(*agent).size() - 2),
              (QStringList{u"Thanks, Ada."_s, u"[Execution Finished]"_s}));
    EXPECT_FALSE(agent->waitingRunExecutionId);
    EXPECT_FALSE(agent->activePlanExecutionId);
    EXPECT_EQ(sessions().size(), size_t(1));
}

CORO_TEST_F(AgentExecutionServiceTest, AReplyToARunThatNoLongerWaitsStartsAChatTurn)
{
    useFakeOpenAi();
    model.answerOpenAiTurns({modelTurn("resp_1", u"Hi."_s + kCompleted)});
    // The agent claims to wait for a run that has no stored session. The reply must not be lost,
    // so it becomes an ordinary first prompt, and the dead id is removed. The heading "User
    // request" shows that no earlier conversation was continued.
    agent->waitingRunExecutionId = u"exec_gone"_s;
    agent->activePlanExecutionId = u"exec_gone"_s;
    co_await showPrompt(u"Hello"_s);
    co_await runtime->continuePlanExecution(agent, host->executionUiBindings(), u"Hello"_s);
    EXPECT_TRUE(inputText(modelRequest(0), "user").startsWith(u"User request:\nHello\n"_s));
    EXPECT_EQ(textsOf(*agent), (QStringList{u"Hello"_s, u"Hi."_s}));
    EXPECT_FALSE(agent->waitingRunExecutionId);
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
}

CORO_TEST_F(AgentExecutionServiceTest, AScheduledRunFollowsTheProfileWhenTheDocumentIsEmpty)
{
    useFakeOpenAi();
    model.answerOpenAiTurns({modelTurn("resp_1", u"Done."_s + kCompleted)});
    agent->instructions = QString();
    co_await runtime->executeScheduledRun(agent, host->executionUiBindings());
    // With neither a workflow nor instructions there is nothing to run. The schedule then passes
    // without a trace: no message, no request to the model and no outcome, so an agent that is not
    // set up yet does not collect failures.
    EXPECT_TRUE(agent->messages.isEmpty());
    EXPECT_TRUE(model.openAiRequests().isEmpty());
    EXPECT_FALSE(agent->lastScheduleOutcome);

    agent->instructions = u"Summarise the news."_s;
    co_await runtime->executeScheduledRun(agent, host->executionUiBindings());
    // The instructions of the profile go out just as they are, without the heading that a saved
    // workflow or a chat prompt gets. The rest is the same as for a workflow: the started and
    // finished markers, an outcome and a session with the trigger "schedule".
    EXPECT_EQ(inputText(modelRequest(0), "user"), u"Summarise the news."_s);
    EXPECT_EQ(textsOf(*agent),
              (QStringList{u"[Execution Started]"_s, u"Done."_s, u"[Execution Finished]"_s}));
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled run completed"_s);
    EXPECT_EQ(sessions().front().triggerType, u"schedule"_s);
}

// MCP tool listings that succeed a given number of times, then fail.
class FailingMcpSource final : public McpToolSchemaSource
{
public:
    explicit FailingMcpSource(int successes)
        : m_successes(successes)
    {
    }
    QCoro::Task<std::vector<Json>> mcpToolSchemas(QString, QStringList) override
    {
        // The number is read before it is lowered. With 1 the first listing sees 1 and succeeds,
        // and the second sees 0 and throws. With 0 the first one throws. The exception leaves the
        // coroutine at the place where its task is awaited.
        if (m_successes-- <= 0) {
            throw StateError(u"listing failed"_s);
        }
        co_return std::vector<Json>();
    }

private:
    int m_successes;
};

CORO_TEST_F(AgentExecutionServiceTest, AReplyThatAsksForTheWorkflowHandsOverInTheSameCall)
{
    useFakeOpenAi();
    co_await planner->savePlan(u"a1"_s, kWorkflowHead + u"1. Say hello.\n"_s);
    const Json call = FakeModelServer::openAiFunctionCall(
        u"call_w"_s, u"run_agent_workflow"_s,
        uR"({"instruction":" Only step 1. ","reason":"The user asked."})"_s);
    model.answerOpenAiTurns({modelTurn("resp_1", QString(), {call}),
                             modelTurn("resp_2", u"Hello from the workflow."_s + kCompleted)});
    // The wording does not ask for the workflow by name, so the prompt goes to the model as a chat
    // turn. It is the model's tool call that leads to the workflow, and both runs happen inside
    // this one awaited call.
    co_await sendPrompt(u"Go ahead"_s);

    const QStringList texts = textsOf(*agent);
    CO_ASSERT_EQ(texts.size(), 6);
    EXPECT_TRUE(texts[1].startsWith(u"tool: Tool call: run_agent_workflow("_s));
    EXPECT_EQ(texts.mid(2),
              (QStringList{u"Running saved workflow."_s, u"[Execution Started]"_s,
                           u"Hello from the workflow."_s, u"[Execution Finished]"_s}));
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
    // The second request joins four parts: the original prompt, the trimmed instruction, the
    // reason and the steps. " Only step 1. " loses its outer spaces on the way. The model of the
    // workflow run thus knows both what the user said and how the chat turn understood it.
    EXPECT_EQ(inputText(modelRequest(1), "user"),
              u"User request that triggered saved workflow execution:\nGo ahead\n"
              "User-scoped workflow instruction:\nOnly step 1.\nInvocation reason:\nThe user "
              "asked.\nSaved workflow:\n1. Say hello."_s);
    // The chat turn and the workflow run have a session each. The hand-over also moves the agent
    // from one run to the other, and after the second one nobody may hold it.
    EXPECT_EQ(sessions().size(), size_t(2));
    EXPECT_FALSE(host->isAgentExecuting(u"a1"_s));
}

CORO_TEST_F(AgentExecutionServiceTest, AHandOverThatFailsBeforeItsStartMarksTheChatTurnFailed)
{
    useFakeOpenAi();
    // The chat turn lists the MCP tools once; the saved-workflow run's listing fails.
    agent->mcpServers = {u"crm"_s};
    // The source goes over to the tools service. Its single success is used up by the chat turn,
    // so the failure falls between the two runs: after the model has asked for the workflow and
    // before the workflow run has made its start change.
    ToolsService::instance().setMcpToolSchemaSource(std::make_unique<FailingMcpSource>(1));
    co_await planner->savePlan(u"a1"_s, kWorkflowHead + u"1. Say hello.\n"_s);
    const Json call =
        FakeModelServer::openAiFunctionCall(u"call_w"_s, u"run_agent_workflow"_s, u"{}"_s);
    model.answerOpenAiTurns({modelTurn("resp_1", QString(), {call})});
    co_await showPrompt(u"Go ahead"_s);
    const QString error = co_await test::errorTextOf(
        runtime->startNewConversation(agent, u"Go ahead"_s, host->executionUiBindings()));

    EXPECT_TRUE(error.endsWith(u"listing failed"_s)) << error.toStdString();
    EXPECT_EQ(agent->executionStatus, u"failed"_s);
    EXPECT_EQ(agent->activeRunLabel, u"Run failed"_s);
    // The workflow run had not started, so it has no placeholder of its own to carry the error.
    // The chat turn that handed over takes the blame: its last message shows the error, the status
    // is failed and the agent is free. The caller gets the same error as an exception.
    EXPECT_EQ(agent->messages.last().text, error);
    EXPECT_EQ(model.openAiRequests().size(), 1);
    EXPECT_FALSE(host->isAgentExecuting(u"a1"_s));
    EXPECT_EQ(savedAgent().value("executionStatus", ""), "failed");
}

CORO_TEST_F(AgentExecutionServiceTest, AScheduledRunRecordsAFailedModelCall)
{
    useFakeOpenAi();
    OpenAiTurn refused = modelTurn("resp_1", QString());
    refused.status = 500;
    refused.errorBody = R"({"error":{"message":"overloaded"}})";
    model.answerOpenAiTurns({refused});
    co_await planner->savePlan(u"a1"_s, kWorkflowHead + u"1. Check the inbox.\n"_s);
    // A refusal by the model server is an outcome of the run and not an exception. The call
    // returns in the regular way, and the failure is found on the agent, with the same text in the
    // schedule error and the execution error.
    co_await runtime->executeScheduledRun(agent, host->executionUiBindings());

    EXPECT_EQ(agent->executionStatus, u"failed"_s);
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled run failed"_s);
    CO_ASSERT_TRUE(agent->lastScheduleError);
    EXPECT_FALSE(agent->lastScheduleError->isEmpty());
    EXPECT_EQ(agent->lastScheduleError, agent->lastExecutionError);
    CO_ASSERT_TRUE(waitUntil([this] { return events().size() >= 3; }));
    const QStringList sent = events();
    // The start event is sent without waiting, so its position among the three is not fixed, and
    // it is searched by name. For a scheduled run it ends with the scheduled flag, where a run
    // from the console names its trigger and the source tool.
    const auto started = std::find_if(sent.cbegin(), sent.cend(), [](const QString &event) {
        return event.startsWith(u"agent_run_started "_s);
    });
    CO_ASSERT_TRUE(started != sent.cend());
    EXPECT_TRUE(started->endsWith(u"\"model\":\"gpt-5.5\",\"scheduled\":true}"_s))
        << started->toStdString();
}

CORO_TEST_F(AgentExecutionServiceTest, StoppingASavedWorkflowRunCancelsItsSession)
{
    useFakeOpenAi();
    co_await planner->savePlan(u"a1"_s, kWorkflowHead + u"1. Write a long report.\n"_s);
    OpenAiTurn slow = modelTurn("resp_1", u"A long report that streams slowly."_s + kCompleted);
    slow.delay = std::chrono::milliseconds(150);
    model.answerOpenAiTurns({slow});
    co_await showPrompt(u"run the workflow"_s);
    QCoro::Task<> running =
        runtime->startNewConversation(agent, u"run the workflow"_s, host->executionUiBindings());
    // This label appears once the session exists and its id is on the agent. The stop needs that
    // id to find the session, so stopping earlier would leave nothing to check on disk.
    const bool live = co_await test::waitUntilAsync(
        [this] { return agent->activeRunLabel == u"Plan running"_s; });
    CO_ASSERT_TRUE(live);
    CO_ASSERT_EQ(sessions().size(), size_t(1));
    const QString sessionId = sessions().front().id;
    EXPECT_EQ(agent->activePlanExecutionId, sessionId);
    EXPECT_EQ(agent->activeLlmSessionId, sessionId);

    AgentExecutionController &controller = host->executionController();
    co_await runtime->requestStopExecution(
        agent, [&controller](const QString &id) { controller.requestStop(id); },
        host->executionUiBindings());
    co_await std::move(running);
    EXPECT_EQ(sessions().front().status, u"cancelled"_s);
    EXPECT_EQ(textsOf(*agent).last(), AgentRunOutcome::kExecutionStopped.toString());
    EXPECT_EQ(agent->executionStatus, u"cancelled"_s);
}

CORO_TEST_F(AgentExecutionServiceTest, AContinuationThatFailsAfterItsStartIsMarkedFailed)
{
    useFakeOpenAi();
    ExecutionSessionService store(AppPaths::instance());
    const ExecutionSession created = co_await store.createSession(
        u"a1"_s, std::nullopt, JsonObjectList(), JsonObjectList(), u"llmRouted"_s);
    // The session is put into its waiting state by hand, which is shorter than running a first
    // part. Status and flag both have to say that a reply is expected, or the reply would start a
    // chat turn and not a continuation.
    ExecutionSession::Changes waiting;
    waiting.status = u"waiting_for_user"_s;
    waiting.awaitingUserInput = true;
    const ExecutionSession session = co_await store.updateSession(created.copyWith(waiting));
    agent->waitingRunExecutionId = session.id;
    agent->activePlanExecutionId = session.id;
    agent->mcpServers = {u"crm"_s};
    ToolsService::instance().setMcpToolSchemaSource(std::make_unique<FailingMcpSource>(0));

    co_await showPrompt(u"Ada"_s);
    const QString error = co_await test::errorTextOf(
        runtime->continuePlanExecution(agent, host->executionUiBindings(), u"Ada"_s));
    EXPECT_TRUE(error.endsWith(u"listing failed"_s)) << error.toStdString();
    // The start change had already added a placeholder, and the error replaces its text. The list
    // therefore holds two entries: the reply and the error. No finished marker follows, and the
    // model was never asked, since listing the tools comes first.
    EXPECT_EQ(textsOf(*agent), (QStringList{u"Ada"_s, error}));
    EXPECT_EQ(agent->executionStatus, u"failed"_s);
    EXPECT_TRUE(model.openAiRequests().isEmpty());
    EXPECT_FALSE(host->isAgentExecuting(u"a1"_s));
}

CORO_TEST_F(AgentExecutionServiceTest, AWorkflowUpdateWaitsForTheUserAndApplyingItFinishesTheRun)
{
    useFakeOpenAi();
    co_await planner->savePlan(u"a1"_s, kWorkflowHead + u"## Steps\n1. Say hello.\n"_s);
    const QString current = co_await planner->readPlan(u"a1"_s);
    // The call proposes the new steps as text. It is a proposal and nothing more: the document on
    // disk may change just when the user agrees, so the text read before the call serves as the
    // reference for that check.
    const Json update = FakeModelServer::openAiFunctionCall(
        u"call_u"_s, u"update_agent_workflow"_s,
        uR"({"workflow_markdown":"## Steps\n1. Say goodbye.","reason":"The user asked."})"_s);
    model.answerOpenAiTurns({modelTurn("resp_1", QString(), {update}),
                             modelTurn("resp_2", u"It now says goodbye."_s + kCompleted)});
    co_await sendPrompt(u"Please make step one say goodbye"_s);

    EXPECT_EQ(agent->executionStatus, u"waiting_for_user"_s);
    const Message asked = agent->messages.last();
    EXPECT_EQ(asked.kind, MessageKind::runtimeUserInputRequest.toString());
    CO_ASSERT_TRUE(asked.payload);
    // The prompt shown to the user repeats the reason the model gave, so they can judge the
    // change. The option to apply carries the proposed document in its action, and the option to
    // discard carries nothing, as the exact comparison of its JSON shows.
    EXPECT_EQ((*asked.payload)["prompt"],
              Json("This run wants to update agent_workflow.md for future runs. Reason given: "
                   "The user asked. Apply this update?"));
    const Json options = (*asked.payload)["options"];
    CO_ASSERT_EQ(options.size(), size_t(2));
    EXPECT_EQ(options[0]["label"], Json("Apply update"));
    EXPECT_EQ(options[1], Json::parse(R"({"id":"discard_workflow_update","label":"Discard"})"));
    const QString unchanged = co_await planner->readPlan(u"a1"_s);
    EXPECT_EQ(unchanged, current);

    // "Apply update" as the home screen answers it: save, then continue with the choice.
    const QString proposed = textFormOf(options[0]["action"], "workflow_markdown");
    EXPECT_TRUE(proposed.contains(u"1. Say goodbye."_s));
    // The document is saved before the run continues, because the reply tells the model that the
    // change is already on disk. With the order reversed the model could go on while the old text
    // is still there.
    co_await planner->savePlan(u"a1"_s, proposed);
    Json choice = Json::object();
    choice["status"] = "selected";
    choice["optionId"] = "apply_workflow_update";
    choice["label"] = "Apply update";
    choice["applied"] = true;
    choice["message"] = "agent_workflow.md has been saved to disk. The update is complete - do not "
                        "call update_agent_workflow again unless the content needs to change "
                        "further.";
    const QString reply = dumpCompact(choice);
    co_await showPrompt(reply);
    co_await runtime->continuePlanExecution(agent, host->executionUiBindings(), reply);

    // The choice goes back as the output of the open call "call_u" and not as a new message of the
    // user. The model was waiting for that output, and "applied": true in it is what allows it to
    // say that the change was made.
    EXPECT_TRUE(callOutputs(modelRequest(1)).value(u"call_u"_s).contains(u"\"applied\":true"_s));
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
    EXPECT_EQ(textsOf(*agent).mid(textsOf(*agent).size() - 2),
              (QStringList{u"It now says goodbye."_s, u"[Execution Finished]"_s}));
    EXPECT_FALSE(agent->waitingRunExecutionId);
    const QString saved = co_await planner->readPlan(u"a1"_s);
    EXPECT_TRUE(saved.contains(u"1. Say goodbye."_s));
    EXPECT_FALSE(saved.contains(u"Say hello"_s));
}

CORO_TEST_F(AgentExecutionServiceTest, AnIncomingWorkRunGrantsItselfAFileItsTaskNamesAndReadsIt)
{
    useFakeOpenAi();
    // The file lies in the folder of the sender, which is not part of the agent's own workspace.
    // Reading it needs a grant, and the agent may give itself one because the task names the path.
    const QString statement = tempFolder(u"sender"_s) + u"/statement.csv"_s;
    FileIo::writeTextAtomic(statement, u"total,42\n"_s);
    const QString workflow = kWorkflowHead + u"1. Report the total of the statement.\n"_s;
    co_await planner->savePlan(u"a1"_s, workflow);

    Agent2AgentItem item;
    item.id = u"a2a_1"_s;
    item.chainId = u"chain_a2a_1"_s;
    item.senderAgentId = u"lead"_s;
    item.recipientAgentId = u"a1"_s;
    item.createdAt = Timestamp::now();
    item.deliveryStatus = Agent2AgentItem::kDeliveryDelivered;
    WorkPayload payload;
    payload.agent2AgentItemId = item.id;
    // The path is followed directly by the full stop of the sentence. It must still be recognised
    // as the file named by the task, without the stop being taken for a part of its name.
    payload.message = u"Please total the statement at "_s + statement + u"."_s;
    const QString payloadFile =
        IncomingItemFiles::payloadFile(AppPaths::instance(), u"a1"_s, item.id);
    IncomingItemFiles::writeItem(AppPaths::instance(), item);
    IncomingItemFiles::writeDocument(payloadFile, payload.toJson());
    WorkService work(AppPaths::instance());
    const AgentRunTrigger trigger = co_await work.buildIncomingWorkTrigger(item, payload);

    Json path = Json::object();
    path["path"] = statement;
    Json grantArguments = path;
    grantArguments["reason"] = "The task names it.";
    // The three replies are a grant, a read with the same path and the answer. The read comes
    // after the grant has been carried out, so its output can show the content of the file.
    model.answerOpenAiTurns(
        {modelTurn("resp_1", QString(),
                   {FakeModelServer::openAiFunctionCall(u"call_g"_s, u"auto_file_access"_s,
                                                        dumpCompact(grantArguments))}),
         modelTurn("resp_2", QString(),
                   {FakeModelServer::openAiFunctionCall(u"call_r"_s, u"read_agent_workspace_file"_s,
                                                        dumpCompact(path))}),
         modelTurn("resp_3", u"The total is 42."_s + kCompleted)});

    WorkflowRunRequest request;
    request.workflowText = workflow;
    request.content = trigger.promptContext.text;
    request.triggerType = u"incomingWork"_s;
    request.startingLabel = u"Running incoming Work"_s;
    request.liveLabel = u"Plan running"_s;
    // The run's start as the incoming-Work entry records it, before the model's first turn.
    request.onExecutionCreated = [&payload, &payloadFile](const QString &executionId) {
        // The run id is known from this point on, and the payload is written again so that the
        // record on disk connects the item with the run. The function captures the payload by
        // reference, so the payload has to live until the run has ended.
        payload.triggeredRunId = executionId;
        payload.executionStatus = WorkPayload::kRunning;
        IncomingItemFiles::writeDocument(payloadFile, payload.toJson());
    };
    const WorkflowRunResult result = co_await AgentExecutionServiceTestPeer::runWorkflow(
        *service, agent, std::move(request), host->executionUiBindings());

    EXPECT_EQ(result.response.status, u"completed"_s);
    EXPECT_TRUE(offeredTools(modelRequest(0)).contains(u"auto_file_access"_s));
    const QString granted = callOutputs(modelRequest(1)).value(u"call_g"_s);
    EXPECT_TRUE(granted.contains(u"Granted read access to "_s + statement))
        << granted.toStdString();
    const QString read = callOutputs(modelRequest(2)).value(u"call_r"_s);
    EXPECT_TRUE(read.contains(u"total,42"_s)) << read.toStdString();
    CO_ASSERT_EQ(sessions().size(), size_t(1));
    AccessGrantService grants(AppPaths::instance());
    // The grant is stored for this session and for the server id that stands for the agent's
    // files. It covers exactly the named path and not its folder. This run has read what it was
    // asked to read, and nothing more was opened.
    const QList<McpAccessGrant> runGrants =
        co_await grants.runGrantsForSession(u"a1"_s, sessions().front().id);
    CO_ASSERT_EQ(runGrants.size(), 1);
    EXPECT_EQ(runGrants[0].mcpServerId, AccessGrantService::agentFileServerId());
    EXPECT_EQ(runGrants[0].path, statement);
}

// ---- Compiled-workflow runs -----------------------------------------------------------------

const QString kCompiledHeading =
    u"\u26a1 Ran via compiled workflow \u2014 no LLM was used for this run.\n\n"_s;

// Compiles the script for the saved workflow of "a1": "workflow.py", "meta.json" with the
// document's hash and, when given, "tool_schema.json".
QCoro::Task<> writeCompiledScript(PlannerService &planner, QString script,
                                  std::optional<Json> schema = std::nullopt)
{
    const AppPaths &paths = AppPaths::instance();
    // The document is read back before it is hashed. Saving may not keep the text byte for byte,
    // and the hash has to match what a later run reads from disk, not what was handed to savePlan.
    const QString document = co_await planner.readPlan(u"a1"_s);
    FileIo::writeTextAtomic(paths.agentCodegenScriptPath(u"a1"_s),
                            u"import json, os, sys, time\n"_s + script + u"\n"_s);
    Json meta = Json::object();
    // The hash ties the script to the document it was compiled from. As soon as the document is
    // edited the two no longer agree, and the script counts as stale. Hex in lower case is what
    // toHex gives, so the comparison depends on that form.
    meta["workflowHash"] = QString::fromLatin1(
        QCryptographicHash::hash(document.toUtf8(), QCryptographicHash::Sha256).toHex());
    FileIo::writeBytesAtomic(paths.agentCodegenMetaPath(u"a1"_s), dumpPrettyUtf8(meta));
    // A script with a schema expects arguments, and one without takes no input. The presence of
    // this file therefore decides which triggers may run the script at all.
    if (schema) {
        FileIo::writeBytesAtomic(paths.agentCodegenSchemaPath(u"a1"_s), dumpPrettyUtf8(*schema));
    }
}

// Saved-workflow runs of an agent whose workflow has a compiled script, with OpenAI at the fake
// model as both the run and the planner model.
class CompiledWorkflowRunTest : public AgentExecutionServiceTest
{
protected:
    void SetUp() override
    {
        AgentExecutionServiceTest::SetUp();
        QCoro::waitFor(TestEnvironment::signIn());
        // Written after the base set-up, so that it replaces the earlier configuration. Unlike the
        // simple form used above, it allows the model for planning too, because finding the
        // arguments for a script with input is a request of its own.
        FileIo::writeTextAtomic(
            AppPaths::instance().accountConfigPath(),
            u"agents_root_path = '%1'\n"
            u"llm_providers_json = '[{\"id\":\"openai\",\"providerId\":\"openai\","
            u"\"apiKey\":\"sk-test\"}]'\n"
            u"enabled_llms_json = '[{\"id\":\"openai_main\",\"providerId\":\"openai\","
            u"\"modelId\":\"gpt-5.5\",\"allowPlanner\":true}]'\n"
            u"default_run_llm_id = 'openai_main'\ndefault_planner_llm_id = 'openai_main'\n"_s.arg(
                agentsRoot()));
        LlmService::instance().loadInitialSettings();
    }
    void TearDown() override
    {
        // The time limit is set on the class and not on an object, so a short limit from one test
        // would apply to the tests after it. It is put back here, and the MCP singleton is dropped
        // for the same reason, before the base tear-down releases the rest.
        CodegenService::setScriptTimeLimit(std::chrono::seconds(300));
        McpService::resetInstance();
        AgentExecutionServiceTest::TearDown();
    }

    static QString codegenFile(const QString &name)
    {
        return AppPaths::instance().agentCodegenPath(u"a1"_s) + u'/' + name;
    }

    // Saves the workflow and compiles the script for it.
    QCoro::Task<> compile(QString script, std::optional<Json> schema = std::nullopt)
    {
        // The workflow has to be saved first. The hash in the script's metadata is taken from the
        // saved document, so compiling before saving would tie the script to an older text and
        // make it stale from the beginning.
        co_await planner->savePlan(u"a1"_s, kWorkflow);
        co_await writeCompiledScript(*planner, std::move(script), std::move(schema));
    }

    QCoro::Task<WorkflowRunResult> runIncomingWork(QString content)
    {
        // Goes straight to the workflow run, without an item or a payload on disk. The trigger
        // type is what makes it count as incoming Work, and the content is what a sender would
        // have written. Tests of the Work records use the full entry in a later fixture.
        WorkflowRunRequest request;
        request.workflowText = kWorkflow;
        request.content = std::move(content);
        request.triggerType = u"incomingWork"_s;
        request.startingLabel = u"Running incoming Work"_s;
        WorkflowRunResult result = co_await AgentExecutionServiceTestPeer::runWorkflow(
            *service, agent, std::move(request), host->executionUiBindings());
        co_return result;
    }

    QCoro::Task<> stop()
    {
        AgentExecutionController &controller = host->executionController();
        co_await runtime->requestStopExecution(
            agent, [&controller](const QString &id) { controller.requestStop(id); },
            host->executionUiBindings());
    }

    // The message that the closing change turned into a compiled-run message.
    std::optional<Message> compiledRunMessage() const
    {
        // Gives the first such message in the console. With several compiled runs in one test it
        // should be asked after the first, since later records are not reached.
        for (const Message &message : agent->messages) {
            if (message.kind == MessageKind::compiledRun) {
                return message;
            }
        }
        return std::nullopt;
    }

    QString markerPath() const { return tempFolder(u"marks"_s) + u"/ran"_s; }
    bool scriptRan() const { return QFileInfo::exists(markerPath()); }
    // A script that starts a child that sleeps long, writes the child's pid to pidFile and then
    // goes on with rest.
    static QString scriptWithChild(const QString &pidFile, const QString &rest)
    {
        // The pid is written after the child has been started, so a pid in the file proves that
        // there is something to kill. The child is a process of its own, and ending the
        // interpreter alone would leave it sleeping for 100 seconds. The path is put in a raw
        // Python string.
        return u"import subprocess\n"
               u"child = subprocess.Popen([sys.executable, '-c', 'import time; "
               u"time.sleep(100)'])\n"
               u"open(r'"_s
               + pidFile + u"', 'w').write('%d\\n' % child.pid)\n"_s + rest;
    }
    // A script line that leaves the marker behind.
    QString markLine() const { return u"open(r'"_s + markerPath() + u"', 'w').write('ran')\n"_s; }

    const QString kWorkflow = kWorkflowHead + u"1. Total the ledger.\n"_s;
};

const Json kSchema = Json::parse(R"({"name": "total_ledger", "description": "Totals a ledger.",
    "parameters": {"type": "object", "properties": {"account": {"type": "string"}},
                   "required": ["account"]}})");

CORO_TEST_F(CompiledWorkflowRunTest, EveryTriggerRunsAScriptWithoutInputInPlaceOfTheModel)
{
    // No schema is given, so the script takes no input and may run for any trigger. The same
    // script then serves a console request, a scheduled run and incoming Work, and each of them
    // has to end with the same record.
    co_await compile(u"print('Total: 3')"_s);
    const QString record =
        uR"({"type":"compiled_run","ok":true,"progressText":"Total: 3","toolCalls":[]})"_s;
    const QStringList closing{u"[Execution Started]"_s, record, u"[Execution Finished]"_s};

    co_await sendPrompt(u"please run the workflow"_s);
    EXPECT_EQ(textsOf(*agent), QStringList{u"please run the workflow"_s} + closing);
    const std::optional<Message> shown = compiledRunMessage();
    CO_ASSERT_TRUE(shown.has_value());
    CO_ASSERT_TRUE(shown->payload.has_value());
    EXPECT_EQ(dumpCompact(*shown->payload), record);
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
    // No model session exists for such a run, so all three ids must be empty. The record itself
    // takes the place of the answer: it is the text of the message, its payload and the final text
    // handed to the caller.
    EXPECT_FALSE(agent->activeLlmSessionId || agent->activePlanExecutionId
                 || agent->waitingRunExecutionId);

    co_await runtime->executeScheduledRun(agent, host->executionUiBindings());
    EXPECT_EQ(textsOf(*agent).mid(textsOf(*agent).size() - 3), closing);
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled run completed"_s);

    const WorkflowRunResult incoming = co_await runIncomingWork(u"Total it."_s);
    EXPECT_EQ(incoming.response.status, u"completed"_s);
    EXPECT_EQ(incoming.finalText, record);
    EXPECT_FALSE(incoming.response.activePlanExecutionId || incoming.response.usage);

    EXPECT_TRUE(model.openAiRequests().isEmpty());
    EXPECT_TRUE(sessions().empty());
}

CORO_TEST_F(CompiledWorkflowRunTest, AStaleScriptIsDeletedWithItsFolderAndTheModelRuns)
{
    const struct
    {
        const char *name;
        bool editDocument;
    } cases[] = {{"edited document", true}, {"meta not JSON", false}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        co_await compile(markLine());
        // One more file is put next to the script. A stale script is removed with its whole
        // folder, and this file would remain if the script and its metadata were deleted one by
        // one.
        FileIo::writeTextAtomic(codegenFile(u"chat.json"_s), u"[]"_s);
        if (row.editDocument) {
            // One added step changes the hash of the document, which makes the script stale. The
            // other row damages the metadata, so no hash can be read from it. Both cases have to
            // be treated alike: delete the folder, leave the script alone and ask the model.
            co_await planner->savePlan(u"a1"_s, kWorkflow + u"2. Mail it.\n"_s);
        } else {
            FileIo::writeTextAtomic(codegenFile(u"meta.json"_s), u"{not json"_s);
        }
        const qsizetype before = model.openAiRequests().size();
        model.answerOpenAiTurns({modelTurn("resp_1", u"Modelled."_s + kCompleted)});
        co_await sendPrompt(u"run the workflow"_s);
        EXPECT_FALSE(QFileInfo::exists(AppPaths::instance().agentCodegenPath(u"a1"_s)));
        EXPECT_EQ(model.openAiRequests().size(), before + 1);
        EXPECT_EQ(textsOf(*agent).mid(textsOf(*agent).size() - 2),
                  (QStringList{u"Modelled."_s, u"[Execution Finished]"_s}));
        EXPECT_FALSE(scriptRan());
    }
}

CORO_TEST_F(CompiledWorkflowRunTest, AScriptWithInputRunsOnlyForIncomingWorkWithBoundArguments)
{
    // The script leaves its marker and prints the arguments it was started with, without its own
    // name. The marker tells whether it ran, and the output tells what it was given.
    co_await compile(markLine() + u"print(json.dumps(sys.argv[1:]))"_s, kSchema);

    // A Run Console request leaves it to the model.
    model.answerOpenAiTurns({modelTurn("resp_0", u"Modelled."_s + kCompleted)});
    co_await sendPrompt(u"run the workflow"_s);
    EXPECT_FALSE(scriptRan());
    // The last message is the finished marker, so the answer is the one before it. A person in the
    // console gave no arguments, and the script with input is skipped without asking the model to
    // find some.
    EXPECT_EQ(agent->messages.at(agent->messages.size() - 2).text, u"Modelled."_s);

    model.answerOpenAiTurns({modelTurn(
        "resp_b", QString(),
        {FakeModelServer::openAiFunctionCall(u"call_1"_s, u"total_ledger"_s,
                                             uR"({"account": "ACME", "year": 2026})"_s)})});
    const WorkflowRunResult bound = co_await runIncomingWork(u"Total the ACME ledger."_s);
    EXPECT_TRUE(scriptRan());
    EXPECT_EQ(bound.response.status, u"completed"_s);
    // The arguments arrive as one JSON string: the script sees a list with a single text and
    // prints it as JSON, which escapes the quotes once, and the record escapes them again. "year"
    // is not in the schema and is passed on all the same, since the schema asks for "account" and
    // does not forbid others.
    EXPECT_EQ(bound.finalText,
              uR"({"type":"compiled_run","ok":true,"progressText":)"
              uR"("[\"{\\\"account\\\":\\\"ACME\\\",\\\"year\\\":2026}\"]","toolCalls":[]})"_s);

    // Two requests in all: the console run that went to the model, and the one that found the
    // arguments. The script then did the work, so there is no third. The binding request offers a
    // single tool, made from the schema, and its user message is the content of the Work.
    CO_ASSERT_EQ(model.openAiRequests().size(), 2);
    const Json binding = modelRequest(1);
    EXPECT_EQ(inputText(binding, "system"), CompiledWorkflowAttempt::bindingPrompt());
    EXPECT_EQ(inputText(binding, "user"), u"Total the ACME ledger."_s);
    EXPECT_EQ(offeredTools(binding), QStringList{u"total_ledger"_s});
    EXPECT_TRUE(binding.dump().find("\"required\":[\"account\"]") != std::string::npos)
        << binding.dump();
}

CORO_TEST_F(CompiledWorkflowRunTest, IncomingWorkFallsBackToTheModelWhenNothingIsBound)
{
    const auto callWith = [](const char *arguments) {
        return modelTurn("resp_b", QString(),
                         {FakeModelServer::openAiFunctionCall(u"call_1"_s, u"total_ledger"_s,
                                                              QString::fromUtf8(arguments))});
    };
    // In the first five rows the model is asked for arguments, and what it gives cannot be used:
    // no call, nothing in it, a list, plain text or an object without the required "account". The
    // sixth row has a schema that is not an object, so there is nothing to ask for, and no binding
    // turn is scripted.
    const struct
    {
        const char *name;
        Json schema;
        std::optional<OpenAiTurn> binding;
    } cases[] = {
        {"no call", kSchema, modelTurn("resp_b", u"Not enough to go on."_s)},
        {"empty object", kSchema, callWith("{}")},
        {"a list", kSchema, callWith("[\"ACME\"]")},
        {"text that is not JSON", kSchema, callWith("account=ACME")},
        {"a required name missing", kSchema, callWith(R"({"year": 2026})")},
        {"schema not an object", Json::array({1}), std::nullopt},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        co_await compile(markLine(), row.schema);
        std::vector<OpenAiTurn> turns;
        if (row.binding) {
            turns.push_back(*row.binding);
        }
        turns.push_back(modelTurn("resp_m", u"Modelled."_s + kCompleted));
        model.answerOpenAiTurns(turns);
        const qsizetype before = model.openAiRequests().size();
        const WorkflowRunResult result = co_await runIncomingWork(u"Total a ledger."_s);
        EXPECT_FALSE(scriptRan());
        EXPECT_EQ(result.finalText, u"Modelled."_s);
        // The number of requests has to match the number of scripted turns: two when the binding
        // was tried and one when it was not. A larger number would mean that a failed binding is
        // repeated, and a smaller one that a step was left out.
        EXPECT_EQ(model.openAiRequests().size(), before + qsizetype(turns.size()));
    }
}

CORO_TEST_F(CompiledWorkflowRunTest, ARemoteServerThatNeedsSignInFailsTheRunWithoutTheModel)
{
    const Json servers = Json::parse(R"({"mcpServers": {
        "remote": {"transport": "streamable-http", "url": "http://127.0.0.1:9/mcp",
                   "displayName": "Remote Tools", "enabled": false}}})");
    FileIo::writeBytesAtomic(AppPaths::instance().mcpConfigPath(), dumpPrettyUtf8(servers));
    agent->mcpServers = {u"remote"_s};
    McpOAuthGrant grant;
    grant.serverId = u"remote"_s;
    grant.resourceUrl = u"http://127.0.0.1:9/mcp"_s;
    grant.accessToken = u"expired"_s;
    // The token ran out an hour ago, and the grant holds nothing here to renew it with. The run
    // has to find this out before the script starts, since the script could not sign in by itself.
    grant.expiresAt = Timestamp::now().addSecs(-3600);
    co_await McpOAuthService::instance().saveGrant(grant);
    co_await compile(markLine());

    co_await sendPrompt(u"run the workflow"_s);
    // The messages are the prompt, the started marker and then the placeholder at index 2. As no
    // script ran, the text is a sentence under the compiled heading and not a record. Unlike a
    // stale script, this does not fall back to the model: the user has to sign in again.
    EXPECT_EQ(textsOf(*agent).at(2),
              kCompiledHeading
                  + u"Remote Tools needs reauthorization -- open this agent in Quennel and "
                    u"reconnect the MCP server, then re-run."_s);
    EXPECT_EQ(agent->executionStatus, u"failed"_s);
    EXPECT_FALSE(scriptRan());
    EXPECT_TRUE(model.openAiRequests().isEmpty());
}

// A Run Console run of a script calling a real stdio MCP server through the shipped helper
// module: the record holds the server's result, no model request is made and the server ends.
CORO_TEST_F(CompiledWorkflowRunTest, ToolCallsGoThroughTheShippedModuleWithoutTheModel)
{
    // The variable is set in the configuration of the server. It has to reach the server's process
    // while staying out of the file the script reads, so the value is looked for in both places
    // further down.
    Json servers = Json::parse(R"({"mcpServers": {"ledger-db": {"command": "python3",
        "env": {"STUB_VALUE": "configured"}}}})");
    servers["mcpServers"]["ledger-db"]["args"] = Json::array(
        {QStringLiteral(TOVRIN_CODEGEN_RUNTIME_TESTS_DIR "/stub_tool_server.py").toStdString(),
         "answer"});
    FileIo::writeBytesAtomic(AppPaths::instance().mcpConfigPath(), dumpPrettyUtf8(servers));
    agent->mcpServers = {u"ledger-db"_s};
    // The script finds its servers in a file next to itself, so the run has to write that file
    // before it starts the interpreter. The tool answers with the pid of its own process, which
    // later serves to show that the server has ended.
    co_await compile(u"from tovrinai_codegen_runtime import call_tool\n"
                     u"import pathlib\n"
                     u"_servers = json.loads((pathlib.Path(__file__).parent / "
                     u"\"mcp_servers.json\").read_text())\n"
                     u"result = call_tool(_servers['ledger-db'], 'pid', {'account': 'cash'})\n"
                     u"print('Server', result['content'][0]['text'], 'saw', result['env'])\n"_s);

    co_await sendPrompt(u"please run the workflow"_s);
    EXPECT_EQ(agent->executionStatus, u"completed"_s) << textsOf(*agent).join(u'\n').toStdString();
    const std::optional<Message> shown = compiledRunMessage();
    CO_ASSERT_TRUE(shown.has_value() && shown->payload.has_value());
    Json record = *shown->payload;
    EXPECT_EQ(record["ok"], true) << record.dump();
    // A single entry is expected, with the server name, the arguments and the full result. The
    // record is thus enough to see what the script did, although the script printed just one line
    // of its own.
    CO_ASSERT_EQ(record["toolCalls"].size(), 1u);
    Json call = record["toolCalls"][0];
    EXPECT_EQ(call["tool"], "pid");
    EXPECT_EQ(call["server"], "ledger-db");
    EXPECT_EQ(call["args"], Json::parse(R"({"account": "cash"})"));
    EXPECT_EQ(call["ok"], true);
    // The configured variable came through the run's environment, not the snapshot.
    EXPECT_EQ(call["result"]["env"], "configured");
    const QString pid = textFormOf(call["result"]["content"][0], "text");
    EXPECT_EQ(record["progressText"], (u"Server "_s + pid + u" saw configured"_s).toStdString());
    // The server was started for this call. It must not outlive the run, so its pid, taken from
    // its own answer, has to be gone by now.
    EXPECT_TRUE(test::processIsGone(pid.toLongLong()));
    EXPECT_EQ(
        parseJson(FileIo::readUtf8Strict(codegenFile(u"mcp_servers.json"_s)))["ledger-db"]["env"],
        Json::object());
    EXPECT_TRUE(model.openAiRequests().isEmpty());
}

CORO_TEST_F(CompiledWorkflowRunTest, HowTheScriptEndsDecidesTheRunsStatus)
{
    // The rows differ in how far the script came. "crash" prints a line and exits with 3: the line
    // is kept, ok is false and the code is named in the error. Without an interpreter there was no
    // run to record, so the text is a sentence under the heading and not JSON.
    const struct
    {
        const char *name;
        QString script;
        bool hidePython;
        const char *status;
        QString text;
    } cases[] = {
        {"exit 0", u"print('ok')"_s, false, "completed",
         uR"({"type":"compiled_run","ok":true,"progressText":"ok","toolCalls":[]})"_s},
        {"crash", u"print('half')\nraise SystemExit(3)"_s, false, "failed",
         uR"({"type":"compiled_run","ok":false,"progressText":"half",)"
         uR"("error":"Exited with code 3","toolCalls":[]})"_s},
        {"no interpreter", u"print('ok')"_s, true, "failed",
         kCompiledHeading
             + u"Failed to start: no Python interpreter found on PATH (tried: python, "
               u"python3)."_s},
    };
    const QString path = qEnvironmentVariable("PATH");
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        co_await compile(row.script);
        // The path is changed after compiling and set anew for each row, so the last row finds no
        // interpreter while the others use the real one. The test puts it back after the loop.
        setEnv("PATH", row.hidePython ? tempFolder(u"bin-empty"_s) : path);
        const WorkflowRunResult result = co_await runIncomingWork(u"Go."_s);
        EXPECT_EQ(result.response.status, QString::fromUtf8(row.status));
        EXPECT_EQ(result.finalText, row.text);
        EXPECT_EQ(agent->executionStatus, QString::fromUtf8(row.status));
    }
    setEnv("PATH", path);
    EXPECT_TRUE(model.openAiRequests().isEmpty());
}

CORO_TEST_F(CompiledWorkflowRunTest, ASnapshotThatCannotBeRefreshedIsLoggedAndTheScriptRuns)
{
    co_await compile(markLine());
    FileIo::removeFile(codegenFile(u"mcp_servers.json"_s));
    // A folder takes the place of the file the run wants to write, so the refresh must fail. It is
    // logged once and the script runs all the same. A script that does not use the file should not
    // be held up by it.
    QDir().mkpath(codegenFile(u"mcp_servers.json"_s));
    test::LogCapture logs;
    const WorkflowRunResult result = co_await runIncomingWork(u"Go."_s);
    EXPECT_EQ(result.response.status, u"completed"_s);
    EXPECT_TRUE(scriptRan());
    EXPECT_EQ(
        logs.startingWith(u"Failed to refresh mcp_servers.json before compiled run: "_s).size(), 1)
        << logs.messages().join(u'\n').toStdString();
}

CORO_TEST_F(CompiledWorkflowRunTest, ThePlaceholderShowsTheRecordGrowingWhileTheScriptWorks)
{
    // The file works as a gate: the script waits until it exists. The test can look at the
    // unfinished record for as long as it likes and then lets the script go on, without depending
    // on how fast either side is.
    const QString gate = tempFolder(u"gate"_s) + u"/go"_s;
    // The two JSON lines are events and not output. In the final record they appear as one tool
    // call, with the arguments from the first line and the result from the second, while
    // progressText holds "step one" and "done".
    co_await compile(u"print('step one')\n"
                     u"print(json.dumps({'_codegen_event': 'tool_call_started', 'tool': 'list', "
                     u"'server': 's', 'args': {}}))\n"
                     u"while not os.path.exists(r'"_s
                     + gate
                     + u"'): time.sleep(0.05)\n"
                       u"print(json.dumps({'_codegen_event': 'tool_call_result', 'tool': 'list', "
                       u"'result': {'n': 2}}))\n"
                       u"print('done')"_s);
    co_await showPrompt(u"run the workflow"_s);
    QCoro::Task<> running =
        runtime->startNewConversation(agent, u"run the workflow"_s, host->executionUiBindings());
    // The record is complete JSON while the script is still at work, with the output so far. "ok"
    // is true before the end is known, so readers have to look at the agent's status, which is
    // still "running", to tell a growing record from a finished one.
    const QString growing =
        uR"({"type":"compiled_run","ok":true,"progressText":"step one","toolCalls":[]})"_s;
    const bool shown = co_await test::waitUntilAsync(
        [this, &growing] { return textsOf(*agent).last() == growing; });
    EXPECT_TRUE(shown) << textsOf(*agent).join(u" | "_s).toStdString();
    EXPECT_EQ(agent->messages.last().kind, MessageKind::compiledRun);
    EXPECT_EQ(agent->executionStatus, u"running"_s);
    // Each update is saved at once.
    const bool saved = co_await test::waitUntilAsync(
        [this] { return readUnderAgents(u"a1/output.jsonl"_s).contains(u"step one"_s); });
    EXPECT_TRUE(saved);

    FileIo::writeTextAtomic(gate, u"go"_s);
    co_await std::move(running);
    EXPECT_EQ(textsOf(*agent).mid(2),
              (QStringList{uR"({"type":"compiled_run","ok":true,"progressText":"step one\ndone",)"
                           uR"("toolCalls":[{"tool":"list","server":"s","args":{},"ok":true,)"
                           uR"("result":{"n":2}}]})"_s,
                           u"[Execution Finished]"_s}));
}

CORO_TEST_F(CompiledWorkflowRunTest, AScriptPastTheTimeLimitIsKilledAndFails)
{
    const QString pidFile = tempFolder(u"pids"_s) + u"/child"_s;
    co_await compile(scriptWithChild(pidFile, u"time.sleep(100)"_s));
    // A machine too loaded to start the interpreter and its child within the short limit gets
    // a second run with a longer one: the child must have been started for the kill to show.
    for (const auto limit : {std::chrono::seconds(3), std::chrono::seconds(30)}) {
        CodegenService::setScriptTimeLimit(limit);
        // The pid of an earlier pass is removed, so that a pid found afterwards can come just from
        // the run that has ended here.
        FileIo::removeFile(pidFile);
        const WorkflowRunResult result = co_await runIncomingWork(u"Go."_s);
        EXPECT_EQ(result.response.status, u"failed"_s);
        EXPECT_EQ(result.finalText, uR"({"type":"compiled_run","ok":false,"progressText":"",)"
                                    uR"("error":"Exited with code -1","toolCalls":[]})"_s);
        EXPECT_EQ(agent->executionStatus, u"failed"_s);
        // No waiting is needed: the run is over, so a file that is missing now will not appear. In
        // that case the first limit was too short for the child to start, and the second pass
        // repeats the run with the longer one.
        if (test::pidFromFile(pidFile, std::chrono::milliseconds(0)) > 0) {
            break;
        }
    }
    const qint64 child = test::pidFromFile(pidFile);
    CO_ASSERT_TRUE(child > 0);
    // The child was started by the script and not by the service. It must be gone as well, so a
    // kill has to reach what the script started and not the interpreter alone.
    EXPECT_TRUE(test::processIsGone(child));
}

CORO_TEST_F(CompiledWorkflowRunTest, AStoppedOrSupersededRunKillsItsScript)
{
    const QString pidFile = tempFolder(u"pids"_s) + u"/child"_s;
    // The word is printed after the pid was written. As soon as "waiting" shows in the console,
    // the pid can be read and the script is asleep, so either ending hits it in the middle of its
    // work.
    co_await compile(scriptWithChild(pidFile, u"print('waiting')\ntime.sleep(100)"_s));
    for (const bool stopping : {true, false}) {
        SCOPED_TRACE(stopping ? "stop" : "newer turn");
        FileIo::removeFile(pidFile);
        agent->messages.clear();
        co_await showPrompt(u"run the workflow"_s);
        // The list holds the prompt at this point, so its size is 1. The run adds the started
        // marker at index 1 and the placeholder at index 2, which is size plus 1. The position is
        // kept because the newer turn adds messages behind it.
        const qsizetype placeholder = agent->messages.size() + 1;
        QCoro::Task<> running = runtime->startNewConversation(agent, u"run the workflow"_s,
                                                              host->executionUiBindings());
        const bool waiting = co_await test::waitUntilAsync([this, placeholder] {
            return agent->messages.size() > placeholder
                   && agent->messages.at(placeholder).text.contains(u"waiting"_s);
        });
        CO_ASSERT_TRUE(waiting);
        const qint64 child = test::pidFromFile(pidFile);
        CO_ASSERT_TRUE(child > 0);
        if (stopping) {
            co_await stop();
            co_await std::move(running);
            EXPECT_EQ(agent->messages.at(placeholder).text,
                      AgentRunOutcome::kExecutionStopped.toString());
            EXPECT_EQ(agent->executionStatus, u"cancelled"_s);
        } else {
            model.answerOpenAiTurns({modelTurn("resp_1", u"Hi."_s)});
            // The newer prompt takes the agent while the script still runs. It is awaited first,
            // and the older run is collected after it. The older run then finds its token stale,
            // kills its script and marks its placeholder as dropped.
            co_await sendPrompt(u"hello"_s);
            co_await std::move(running);
            EXPECT_EQ(agent->messages.at(placeholder).text,
                      AgentRunOutcome::kExecutionDropped.toString());
        }
        // The child would sleep for 100 seconds, so being gone within three shows that it was
        // killed and did not end by itself. Neither ending may leave a finished marker in the
        // console.
        EXPECT_TRUE(test::processIsGone(child, std::chrono::seconds(3)));
        EXPECT_EQ(textsOf(*agent).filter(u"[Execution Finished]"_s).size(), 0);
    }
}

} // namespace
} // namespace tovrin

namespace tovrin {
namespace {

// ---- Incoming Work and the delegated-result resume ------------------------------------------

TEST(DelegatedResultTexts, DisplaysInputsAndMarkers)
{
    using Peer = AgentExecutionServiceTestPeer;
    // Name and alias are trimmed first, and what is left decides the form: both give "Lead
    // (@lead)", one of them stands alone, and with neither the text is "unknown agent". A blank
    // value counts as a missing one.
    EXPECT_EQ(Peer::display({u" Lead "_s, u" @lead "_s}), u"Lead (@lead)"_s);
    EXPECT_EQ(Peer::display({u"Lead"_s, u" "_s}), u"Lead"_s);
    EXPECT_EQ(Peer::display({u" "_s, u"@lead"_s}), u"@lead"_s);
    EXPECT_EQ(Peer::display({u""_s, std::nullopt}), u"unknown agent"_s);

    DelegatedWorkResult full;
    full.agent2AgentItemId = u"a2a_1"_s;
    full.status = u"failed"_s;
    full.workerAgentId = u"w1"_s;
    full.workerDisplaySnapshot = {u"Worker"_s, u"@worker"_s};
    full.triggeredRunId = u"exec_w"_s;
    full.expectedOutputs = {u"total"_s};
    full.resolvedOutputs = {{u"total"_s, u"42"_s}};
    full.failure = WorkFailure{u"recipient_run_failed"_s, u"Boom."_s};
    // The same blank output is treated in two ways. The input for the model says "(empty)", so it
    // knows that nothing came, while the marker for the console leaves the section out. The marker
    // also names the worker by its alias alone, where the input gives the full form.
    full.finalOutput = u"  "_s;
    EXPECT_EQ(Peer::resultInput(full),
              u"Delegated Work result:\nagent2AgentItemId: a2a_1\nstatus: failed\n"
              "workerAgentId: w1\nworker: Worker (@worker)\nworkerRunId: exec_w\n\n"
              "Expected outputs:\n- total\n\nResolved outputs:\n- total: 42\n\nFailure:\n"
              "code: recipient_run_failed\nmessage: Boom.\n\nWorker final output:\n(empty)"_s);
    EXPECT_EQ(Peer::completionMarker(full),
              u"[Delegated Work failed a2a_1 from @worker]\nworkerRunId: exec_w\n"
              "Expected outputs:\n- total\nResolved outputs:\n- total: 42\n"
              "Failure: recipient_run_failed - Boom."_s);

    DelegatedWorkResult plain;
    plain.agent2AgentItemId = u" a2a_2 "_s;
    // A result without a status is shown as completed in the marker. The other fields here are as
    // bare as possible: the id is trimmed, the worker is named by its agent id, and sections that
    // have no content disappear from both texts.
    plain.status = QString();
    plain.workerAgentId = u"w1"_s;
    plain.finalOutput = u" Done. "_s;
    EXPECT_TRUE(Peer::resultInput(plain).endsWith(
        u"worker: unknown agent\n\nWorker final output:\nDone."_s));
    EXPECT_EQ(Peer::completionMarker(plain),
              u"[Delegated Work completed a2a_2 from w1]\nWorker final output:\nDone."_s);

    DelegatedWorkResult chat = plain;
    // A chat reply gets a layout of its own: the name of the worker, an empty line and the text.
    // An empty reply says so in words, and a failure takes the place of that sentence. The status
    // and the item id are not shown at all.
    chat.coordinationMode = Agent2AgentCoordinationMode::kChat;
    EXPECT_EQ(Peer::completionMarker(chat), u"w1\n\nDone."_s);
    chat.finalOutput = QString();
    EXPECT_EQ(Peer::completionMarker(chat), u"w1\n\nNo reply content."_s);
    chat.failure = WorkFailure{u"recipient_run_cancelled"_s, u"Stopped."_s};
    EXPECT_EQ(Peer::completionMarker(chat), u"w1\n\nFailed: recipient_run_cancelled - Stopped."_s);
}

// The fixture's agent "a1" is the worker "@worker"; "lead" sends to it from disk.
class IncomingWorkRunTest : public AgentExecutionServiceTest
{
protected:
    void SetUp() override
    {
        AgentExecutionServiceTest::SetUp();
        useFakeOpenAi();
        agent->alias = u"@worker"_s;
        agent->acceptsIncomingWork = true;
        // The sender looks up its recipient by alias among the records on disk. The new alias and
        // the permission have to be saved before anything is delivered, or "@worker" would not be
        // found.
        QCoro::waitFor(host->executionUiBindings().persistTrackedAgent(agent));
        Agent lead(u"lead"_s, u"Lead"_s, Timestamp::now());
        lead.alias = u"@lead"_s;
        putUnderAgents(u"lead/agent.json"_s, dumpCompact(lead.toJson()));
    }

    // Delegates (or chats) from the lead to the worker and builds the coordinator's trigger.
    QCoro::Task<AgentRunTrigger> deliver(bool chat = false)
    {
        Agent2AgentService exchange;
        QString itemId;
        if (chat) {
            ChatMessageRequest request{u"lead"_s, u"@worker"_s, u"Your view?"_s, {}};
            request.executionContext.runId = u"exec_lead_%1"_s.arg(++m_deliveries);
            const ChatMessageStartResult started = co_await exchange.chatMessage(request);
            itemId = started.agent2AgentItemId.value_or(QString());
        } else {
            DelegateWorkRequest request;
            request.senderAgentId = u"lead"_s;
            request.recipientAlias = u"@worker"_s;
            request.message = u"Check the totals."_s;
            // One open wait per supervisor run: each delivery comes from a run of its own.
            request.executionContext.runId = u"exec_lead_%1"_s.arg(++m_deliveries);
            const DelegateWorkStartResult started = co_await exchange.delegateWork(request);
            itemId = started.agent2AgentItemId.value_or(QString());
        }
        // The item and its payload are read back from the recipient's side, and the trigger is
        // built from them. The run therefore starts from what was stored and not from the request
        // that was sent. Both must exist, so the delivery has to have worked.
        const std::optional<Agent2AgentItem> item =
            co_await exchange.getAgent2AgentItem(u"a1"_s, itemId);
        WorkService work(AppPaths::instance());
        const std::optional<WorkPayload> payload = co_await work.getWorkForItem(u"a1"_s, itemId);
        AgentRunTrigger trigger = co_await work.buildIncomingWorkTrigger(*item, *payload);
        co_return trigger;
    }

    QCoro::Task<WorkPayload> payloadOf(QString itemId)
    {
        WorkService work(AppPaths::instance());
        const std::optional<WorkPayload> payload = co_await work.getWorkForItem(u"a1"_s, itemId);
        // A missing payload becomes an empty one. Checks on its status then fail with a readable
        // message and do not dereference an empty optional.
        co_return payload.value_or(WorkPayload{});
    }

    static QString itemIdOf(const AgentRunTrigger &trigger)
    {
        return textFormOf(trigger.source, "agent2AgentItemId");
    }

    // Numbers the supervisor runs within one test. GoogleTest makes a new fixture object for each
    // test, so the count starts at zero every time, and the first delivery comes from
    // "exec_lead_1".
    int m_deliveries = 0;

    // "@helper" accepts incoming Work, and the workflow of "a1" delegates to it.
    QCoro::Task<> delegateToHelper()
    {
        Agent helper(u"h1"_s, u"Helper"_s, Timestamp::now());
        helper.alias = u"@helper"_s;
        helper.acceptsIncomingWork = true;
        putUnderAgents(u"h1/agent.json"_s, dumpCompact(helper.toJson()));
        co_await savePlan(u"1. [!DELEGATE_WORK] Ask @helper to check the totals.\n"_s);
    }

    QCoro::Task<> savePlan(QString text)
    {
        co_await planner->savePlan(u"a1"_s,
                                   u"---\nworkflow_title: W\nskills_used: []\n---\n\n"_s + text);
    }
};

// Joins the two paths: incoming Work starts the run, and a compiled script carries it out. The
// Work has to be settled just as if the model had answered, with the record as the output that the
// supervisor receives.
CORO_TEST_F(IncomingWorkRunTest, ACompiledScriptsRecordIsTheFinalOutputOfItsWork)
{
    co_await savePlan(u"1. Check the totals.\n"_s);
    co_await writeCompiledScript(*planner, u"print('Totals: 3')"_s);
    const AgentRunTrigger trigger = co_await deliver();
    const QString itemId = itemIdOf(trigger);

    co_await runtime->service().executeTriggeredRun(agent, trigger, host->executionUiBindings());

    const QString record =
        uR"({"type":"compiled_run","ok":true,"progressText":"Totals: 3","toolCalls":[]})"_s;
    EXPECT_TRUE(model.openAiRequests().isEmpty());
    // The first three messages are the started marker, the line that names the trigger and the
    // prompt of the Work. What follows is the record and the finished marker.
    EXPECT_EQ(textsOf(*agent).mid(3),
              (QStringList{record, AgentRunOutcome::kExecutionFinished.toString()}));
    const WorkPayload payload = co_await payloadOf(itemId);
    EXPECT_EQ(payload.executionStatus, u"completed"_s);
    WorkService work(AppPaths::instance());
    const std::optional<DelegatedWorkResult> result =
        co_await work.getDelegatedResult(itemId, u"a1"_s);
    CO_ASSERT_TRUE(result);
    EXPECT_EQ(result->status, u"completed"_s);
    EXPECT_EQ(result->finalOutput, record);
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
}

CORO_TEST_F(IncomingWorkRunTest, ADelegatedItemRunsTheWorkflowAndCompletesItsWork)
{
    co_await savePlan(u"1. Check the totals.\n"_s);
    const AgentRunTrigger trigger = co_await deliver();
    const QString itemId = itemIdOf(trigger);
    OpenAiTurn reply = modelTurn("resp_w", u"Totals checked."_s + kCompleted);
    bool inProgress = false;
    // Asked while the request is at the server, which is inside the live run. The registry entry
    // exists just for that time, so it is noted here and compared after the run, when it must be
    // gone.
    reply.matches = [&inProgress, itemId](const Json &) {
        inProgress = IncomingRunRegistry::instance().isInProgress(u"a1"_s, itemId);
        return true;
    };
    model.answerOpenAiTurns({reply});

    co_await runtime->service().executeTriggeredRun(agent, trigger, host->executionUiBindings());

    const Json body = modelRequest(0);
    // A delegated task has a supervisor waiting for a result and no user at hand, so the tool that
    // asks the user is left out. Chat messages and peer items, tested further down, do offer it.
    EXPECT_FALSE(offeredTools(body).contains(u"request_user_input"_s));
    EXPECT_TRUE(inputText(body, "system").contains(u"Incoming Work rules:"_s));
    EXPECT_TRUE(inputText(body, "user").contains(u"\nRecipient workflow:\n"_s));
    const QStringList texts = textsOf(*agent);
    CO_ASSERT_EQ(texts.size(), 5);
    EXPECT_EQ(texts[0], AgentRunOutcome::kExecutionStarted.toString());
    EXPECT_EQ(texts[1], u"[Trigger: delegated Work %1 from Lead (@lead)]"_s.arg(itemId));
    EXPECT_TRUE(texts[2].startsWith(u"Delegated Work prompt:\n"_s)) << texts[2].toStdString();
    EXPECT_TRUE(texts[2].contains(u"Check the totals."_s));
    EXPECT_EQ(texts[3], u"Totals checked."_s);
    EXPECT_EQ(texts[4], AgentRunOutcome::kExecutionFinished.toString());

    const WorkPayload payload = co_await payloadOf(itemId);
    EXPECT_EQ(payload.executionStatus, u"completed"_s);
    // The payload names the run that served it, and the id is the same as the session on the
    // agent. The supervisor's view is then built from this payload: its status and the text of the
    // answer without the closing marker.
    EXPECT_EQ(payload.triggeredRunId, agent->activeLlmSessionId);
    WorkService work(AppPaths::instance());
    const std::optional<DelegatedWorkResult> result =
        co_await work.getDelegatedResult(itemId, u"a1"_s);
    CO_ASSERT_TRUE(result);
    EXPECT_EQ(result->status, u"completed"_s);
    EXPECT_EQ(result->finalOutput, u"Totals checked."_s);
    // An index rebuild during the run leaves the Work alone; afterwards it is settled.
    EXPECT_TRUE(inProgress);
    EXPECT_FALSE(IncomingRunRegistry::instance().isInProgress(u"a1"_s, itemId));
    EXPECT_TRUE(notifier.announced.contains(u"a1"_s));
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
    // Started with the trigger id, then again with the execution id.
    ActivityService activity(AppPaths::instance());
    const std::vector<ActivityEvent> events = co_await activity.listActivity(u"a1"_s);
    EXPECT_EQ(std::count_if(
                  events.cbegin(), events.cend(),
                  [](const ActivityEvent &event) { return event.type == u"started_work_run"_s; }),
              2);
}

CORO_TEST_F(IncomingWorkRunTest, StoppingTheWorkersReplyCancelsTheDelegatedWork)
{
    co_await savePlan(u"1. Check the totals.\n"_s);
    const AgentRunTrigger trigger = co_await deliver();
    OpenAiTurn slow = modelTurn("resp_w", u"A long answer that streams slowly."_s + kCompleted);
    slow.delay = std::chrono::milliseconds(150);
    model.answerOpenAiTurns({slow});
    QCoro::Task<> running =
        runtime->service().executeTriggeredRun(agent, trigger, host->executionUiBindings());
    // The label belongs to incoming Work and shows that the run is past its start. The open
    // request shows that the model is answering. The stop then meets a run that has both a session
    // and a payload to settle.
    const bool streaming = co_await test::waitUntilAsync([this] {
        return agent->activeRunLabel == u"Incoming Work running"_s
               && !model.openAiRequests().isEmpty();
    });
    CO_ASSERT_TRUE(streaming);
    AgentExecutionController &controller = host->executionController();
    co_await runtime->requestStopExecution(
        agent, [&controller](const QString &id) { controller.requestStop(id); },
        host->executionUiBindings());
    co_await std::move(running);

    EXPECT_EQ(agent->executionStatus, u"cancelled"_s);
    const WorkPayload payload = co_await payloadOf(itemIdOf(trigger));
    // Stopping the worker must not leave the supervisor waiting for ever. The Work is closed as
    // cancelled with a failure code of its own, which tells it apart from a run that failed, and
    // the result for the supervisor has the same status.
    EXPECT_EQ(payload.executionStatus, u"cancelled"_s);
    CO_ASSERT_TRUE(payload.failure);
    EXPECT_EQ(payload.failure->code, u"recipient_run_cancelled"_s);
    WorkService work(AppPaths::instance());
    const std::optional<DelegatedWorkResult> result =
        co_await work.getDelegatedResult(itemIdOf(trigger), u"a1"_s);
    CO_ASSERT_TRUE(result);
    EXPECT_EQ(result->status, u"cancelled"_s);
}

CORO_TEST_F(IncomingWorkRunTest, AChatItemIsAnsweredUnderItsOwnHeading)
{
    co_await savePlan(u"1. Answer the lead.\n"_s);
    // The same steps as for delegated Work, but the item was sent as a chat message. The heading
    // of the trigger and that of the prompt change with it, and the tool that asks the user is
    // offered.
    const AgentRunTrigger trigger = co_await deliver(true);
    const QString itemId = itemIdOf(trigger);
    model.answerOpenAiTurns({modelTurn("resp_c", u"Looks fine to me."_s + kCompleted)});

    co_await runtime->service().executeTriggeredRun(agent, trigger, host->executionUiBindings());

    EXPECT_TRUE(offeredTools(modelRequest(0)).contains(u"request_user_input"_s));
    const QStringList texts = textsOf(*agent);
    CO_ASSERT_TRUE(texts.size() >= 3);
    EXPECT_EQ(texts[1], u"[Trigger: chat message %1 from Lead (@lead)]"_s.arg(itemId));
    EXPECT_TRUE(texts[2].startsWith(u"Chat message prompt:\n"_s)) << texts[2].toStdString();
    const WorkPayload payload = co_await payloadOf(itemId);
    EXPECT_EQ(payload.executionStatus, u"completed"_s);
}

CORO_TEST_F(IncomingWorkRunTest, RunsThatCannotStartOrDoNotFinishSettleTheirWork)
{
    // A blank workflow blocks the run and fails the Work.
    const AgentRunTrigger blocked = co_await deliver();
    co_await runtime->service().executeTriggeredRun(agent, blocked, host->executionUiBindings());
    const QString blank = u"Incoming Work could not start because agent_workflow.md is empty."_s;
    EXPECT_EQ(textsOf(*agent).last(), blank);
    EXPECT_EQ(agent->activeRunLabel, u"Run blocked"_s);
    WorkPayload payload = co_await payloadOf(itemIdOf(blocked));
    EXPECT_EQ(payload.executionStatus, u"failed"_s);
    CO_ASSERT_TRUE(payload.failure);
    EXPECT_EQ(payload.failure->code, u"recipient_run_start_failed"_s);
    EXPECT_EQ(payload.failure->message, blank);

    // A failed model call fails the Work with the run's error.
    co_await savePlan(u"1. Check the totals.\n"_s);
    const AgentRunTrigger failing = co_await deliver();
    OpenAiTurn refused = modelTurn("resp_f", QString());
    refused.status = 500;
    refused.errorBody = R"({"error":{"message":"overloaded"}})";
    model.answerOpenAiTurns({refused});
    co_await runtime->service().executeTriggeredRun(agent, failing, host->executionUiBindings());
    EXPECT_EQ(agent->executionStatus, u"failed"_s);
    payload = co_await payloadOf(itemIdOf(failing));
    EXPECT_EQ(payload.executionStatus, u"failed"_s);
    CO_ASSERT_TRUE(payload.failure);
    // This code differs from the one for a run that could not start. The model was asked and
    // refused, so the failure belongs to the run itself, and the supervisor can tell the two
    // apart.
    EXPECT_EQ(payload.failure->code, u"recipient_run_failed"_s);

    // A trigger whose item is unknown runs the workflow and writes no Work state.
    AgentRunTrigger unknown = failing;
    unknown.id = u"trigger_9"_s;
    unknown.source = Json{{"agent2AgentItemId", "a2a_missing"}};
    // The blank prompt leaves no message behind. Between the started marker and the answer there
    // is just the trigger line, which names no sender because there is no item to take one from.
    unknown.promptContext.text = u"  "_s;
    model.answerOpenAiTurns({modelTurn("resp_u", u"Ok."_s + kCompleted)});
    co_await runtime->service().executeTriggeredRun(agent, unknown, host->executionUiBindings());
    const QStringList texts = textsOf(*agent);
    // The console still holds the messages of the two earlier runs. Searching from the end finds
    // the start of the last one, and the comparison covers just what that run has added.
    const qsizetype started = texts.lastIndexOf(AgentRunOutcome::kExecutionStarted.toString());
    CO_ASSERT_TRUE(started >= 0);
    EXPECT_EQ(texts.mid(started + 1),
              (QStringList{u"[Trigger: incoming Work a2a_missing]"_s, u"Ok."_s,
                           AgentRunOutcome::kExecutionFinished.toString()}));
    EXPECT_FALSE(FileIo::exists(underAgents(u"a1/tovrinai/incoming/items/a2a_missing"_s)));
}

CORO_TEST_F(IncomingWorkRunTest, AResumeContinuesThePausedSupervisorWithTheResult)
{
    // "a1" pauses the real way: its reply delegates to "@helper" while no coordinator is set.
    co_await delegateToHelper();
    const Json delegate = FakeModelServer::openAiFunctionCall(
        u"call_d"_s, u"delegate_work"_s, uR"({"recipientAlias":"@helper","message":"Check."})"_s);
    model.answerOpenAiTurns({modelTurn("resp_1", QString(), {delegate}),
                             modelTurn("resp_2", u"All good."_s + kCompleted)});
    co_await sendPrompt(u"Check the totals."_s);
    CO_ASSERT_EQ(agent->executionStatus, u"waiting_for_delegated_work"_s);
    // The id is kept because the resume clears it on the agent. It is planted again at the end of
    // the test, to show that a result for a run which has ended is turned away.
    const QString executionId = agent->waitingRunExecutionId.value_or(QString());

    DelegatedWorkResult result;
    result.agent2AgentItemId = u"a2a_1"_s;
    result.status = u"completed"_s;
    result.workerAgentId = u"h1"_s;
    result.workerDisplaySnapshot = {u"Helper"_s, u"@helper"_s};
    result.finalOutput = u"Totals are right."_s;
    result.completedAt = Timestamp::now();
    const bool resumed = co_await runtime->service().resumeDelegatedWorkResult(
        agent, result, host->executionUiBindings());

    EXPECT_TRUE(resumed);
    const Json body = modelRequest(1);
    EXPECT_EQ(body["previous_response_id"], Json("resp_1"));
    // The request is compared as dumped JSON, where a line break appears as a backslash and an n.
    // That is why the expected text has the escape doubled. The result arrives as new input to the
    // response that made the delegation.
    EXPECT_TRUE(dumpCompact(body["input"])
                    .contains(u"Delegated Work result:\\nagent2AgentItemId: a2a_1"_s));
    const QStringList texts = textsOf(*agent);
    CO_ASSERT_TRUE(texts.size() >= 3);
    EXPECT_EQ(texts.mid(texts.size() - 3),
              (QStringList{u"[Delegated Work completed a2a_1 from @helper]\nWorker final "
                           "output:\nTotals are right."_s,
                           u"All good."_s, AgentRunOutcome::kExecutionFinished.toString()}));
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
    EXPECT_FALSE(agent->waitingRunExecutionId);
    EXPECT_FALSE(texts.contains(u"[Execution Started]"_s));

    // The supervisor no longer waits: nothing happens.
    agent->waitingRunExecutionId = executionId;
    const qsizetype before = agent->messages.size();
    const bool again = co_await runtime->service().resumeDelegatedWorkResult(
        agent, result, host->executionUiBindings());
    EXPECT_FALSE(again);
    EXPECT_EQ(agent->messages.size(), before);
    EXPECT_EQ(model.openAiRequests().size(), 2);
}

CORO_TEST_F(IncomingWorkRunTest, ARefusedPreflightFailsTheWorkBeforeAnyRun)
{
    co_await savePlan(u"1. Check the totals.\n"_s);
    const AgentRunTrigger trigger = co_await deliver();
    // The provider is switched after the delivery, so the item exists and the check for the local
    // runtime is the first thing to go wrong. The OpenAI settings of the fixture would have passed
    // it.
    FileIo::writeTextAtomic(
        AppPaths::instance().accountConfigPath(),
        u"agents_root_path = '%1'\nllm_provider = 'ollama'\n"_s.arg(agentsRoot()));
    LlmService::instance().loadInitialSettings();
    readiness.status.state = OllamaSetupState::installedNotRunning;
    readiness.status.message = u"Ollama is installed but not running."_s;

    co_await runtime->service().executeTriggeredRun(agent, trigger, host->executionUiBindings());

    EXPECT_EQ(agent->activeRunLabel, u"Run blocked"_s);
    const WorkPayload payload = co_await payloadOf(itemIdOf(trigger));
    EXPECT_EQ(payload.executionStatus, u"failed"_s);
    CO_ASSERT_TRUE(payload.failure);
    // The Work ends with the code for a failed start and the error that is on the agent. The
    // worker is announced as free all the same, so further items in its queue are not held up by
    // this one.
    EXPECT_EQ(payload.failure->code, u"recipient_run_start_failed"_s);
    EXPECT_EQ(payload.failure->message, agent->lastExecutionError);
    EXPECT_TRUE(notifier.announced.contains(u"a1"_s));
    EXPECT_TRUE(model.openAiRequests().isEmpty());
}

CORO_TEST_F(IncomingWorkRunTest, APeerItemWaitingForTheUserKeepsItsWorkRunning)
{
    co_await savePlan(u"1. Ask the user for the period.\n"_s);
    Agent2AgentService exchange;
    // Sent as a plain message between agents, so no supervisor waits for a result. This makes it
    // the third kind of item next to delegated Work and chat, and it has its own wording in the
    // trigger line.
    SendMessageRequest send;
    send.senderAgentId = u"lead"_s;
    send.recipientAlias = u"@worker"_s;
    send.message = u"Summarise the quarter."_s;
    const SendMessageResult sent = co_await exchange.sendMessage(send);
    const QString itemId = sent.agent2AgentItemId.value_or(QString());
    const std::optional<Agent2AgentItem> item =
        co_await exchange.getAgent2AgentItem(u"a1"_s, itemId);
    CO_ASSERT_TRUE(item);
    WorkService work(AppPaths::instance());
    const AgentRunTrigger trigger =
        co_await work.buildIncomingWorkTrigger(*item, co_await payloadOf(itemId));
    model.answerOpenAiTurns(
        {modelTurn("resp_p", u"Which quarter?\n[[EXECUTION_STATUS:AWAITING_USER_INPUT]]"_s)});

    co_await runtime->service().executeTriggeredRun(agent, trigger, host->executionUiBindings());

    EXPECT_TRUE(offeredTools(modelRequest(0)).contains(u"request_user_input"_s));
    EXPECT_TRUE(
        textsOf(*agent).contains(u"[Trigger: incoming Work %1 from Lead (@lead)]"_s.arg(itemId)));
    EXPECT_EQ(agent->executionStatus, u"waiting_for_user"_s);
    const WorkPayload payload = co_await payloadOf(itemId);
    // The run is paused and not over, so the Work stays "running" and names the session that
    // waits. The registry no longer lists it, because no run is active at the moment. The two
    // answer different questions: whether the Work is open, and whether someone is working on it.
    EXPECT_EQ(payload.executionStatus, u"running"_s);
    EXPECT_EQ(payload.triggeredRunId, agent->waitingRunExecutionId);
    EXPECT_FALSE(IncomingRunRegistry::instance().isInProgress(u"a1"_s, itemId));
}

CORO_TEST_F(IncomingWorkRunTest, ADelegatedRunThatAsksTheUserAgainFailsItsWork)
{
    co_await savePlan(u"1. Check the totals.\n"_s);
    const AgentRunTrigger trigger = co_await deliver();
    const QString itemId = itemIdOf(trigger);
    // The first question is allowed to pause the run, and the Work stays open while the user
    // answers. The second comes after that answer. Delegated Work may not go on asking, so this
    // time it is closed as failed and the supervisor gets its result.
    model.answerOpenAiTurns(
        {modelTurn("resp_1", u"Which quarter?\n[[EXECUTION_STATUS:AWAITING_USER_INPUT]]"_s),
         modelTurn("resp_2", u"And which year?\n[[EXECUTION_STATUS:AWAITING_USER_INPUT]]"_s)});
    co_await runtime->service().executeTriggeredRun(agent, trigger, host->executionUiBindings());
    CO_ASSERT_EQ(agent->executionStatus, u"waiting_for_user"_s);
    EXPECT_EQ((co_await payloadOf(itemId)).executionStatus, u"running"_s);

    co_await runtime->continuePlanExecution(agent, host->executionUiBindings(), u"Q3"_s);

    const WorkPayload payload = co_await payloadOf(itemId);
    EXPECT_EQ(payload.executionStatus, u"failed"_s);
    CO_ASSERT_TRUE(payload.failure);
    EXPECT_EQ(payload.failure->code, u"user_input_not_allowed"_s);
}

CORO_TEST_F(IncomingWorkRunTest, AnErrorOfTheRunFailsTheWorkAndReachesTheCaller)
{
    co_await savePlan(u"1. Check the totals.\n"_s);
    const AgentRunTrigger trigger = co_await deliver();
    // The first listing throws, after the item was delivered and before the model is asked. It
    // stands for any error that leaves the run as an exception and not as a response.
    ToolsService::instance().setMcpToolSchemaSource(std::make_unique<FailingMcpSource>(0));
    agent->mcpServers = {u"srv"_s};

    const QString error = co_await test::errorTextOf(
        runtime->service().executeTriggeredRun(agent, trigger, host->executionUiBindings()));

    // The error has to go both ways. The caller gets it as an exception, and the Work is closed
    // with the same text, so the sender learns of it too. The registry entry must be removed even
    // on this path, or the item would look busy for good.
    EXPECT_TRUE(error.contains(u"listing failed"_s)) << error.toStdString();
    const WorkPayload payload = co_await payloadOf(itemIdOf(trigger));
    EXPECT_EQ(payload.executionStatus, u"failed"_s);
    CO_ASSERT_TRUE(payload.failure);
    EXPECT_TRUE(payload.failure->message.contains(u"listing failed"_s));
    EXPECT_FALSE(IncomingRunRegistry::instance().isInProgress(u"a1"_s, itemIdOf(trigger)));
    EXPECT_TRUE(model.openAiRequests().isEmpty());
}

CORO_TEST_F(IncomingWorkRunTest, AResumedWorkerSettlesTheWorkItServesAtOnce)
{
    // The lead delegates to "a1", which delegates on to "@helper" and pauses.
    co_await delegateToHelper();
    const AgentRunTrigger trigger = co_await deliver();
    const QString itemId = itemIdOf(trigger);
    const Json delegate = FakeModelServer::openAiFunctionCall(
        u"call_d"_s, u"delegate_work"_s, uR"({"recipientAlias":"@helper","message":"Check."})"_s);
    model.answerOpenAiTurns({modelTurn("resp_1", QString(), {delegate}),
                             modelTurn("resp_2", u"Checked by the helper."_s + kCompleted)});
    co_await runtime->service().executeTriggeredRun(agent, trigger, host->executionUiBindings());
    CO_ASSERT_EQ(agent->executionStatus, u"waiting_for_delegated_work"_s);
    // The worker has become a supervisor itself and waits for the helper. The Work it serves for
    // the lead must stay open during that time, since there is no answer to give yet.
    EXPECT_EQ((co_await payloadOf(itemId)).executionStatus, u"running"_s);

    DelegatedWorkResult result;
    result.agent2AgentItemId = u"a2a_h"_s;
    result.status = u"completed"_s;
    result.workerAgentId = u"h1"_s;
    result.finalOutput = u"Fine."_s;
    result.completedAt = Timestamp::now();
    // The result of the helper continues the paused run, and when that run completes, the Work for
    // the lead is settled within the same call. Nobody has to trigger the worker a second time.
    const bool resumed = co_await runtime->service().resumeDelegatedWorkResult(
        agent, result, host->executionUiBindings());

    EXPECT_TRUE(resumed);
    // The delegated resume offers no request_user_input: the run serves delegated Work.
    EXPECT_FALSE(offeredTools(modelRequest(1)).contains(u"request_user_input"_s));
    const WorkPayload payload = co_await payloadOf(itemId);
    EXPECT_EQ(payload.executionStatus, u"completed"_s);
    WorkService work(AppPaths::instance());
    const std::optional<DelegatedWorkResult> forLead =
        co_await work.getDelegatedResult(itemId, u"a1"_s);
    CO_ASSERT_TRUE(forLead);
    // The lead receives what "a1" said after the resume and not the helper's own "Fine.". Each
    // link of the chain passes on its own final answer.
    EXPECT_EQ(forLead->finalOutput, u"Checked by the helper."_s);
}

} // namespace
} // namespace tovrin
