/*
 * Drives cron-scheduled agent runs at three depths: the scheduler with a scripted run, the same
 * scheduler feeding the real execution engine with a fake model, and the timer-based trigger
 * source on the real clock. In the first two, a fixed clock supplies the time and a manual source
 * fires tasks, so moving the clock starts nothing by itself. The run host supplies the agents, the
 * saves and the answer to whether an agent is executing. A typical test registers a schedule,
 * moves the clock, fires, waits until the fire is done, then compares the agent's fields with its
 * agent.json. That wait matters because a fire goes on in coroutines after the call returns.
 */
#include "services/runs/agent_scheduler_service.h"

#include "controllers/run_console/agent_run_host.h"
#include "coro_test.h"
#include "fake_model_server.h"
#include "log_capture.h"
#include "manual_trigger_source.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "services/account/remote_run_console_sync_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/skill_service.h"
#include "services/config/app_paths.h"
#include "services/config/local_runtime_readiness.h"
#include "services/llm/llm_service.h"
#include "services/runs/agent_execution_runtime.h"
#include "services/runs/agent_execution_service.h"
#include "services/runs/cron_schedule.h"
#include "services/task_scope.h"
#include "services/tools/tools_service.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_workspace_service.h"
#include "test_environment.h"
#include "wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {

namespace {

using test::errorOf;
using test::waitUntil;
using test::waitUntilAsync;

using test::ManualTriggerSource;

// A scheduled run the test controls: it records what the agent showed when it began, then
// either ends at once or waits for the test, optionally holding an execution token, and records
// the outcome a run records.
struct ScriptedRun
{
    // Counts runs whose coroutine was entered; a callback that throws before making the coroutine
    // leaves it unchanged.
    int calls = 0;
    // One entry per run, with an absent outcome stored as an empty string.
    QStringList outcomesAtStart;
    // Separate from wait, so a test can hold a run open without the host regarding the agent as
    // executing. With both set, the token is kept until release; with wait off it is given back
    // before the coroutine first suspends.
    bool holdToken = false;
    bool wait = false;
    // Polled by the waiting run. It stays true once set, so a later run with wait on would pass
    // straight through.
    bool release = false;
    // Thrown at the end of the run, in which case the run records no outcome of its own.
    std::optional<QString> failure;
    // Read by scripted() and not by the coroutine, so the exception leaves the callback itself
    // before there is a task to await.
    bool failBeforeStart = false;
    // Borrowed from the fixture, and needed only when holdToken is set.
    AgentRunHost *host = nullptr;
};

// The script is passed by pointer because the test changes it while the run is suspended; the
// fixture owns it and drains the runs before it goes. The agent comes by value so that the
// coroutine frame keeps it alive across the wait.
QCoro::Task<> performScriptedRun(ScriptedRun *script, std::shared_ptr<Agent> agent)
{
    ++script->calls;
    script->outcomesAtStart.append(agent->lastScheduleOutcome.value_or(QString()));
    // Zero stands for "no token taken", so the finish call below is made only after a matching
    // start.
    int token = 0;
    if (script->holdToken) {
        token = script->host->markExecutionStarted(agent->id);
    }
    if (script->wait) {
        // The check is not fatal: a run that is not released in time reports a failure but still
        // goes on to give its token back.
        const bool released = co_await waitUntilAsync([script] { return script->release; });
        EXPECT_TRUE(released);
    }
    // The token goes back before the possible throw, so that a failing run does not leave the
    // agent marked as executing.
    if (token != 0) {
        script->host->markExecutionFinished(agent->id, token);
    }
    if (script->failure) {
        throw Exception(*script->failure);
    }
    // Reached only by a successful run. After a throw the field still holds what the scheduler
    // wrote, and recording the failure is left to the scheduler.
    agent->lastScheduleOutcome = u"Scheduled run completed"_s;
}

// The text form of the parser's refusal of the cron text.
QString parseErrorOf(const QString &cron)
{
    try {
        CronSchedule::parse(cron);
    } catch (const std::exception &error) {
        return errorText(error);
    }
    // A text that parses gives an empty string, so a comparison with a real refusal fails instead
    // of passing by accident.
    return {};
}

// Fixes the date at 2 March 2026, so callers vary only the time of day. It shares that date and
// the local zone with localText, which lets a clock set here be compared with a text made there.
qint64 localMicros(int hour, int minute, int second)
{
    return Timestamp::fromLocal(2026, 3, 2, hour, minute, second).microsSinceEpoch();
}

QString localText(int hour, int minute, int second)
{
    return Timestamp::fromLocal(2026, 3, 2, hour, minute, second).toIso8601();
}

QString textOf(const std::optional<Timestamp> &time)
{
    return time ? time->toIso8601() : u"<none>"_s;
}

// Joins a host that saves through a real agent service to a scheduler whose triggers the test
// holds. The host and the scheduler refer to each other's surroundings through raw pointers, so
// the order of construction and of the resets in TearDown has to be kept.
class AgentSchedulerServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // This time lies off the minute boundary, which makes the carried seconds visible: "* * *
        // * *" registered now is due at 09:00:30, and after a fire at 09:00:30 it is due at
        // 09:01:30.
        Clock::setFixedForTesting(localMicros(8, 59, 30));
        agents.emplace(AppPaths::instance());
        host = std::make_unique<AgentRunHost>(AgentRunHost::savingThrough(*agents));
        // Keeps the host's delayed saves short, so that they land well within the polling waits of
        // the tests.
        host->setSaveDelay(1ms);
        auto owned = std::make_unique<ManualTriggerSource>();
        // The raw pointer has to be taken before the move below empties the unique_ptr. It stays
        // usable until the scheduler, the new owner, is destroyed.
        source = owned.get();
        scheduler = std::make_unique<AgentSchedulerService>(std::move(owned));
        host->setScheduler(scheduler.get());
        agent = addAgent(u"a1"_s);
        script.host = host.get();
    }

    void TearDown() override
    {
        // Frees a run that is still held, for example when a fatal check ended the test early.
        // Without it the drain below could not finish before its time limit.
        script.release = true;
        waitUntil([this] {
            return source->handlers.runningCount() == 0 && host->tasks().runningCount() == 0;
        });
        // The host goes first because it holds a raw pointer to the scheduler and saves through
        // the agent service. Resetting the scheduler also ends the life of what source points to.
        host.reset();
        scheduler.reset();
        agents.reset();
        TestEnvironment::TearDown();
    }

    // The agent enters the host's list in memory only. No agent.json exists until something saves
    // it, which the "<missing>" checks depend on.
    std::shared_ptr<Agent> addAgent(const QString &id)
    {
        auto added = std::make_shared<Agent>(id, u"Agent "_s + id, Timestamp::now());
        host->appendAgent(added);
        return added;
    }

    // The lambda is an ordinary function and not a coroutine, so with failBeforeStart it throws at
    // the call. Inside a coroutine the same throw would surface only when the task is awaited,
    // which is the other failure case.
    AgentSchedulerService::RunCallback scripted()
    {
        return [this](std::shared_ptr<Agent> agent) {
            if (script.failBeforeStart) {
                throw Exception(u"no run today"_s);
            }
            return performScriptedRun(&script, std::move(agent));
        };
    }

    // Takes its arguments by value so that they live in the coroutine frame while the registration
    // is suspended. An exception from scheduleAgent passes through to the awaiting test.
    QCoro::Task<> schedule(std::shared_ptr<Agent> target, QString cron)
    {
        co_await scheduler->scheduleAgent(std::move(target), std::move(cron), scripted(),
                                          host->schedulerUiBindings());
    }

    // Reads the file anew on each call, so it can be used inside a polling condition.
    Json saved(const QString &id = u"a1"_s) const
    {
        return parseJson(readUnderAgents(id + u"/agent.json"_s));
    }

    // A fire may be alive as a handler of the source or as a task of the host, so both counts have
    // to reach zero. The condition also holds before anything was fired, so it says something only
    // after a fire or a host call.
    bool firesDone() const
    {
        return source->handlers.runningCount() == 0 && host->tasks().runningCount() == 0;
    }

    std::optional<AgentService> agents;
    std::unique_ptr<AgentRunHost> host;
    ManualTriggerSource *source = nullptr;
    std::unique_ptr<AgentSchedulerService> scheduler;
    std::shared_ptr<Agent> agent;
    ScriptedRun script;
};

