#pragma once

#include "models/agent.h"
#include "services/a2a/delegation_wait_service.h"
#include "services/a2a/incoming_work_notifier.h"
#include "services/runs/agent_execution_ui_bindings.h"
#include "services/task_scope.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class ActivityService;
class Agent2AgentService;
class AgentExecutionRuntime;
class AgentService;
class WorkService;
struct Agent2AgentItem;

// Turns the files of the work exchange into runs. An announcement for an agent first resumes
// the supervisors whose delegated or chat items with it have ended, then, while the agent is
// idle, runs its incoming Work one item after another, oldest first; a busy agent has its
// waiting Work marked "queued" instead. Does nothing until attachUi. Every pass completes only
// when the runs it started or resumed have ended or paused; a service error ends the pass,
// clears its guard and reaches the caller.
class AgentTriggerCoordinator final : public IncomingWorkNotifier
{
public:
    // The services must outlive the coordinator; the runtime starts and resumes the runs.
    AgentTriggerCoordinator(ActivityService &activityService,
                            Agent2AgentService &agent2AgentService, AgentService &agentService,
                            AgentExecutionRuntime &runtime, WorkService &workService);
    ~AgentTriggerCoordinator() override;
    Q_DISABLE_COPY_MOVE(AgentTriggerCoordinator)

    // Keeps the bindings for every run it starts or resumes, then starts the recovery pass
    // without waiting for it (its failure is logged by tasks()).
    void attachUi(AgentExecutionUiBindings bindings);
    bool isAttached() const { return m_bindings.has_value(); }

    // The start-up of the home screen, once the agents are loaded and the runs a closed window
    // left running are recovered: keeps the bindings and starts the recovery pass over the
    // agents just loaded (attachUi would load them again), then for each agent in order its
    // incoming index is rebuilt and, once that is done, the agent announced. Nothing is awaited;
    // failures are logged by tasks(). Both passes give the event loop a turn every few agents.
    void attachAtStartUp(AgentExecutionUiBindings bindings,
                         const QList<std::shared_ptr<Agent>> &agents);

    // The resume pass for every agent on disk that is not archived, in load order, one after
    // the other.
    QCoro::Task<> recoverDelegatedWorkState();
    // The resume pass for the agent as worker, then its start pass.
    QCoro::Task<> notifyIncomingWorkAvailable(QString agentId) override;
    // The start pass: returns at once while another start pass for the agent runs.
    QCoro::Task<> tryStartNextForAgent(QString agentId);

    // Where the passes that nobody awaits run.
    TaskScope &tasks() { return m_tasks; }

    // "running", "waiting_for_user" and "waiting_for_delegated_work" are busy.
    static bool isBusy(const Agent &agent);
    // The run a supervisor waits in: "waitingRunExecutionId", else "activePlanExecutionId".
    static std::optional<QString> waitingRunOf(const Agent &agent);

private:
    // Marks the agent's delivered "received" and "blocked" Work "queued", one "queued_work"
    // each.
    QCoro::Task<> markDeliveredWorkQueued(QString agentId);
    QCoro::Task<> resumeSupervisorsForTerminalDelegatedWork(QString workerAgentId);
    // One item of the resume pass, from reading its wait to the resume.
    QCoro::Task<> resumeSupervisorFor(Agent2AgentItem item, QString workerAgentId,
                                      QString supervisorAgentId, QString supervisorRunId);
    // The first agent with that id among the agents on disk, else none.
    QCoro::Task<std::shared_ptr<Agent>> loadAgent(QString agentId);
    // Among the tracked agents, else on disk.
    QCoro::Task<std::shared_ptr<Agent>> lookUpAgent(QString agentId);
    QCoro::Task<> runStartPass(QString agentId);
    QCoro::Task<> rebuildAndAnnounce(QString agentId);
    // The resume pass for every agent of the list that is not archived, in order, one after the
    // other.
    QCoro::Task<> recoverDelegatedWorkStateOf(QList<std::shared_ptr<Agent>> agents);
    // Starts rebuildAndAnnounce for each agent in order, without waiting for it.
    QCoro::Task<> startIncomingWorkOf(QStringList agentIds);

    AgentExecutionRuntime &m_runtime;
    Agent2AgentService &m_agent2Agent;
    WorkService &m_work;
    AgentService &m_agents;
    ActivityService &m_activity;
    DelegationWaitService m_waits;
    QSet<QString> m_startGuard;
    QSet<QString> m_resumeGuard;
    std::optional<AgentExecutionUiBindings> m_bindings;
    TaskScope m_tasks;
    // Expires with the coordinator, for passes still running after it has gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tovrin
