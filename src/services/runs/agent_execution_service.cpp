#include "services/runs/agent_execution_service.h"

#include "models/a2a/work_failure.h"
#include "models/timestamp.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/runs/agent_run_outcome.h"
#include "services/telemetry/telemetry_service.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The waiting execution of the agent: "waitingRunExecutionId", else "activePlanExecutionId".
std::optional<QString> waitingExecutionId(const Agent &agent)
{
    if (agent.waitingRunExecutionId && !agent.waitingRunExecutionId->isEmpty()) {
        return agent.waitingRunExecutionId;
    }
    if (agent.activePlanExecutionId && !agent.activePlanExecutionId->isEmpty()) {
        return agent.activePlanExecutionId;
    }
    return std::nullopt;
}

} // namespace

AgentExecutionService::AgentExecutionService(
    LlmService &llmService, LocalRuntimeReadiness &ollamaSetupService,
    PlannerService &plannerService, RemoteRunConsoleSyncService &remoteRunConsoleSyncService,
    SkillService &skillService, ToolsService &toolsService,
    AgentWorkspaceService &agentWorkspaceService)
    : m_plannerService(plannerService)
    , m_llmService(llmService)
    , m_toolsService(toolsService)
    , m_skillService(skillService)
    , m_agentWorkspaceService(agentWorkspaceService)
    , m_ollamaSetupService(ollamaSetupService)
    , m_executionSessions(AppPaths::instance())
    , m_delegationWaits(AppPaths::instance())
    , m_remoteRunConsoleSyncService(remoteRunConsoleSyncService)
    , m_paths(AppPaths::instance())
{
}

AgentExecutionService::~AgentExecutionService() = default;

std::unique_ptr<AgentRun> AgentExecutionService::beginRun(std::shared_ptr<Agent> agent,
                                                          AgentExecutionUiBindings bindings,
                                                          AgentRunKind kind)
{
    const AgentRunServices services{m_llmService, m_ollamaSetupService,
                                    m_remoteRunConsoleSyncService, m_toolsService, m_tasks};
    return std::make_unique<AgentRun>(services, std::move(agent), std::move(bindings), kind);
}

QCoro::Task<> AgentExecutionService::requestStopExecution(std::shared_ptr<Agent> agent,
                                                          StopCallback stopCallback,
                                                          AgentExecutionUiBindings bindings)
{
    const std::optional<QString> executionId = waitingExecutionId(*agent);
    bindings.updateUi([&agent, &stopCallback] {
        if (stopCallback) {
            stopCallback(agent->id);
        }
        agent->activePlanExecutionId.reset();
        agent->waitingRunExecutionId.reset();
        AgentRunOutcome::markRunStopped(*agent);
    });
    if (executionId) {
        WorkFailure failure;
        failure.code = u"supervisor_wait_cancelled"_s;
        failure.message = u"The supervisor stopped waiting for this delegated Work."_s;
        failure.runId = *executionId;
        failure.occurredAt = Timestamp::now();
        co_await m_delegationWaits.cancelUnresolvedForRun(failure, agent->id, *executionId);
        co_await m_llmService.cancelExecution(agent->id, *executionId);
    }
    co_await bindings.persistTrackedAgent(agent);
    const Json properties = AgentRun::buildAgentEventProperties(*agent, m_llmService);
    m_tasks.start(u"agent_run_cancelled"_s,
                  TelemetryService::instance().track(u"agent_run_cancelled"_s, properties));
}

QCoro::Task<> AgentExecutionService::clearChatHistory(std::shared_ptr<Agent> agent,
                                                      AgentExecutionUiBindings bindings)
{
    const std::optional<QString> executionId = waitingExecutionId(*agent);
    bindings.updateUi([&agent] {
        Agent &target = *agent;
        target.messages.clear();
        target.activePlanExecutionId.reset();
        target.activeLlmSessionId.reset();
        target.waitingRunExecutionId.reset();
        target.unreadCount = 0;
        target.executionStatus = u"idle"_s;
        target.lastExecutionSummary.reset();
        target.lastExecutionError.reset();
        target.activeRunLabel.reset();
        target.activeRunDetail.reset();
        target.activeRunStartedAt.reset();
    });
    if (executionId) {
        co_await m_llmService.cancelExecution(agent->id, *executionId);
    }
    co_await bindings.persistTrackedAgent(agent);
}

} // namespace tovrin
