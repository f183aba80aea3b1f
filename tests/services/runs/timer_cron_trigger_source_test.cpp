/*
 * Checks the timer-driven source that runs a handler whenever its cron schedule falls due. Some
 * tests use the real clock and a schedule that fires each second; the others fix the application's
 * clock and move it by hand while real timers keep running. The handlers are coroutines that count
 * into a Fires object owned by the test. Waiting goes through helpers with a time limit, so a fire
 * that never comes fails a test instead of hanging it.
 */
#include "services/runs/timer_cron_trigger_source.h"

#include "coro_test.h"
#include "log_capture.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "services/runs/cron_schedule.h"
#include "wait.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tovrin;
using tovrin::test::waitUntil;
using tovrin::test::waitUntilAsync;

namespace {

class TimerCronTriggerSourceTest : public ::testing::Test
{
protected:
    // The fixed clock is global state and would otherwise leak into later tests. This runs even
    // when an ASSERT ends a test early.
    void TearDown() override { Clock::resetForTesting(); }
};

// Shared between a test and its handlers through a pointer, so it has to outlive each handler that
// still runs.
struct Fires
{
    int started = 0;
    int finished = 0;
    bool release = false;
};

QCoro::Task<> countFire(Fires *fires)
{
    ++fires->started;
    co_return;
}

// Stays running until the test releases it.
QCoro::Task<> holdFire(Fires *fires)
{
    ++fires->started;
    // The limit keeps a test that never sets release from leaving the handler waiting for good.
    const bool released = co_await waitUntilAsync([fires] { return fires->release; }, 20s);
    EXPECT_TRUE(released);
    ++fires->finished;
}

QCoro::Task<> failFire(Fires *fires)
{
    ++fires->started;
    throw FormatException(u"bad record"_s);
    // Never reached, but it makes the function a coroutine. The exception is therefore stored in
    // the task and raised when the task is awaited, not thrown by the call itself.
    co_return;
}

} // namespace

TEST_F(TimerCronTriggerSourceTest, FiresEverySecondScheduleOnTime)
{
    TimerCronTriggerSource source;
    Fires fires;
    source.schedule(CronSchedule::parse(u"* * * * * *"_s), [&fires] { return countFire(&fires); });
    // The next full second is at most one second away; the rest is leeway for a busy machine.
    EXPECT_TRUE(waitUntil([&] { return fires.started >= 1; }, 2500ms));
}

CORO_TEST_F(TimerCronTriggerSourceTest, FiresAgainWhileAnEarlierHandlerStillRuns)
{
    TimerCronTriggerSource source;
    Fires fires;
    source.schedule(CronSchedule::parse(u"* * * * * *"_s), [&fires] { return holdFire(&fires); });
    const bool overlapped = co_await waitUntilAsync([&] { return fires.started >= 2; }, 5s);
    EXPECT_TRUE(overlapped);
    // No handler has been released yet, so both starts happened while the first was still running.
    EXPECT_EQ(fires.finished, 0);
    EXPECT_GE(source.runningHandlerCount(), 2);

    // Closing stops future fires and leaves the running handlers to end.
    source.close();
    // Taken after close(), so the number can't grow any more and must equal the finished count
    // once the handlers end.
    const int started = fires.started;
    fires.release = true;
    // The handlers point to the local fires object, so they have to end before the test returns.
    const bool ended = co_await waitUntilAsync([&] { return source.runningHandlerCount() == 0; });
    EXPECT_TRUE(ended);
    EXPECT_EQ(fires.finished, started);
    EXPECT_THROW(source.schedule(CronSchedule::parse(u"* * * * *"_s),
                                 [&fires] { return countFire(&fires); }),
                 StateError);
}

TEST_F(TimerCronTriggerSourceTest, LogsAFailingHandlerAndKeepsTheTask)
{
    test::LogCapture log;
    TimerCronTriggerSource source;
    Fires fires;
    source.schedule(CronSchedule::parse(u"* * * * * *"_s), [&fires] { return failFire(&fires); });
    // The second start shows that the first failure did not remove the task.
    EXPECT_TRUE(waitUntil([&] { return fires.started >= 2; }, 5s));
    EXPECT_TRUE(log.contains(u"Scheduled task failed: FormatException: bad record"_s))
        << log.messages().join(u'\n').toStdString();
}

