/*
 * Moves delegated Work between agents by resuming waiting supervisors and starting runs for queued
 * items. An announcement runs the resume pass with the agent as worker, then the start pass with
 * it as receiver; start-up sends the loaded agents through both. Two guard sets, one by agent and
 * one by supervisor, run and item, keep overlapping passes from handling the same thing twice.
 * Passes may outlive the coordinator, so after an await they check a weak pointer to m_alive
 * before touching members. The bindings must be stored before a pass begins, since both passes
 * return at once without them.
 */
#include "services/runs/agent_trigger_coordinator.h"

#include "models/a2a/agent2agent_item.h"
#include "models/a2a/agent_run_trigger.h"
#include "models/a2a/delegated_work_result.h"
#include "models/a2a/delegation_wait.h"
#include "models/a2a/incoming_work_summary.h"
#include "models/a2a/work_payload.h"
#include "services/a2a/activity_service.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/work_service.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "services/runs/agent_execution_runtime.h"

#include <QStringList>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <exception>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Recorded as the result reference when an item names none.
const QString kDefaultDelegatedResultRef = u"delegated-result.json"_s;

// The start-up passes over every agent go back to the event loop after this many agents, so a
// large home keeps its window responsive while they run.
constexpr int kAgentsPerEventLoopPass = 25;

// Before the agent at that index of such a pass: a turn of the event loop when one is due.
QCoro::Task<> paceStartUpPass(qsizetype index)
{
    // Index 0 needs no pause, as nothing has run yet. With 60 agents the pass yields twice, before
    // indexes 25 and 50.
    if (index > 0 && index % kAgentsPerEventLoopPass == 0) {
        // A sleep of zero still suspends, so the pass continues from the event loop and other
        // pending events get their turn.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
}

} // namespace

AgentTriggerCoordinator::AgentTriggerCoordinator(ActivityService &activityService,
                                                 Agent2AgentService &agent2AgentService,
                                                 AgentService &agentService,
                                                 AgentExecutionRuntime &runtime,
                                                 WorkService &workService)
    : m_runtime(runtime)
    , m_agent2Agent(agent2AgentService)
    , m_work(workService)
    , m_agents(agentService)
    , m_activity(activityService)
    , m_waits(AppPaths::instance())
{
}

AgentTriggerCoordinator::~AgentTriggerCoordinator() = default;

bool AgentTriggerCoordinator::isBusy(const Agent &agent)
{
    const QString &status = agent.executionStatus;
    return status == u"running"_s || status == u"waiting_for_user"_s
           || status == u"waiting_for_delegated_work"_s;
}

std::optional<QString> AgentTriggerCoordinator::waitingRunOf(const Agent &agent)
{
    // A value that is set wins even if it is an empty string; the plan's id is used only when this
    // one is absent.
    if (agent.waitingRunExecutionId) {
        return agent.waitingRunExecutionId;
    }
    return agent.activePlanExecutionId;
}

void AgentTriggerCoordinator::attachUi(AgentExecutionUiBindings bindings)
{
    // Set before the pass is created: its coroutine starts running at the call, and without
    // bindings it would resume nobody.
    m_bindings = std::move(bindings);
    m_tasks.start(u"Recovering delegated Work"_s, recoverDelegatedWorkState());
}

void AgentTriggerCoordinator::attachAtStartUp(AgentExecutionUiBindings bindings,
                                              const QList<std::shared_ptr<Agent>> &agents)
{
    m_bindings = std::move(bindings);
    // The agents were loaded from disk just before and nothing has changed them since but this
    // start-up, so the recovery takes them instead of loading every agent a second time.
    m_tasks.start(u"Recovering delegated Work"_s, recoverDelegatedWorkStateOf(agents));
    // Only ids are handed on, so each later step looks the agent up again instead of holding on to
    // this list. The recovery pass may still be suspended when the second one starts; the guards
    // keep the two apart.
    QStringList agentIds;
    for (const std::shared_ptr<Agent> &agent : agents) {
        agentIds.append(agent->id);
    }
    m_tasks.start(u"Starting incoming Work"_s, startIncomingWorkOf(std::move(agentIds)));
}

