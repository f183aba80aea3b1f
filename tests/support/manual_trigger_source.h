#pragma once

#include "models/exceptions.h"
#include "services/runs/cron_schedule.h"
#include "services/runs/cron_trigger_source.h"
#include "services/task_scope.h"

#include <gtest/gtest.h>

#include <map>

namespace tovrin::test {

// A trigger source that fires only when the test says so, starting each fire's handler without
// waiting for it and logging its failure, as the timer-based source does.
class ManualTriggerSource final : public CronTriggerSource
{
public:
    CronTaskId schedule(const CronSchedule &schedule, Handler handler) override
    {
        if (closed) {
            throw StateError(QStringLiteral("The cron trigger source is closed."));
        }
        const CronTaskId id = nextId++;
        tasks.emplace(id, Task{schedule, std::move(handler)});
        return id;
    }
    void cancel(CronTaskId task) override { tasks.erase(task); }
    void close() override
    {
        closed = true;
        tasks.clear();
    }

    // Fires the one registered task.
    void fireOnly()
    {
        ASSERT_EQ(tasks.size(), size_t(1));
        handlers.start(QStringLiteral("Scheduled task"), tasks.begin()->second.handler());
    }

    struct Task
    {
        CronSchedule schedule;
        Handler handler;
    };
    std::map<CronTaskId, Task> tasks;
    CronTaskId nextId = 1;
    bool closed = false;
    TaskScope handlers;
};

} // namespace tovrin::test