CORO_TEST_F(AgentSchedulerServiceTest, RegisteringRecordsTheScheduleAndReplacesTheOldTask)
{
    // A leftover error from earlier, there to show that a successful registration clears it.
    agent->lastScheduleError = u"old"_s;
    // The spaces and the newline around the text are not part of the schedule: the field and the
    // file below hold the trimmed form.
    co_await schedule(agent, u"  * * * * *\n"_s);
    EXPECT_TRUE(agent->isScheduled);
    EXPECT_EQ(agent->cronSchedule, u"* * * * *"_s);
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled"_s);
    EXPECT_FALSE(agent->lastScheduleError);
    // A minute schedule keeps the seconds of the registration time.
    EXPECT_EQ(textOf(agent->nextScheduledRunTime), localText(9, 0, 30));
    const Json onDisk = saved();
    EXPECT_EQ(onDisk["isScheduled"], true);
    EXPECT_EQ(onDisk["cronSchedule"], "* * * * *");
    EXPECT_EQ(onDisk["lastScheduleOutcome"], "Scheduled");
    EXPECT_TRUE(onDisk["lastScheduleError"].is_null());
    EXPECT_EQ(onDisk["nextScheduledRunTime"], Json(localText(9, 0, 30)));

    // Only 29 February matches, and the next one is more than 365 days away.
    co_await schedule(agent, u"0 0 29 2 *"_s);
    EXPECT_EQ(source->tasks.size(), size_t(1));
    EXPECT_EQ(agent->cronSchedule, u"0 0 29 2 *"_s);
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled"_s);
    // From 2 March 2026 the next match is 29 February 2028, 729 days on. Having no next run time
    // is not a failure: the outcome is still "Scheduled" and the task stays registered.
    EXPECT_FALSE(agent->nextScheduledRunTime);
    EXPECT_TRUE(saved()["nextScheduledRunTime"].is_null());

    // The one task left is the new one; firing it runs the agent once.
    EXPECT_TRUE(
        source->tasks.begin()->second.schedule.matches(Timestamp::fromLocal(2028, 2, 29, 0, 0)));
    // The clock still shows 08:59:30 on 2 March 2026, far from a match. The manual source fires
    // regardless of the time, so this tests the task and not its timing.
    source->fireOnly();
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return firesDone(); }));
    EXPECT_EQ(script.calls, 1);

    // Another agent gets a task of its own.
    co_await schedule(addAgent(u"a2"_s), u"*/5 * * * *"_s);
    EXPECT_EQ(scheduler->scheduledTaskCount(), 2);
}