TEST_F(TimerCronTriggerSourceTest, CancelledTaskFiresNoMore)
{
    TimerCronTriggerSource source;
    Fires cancelled;
    Fires kept;
    const CronTaskId id = source.schedule(CronSchedule::parse(u"* * * * * *"_s),
                                          [&cancelled] { return countFire(&cancelled); });
    source.schedule(CronSchedule::parse(u"* * * * * *"_s), [&kept] { return countFire(&kept); });
    // Both tasks have fired before the cancel, so what is tested is stopping a task that is
    // already running on its schedule.
    ASSERT_TRUE(waitUntil([&] { return cancelled.started >= 1 && kept.started >= 1; }, 5s));
    source.cancel(id);
    // Cancelling an id a second time does nothing.
    source.cancel(id);
    const int before = cancelled.started;
    const int keptBefore = kept.started;
    // Two more fires of the kept task: the cancelled one had its chances.
    ASSERT_TRUE(waitUntil([&] { return kept.started >= keptBefore + 2; }, 5s));
    EXPECT_EQ(cancelled.started, before);
    EXPECT_FALSE(source.nextFireTime(id).has_value());
}

TEST_F(TimerCronTriggerSourceTest, DropsAFireMoreThanAMinuteLate)
{
    struct Case
    {
        const char *name;
        Timestamp clockWhenDue;
        int fires;
        Timestamp following;
    };
    // Due at 09:00:00; the clock has moved on by the time the timer runs out.
    const Case cases[] = {
        {"half a minute late", Timestamp::fromLocal(2026, 12, 1, 9, 0, 30), 1,
         Timestamp::fromLocal(2026, 12, 2, 9, 0)},
        {"a minute late", Timestamp::fromLocal(2026, 12, 1, 9, 1, 0), 1,
         Timestamp::fromLocal(2026, 12, 2, 9, 0)},
        {"ninety seconds late", Timestamp::fromLocal(2026, 12, 1, 9, 1, 30), 0,
         Timestamp::fromLocal(2026, 12, 2, 9, 0)},
        {"a night late", Timestamp::fromLocal(2026, 12, 2, 6, 0, 0), 0,
         Timestamp::fromLocal(2026, 12, 2, 9, 0)},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        // Fixed a fraction of a second before nine, so the real timer runs out soon although the
        // clock itself stands still.
        Clock::setFixedForTesting(
            Timestamp::fromLocal(2026, 12, 1, 8, 59, 59, 800).microsSinceEpoch());
        TimerCronTriggerSource source;
        Fires fires;
        const CronTaskId id = source.schedule(CronSchedule::parse(u"0 9 * * *"_s),
                                              [&fires] { return countFire(&fires); });
        EXPECT_EQ(source.nextFireTime(id), Timestamp::fromLocal(2026, 12, 1, 9, 0));
        // Moved before the event loop gets to run, so the timer finds the later time when it ends.
        Clock::setFixedForTesting(row.clockWhenDue.microsSinceEpoch());
        // A changed next time proves that the due moment was dealt with. Without this wait, a
        // count of 0 could just mean that the timer had not run out yet.
        EXPECT_TRUE(waitUntil([&] { return source.nextFireTime(id) == row.following; }, 5s));
        EXPECT_EQ(fires.started, row.fires);
    }
}

TEST_F(TimerCronTriggerSourceTest, RecheckFollowsAClockSetBack)
{
    // Armed for 09:00 tomorrow; once the clock reads a minute before 09:00 today, the re-check
    // re-arms for today.
    Clock::setFixedForTesting(Timestamp::fromLocal(2026, 12, 1, 9, 0, 10).microsSinceEpoch());
    // A short re-check interval, so that the test sees the clock change soon. The timer armed at
    // first would otherwise run for almost a day.
    TimerCronTriggerSource source(100ms);
    Fires fires;
    const CronTaskId id = source.schedule(CronSchedule::parse(u"0 9 * * *"_s),
                                          [&fires] { return countFire(&fires); });
    EXPECT_EQ(source.nextFireTime(id), Timestamp::fromLocal(2026, 12, 2, 9, 0));
    Clock::setFixedForTesting(Timestamp::fromLocal(2026, 12, 1, 8, 59, 0).microsSinceEpoch());
    EXPECT_TRUE(waitUntil(
        [&] { return source.nextFireTime(id) == Timestamp::fromLocal(2026, 12, 1, 9, 0); }, 5s));
    // Re-arming is not a fire: the clock reads 08:59, so the handler must not have started.
    EXPECT_EQ(fires.started, 0);
}
