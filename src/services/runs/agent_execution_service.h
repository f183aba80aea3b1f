#pragma once

#include "models/agent.h"
#include "services/a2a/delegation_wait_service.h"
#include "services/agents/execution_session_service.h"
#include "services/runs/agent_execution_ui_bindings.h"
#include "services/runs/agent_run.h"
#include "services/task_scope.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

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
    PlannerService &m_plannerService;
    LlmService &m_llmService;
    ToolsService &m_toolsService;
    SkillService &m_skillService;
    AgentWorkspaceService &m_agentWorkspaceService;
    LocalRuntimeReadiness &m_ollamaSetupService;
    ExecutionSessionService m_executionSessions;
    DelegationWaitService m_delegationWaits;
    RemoteRunConsoleSyncService &m_remoteRunConsoleSyncService;
    AppPaths &m_paths;
    TaskScope m_tasks;
};

} // namespace tovrin
