#pragma once

#include "models/timestamp.h"
#include "services/runs/cron_schedule.h"
#include "services/runs/cron_trigger_source.h"
#include "services/task_scope.h"

#include <QObject>

#include <chrono>
#include <map>
#include <optional>

class QTimer;

namespace tovrin {

// The real trigger source: one single-shot timer per task, armed for its next firing instant
// (a whole second with a seconds field, second 0 of a minute otherwise), read from Clock. Timers
// run on the monotonic clock, which stands still while the machine sleeps, and the wall clock
// can be set, so a re-check at least every minute re-arms every task from Clock's time. A fire
// more than a minute late is dropped, not caught up; of the fires that fell due within the last
// minute, one still comes.
class TimerCronTriggerSource final : public QObject, public CronTriggerSource
{
public:
    static constexpr std::chrono::seconds kRecheckInterval{30};
    static constexpr std::chrono::seconds kLatenessLimit{60};

    // The interval is a seam for tests; the program uses the default.
    explicit TimerCronTriggerSource(std::chrono::milliseconds recheckInterval = kRecheckInterval);
    ~TimerCronTriggerSource() override;
    Q_DISABLE_COPY_MOVE(TimerCronTriggerSource)

    CronTaskId schedule(const CronSchedule &schedule, Handler handler) override;
    void cancel(CronTaskId task) override;
    void close() override;

    // The instant the task fires next, none when it has no match within the search limit.
    std::optional<Timestamp> nextFireTime(CronTaskId task) const;
    // Handlers that have not ended yet, of every task.
    int runningHandlerCount() const;

private:
    struct Task
    {
        CronSchedule schedule;
        Handler handler;
        std::optional<qint64> due;
        QTimer *timer = nullptr;
    };

    void service(CronTaskId id);
    void recheck();
    void arm(Task &task, qint64 now);
    void dropTimer(Task &task);

    std::map<CronTaskId, Task> m_tasks;
    CronTaskId m_nextId = 1;
    QTimer *m_recheckTimer = nullptr;
    bool m_closed = false;
    TaskScope m_handlers;
};

} // namespace tovrin