CORO_TEST_F(AgentSchedulerServiceTest, AnInvalidCronTextChangesNothing)
{
    // The minute field ends at 59, so 61 is refused. The refusal has to come before the agent is
    // touched: the checks below find no field set, no task and no file.
    const std::optional<FormatException> refused =
        co_await test::throwsA<FormatException>(schedule(agent, u"61 * * * *"_s));
    CO_ASSERT_TRUE(refused);
    EXPECT_EQ(refused->toText(), parseErrorOf(u"61 * * * *"_s));
    EXPECT_FALSE(agent->isScheduled);
    EXPECT_FALSE(agent->lastScheduleOutcome);
    EXPECT_TRUE(source->tasks.empty());
    EXPECT_EQ(readUnderAgents(u"a1/agent.json"_s), u"<missing>"_s);

    // A scheduled agent keeps its task and its fields.
    co_await schedule(agent, u"0 9 * * *"_s);
    // The whole file text is kept, so a change to any saved field would show in the comparison
    // after the refused call.
    const QString before = readUnderAgents(u"a1/agent.json"_s);
    const QString error = co_await test::errorTextOf(schedule(agent, u"every day"_s));
    EXPECT_TRUE(error.startsWith(u"FormatException: "_s)) << error.toStdString();
    EXPECT_EQ(agent->cronSchedule, u"0 9 * * *"_s);
    EXPECT_EQ(source->tasks.size(), size_t(1));
    EXPECT_EQ(readUnderAgents(u"a1/agent.json"_s), before);
}

CORO_TEST_F(AgentSchedulerServiceTest, AFireRecordsTheTriggerThenTheRunsOwnOutcomeStays)
{
    co_await schedule(agent, u"* * * * *"_s);
    // Brings the clock to the moment the schedule was due. The fire takes its trigger time from
    // here and computes the next run from it, 09:01:30.
    Clock::setFixedForTesting(localMicros(9, 0, 30));
    script.wait = true;
    source->fireOnly();
    // Waits for the call and not for firesDone(), because the held run keeps the fire alive until
    // release is set.
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return script.calls == 1; }));
    // The run saw "Run started" written before it began.
    EXPECT_EQ(script.outcomesAtStart, QStringList{u"Run started"_s});
    // The fields in memory are already set, but the file is written on its own time, so it is
    // polled before being compared.
    CO_ASSERT_TRUE(co_await waitUntilAsync(
        [this] { return saved()["lastScheduleOutcome"] == "Run started"; }));
    EXPECT_EQ(textOf(agent->lastScheduledTriggerTime), localText(9, 0, 30));
    EXPECT_EQ(textOf(agent->nextScheduledRunTime), localText(9, 1, 30));
    EXPECT_EQ(saved()["lastScheduledTriggerTime"], Json(localText(9, 0, 30)));

    script.release = true;
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return firesDone(); }));
    // The run's own text has replaced "Run started", and the scheduler wrote nothing over it when
    // the run returned.
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled run completed"_s);

    // A run that records its outcome before its first suspension keeps it too.
    script.wait = false;
    // With wait off the scripted run ends without suspending. A scheduler that wrote "Run started"
    // after calling the callback would erase the result here, so that write has to come before the
    // call.
    source->fireOnly();
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return firesDone(); }));
    EXPECT_EQ(script.calls, 2);
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled run completed"_s);
    EXPECT_FALSE(agent->lastScheduleError);
}