QCoro::Task<> AgentTriggerCoordinator::startIncomingWorkOf(QStringList agentIds)
{
    // Held in the coroutine frame, so it can still be asked after the coordinator is destroyed.
    // Once it has expired, no member may be used, and the pass ends quietly.
    const std::weak_ptr<bool> alive = m_alive;
    for (qsizetype i = 0; i < agentIds.size(); ++i) {
        co_await paceStartUpPass(i);
        if (alive.expired()) {
            co_return;
        }
        const QString &agentId = agentIds.at(i);
        // Not awaited, so an agent whose Work runs for a long time does not hold up those after
        // it.
        m_tasks.start(u"Starting incoming Work of "_s + agentId, rebuildAndAnnounce(agentId));
    }
}

QCoro::Task<> AgentTriggerCoordinator::rebuildAndAnnounce(QString agentId)
{
    const std::weak_ptr<bool> alive = m_alive;
    co_await m_agent2Agent.rebuildIncomingIndex(agentId);
    if (alive.expired()) {
        co_return;
    }
    // The rebuild may have settled Work whose run ended just before the program stopped; the
    // resume pass hands its result to the waiting supervisor.
    co_await notifyIncomingWorkAvailable(agentId);
}

QCoro::Task<> AgentTriggerCoordinator::recoverDelegatedWorkState()
{
    const std::weak_ptr<bool> alive = m_alive;
    const QList<std::shared_ptr<Agent>> agents = co_await m_agents.loadAgents();
    if (alive.expired()) {
        co_return;
    }
    // The list is passed by value and lives in the callee's frame, which keeps the agents alive
    // across its suspensions.
    co_await recoverDelegatedWorkStateOf(agents);
}

QCoro::Task<>
AgentTriggerCoordinator::recoverDelegatedWorkStateOf(QList<std::shared_ptr<Agent>> agents)
{
    const std::weak_ptr<bool> alive = m_alive;
    for (qsizetype i = 0; i < agents.size(); ++i) {
        co_await paceStartUpPass(i);
        if (alive.expired()) {
            co_return;
        }
        const Agent &agent = *agents.at(i);
        // Read when the agent's turn comes, so one archived while the pass was under way is left
        // out too.
        if (!agent.archived) {
            co_await resumeSupervisorsForTerminalDelegatedWork(agent.id);
        }
    }
}

QCoro::Task<> AgentTriggerCoordinator::notifyIncomingWorkAvailable(QString agentId)
{
    const std::weak_ptr<bool> alive = m_alive;
    // Ended Work is handed back before new Work starts, because the start pass may last for
    // several whole runs and the supervisors would wait through all of them. If this step throws,
    // the start pass is not reached.
    co_await resumeSupervisorsForTerminalDelegatedWork(agentId);
    if (alive.expired()) {
        co_return;
    }
    co_await tryStartNextForAgent(agentId);
}

