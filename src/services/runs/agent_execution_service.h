#pragma once

#include "models/a2a/agent_run_trigger.h"
#include "models/a2a/delegated_work_result.h"
#include "models/agent.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/delegation_wait_service.h"
#include "services/a2a/work_service.h"
#include "services/agents/execution_session_service.h"
#include "services/runs/agent_execution_ui_bindings.h"
#include "services/runs/agent_run.h"
#include "services/runs/compiled_workflow_attempt.h"
#include "services/runs/run_tool_resolver.h"
#include "services/runs/runtime_instructions.h"
#include "services/runs/workflow_run_request.h"
#include "services/task_scope.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class AgentWorkspaceService;
class AppPaths;
class LlmService;
class LocalRuntimeReadiness;
class PlannerService;
class RemoteRunConsoleSyncService;
class SkillService;
class ToolsService;

// The run engine: every kind of agent run, stop and clear. All state of runs lives in the shared
// agents, in files and in the execution controller; the service keeps none of its own between
// calls. Each run call drives one AgentRun, which leaves the common footprint.
class AgentExecutionService final
{
public:
    // The screen's stop callback: AgentExecutionController::requestStop of its controller.
    using StopCallback = std::function<void(const QString &agentId)>;

    // ollamaSetupService answers the local-runtime preflight (OllamaSetupService in the program).
    AgentExecutionService(LlmService &llmService, LocalRuntimeReadiness &ollamaSetupService,
                          PlannerService &plannerService,
                          RemoteRunConsoleSyncService &remoteRunConsoleSyncService,
                          SkillService &skillService, ToolsService &toolsService,
                          AgentWorkspaceService &agentWorkspaceService);
    ~AgentExecutionService();
    Q_DISABLE_COPY_MOVE(AgentExecutionService)

    // A message of the user in the agent's Run Console: hands the request to the saved workflow
    // when its words ask for that, otherwise runs one chat turn that continues the agent's
    // conversation while it is short. Completes when the turn, and a saved-workflow run it
    // handed over to, has ended. Errors before the start change leave the agent untouched; a
    // later one marks the turn failed; both reach the caller.
    QCoro::Task<> startNewConversation(std::shared_ptr<Agent> agent, QString userText,
                                       AgentExecutionUiBindings bindings);

    // A cron fire or the planner's run-once: the agent follows its workflow document (or its
    // profile text when the document is empty; nothing happens when both are).
    QCoro::Task<> executeScheduledRun(std::shared_ptr<Agent> agent,
                                      AgentExecutionUiBindings bindings);
    // The user's reply to a run that waits for it; a run that no longer waits makes the reply a
    // new chat turn.
    QCoro::Task<> continuePlanExecution(std::shared_ptr<Agent> agent,
                                        AgentExecutionUiBindings bindings, QString userText);

    // A trigger of the work exchange: the recipient runs its saved workflow with the incoming
    // task, and the run's outcome settles the item's Work (a trigger whose item is unknown runs
    // and settles nothing). An error of the run fails the Work, then reaches the caller.
    QCoro::Task<> executeTriggeredRun(std::shared_ptr<Agent> agent, AgentRunTrigger trigger,
                                      AgentExecutionUiBindings bindings);
    // Continues the supervisor's session that waits for delegated Work with the worker's result.
    // False without any change when the agent no longer waits or its local runtime is not ready,
    // and when the resumed run failed or was cancelled.
    QCoro::Task<bool> resumeDelegatedWorkResult(std::shared_ptr<Agent> agent,
                                                DelegatedWorkResult result,
                                                AgentExecutionUiBindings bindings);

    // Replaces the compiled-workflow attempt of saved-workflow runs.
    void setCompiledWorkflowAttempt(std::unique_ptr<CompiledWorkflowAttempt> attempt);

    // Stops the agent's run from outside: the stop request, the run marked stopped, its waits
    // for delegated Work cancelled and its execution session cancelled, then the agent saved and
    // "agent_run_cancelled" sent (not awaited). A run in progress notices at its next check.
    QCoro::Task<> requestStopExecution(std::shared_ptr<Agent> agent, StopCallback stopCallback,
                                       AgentExecutionUiBindings bindings);
    // Wipes the Run Console and the run state (status "idle", unread 0) and cancels the waiting
    // execution session; requests no stop and leaves delegation waits alone.
    QCoro::Task<> clearChatHistory(std::shared_ptr<Agent> agent, AgentExecutionUiBindings bindings);

    // The footprint of one run call of the given kind on the agent.
    std::unique_ptr<AgentRun> beginRun(std::shared_ptr<Agent> agent,
                                       AgentExecutionUiBindings bindings, AgentRunKind kind);

    // Work started and not awaited (the companion mirror, "agent_run_started",
    // "agent_run_cancelled").
    TaskScope &tasks() { return m_tasks; }

private:
    friend class AgentExecutionServiceTestPeer;