CORO_TEST_F(AgentSchedulerServiceTest, AFireWhileTheAgentRunsIsSkippedNotQueued)
{
    co_await schedule(agent, u"* * * * *"_s);
    script.wait = true;
    script.holdToken = true;
    Clock::setFixedForTesting(localMicros(9, 0, 30));
    source->fireOnly();
    // The next fire is judged by the execution token, so the test waits for the token and not just
    // for the call.
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return host->isAgentExecuting(u"a1"_s); }));

    Clock::setFixedForTesting(localMicros(9, 1, 30));
    source->fireOnly();
    // The skip is decided inside fireOnly(): the call count and the fields are read straight after
    // it with no wait, and only the save needs polling.
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(agent->lastScheduleOutcome, u"Skipped overlapping run"_s);
    EXPECT_EQ(agent->lastScheduleError, AgentSchedulerService::kSkippedOverlapError);
    // A skipped fire still counts as a trigger. The last trigger time moves to 09:01:30 and the
    // next run to 09:02:30, just as for a fire that starts a run.
    EXPECT_EQ(textOf(agent->lastScheduledTriggerTime), localText(9, 1, 30));
    EXPECT_EQ(textOf(agent->nextScheduledRunTime), localText(9, 2, 30));
    CO_ASSERT_TRUE(co_await waitUntilAsync(
        [this] { return saved()["lastScheduleOutcome"] == "Skipped overlapping run"; }));
    EXPECT_EQ(saved()["lastScheduleError"],
              AgentSchedulerService::kSkippedOverlapError.toStdString());

    // The first run ends with its own outcome; nothing was queued behind it.
    script.release = true;
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return firesDone(); }));
    EXPECT_EQ(script.calls, 1);
    // The outcome belongs to whoever wrote last: the held run ends after the skip, so its text
    // replaces "Skipped overlapping run".
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled run completed"_s);

    // Waiting for the user holds no token, so a fire then starts a run.
    agent->executionStatus = u"waiting_for_user"_s;
    agent->waitingRunExecutionId = u"exec_1"_s;
    script.wait = false;
    source->fireOnly();
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return firesDone(); }));
    EXPECT_EQ(script.calls, 2);
}

CORO_TEST_F(AgentSchedulerServiceTest, AFailingRunIsRecordedAndLoggedAndTheTaskKeepsFiring)
{
    co_await schedule(agent, u"* * * * *"_s);
    test::LogCapture log;
    // A run can fail in two places, inside the awaited coroutine or in the callback before a
    // coroutine exists. Both have to be recorded and logged in the same form.
    struct Case
    {
        bool beforeStart;
        const char16_t *error;
    } cases[] = {
        {false, u"Exception: disk full"},
        {true, u"Exception: no run today"},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.beforeStart);
        script.failBeforeStart = row.beforeStart;
        // Set in both rows, but in the second the callback throws first, so the recorded text is
        // "no run today" and not "disk full".
        script.failure = u"disk full"_s;
        source->fireOnly();
        CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return firesDone(); }));
        const QString error = QString::fromUtf16(row.error);
        EXPECT_EQ(agent->lastScheduleOutcome, u"Trigger failed"_s);
        EXPECT_EQ(agent->lastScheduleError, error);
        // Read without polling: by the time the fire is done, the failure has been saved.
        EXPECT_EQ(saved()["lastScheduleOutcome"], "Trigger failed");
        EXPECT_EQ(saved()["lastScheduleError"], error.toStdString());
        EXPECT_TRUE(log.contains(u"Scheduled task failed: "_s + error))
            << log.messages().join(u'\n').toStdString();
        // A failed run does not unregister the schedule, which is also what lets the second row
        // fire the same task.
        EXPECT_EQ(source->tasks.size(), size_t(1));
    }
    // Two fires but one call, since the second never got as far as the scripted run.
    EXPECT_EQ(script.calls, 1);
}

CORO_TEST_F(AgentSchedulerServiceTest, RestoreRegistersValidSchedulesAndMarksAnInvalidOne)
{
    const auto second = addAgent(u"a2"_s);
    const auto third = addAgent(u"a3"_s);
    const auto unscheduled = addAgent(u"a4"_s);
    const auto blank = addAgent(u"a5"_s);
    // The fields are set by hand, as if loaded from disk. a1 is valid, a2 cannot be parsed, a3 is
    // valid but padded, a4 has a cron text without being scheduled, and a5 is scheduled with a
    // blank text.
    agent->isScheduled = true;
    agent->cronSchedule = u"0 9 * * *"_s;
    second->isScheduled = true;
    second->cronSchedule = u"every monday"_s;
    // A stale time, so that the check below can show it being cleared when the schedule is found
    // invalid.
    second->nextScheduledRunTime = Timestamp::now();
    third->isScheduled = true;
    third->cronSchedule = u" */15 * * * * "_s;
    unscheduled->cronSchedule = u"0 9 * * *"_s;
    blank->isScheduled = true;
    blank->cronSchedule = u"  "_s;

    test::LogCapture log;
    // The unreadable text of a2 must not end the pass: nothing is thrown here, and a3, which
    // stands after it in the list, is still registered.
    co_await scheduler->restoreSchedules(host->agents(), scripted(), host->schedulerUiBindings());

    EXPECT_TRUE(scheduler->hasScheduledTask(u"a1"_s));
    EXPECT_FALSE(scheduler->hasScheduledTask(u"a2"_s));
    EXPECT_TRUE(scheduler->hasScheduledTask(u"a3"_s));
    EXPECT_EQ(scheduler->scheduledTaskCount(), 2);
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled"_s);
    EXPECT_EQ(third->cronSchedule, u"*/15 * * * *"_s);
    // The next quarter hour after 08:59:30 is 09:00, and the carried seconds make it 09:00:30. The
    // cron text was also trimmed on the way.
    EXPECT_EQ(textOf(third->nextScheduledRunTime), localText(9, 0, 30));

    const QString error = parseErrorOf(u"every monday"_s);
    EXPECT_TRUE(error.startsWith(u"FormatException: "_s)) << error.toStdString();
    EXPECT_EQ(second->lastScheduleOutcome, u"Invalid schedule"_s);
    EXPECT_EQ(second->lastScheduleError, error);
    EXPECT_FALSE(second->nextScheduledRunTime);
    // Marking the schedule invalid does not unschedule the agent: the flag stays set and only the
    // next run time is dropped.
    EXPECT_TRUE(second->isScheduled);
    EXPECT_EQ(saved(u"a2"_s)["lastScheduleError"], error.toStdString());
    EXPECT_TRUE(saved(u"a2"_s)["nextScheduledRunTime"].is_null());
    EXPECT_TRUE(
        log.contains(u"Skipping invalid schedule for agent a2: every monday (%1)"_s.arg(error)))
        << log.messages().join(u'\n').toStdString();

    // Agents without a schedule are left alone.
    EXPECT_FALSE(unscheduled->lastScheduleOutcome);
    EXPECT_FALSE(blank->lastScheduleOutcome);
    EXPECT_EQ(readUnderAgents(u"a4/agent.json"_s), u"<missing>"_s);
    EXPECT_EQ(readUnderAgents(u"a5/agent.json"_s), u"<missing>"_s);
}

