/*
 * Carries a cron text from parsing to registered task, and each fire from trigger to finished run.
 * Scheduling parses the text, drops the agent's old task, registers a new one and writes the
 * result to the agent; restoring repeats this for stored agents and turns a failure into fields on
 * the agent concerned. A fire runs in a free coroutine that holds its own copies of agent pointer,
 * schedule, callback and bindings. The service's own state is the map from agent id to task id,
 * which has to change in step with the trigger source.
 */
#include "services/runs/agent_scheduler_service.h"

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/timestamp.h"
#include "services/runs/cron_schedule.h"
#include "services/runs/runs_logging.h"
#include "services/runs/timer_cron_trigger_source.h"

#include <QLoggingCategory>

#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using RunCallback = AgentSchedulerService::RunCallback;

// Turns a callback that throws before it returns its task into a failed task.
QCoro::Task<> invokeRun(RunCallback runCallback, std::shared_ptr<Agent> agent)
{
    // Without this wrapper such a throw would leave handleFire before its try block, and "Trigger
    // failed" would not be recorded.
    QCoro::Task<> run = runCallback(std::move(agent));
    co_await std::move(run);
}

// One fire of an agent's task. Uses only what it was handed, so a fire still running when the
// service goes away ends normally.
QCoro::Task<> handleFire(std::shared_ptr<Agent> agent, CronSchedule schedule,
                         RunCallback runCallback, AgentSchedulerUiBindings bindings)
{
    // One noted time serves both the recorded trigger and the next-run search, so the two fields
    // agree however long the saves take.
    const Timestamp firedAt = Timestamp::now();
    // Next runs follow the cron engine's rule: whole steps from the noted time, keeping its
    // seconds, none when nothing matches within the search limit.
    const std::optional<Timestamp> nextRun = schedule.nextRun(firedAt);
    Agent &fired = *agent;
    if (bindings.isAgentExecuting(fired.id)) {
        // Never queued: the run going on now is the one that counts.
        bindings.updateUi([&fired, &firedAt, &nextRun] {
            fired.lastScheduledTriggerTime = firedAt;
            fired.lastScheduleOutcome = u"Skipped overlapping run"_s;
            fired.lastScheduleError = AgentSchedulerService::kSkippedOverlapError;
            fired.nextScheduledRunTime = nextRun;
        });
        co_await bindings.persistTrackedAgent(agent);
        co_return;
    }
    // Saved before the callback is called, so the trigger stays on record even if the run then
    // fails. updateUi runs the change before it returns, which is why capturing locals by
    // reference is enough.
    bindings.updateUi([&fired, &firedAt, &nextRun] {
        fired.lastScheduledTriggerTime = firedAt;
        fired.lastScheduleOutcome = u"Triggered"_s;
        fired.lastScheduleError.reset();
        fired.nextScheduledRunTime = nextRun;
    });
    co_await bindings.persistTrackedAgent(agent);

    // A run can end before its first suspension (a refused preflight, an empty document), so
    // "Run started" is written before it starts: the outcome the run records always stays.
    bindings.updateUi([&fired] {
        fired.lastScheduleOutcome = u"Run started"_s;
        fired.lastScheduleError.reset();
    });
    // A QCoro task starts at once, so the run proceeds to its first suspension on this line. The
    // save that follows stores either "Run started" or an outcome the run has already written.
    QCoro::Task<> run = invokeRun(runCallback, agent);
    co_await bindings.persistTrackedAgent(agent);
    // A catch block cannot contain co_await, so the error is kept here and its text is read while
    // it is still the current exception. The update and the save follow after the block.
    std::exception_ptr failure;
    QString failureText;
    try {
        co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
        failureText = currentErrorText();
    }
    if (!failure) {
        co_return;
    }
    // Replaces whatever outcome the run left behind. The next run time is not touched, because the
    // fire already set it.
    bindings.updateUi([&fired, &failureText] {
        fired.lastScheduleOutcome = u"Trigger failed"_s;
        fired.lastScheduleError = failureText;
    });
    co_await bindings.persistTrackedAgent(agent);
    // The trigger source logs it and keeps the task.
    std::rethrow_exception(failure);
}

} // namespace

AgentSchedulerService::AgentSchedulerService()
    : AgentSchedulerService(std::make_unique<TimerCronTriggerSource>())
{
}

AgentSchedulerService::AgentSchedulerService(std::unique_ptr<CronTriggerSource> triggerSource)
    : m_triggerSource(std::move(triggerSource))
{
}

AgentSchedulerService::~AgentSchedulerService() = default;