QCoro::Task<> AgentTriggerCoordinator::tryStartNextForAgent(QString agentId)
{
    if (!m_bindings || m_startGuard.contains(agentId)) {
        co_return;
    }
    // No suspension lies between the check and this insert, so two calls for one agent cannot both
    // get through. The second returns without waiting; the running pass asks for the next item
    // after each run and so finds Work that arrived meanwhile.
    m_startGuard.insert(agentId);
    const std::weak_ptr<bool> alive = m_alive;
    std::exception_ptr error;
    try {
        co_await runStartPass(agentId);
    } catch (...) {
        error = std::current_exception();
    }
    // The guard is released after success and failure alike, as an id left in the set would block
    // the agent's later start passes. The error is passed on even when the coordinator has gone.
    if (!alive.expired()) {
        m_startGuard.remove(agentId);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

QCoro::Task<> AgentTriggerCoordinator::runStartPass(QString agentId)
{
    const std::weak_ptr<bool> alive = m_alive;
    std::shared_ptr<Agent> agent = co_await lookUpAgent(agentId);
    if (alive.expired() || !agent || agent->archived) {
        co_return;
    }
    // The items are only marked here, and no run is started; a later start pass that finds the
    // agent idle takes them up.
    if (isBusy(*agent)) {
        co_await markDeliveredWorkQueued(agentId);
        co_return;
    }
    // Each round asks for the next item afresh instead of walking a list read earlier. The loop
    // ends when no item is runnable, the payload is missing, or the agent is gone or busy after a
    // run.
    while (true) {
        const std::optional<Agent2AgentItem> item =
            co_await m_agent2Agent.getNextRunnableIncomingQueueItem(agentId);
        if (alive.expired() || !item) {
            co_return;
        }
        const std::optional<WorkPayload> payload =
            co_await m_work.getWorkForItem(agentId, item->id);
        if (alive.expired() || !payload) {
            co_return;
        }
        AgentRunTrigger trigger = co_await m_work.buildIncomingWorkTrigger(*item, *payload);
        if (alive.expired()) {
            co_return;
        }
        co_await m_runtime.executeTriggeredRun(agent, std::move(trigger), *m_bindings);
        if (alive.expired()) {
            co_return;
        }
        // Looked up again because the tracked object may have been replaced or removed during the
        // run. A run that paused leaves a waiting status, which counts as busy and stops the loop
        // before another item starts.
        agent = co_await lookUpAgent(agentId);
        if (alive.expired() || !agent || isBusy(*agent)) {
            co_return;
        }
    }
}

QCoro::Task<> AgentTriggerCoordinator::markDeliveredWorkQueued(QString agentId)
{
    const std::weak_ptr<bool> alive = m_alive;
    const std::vector<IncomingWorkSummary> queue = co_await m_agent2Agent.getIncomingQueue(agentId);
    for (const IncomingWorkSummary &summary : queue) {
        if (alive.expired()) {
            co_return;
        }
        // Work already marked queued does not match, so repeated announcements to a busy agent add
        // no second activity entry. For example, of two delivered items, one "received" and one
        // "queued", only the first is updated and recorded.
        const bool waiting = summary.item.deliveryStatus == Agent2AgentItem::kDeliveryDelivered
                             && summary.payload
                             && (summary.payload->executionStatus == WorkPayload::kReceived
                                 || summary.payload->executionStatus == WorkPayload::kBlocked);
        if (!waiting) {
            continue;
        }
        // The status is written before the activity, so a failed update leaves no entry about
        // queued Work.
        co_await m_work.updateExecutionStatus(summary.item.id, agentId,
                                              QString(WorkPayload::kQueued));
        if (alive.expired()) {
            co_return;
        }
        co_await m_activity.recordQueuedWork(summary.item);
    }
}

QCoro::Task<>
AgentTriggerCoordinator::resumeSupervisorsForTerminalDelegatedWork(QString workerAgentId)
{
    if (!m_bindings) {
        co_return;
    }
    const std::weak_ptr<bool> alive = m_alive;
    const std::vector<IncomingWorkSummary> terminal =
        co_await m_agent2Agent.getTerminalDelegatedWork(workerAgentId);
    for (const IncomingWorkSummary &summary : terminal) {
        if (alive.expired()) {
            co_return;
        }
        const Agent2AgentItem &item = summary.item;
        // An item lacking a supervisor or a run id, or with only white space there, has nobody to
        // resume.
        const QString supervisorAgentId = item.supervisorAgentId.value_or(QString()).trimmed();
        const QString supervisorRunId = item.supervisorRunId.value_or(QString()).trimmed();
        if (supervisorAgentId.isEmpty() || supervisorRunId.isEmpty()) {
            continue;
        }
        // The item id is part of the key, so two items of the same run are guarded separately:
        // supervisor "s1", run "r7" and item "w3" give "s1::r7::w3".
        const QString key = supervisorAgentId + u"::"_s + supervisorRunId + u"::"_s + item.id;
        // Another pass is already dealing with this item, so this one goes on to the next instead
        // of waiting.
        if (m_resumeGuard.contains(key)) {
            continue;
        }
        m_resumeGuard.insert(key);
        std::exception_ptr error;
        try {
            co_await resumeSupervisorFor(item, workerAgentId, supervisorAgentId, supervisorRunId);
        } catch (...) {
            error = std::current_exception();
        }
        if (alive.expired()) {
            co_return;
        }
        m_resumeGuard.remove(key);
        // Rethrown only after the key is released, so a later pass can try this item again. The
        // items after it are left to that later pass too.
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

QCoro::Task<> AgentTriggerCoordinator::resumeSupervisorFor(Agent2AgentItem item,
                                                           QString workerAgentId,
                                                           QString supervisorAgentId,
                                                           QString supervisorRunId)
{
    const std::weak_ptr<bool> alive = m_alive;
    const std::optional<DelegationWait> wait =
        co_await m_waits.getWait(item.id, supervisorAgentId, supervisorRunId);
    // A resumed or cancelled wait is final. This check keeps a result from being handed over again
    // each time the worker is announced, as the ended item may still be listed.
    if (alive.expired() || !wait || wait->status == DelegationWait::kResumed
        || wait->status == DelegationWait::kCancelled) {
        co_return;
    }
    const std::optional<DelegatedWorkResult> result =
        co_await m_work.getDelegatedResult(item.id, workerAgentId);
    if (alive.expired() || !result) {
        co_return;
    }
    // Any other status still open here skips this step, so a wait made ready by an earlier pass
    // goes straight on to the resume.
    if (wait->status == DelegationWait::kWaiting) {
        const QString ref = item.delegatedResultRef.value_or(QString()).trimmed();
        const QString resultRef = ref.isEmpty() ? kDefaultDelegatedResultRef : ref;
        co_await m_waits.markResumeReady(resultRef, item.id, supervisorAgentId, supervisorRunId);
        if (alive.expired()) {
            co_return;
        }
    }
    // Looked up only after the wait is made ready, so that progress is kept even if the supervisor
    // is missing or archived.
    const std::shared_ptr<Agent> supervisor = co_await lookUpAgent(supervisorAgentId);
    if (alive.expired() || !supervisor || supervisor->archived) {
        co_return;
    }
    // The supervisor must still be waiting in the run that delegated the item. If the item names
    // "r7" but the supervisor now waits in "r9", or in none, the result is not delivered and the
    // wait stays open.
    if (waitingRunOf(*supervisor) != supervisorRunId) {
        co_return;
    }
    const bool resumed =
        co_await m_runtime.resumeDelegatedWorkResult(supervisor, *result, *m_bindings);
    if (alive.expired() || !resumed) {
        co_return;
    }
    // Marked only once the runtime reports a resume. After a refusal or an exception the wait
    // keeps its state, so the next pass offers the result again.
    co_await m_waits.markResumed(item.id, supervisorAgentId, supervisorRunId);
}

QCoro::Task<std::shared_ptr<Agent>> AgentTriggerCoordinator::loadAgent(QString agentId)
{
    const QList<std::shared_ptr<Agent>> agents = co_await m_agents.loadAgents();
    for (const std::shared_ptr<Agent> &agent : agents) {
        if (agent->id == agentId) {
            co_return agent;
        }
    }
    // An unknown id gives a null pointer, which callers must check before use.
    co_return std::shared_ptr<Agent>();
}

QCoro::Task<std::shared_ptr<Agent>> AgentTriggerCoordinator::lookUpAgent(QString agentId)
{
    // The callback itself may be unset, so it is tested before the call. A tracked agent comes
    // first so that a run changes the object the bindings work with, and not one loaded
    // separately; the disk is read only when none is tracked.
    if (m_bindings && m_bindings->trackedAgentById) {
        std::shared_ptr<Agent> tracked = m_bindings->trackedAgentById(agentId);
        if (tracked) {
            co_return tracked;
        }
    }
    std::shared_ptr<Agent> loaded = co_await loadAgent(agentId);
    co_return loaded;
}

} // namespace tovrin