CORO_TEST_F(AgentSchedulerServiceTest, StoppingClearsTheScheduleWithOrWithoutATask)
{
    const auto never = addAgent(u"a2"_s);
    // Scheduled by its fields but never registered, so the scheduler has no task to remove.
    // Stopping still has to clear and save those fields.
    never->isScheduled = true;
    never->cronSchedule = u"0 9 * * *"_s;
    never->nextScheduledRunTime = Timestamp::now();
    never->lastScheduleError = u"old"_s;
    co_await schedule(agent, u"0 9 * * *"_s);

    for (const auto &target : {agent, never}) {
        SCOPED_TRACE(target->id.toStdString());
        co_await scheduler->stopScheduling(target, host->schedulerUiBindings());
        EXPECT_FALSE(target->isScheduled);
        EXPECT_FALSE(target->cronSchedule);
        EXPECT_FALSE(target->nextScheduledRunTime);
        EXPECT_EQ(target->lastScheduleOutcome, u"Scheduling stopped"_s);
        EXPECT_FALSE(target->lastScheduleError);
        const Json onDisk = saved(target->id);
        EXPECT_EQ(onDisk["isScheduled"], false);
        EXPECT_TRUE(onDisk["cronSchedule"].is_null());
        EXPECT_EQ(onDisk["lastScheduleOutcome"], "Scheduling stopped");
    }
    EXPECT_TRUE(source->tasks.empty());
}

CORO_TEST_F(AgentSchedulerServiceTest, ClearingKeepsTheAgentsScheduledAndDisposeClosesTheSource)
{
    co_await schedule(agent, u"0 9 * * *"_s);
    co_await schedule(addAgent(u"a2"_s), u"0 10 * * *"_s);
    co_await scheduler->clearScheduledTasks();
    EXPECT_TRUE(source->tasks.empty());
    EXPECT_EQ(scheduler->scheduledTaskCount(), 0);
    // Clearing removes the tasks but not the fields, and those fields are all that the restore
    // below has to work from.
    EXPECT_TRUE(agent->isScheduled);
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled"_s);

    // An account change clears, then restores from the same fields.
    co_await scheduler->restoreSchedules(host->agents(), scripted(), host->schedulerUiBindings());
    EXPECT_EQ(source->tasks.size(), size_t(2));

    co_await scheduler->dispose();
    // The source can still be read here, because dispose() closes it while the scheduler that owns
    // it lives on until TearDown.
    EXPECT_TRUE(source->closed);
    EXPECT_TRUE(source->tasks.empty());
    EXPECT_EQ(scheduler->scheduledTaskCount(), 0);
}

TEST_F(AgentSchedulerServiceTest, TheHostSchedulesAndStopsWithoutWaitingAndLogsARefusal)
{
    test::LogCapture log;
    // Hour 25 is outside 0 to 23. This call hands nothing back to await, so the refusal cannot
    // reach the caller as an exception and shows up in the log.
    host->scheduleAgent(agent, u"0 25 * * *"_s);
    // A refused schedule writes nothing that could be polled, so the test waits for the host's
    // task to end instead.
    ASSERT_TRUE(waitUntil([this] { return host->tasks().runningCount() == 0; }));
    EXPECT_TRUE(log.anyContains(u"Scheduling agent a1 failed: FormatException: "_s))
        << log.messages().join(u'\n').toStdString();
    EXPECT_FALSE(agent->isScheduled);

    host->scheduleAgent(agent, u"0 9 * * *"_s);
    ASSERT_TRUE(waitUntil([this] { return saved()["lastScheduleOutcome"] == "Scheduled"; }));
    EXPECT_TRUE(scheduler->hasScheduledTask(u"a1"_s));

    host->stopScheduling(agent);
    ASSERT_TRUE(
        waitUntil([this] { return saved()["lastScheduleOutcome"] == "Scheduling stopped"; }));
    EXPECT_FALSE(scheduler->hasScheduledTask(u"a1"_s));
}

