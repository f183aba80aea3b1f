#pragma once

#include "models/agent.h"
#include "services/runs/agent_scheduler_ui_bindings.h"
#include "services/runs/cron_trigger_source.h"

#include <QHash>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

// Runs agents on their cron schedules: one task of the trigger source per scheduled agent. A
// fire records the trigger on the agent and starts a scheduled run through the run callback; a
// fire while the agent holds an execution token is recorded as skipped, never queued. What the
// user sees lives in the agent's schedule fields; the service keeps only the tasks, so the
// schedules are restored from the agents after every load.
class AgentSchedulerService final
{
public:
    // Performs one scheduled run of the agent; completes when the run has ended.
    using RunCallback = std::function<QCoro::Task<>(std::shared_ptr<Agent> agent)>;

    static inline const QString kSkippedOverlapError =
        QStringLiteral("The scheduled trigger fired while this agent was already running.");

    // Owns the trigger source (the timer-based one unless a test hands another).
    AgentSchedulerService();
    explicit AgentSchedulerService(std::unique_ptr<CronTriggerSource> triggerSource);
    ~AgentSchedulerService();
    Q_DISABLE_COPY_MOVE(AgentSchedulerService)

    // Registers, in the given order, every agent marked scheduled with a non-blank cron text. A
    // stored schedule that fails is logged, recorded on its agent as "Invalid schedule" and
    // skipped; the others go on.
    QCoro::Task<> restoreSchedules(QList<std::shared_ptr<Agent>> agents, RunCallback runCallback,
                                   AgentSchedulerUiBindings bindings);
    // Replaces the agent's task with one for the trimmed cron text and records it on the agent,
    // then saves. Throws the parser's FormatException for an invalid text, before anything
    // changes.
    QCoro::Task<> scheduleAgent(std::shared_ptr<Agent> agent, QString cronText,
                                RunCallback runCallback, AgentSchedulerUiBindings bindings);
    // Cancels the agent's task (if any), marks the agent unscheduled and saves it.
    QCoro::Task<> stopScheduling(std::shared_ptr<Agent> agent, AgentSchedulerUiBindings bindings);
    // Cancels every task; the agents keep their schedule fields for the next restore.
    QCoro::Task<> clearScheduledTasks();
    // Closes the trigger source; the service is not used again.
    QCoro::Task<> dispose();
    // Cancels and forgets the agent's task, if any; the agent is neither changed nor saved. For
    // agents that leave the loaded list while the others keep their schedules.
    void cancelScheduledTask(const QString &agentId);

    bool hasScheduledTask(const QString &agentId) const { return m_tasks.contains(agentId); }
    int scheduledTaskCount() const { return int(m_tasks.size()); }

private:
    std::unique_ptr<CronTriggerSource> m_triggerSource;
    QHash<QString, CronTaskId> m_tasks;
};

} // namespace tovrin