    // Whether the words of the request ask to run the saved workflow.
    static bool shouldRouteUserPromptToSavedWorkflow(const QString &userText);
    // Drops the agent's conversation to continue when its session is gone or has reached 20
    // messages; a run that waits keeps its session. Changes the field directly.
    QCoro::Task<> rotateActiveLlmSessionIfNeeded(std::shared_ptr<Agent> agent);
    // The user message of a chat turn: its heading, the request and the workspace inventory.
    static QString buildUserPromptWithWorkspace(bool ongoing, const QString &userText,
                                                const QString &inventory);
    // The runtime action of a reply that called run_agent_workflow; none otherwise.
    static std::optional<Json> runAgentWorkflowAction(const LlmExecutionResponse &response);
    // The steps of a chat turn after the routing decision, up to its outcome telemetry.
    QCoro::Task<> runChatTurn(AgentRun *run, QString workflowText, QString userText);
    // A reply that asked for the saved workflow: the placeholder change, the outcome telemetry
    // and the saved-workflow run with the action's instruction and reason.
    QCoro::Task<> handOverToSavedWorkflow(AgentRun *run, LlmExecutionResponse response,
                                          QString workflowText, QString userText);
    // The steps of a continuation after its session was found waiting for the user.
    QCoro::Task<> runContinuation(AgentRun *run, QString executionId, QString userText);
    // One saved-workflow run of any trigger; handingOver, when given, is the run whose reply
    // asked for it and is settled once this run has made its start change.
    QCoro::Task<WorkflowRunResult> runWorkflow(std::shared_ptr<Agent> agent,
                                               WorkflowRunRequest request,
                                               AgentExecutionUiBindings bindings,
                                               AgentRun *handingOver);
    // The steps of runWorkflow before its final step; the outcome goes to result.
    QCoro::Task<> runWorkflowSteps(AgentRun *run, WorkflowRunRequest request, AgentRun *handingOver,
                                   WorkflowRunResult *result);
    // Stores the run contexts of a run the user started (a chat turn, a continuation) for the
    // hand-over steps present, all under the run id.
    void storeRunContexts(const QString &agentId, const WorkflowHandoffSteps &steps,
                          const QString &runId, const QString &sendTriggerType);
    // Stores the run contexts the request's functions give for the hand-over steps present.
    void storeWorkflowRunContexts(const QString &agentId, const WorkflowRunRequest &request,
                                  const WorkflowHandoffSteps &steps,
                                  const std::optional<QString> &runId);
    // The end of a run that continued a session (after the user's reply or a delegated result):
    // the closing change, the outcome telemetry and, while the run is still the agent's own and
    // not stopped, the settlement of the incoming Work it serves.
    QCoro::Task<> closeContinuedRun(AgentRun *run, LlmExecutionResponse response,
                                    QString executionId);
    // Settles the incoming Work a continued run serves by the run's outcome.
    QCoro::Task<> finalizeContinuedIncomingWork(QString agentId, QString finalText,
                                                LlmExecutionResponse response, QString executionId);
    QCoro::Task<> executeIncomingWorkTriggeredRun(std::shared_ptr<Agent> agent,
                                                  AgentRunTrigger trigger,
                                                  AgentExecutionUiBindings bindings);
    // The run of known incoming Work after its first start mark; settles or fails the Work.
    QCoro::Task<> runIncomingWork(std::shared_ptr<Agent> agent, AgentRunTrigger trigger,
                                  AgentExecutionUiBindings bindings,
                                  std::optional<Agent2AgentItem> item);
    // The steps of a resume after its preflight; done tells whether it counts as resumed.
    QCoro::Task<> runResume(AgentRun *run, QString executionId, DelegatedWorkResult result,
                            bool *done);
    // "<heading> prompt:\n<text>" by the work kind; none for a blank prompt.
    static std::optional<QString> formatIncomingWorkPromptDetails(const AgentRunTrigger &trigger,
                                                                  const QString &workKind);
    // "name (alias)", the name, the alias or "unknown agent".
    static QString formatAgentDisplaySnapshot(const AgentDisplaySnapshot &snapshot);
    // The input that continues the supervisor's session with the worker's result.
    static QString buildDelegatedResultRunInput(const DelegatedWorkResult &result);
    // The Run Console message that announces the worker's result to the supervisor.
    static QString delegatedCompletionMarker(const DelegatedWorkResult &result);
    // Records the outcome of a scheduled run on the agent, inside its closing change.
    static void recordScheduleOutcome(Agent &agent, const LlmExecutionResponse &response,
                                      const QString &finalText);
    // Runs the saved workflow for a Run Console request; handingOver is the chat turn whose
    // reply asked for it, which the new run settles once it has made its start change.
    QCoro::Task<> runSavedWorkflowForUserPrompt(std::shared_ptr<Agent> agent, QString workflowText,
                                                QString userText, AgentExecutionUiBindings bindings,
                                                std::optional<QString> instruction,
                                                std::optional<QString> reason,
                                                AgentRun *handingOver);

    PlannerService &m_plannerService;
    LlmService &m_llmService;
    ToolsService &m_toolsService;
    SkillService &m_skillService;
    AgentWorkspaceService &m_agentWorkspaceService;
    LocalRuntimeReadiness &m_ollamaSetupService;
    ExecutionSessionService m_executionSessions;
    DelegationWaitService m_delegationWaits;
    RemoteRunConsoleSyncService &m_remoteRunConsoleSyncService;
    Agent2AgentService m_agent2Agent;
    WorkService m_work;
    AppPaths &m_paths;
    std::unique_ptr<CompiledWorkflowAttempt> m_compiledWorkflowAttempt;
    RuntimeInstructions m_instructions;
    RunToolResolver m_toolResolver;
    TaskScope m_tasks;
};

} // namespace tovrin