TEST_F(AgentSchedulerServiceTest, TheHostsReportingCallsRaiseAFailedAgentSave)
{
    // Gives the host a save that throws on failure. The two calls ending in AndSave are expected
    // to pass that error on, unlike the calls of the previous test.
    host->setRaisingSave(AgentRunHost::savingOrThrowingThrough(*agents));
    QCoro::waitFor(host->scheduleAgentAndSave(agent, u"0 9 * * *"_s));
    EXPECT_EQ(saved()["lastScheduleOutcome"], "Scheduled");

    // agent.json cannot be written: a folder stands in its place.
    const QString record = agentsRoot() + u"/a1/agent.json"_s;
    FileIo::removeFile(record);
    // The inner folder makes the agent.json folder non-empty, so it cannot simply be removed to
    // make room for the file.
    FileIo::ensureDirectory(record + u"/blocked"_s);
    EXPECT_FALSE(errorOf(host->stopSchedulingAndSave(agent)).isEmpty());
    EXPECT_FALSE(errorOf(host->scheduleAgentAndSave(agent, u"0 10 * * *"_s)).isEmpty());
    // "FormatException: " is 17 characters long, and the rest of the message is left out of the
    // comparison. The record is still blocked, so getting this error shows that the cron text is
    // refused before a save is tried.
    EXPECT_EQ(errorOf(host->scheduleAgentAndSave(agent, u"0 25 * * *"_s)).left(17),
              u"FormatException: "_s);
}

// ---- Scheduled runs through the run host and the real engine -------------------------------

using OpenAiTurn = test::FakeModelServer::OpenAiTurn;

// Starts with a newline so that the status stands on a line of its own after whatever reply text
// it is added to.
const QString kCompletedLine = u"\n[[EXECUTION_STATUS:COMPLETED]]"_s;
const QString kPlainWorkflowHead = u"---\nworkflow_title: W\nskills_used: []\n---\n\n"_s;

// Leaves the other fields of the turn at their defaults; tests set a delay, a status or an error
// body on the result where they need one.
OpenAiTurn modelTurn(const char *id, const QString &text)
{
    OpenAiTurn turn;
    turn.id = QString::fromUtf8(id);
    turn.text = text;
    return turn;
}

// The local runtime's readiness, answering a scripted state.
class ScriptedReadiness final : public LocalRuntimeReadiness
{
public:
    // Answers with whatever status holds at the time of the call and without suspending, so a test
    // sets the field before it fires.
    QCoro::Task<OllamaSetupStatus> checkReadiness(QString) override
    {
        OllamaSetupStatus result = status;
        co_return result;
    }

    OllamaSetupStatus status;
};

// Puts the real execution service and runtime behind the same host. Schedules are registered
// through the host here, so a fire goes through the runtime to the engine and the scripted run
// stays unused.
class ScheduledRunTest : public AgentSchedulerServiceTest
{
protected:
    void SetUp() override
    {
        // The base has to come first: it creates the host that receives the runtime below.
        AgentSchedulerServiceTest::SetUp();
        // The gateway takes its base addresses when it is made.
        platform::BuildSettings::current().openAiBaseUrl = model.http().baseUrl();
        planner.emplace(AppPaths::instance());
        skills.emplace(AppPaths::instance());
        workspace.emplace(AppPaths::instance());
        sync.emplace();
        service = std::make_unique<AgentExecutionService>(LlmService::instance(), readiness,
                                                          *planner, *sync, *skills,
                                                          ToolsService::instance(), *workspace);
        runtime = std::make_unique<LiveAgentExecutionRuntime>(*service);
        host->setRuntime(runtime.get());
        host->setMounted(true);
    }

    void TearDown() override
    {
        // The service has tasks of its own that firesDone() does not count. They have to end while
        // the host still has its runtime.
        waitUntil([this] { return firesDone() && service->tasks().runningCount() == 0; });
        // The host must let go of the runtime before it is destroyed, and the runtime goes before
        // the service it was built on. The host itself is destroyed last, by the base.
        host->setRuntime(nullptr);
        runtime.reset();
        service.reset();
        AgentSchedulerServiceTest::TearDown();
    }

    // Signs in with OpenAI at the fake model as the run model.
    QCoro::Task<> useFakeOpenAi()
    {
        co_await TestEnvironment::signInWithOpenAi();
        LlmService::instance().loadInitialSettings();
    }

    // Registers "* * * * *" through the host at 08:59:30 and moves the clock to its first run.
    QCoro::Task<> scheduleEveryMinute()
    {
        host->scheduleAgent(agent, u"* * * * *"_s);
        // The host call returns before the registration has finished, and its task is among those
        // firesDone() counts. Moving the clock sooner could make the first run 09:01:30 instead of
        // 09:00:30.
        const bool registered = co_await waitUntilAsync([this] { return firesDone(); });
        EXPECT_TRUE(registered);
        EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled"_s);
        EXPECT_EQ(textOf(agent->nextScheduledRunTime), localText(9, 0, 30));
        Clock::setFixedForTesting(localMicros(9, 0, 30));
    }

    QStringList texts() const
    {
        QStringList all;
        for (const Message &message : agent->messages) {
            all.append(message.text);
        }
        return all;
    }

