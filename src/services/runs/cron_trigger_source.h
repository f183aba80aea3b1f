#pragma once

#include <QtGlobal>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tovrin {

class CronSchedule;

// Identifies one registered schedule of a trigger source.
using CronTaskId = quint64;

// Calls a handler whenever a cron schedule matches the clock, on the UI thread. Each fire runs as
// a task of its own, so fires of one schedule may overlap; a failing handler is logged and its
// schedule kept.
class CronTriggerSource
{
public:
    using Handler = std::function<QCoro::Task<>()>;

    virtual ~CronTriggerSource() = default;

    // Registers the schedule; throws StateError once the source is closed.
    virtual CronTaskId schedule(const CronSchedule &schedule, Handler handler) = 0;
    // Stops the task's future fires; handlers already running go on. Unknown ids are ignored.
    virtual void cancel(CronTaskId task) = 0;
    // Cancels every task; the source takes no new ones.
    virtual void close() = 0;
};

} // namespace tovrin
