#include "services/runs/timer_cron_trigger_source.h"

#include "models/clock.h"
#include "models/exceptions.h"
#include "services/runs/runs_logging.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr qint64 kMicrosPerMilli = 1000;
// Timers are re-armed by every re-check, so a far-off fire need not fit a timer's range.
constexpr qint64 kLongestWaitMillis = 24LL * 60 * 60 * 1000;

qint64 micros(std::chrono::seconds duration)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

// The first firing instant after the given one: a whole step of the schedule whose local time
// matches.
std::optional<qint64> nextFireAfter(const CronSchedule &schedule, qint64 after)
{
    const qint64 step = schedule.hasSeconds() ? 1'000'000 : 60'000'000;
    qint64 aligned = after / step * step;
    if (aligned > after) {
        aligned -= step;
    }
    const std::optional<Timestamp> next =
        schedule.nextRun(Timestamp::fromMicrosSinceEpoch(aligned, false));
    if (!next) {
        return std::nullopt;
    }
    return next->microsSinceEpoch();
}

QCoro::Task<> invokeHandler(CronTriggerSource::Handler handler)
{
    QCoro::Task<> run = handler();
    co_await std::move(run);
}

} // namespace

TimerCronTriggerSource::TimerCronTriggerSource(std::chrono::milliseconds recheckInterval)
    : m_recheckTimer(new QTimer(this))
{
    m_recheckTimer->setInterval(recheckInterval);
    connect(m_recheckTimer, &QTimer::timeout, this, [this] { recheck(); });
}

TimerCronTriggerSource::~TimerCronTriggerSource()
{
    close();
}

CronTaskId TimerCronTriggerSource::schedule(const CronSchedule &schedule, Handler handler)
{
    if (m_closed) {
        throw StateError(u"The cron trigger source is closed."_s);
    }
    const CronTaskId id = m_nextId++;
    Task &task = m_tasks[id];
    task.schedule = schedule;
    task.handler = std::move(handler);
    task.timer = new QTimer(this);
    task.timer->setSingleShot(true);
    task.timer->setTimerType(Qt::PreciseTimer);
    connect(task.timer, &QTimer::timeout, this, [this, id] { service(id); });
    const qint64 now = Clock::nowMicros();
    task.due = nextFireAfter(task.schedule, now);
    arm(task, now);
    if (!m_recheckTimer->isActive()) {
        m_recheckTimer->start();
    }
    return id;
}

void TimerCronTriggerSource::cancel(CronTaskId id)
{
    const auto it = m_tasks.find(id);
    if (it == m_tasks.end()) {
        return;
    }
    dropTimer(it->second);
    m_tasks.erase(it);
    if (m_tasks.empty()) {
        m_recheckTimer->stop();
    }
}

void TimerCronTriggerSource::close()
{
    m_closed = true;
    m_recheckTimer->stop();
    for (auto &[id, task] : m_tasks) {
        dropTimer(task);
    }
    m_tasks.clear();
}

std::optional<Timestamp> TimerCronTriggerSource::nextFireTime(CronTaskId id) const
{
    const auto it = m_tasks.find(id);
    if (it == m_tasks.end() || !it->second.due) {
        return std::nullopt;
    }
    return Timestamp::fromMicrosSinceEpoch(*it->second.due, false);
}

int TimerCronTriggerSource::runningHandlerCount() const
{
    return m_handlers.runningCount();
}

void TimerCronTriggerSource::service(CronTaskId id)
{
    const auto it = m_tasks.find(id);
    if (it == m_tasks.end()) {
        return;
    }
    Task &task = it->second;
    const qint64 now = Clock::nowMicros();
    bool fire = false;
    if (task.due && *task.due <= now) {
        const qint64 lateness = now - *task.due;
        fire = lateness <= micros(kLatenessLimit);
        if (!fire) {
            // Fires missed while asleep or skipped by a clock change are dropped; one that fell
            // due within the last minute still comes.
            const std::optional<qint64> recent =
                nextFireAfter(task.schedule, now - micros(kLatenessLimit) - 1);
            fire = recent && *recent <= now;
            qCDebug(lcRuns).noquote()
                << "Dropped a scheduled fire" << lateness / 1'000'000 << "seconds late";
        }
    }
    // Armed from the clock's time: also right after the wall clock was set back.
    task.due = nextFireAfter(task.schedule, now);
    arm(task, now);
    if (fire) {
        // Last, as the handler may cancel this very task before its first suspension.
        m_handlers.start(u"Scheduled task"_s, invokeHandler(task.handler));
    }
}

void TimerCronTriggerSource::recheck()
{
    std::vector<CronTaskId> ids;
    ids.reserve(m_tasks.size());
    for (const auto &[id, task] : m_tasks) {
        ids.push_back(id);
    }
    for (const CronTaskId id : ids) {
        service(id);
    }
}

void TimerCronTriggerSource::arm(Task &task, qint64 now)
{
    if (!task.due) {
        task.timer->stop();
        return;
    }
    const qint64 waitMicros = std::max<qint64>(*task.due - now, 0);
    const qint64 waitMillis = (waitMicros + kMicrosPerMilli - 1) / kMicrosPerMilli;
    task.timer->start(int(std::clamp<qint64>(waitMillis, 1, kLongestWaitMillis)));
}

void TimerCronTriggerSource::dropTimer(Task &task)
{
    // The timer may be the one whose timeout is being delivered right now.
    task.timer->stop();
    task.timer->disconnect(this);
    task.timer->deleteLater();
    task.timer = nullptr;
}

} // namespace tovrin