    test::FakeModelServer model;
    ScriptedReadiness readiness;
    std::optional<RemoteRunConsoleSyncService> sync;
    std::optional<PlannerService> planner;
    std::optional<SkillService> skills;
    std::optional<AgentWorkspaceService> workspace;
    std::unique_ptr<AgentExecutionService> service;
    std::unique_ptr<LiveAgentExecutionRuntime> runtime;
};

CORO_TEST_F(ScheduledRunTest, AFireRunsTheSavedWorkflowThroughTheHost)
{
    co_await useFakeOpenAi();
    co_await planner->savePlan(u"a1"_s, kPlainWorkflowHead + u"1. Check the inbox.\n"_s);
    model.answerOpenAiTurns({modelTurn("resp_1", u"The inbox is empty."_s + kCompletedLine)});
    co_await scheduleEveryMinute();

    source->fireOnly();
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return firesDone(); }));
    // One request for one fire: the reply ends with the completed status, so the engine asks the
    // model nothing more.
    EXPECT_EQ(model.openAiRequests().size(), 1);
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled run completed"_s);
    EXPECT_FALSE(agent->lastScheduleError);
    EXPECT_EQ(textOf(agent->lastScheduledTriggerTime), localText(9, 0, 30));
    EXPECT_EQ(textOf(agent->nextScheduledRunTime), localText(9, 1, 30));
    EXPECT_TRUE(texts().contains(u"[Execution Started]"_s)) << texts().join(u'|').toStdString();
    EXPECT_TRUE(texts().contains(u"[Execution Finished]"_s));
    EXPECT_EQ(agent->executionStatus, u"completed"_s);
    const Json onDisk = saved();
    EXPECT_EQ(onDisk["lastScheduleOutcome"], "Scheduled run completed");
    EXPECT_EQ(onDisk["lastScheduledTriggerTime"], Json(localText(9, 0, 30)));
}

CORO_TEST_F(ScheduledRunTest, AFireWhileTheAgentHoldsATokenSendsNothing)
{
    co_await useFakeOpenAi();
    co_await planner->savePlan(u"a1"_s, kPlainWorkflowHead + u"1. Write a report.\n"_s);
    OpenAiTurn slow = modelTurn("resp_1", u"Report."_s + kCompletedLine);
    // Keeps the model call open long enough for the next fire to find the token still held.
    slow.delay = 250ms;
    model.answerOpenAiTurns({slow});
    co_await scheduleEveryMinute();

    // During a chat turn.
    QCoro::Task<> turn =
        runtime->startNewConversation(agent, u"Hello"_s, host->executionUiBindings());
    // The chat turn began at the call above and is awaited only further down. In between it holds
    // the token while its request waits for the slow reply.
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return model.openAiRequests().size() == 1; }));
    CO_ASSERT_TRUE(host->isAgentExecuting(u"a1"_s));
    source->fireOnly();
    EXPECT_EQ(agent->lastScheduleOutcome, u"Skipped overlapping run"_s);
    EXPECT_EQ(agent->lastScheduleError, AgentSchedulerService::kSkippedOverlapError);
    EXPECT_EQ(textOf(agent->nextScheduledRunTime), localText(9, 1, 30));
    co_await std::move(turn);
    // Still one request, so the skipped fire sent nothing. The end of the chat turn leaves the
    // schedule's outcome alone, since that turn is not a scheduled run.
    EXPECT_EQ(model.openAiRequests().size(), 1);
    EXPECT_EQ(agent->lastScheduleOutcome, u"Skipped overlapping run"_s);

    // During a scheduled run of the same agent, still going when the next fire comes.
    Clock::setFixedForTesting(localMicros(9, 1, 30));
    source->fireOnly();
    // The count includes the chat's request, so two means that the scheduled run's own request has
    // reached the model.
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return model.openAiRequests().size() == 2; }));
    CO_ASSERT_TRUE(host->isAgentExecuting(u"a1"_s));
    Clock::setFixedForTesting(localMicros(9, 2, 30));
    source->fireOnly();
    EXPECT_EQ(agent->lastScheduleOutcome, u"Skipped overlapping run"_s);
    // The fire at 09:02:30 is skipped but moves the schedule on, to 09:03:30. When the running one
    // ends, its outcome replaces the skip.
    EXPECT_EQ(textOf(agent->nextScheduledRunTime), localText(9, 3, 30));
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return firesDone(); }));
    EXPECT_EQ(model.openAiRequests().size(), 2);
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled run completed"_s);
    EXPECT_EQ(saved()["lastScheduleOutcome"], "Scheduled run completed");
}

