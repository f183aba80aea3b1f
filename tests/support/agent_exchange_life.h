#pragma once

#include "controllers/run_console/agent_run_host.h"
#include "models/a2a/agent2agent_item.h"
#include "models/a2a/delegation_wait.h"
#include "models/a2a/work_payload.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/singletons.h"
#include "services/a2a/activity_service.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/incoming_item_files.h"
#include "services/a2a/work_service.h"
#include "services/account/remote_run_console_sync_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/skill_service.h"
#include "services/config/app_paths.h"
#include "services/config/local_runtime_readiness.h"
#include "services/llm/llm_service.h"
#include "services/runs/agent_execution_runtime.h"
#include "services/runs/agent_execution_service.h"
#include "services/runs/agent_trigger_coordinator.h"
#include "services/tools/tools_service.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_workspace_service.h"
#include "wait.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace tovrin::test {

// The local runtime as ready; runs on a cloud provider never ask it.
class ReadyLocalRuntime final : public LocalRuntimeReadiness
{
public:
    QCoro::Task<OllamaSetupStatus> checkReadiness(QString) override
    {
        OllamaSetupStatus status;
        status.state = OllamaSetupState::ready;
        co_return status;
    }
};

// One life of the program for agents working together, built over the folders on disk as the
// home screen builds it: the agent store, the run host with the loaded agents, the run engine
// behind its facade and the one trigger coordinator, which the host (finished executions and
// the runs' bindings) and the agent-to-agent tools announce to. Make it after the account is
// signed in (bootProgram); drop it, then reset the singletons, to end the life.
class AgentExchangeLife final
{
public:
    AgentExchangeLife()
        : agents(AppPaths::instance())
        , host(AgentRunHost::savingThrough(agents))
        , planner(AppPaths::instance())
        , skills(AppPaths::instance())
        , workspace(AppPaths::instance())
        , service(LlmService::instance(), readiness, planner, sync, skills,
                  ToolsService::instance(), workspace)
        , runtime(service)
        , work(AppPaths::instance())
        , activity(AppPaths::instance())
        , coordinator(activity, exchange, agents, runtime, work)
    {
        host.setMounted(true);
        host.setRuntime(&runtime);
        host.setIncomingWorkNotifier(&coordinator);
        ToolsService::instance().setIncomingWorkNotifier(&coordinator);
    }

    ~AgentExchangeLife()
    {
        ToolsService::instance().clearIncomingWorkNotifier(&coordinator);
        host.setIncomingWorkNotifier(nullptr);
        host.setRuntime(nullptr);
    }

    Q_DISABLE_COPY_MOVE(AgentExchangeLife)

    // What the program does before any life: the account's paths and the gateway's settings.
    static QCoro::Task<> bootProgram()
    {
        co_await AppPaths::initialize();
        LlmService::instance().loadInitialSettings();
    }

    // The agents on disk become the host's loaded agents.
    QCoro::Task<> loadAgents()
    {
        QList<std::shared_ptr<Agent>> loaded = co_await agents.loadAgents();
        host.setAgents(std::move(loaded));
    }

    // The home screen's start-up from the loaded agents on: the recovery of runs a closed
    // window left running, then the coordinator attached and every agent announced.
    QCoro::Task<> startUp()
    {
        co_await host.recoverInterruptedRuns();
        coordinator.attachAtStartUp(host.executionUiBindings(), host.agents());
    }

    std::shared_ptr<Agent> agent(const QString &agentId) const
    {
        return host.trackedAgentById(agentId);
    }

    // The next runnable item of the agent run to its end, as a start pass would run it.
    QCoro::Task<> runNextIncomingItem(QString agentId)
    {
        const std::optional<Agent2AgentItem> item =
            co_await exchange.getNextRunnableIncomingQueueItem(agentId);
        if (!item) {
            co_return;
        }
        const std::optional<WorkPayload> payload = co_await work.getWorkForItem(agentId, item->id);
        AgentRunTrigger trigger = co_await work.buildIncomingWorkTrigger(*item, *payload);
        co_await runtime.executeTriggeredRun(agent(agentId), std::move(trigger),
                                             host.executionUiBindings());
    }

    // Nothing of this life runs any more.
    bool settled()
    {
        return host.tasks().runningCount() == 0 && service.tasks().runningCount() == 0
               && coordinator.tasks().runningCount() == 0;
    }

    // As the home screen closes: the pending saves written, then everything left to end.
    QCoro::Task<bool> close()
    {
        host.flushPendingAgentSaves();
        const bool done = co_await waitUntilAsync([this] { return settled(); });
        co_return done;
    }

    AgentService agents;
    AgentRunHost host;
    ReadyLocalRuntime readiness;
    PlannerService planner;
    SkillService skills;
    AgentWorkspaceService workspace;
    RemoteRunConsoleSyncService sync;
    AgentExecutionService service;
    LiveAgentExecutionRuntime runtime;
    Agent2AgentService exchange;
    WorkService work;
    ActivityService activity;
    AgentTriggerCoordinator coordinator;
};

// Puts back on disk what a stop leaves between the end of the worker's run session and the
// settling of the Work it served: the worker still "running", its payload "running" under the
// finished session's id, no delegated result (nor its reference on the item), and the
// supervisor's wait for the item "waiting".
inline void unsettleFinishedWork(const QString &workerAgentId, const QString &itemId)
{
    const AppPaths &paths = AppPaths::instance();
    const QString payloadPath = IncomingItemFiles::payloadFile(paths, workerAgentId, itemId);
    Json payload = *IncomingItemFiles::readObject(payloadPath);
    payload["executionStatus"] = "running";
    payload["resolvedOutputs"] = Json::object();
    payload["completedAt"] = nullptr;
    IncomingItemFiles::writeDocument(payloadPath, payload);
    FileIo::removeFile(IncomingItemFiles::delegatedResultFile(paths, workerAgentId, itemId));

    const QString itemPath = IncomingItemFiles::itemFile(paths, workerAgentId, itemId);
    Json item = *IncomingItemFiles::readObject(itemPath);
    item["delegatedResultRef"] = nullptr;
    IncomingItemFiles::writeDocument(itemPath, item);

    const QString supervisorId = item["supervisorAgentId"].get<QString>();
    const QString runId = item["supervisorRunId"].get<QString>();
    const QString waitPath = paths.agentDelegationWaitPath(supervisorId, runId, itemId);
    Json wait = *FileIo::readJsonObject(waitPath);
    wait["status"] = QString(DelegationWait::kWaiting);
    wait["delegatedResultRef"] = nullptr;
    FileIo::writeBytesAtomic(waitPath, dumpPrettyUtf8(wait));

    const QString agentPath = paths.agentRecordPath(workerAgentId);
    Json record = *FileIo::readJsonObject(agentPath);
    record["executionStatus"] = "running";
    FileIo::writeBytesAtomic(agentPath, dumpPrettyUtf8(record));
}

} // namespace tovrin::test