QCoro::Task<> AgentSchedulerService::restoreSchedules(QList<std::shared_ptr<Agent>> agents,
                                                      RunCallback runCallback,
                                                      AgentSchedulerUiBindings bindings)
{
    for (const std::shared_ptr<Agent> &agent : agents) {
        // A missing cron text counts as blank, and an agent skipped here keeps its fields as they
        // were.
        const QString cron = agent->cronSchedule.value_or(QString());
        if (!agent->isScheduled || EcmaText::trimmed(cron).isEmpty()) {
            continue;
        }
        std::optional<QString> failure;
        try {
            co_await scheduleAgent(agent, cron, runCallback, bindings);
        } catch (const std::exception &error) {
            failure = errorText(error);
        }
        if (!failure) {
            continue;
        }
        qCWarning(lcRuns).noquote()
            << u"Skipping invalid schedule for agent %1: %2 (%3)"_s.arg(agent->id, cron, *failure);
        Agent &invalid = *agent;
        // isScheduled and cronSchedule stay as stored, so the next restore tries the same text
        // again.
        bindings.updateUi([&invalid, &failure] {
            invalid.lastScheduleOutcome = u"Invalid schedule"_s;
            invalid.lastScheduleError = failure;
            invalid.nextScheduledRunTime.reset();
        });
        co_await bindings.persistTrackedAgent(agent);
    }
}

QCoro::Task<> AgentSchedulerService::scheduleAgent(std::shared_ptr<Agent> agent, QString cronText,
                                                   RunCallback runCallback,
                                                   AgentSchedulerUiBindings bindings)
{
    const QString cron = EcmaText::trimmed(cronText);
    // Throws for an invalid text before anything changes.
    const CronSchedule schedule = CronSchedule::parse(cron);
    // Must come after the parse and before the insert below. A bad text then leaves the old task
    // in place, and a valid one does not overwrite the old task id while that task is still
    // registered, when nothing could cancel it any more.
    cancelScheduledTask(agent->id);

    const Timestamp registeredAt = Timestamp::now();
    // The callback captures copies and not the service. Its shared pointer keeps the agent alive
    // for as long as the task is kept, and handleFire takes its arguments by value, so each fire
    // has its own set.
    const CronTaskId task =
        m_triggerSource->schedule(schedule, [agent, schedule, runCallback, bindings]() {
            return handleFire(agent, schedule, runCallback, bindings);
        });
    m_tasks.insert(agent->id, task);

    // Written to the agent for display and saving; the trigger source gets the schedule itself,
    // not this time.
    const std::optional<Timestamp> nextRun = schedule.nextRun(registeredAt);
    Agent &scheduled = *agent;
    bindings.updateUi([&scheduled, &cron, &nextRun] {
        scheduled.isScheduled = true;
        scheduled.cronSchedule = cron;
        scheduled.lastScheduleOutcome = u"Scheduled"_s;
        scheduled.lastScheduleError.reset();
        scheduled.nextScheduledRunTime = nextRun;
    });
    co_await bindings.persistTrackedAgent(agent);
}

QCoro::Task<> AgentSchedulerService::stopScheduling(std::shared_ptr<Agent> agent,
                                                    AgentSchedulerUiBindings bindings)
{
    // The task goes before the fields are cleared, so the agent is not marked unscheduled while
    // still registered. With the cron text reset as well, a later restore passes over this agent.
    cancelScheduledTask(agent->id);
    Agent &stopped = *agent;
    bindings.updateUi([&stopped] {
        stopped.isScheduled = false;
        stopped.cronSchedule.reset();
        stopped.nextScheduledRunTime.reset();
        stopped.lastScheduleOutcome = u"Scheduling stopped"_s;
        stopped.lastScheduleError.reset();
    });
    co_await bindings.persistTrackedAgent(agent);
}

QCoro::Task<> AgentSchedulerService::clearScheduledTasks()
{
    // The map is emptied before the first cancel, so the service already reports no tasks while it
    // works through the copy. Nothing suspends here, so all is done when the call returns.
    const QHash<QString, CronTaskId> tasks = std::exchange(m_tasks, {});
    for (const CronTaskId task : tasks) {
        m_triggerSource->cancel(task);
    }
    co_return;
}

QCoro::Task<> AgentSchedulerService::dispose()
{
    m_triggerSource->close();
    m_tasks.clear();
    co_return;
}

void AgentSchedulerService::cancelScheduledTask(const QString &agentId)
{
    const auto task = m_tasks.constFind(agentId);
    if (task == m_tasks.cend()) {
        return;
    }
    // Copied out first, because erasing invalidates the iterator. A second call for the same agent
    // finds no entry and does nothing.
    const CronTaskId id = *task;
    m_tasks.erase(task);
    m_triggerSource->cancel(id);
}

} // namespace tovrin