CORO_TEST_F(ScheduledRunTest, ARunThatEndsInTheEngineKeepsItsOwnOutcome)
{
    // Signed out, the local runtime is the provider; its preflight refuses before any wait.
    readiness.status.state = OllamaSetupState::installedNotRunning;
    readiness.status.message = u"Ollama is installed but not running."_s;
    co_await planner->savePlan(u"a1"_s, kPlainWorkflowHead + u"1. Check the inbox.\n"_s);
    co_await scheduleEveryMinute();
    source->fireOnly();
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return firesDone(); }));
    // The engine ended the run without an exception, so its own text stands and the scheduler does
    // not put "Trigger failed" in its place.
    EXPECT_EQ(agent->lastScheduleOutcome, u"Local runtime not ready"_s);
    EXPECT_EQ(saved()["lastScheduleOutcome"], "Local runtime not ready");

    // A failed model call.
    co_await useFakeOpenAi();
    co_await planner->savePlan(u"a1"_s, kPlainWorkflowHead + u"1. Check the inbox.\n"_s);
    OpenAiTurn refused = modelTurn("resp_1", QString());
    refused.status = 500;
    refused.errorBody = R"({"error":{"message":"overloaded"}})";
    model.answerOpenAiTurns({refused});
    source->fireOnly();
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return firesDone(); }));
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled run failed"_s);
    CO_ASSERT_TRUE(agent->lastScheduleError);
    EXPECT_FALSE(agent->lastScheduleError->isEmpty());
    // The model's error is handled inside the engine and never reaches the scheduler as an
    // exception. That is why the outcome is "Scheduled run failed" and both error fields hold the
    // same text.
    EXPECT_EQ(agent->lastScheduleError, agent->lastExecutionError);
    EXPECT_EQ(saved()["lastScheduleOutcome"], "Scheduled run failed");
}

CORO_TEST_F(ScheduledRunTest, AFireWhileTheAgentWaitsForTheUserStartsANewRun)
{
    co_await useFakeOpenAi();
    co_await planner->savePlan(u"a1"_s, kPlainWorkflowHead
                                            + u"1. Greet.\n2. [!USER_INPUT] What is your name?\n"
                                              "3. Thank them by name.\n"_s);
    model.answerOpenAiTurns(
        {modelTurn("resp_1", u"What is your name?\n[[EXECUTION_STATUS:AWAITING_USER_INPUT]]"_s),
         modelTurn("resp_2", u"Hello again."_s + kCompletedLine)});
    co_await scheduleEveryMinute();
    source->fireOnly();
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return firesDone(); }));
    EXPECT_EQ(agent->lastScheduleOutcome, u"Waiting for input"_s);
    CO_ASSERT_TRUE(agent->waitingRunExecutionId);
    // A run paused for the user has given its token back, so the next fire is not an overlap.
    EXPECT_FALSE(host->isAgentExecuting(u"a1"_s));

    Clock::setFixedForTesting(localMicros(9, 1, 30));
    source->fireOnly();
    CO_ASSERT_TRUE(co_await waitUntilAsync([this] { return firesDone(); }));
    CO_ASSERT_EQ(model.openAiRequests().size(), 2);
    // A continued run would name resp_1 here. The null shows that the fire began a fresh
    // conversation, which also replaced the waiting run below.
    EXPECT_TRUE(model.openAiRequests().at(1).json()["previous_response_id"].is_null());
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled run completed"_s);
    EXPECT_FALSE(agent->waitingRunExecutionId);
}

// The timer-based source with a seconds schedule, on the real clock.
struct TimerFires
{
    int runs = 0;
    int saves = 0;
};

QCoro::Task<> countRun(TimerFires *fires)
{
    // There is nothing to await, so the run ends at once and leaves the outcome on the agent
    // untouched.
    ++fires->runs;
    co_return;
}

QCoro::Task<> countSave(TimerFires *fires)
{
    ++fires->saves;
    co_return;
}

TEST(AgentSchedulerTimerSource, ASecondsScheduleFiresOnItsOwn)
{
    // Made without a trigger source, so the scheduler uses its own timer-based one.
    AgentSchedulerService scheduler;
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Agent"_s, Timestamp::now());
    TimerFires fires;
    AgentSchedulerUiBindings bindings;
    // Applies each change straight away, since no UI stands behind these bindings.
    bindings.updateUi = [](const AgentSchedulerUiBindings::Change &change) { change(); };
    bindings.persistTrackedAgent = [&fires](std::shared_ptr<Agent>) { return countSave(&fires); };
    bindings.isAgentExecuting = [](const QString &) { return false; };
    const auto run = [&fires](std::shared_ptr<Agent>) { return countRun(&fires); };
    QCoro::waitFor(scheduler.scheduleAgent(agent, u"* * * * * *"_s, run, bindings));
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled"_s);
    ASSERT_TRUE(agent->nextScheduledRunTime);
    // Six fields put seconds first, so this schedule matches every second and the next run is at
    // most 1,000,000 microseconds away.
    EXPECT_LE(agent->nextScheduledRunTime->microsSinceEpoch() - Clock::nowMicros(), 1'000'000);

    // A fire is due within a second; the five-second limit leaves room for a slow machine.
    EXPECT_TRUE(waitUntil([&fires] { return fires.runs >= 1; }, 5s));
    EXPECT_TRUE(agent->lastScheduledTriggerTime);
    // countRun records no outcome, so what the scheduler wrote before the run is still there.
    EXPECT_EQ(agent->lastScheduleOutcome, u"Run started"_s);
    EXPECT_GE(fires.saves, 3); // registered, triggered, run started
    // Stops the timer while fires, which the callbacks hold by reference, is still alive.
    QCoro::waitFor(scheduler.dispose());
}

} // namespace

} // namespace tovrin
