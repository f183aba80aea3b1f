/*
 * Checks when the coordinator starts an agent's incoming work, when it queues that work, and when
 * it hands a finished delegated result back to the supervisor waiting for it. A test stores items
 * and waits through the fixture, tracks agents in memory or writes them to disk, then attaches and
 * announces work. The coordinator calls into a scripted runtime that logs runs and resumes, so the
 * order of its log shows what was started. The stored payload and wait statuses show what was
 * persisted. Attaching has to come first, because the entry points do nothing before it.
 */
#include "services/runs/agent_trigger_coordinator.h"

#include "coro_test.h"
#include "idle_agent_execution_runtime.h"
#include "incoming_items_fixture.h"
#include "log_capture.h"
#include "models/a2a/activity_event.h"
#include "models/a2a/delegated_work_result.h"
#include "models/a2a/delegation_wait.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "services/a2a/activity_service.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/delegation_wait_service.h"
#include "services/a2a/work_service.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "services/runs/agent_execution_runtime.h"
#include "test_environment.h"
#include "wait.h"

#include <QHash>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::IncomingItemSpec;
using test::putIncomingItem;
using test::waitUntil;
using test::waitUntilAsync;

// The run engine as the coordinator sees it: records each run it starts ("run <agent>
// <item>") and each resume ("resume <agent> <item>"), and ends each run as scripted by item.
class ScriptedRuntime final : public test::IdleAgentExecutionRuntime
{
public:
    // How a run for one item ends. The defaults describe a normal run, so a test scripts just the
    // items that must end otherwise.
    struct Ending
    {
        QString payloadStatus = u"completed"_s;
        QString agentStatus = u"completed"_s;
        bool throws = false;
    };

    // Ends a run in a fixed order: the payload status is stored, the agent's status is set, the
    // counter drops, and an exception may follow. The parameters are taken by value, so the agent
    // and the trigger stay alive in the coroutine frame while the run is held.
    QCoro::Task<> executeTriggeredRun(std::shared_ptr<Agent> agent, AgentRunTrigger trigger,
                                      AgentExecutionUiBindings bindings) override
    {
        const QString itemId = textFormOf(trigger.source, "agent2AgentItemId");
        calls.append(u"run "_s + agent->id + u" "_s + itemId);
        // The lookup given when attaching must reach the run as well.
        EXPECT_TRUE(bindings.trackedAgentById);
        agent->executionStatus = u"running"_s;
        ++running;
        // The call is logged, the agent marked running and the counter raised before this point,
        // so a test that sets the hold can observe a run that has started but not ended.
        if (hold) {
            co_await waitUntilAsync([this] { return !hold; });
        }
        // An item without a script gets a default Ending, which means completed for both payload
        // and agent, and no exception.
        const Ending ending = endings.value(itemId);
        WorkService work(AppPaths::instance());
        co_await work.updateExecutionStatus(itemId, agent->id, ending.payloadStatus);
        agent->executionStatus = ending.agentStatus;
        --running;
        // Throwing comes last, so a broken run still leaves its final statuses behind. The next
        // pass then sees a failed payload and not one that is still to be run.
        if (ending.throws) {
            throw Exception(u"The run broke."_s);
        }
    }

    // Logs the attempt even when the scripted answer is false, so a refused resume appears in the
    // calls while the wait stays unresumed.
    QCoro::Task<bool> resumeDelegatedWorkResult(std::shared_ptr<Agent> agent,
                                                DelegatedWorkResult result,
                                                AgentExecutionUiBindings) override
    {
        calls.append(u"resume "_s + agent->id + u" "_s + result.agent2AgentItemId);
        const bool answer = resumeAnswer;
        co_return answer;
    }

    QHash<QString, Ending> endings;
    QStringList calls;
    bool hold = false;
    // Runs that have started and not yet ended, held ones included.
    int running = 0;
    bool resumeAnswer = true;
};

// Owns the services, the scripted runtime and the tracked agents. The services are optionals so
// that they can be built in SetUp after the base class has set up its environment; as plain
// members they would be built together with the fixture, before that.
class AgentTriggerCoordinatorTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        agents.emplace(AppPaths::instance());
        activity.emplace(AppPaths::instance());
        exchange.emplace();
        work.emplace(AppPaths::instance());
        waits.emplace(AppPaths::instance());
        // Built last because it takes the other services, and for the same reason it is the first
        // to be reset in TearDown.
        coordinator.emplace(*activity, *exchange, *agents, runtime, *work);
    }

    void TearDown() override
    {
        // Background tasks of the coordinator may still use the services and the runtime, so they
        // must end before anything is destroyed.
        waitUntil([this] { return coordinator->tasks().runningCount() == 0; });
        coordinator.reset();
        waits.reset();
        work.reset();
        exchange.reset();
        activity.reset();
        agents.reset();
        TestEnvironment::TearDown();
    }

    AgentExecutionUiBindings bindings()
    {
        AgentExecutionUiBindings result;
        // The map is read at the time of the call, so agents tracked after attaching are found
        // too. An unknown id gives a null pointer, which is how a test presents an agent that is
        // not tracked.
        result.trackedAgentById = [this](const QString &agentId) { return tracked.value(agentId); };
        return result;
    }

    // Attaches and waits for the recovery pass to end.
    void attach()
    {
        // Tests that attach before storing any items give this recovery pass nothing to do, so
        // later calls in the log come from their own announcements.
        coordinator->attachUi(bindings());
        waitUntil([this] { return coordinator->tasks().runningCount() == 0; });
    }

    // Puts an agent in memory only, without an agent file. The returned pointer shares the object
    // in the map, so later changes to it are what the coordinator sees. Tracking an id again
    // replaces the earlier agent, which the resume cases use to start from a fresh supervisor.
    std::shared_ptr<Agent> track(const QString &agentId,
                                 const QString &status = QStringLiteral("idle"))
    {
        auto agent = std::make_shared<Agent>(agentId, u"Agent "_s + agentId, Timestamp::now());
        agent->executionStatus = status;
        tracked.insert(agentId, agent);
        return agent;
    }

    // Stores an agent for the tests in which the coordinator has to load it because the lookup
    // finds nothing.
    void putOnDisk(const Agent &agent) const
    {
        putUnderAgents(agent.id + u"/agent.json"_s, dumpCompact(agent.toJson()));
    }

    QString payloadStatus(const QString &itemId, const QString &agentId = u"a2"_s)
    {
        const std::optional<WorkPayload> payload =
            QCoro::waitFor(work->getWorkForItem(agentId, itemId));
        return payload ? payload->executionStatus : u"<none>"_s;
    }

    int eventsOfType(const QString &type, const QString &agentId = u"a2"_s)
    {
        const std::vector<ActivityEvent> events = QCoro::waitFor(activity->listActivity(agentId));
        return int(
            std::count_if(events.cbegin(), events.cend(),
                          [&type](const ActivityEvent &event) { return event.type == type; }));
    }

    // A "completed" delegated item of "a2" for the supervisor run "exec_sup" of "a1": its wait
    // (when given a status) and, when the worker finished, its result.
    void putDelegated(const QString &itemId, std::optional<QString> waitStatus, bool finished,
                      int minute = 0)
    {
        IncomingItemSpec spec{.id = itemId, .mode = u"delegated"_s};
        // A finished item starts as running and is then finalized below. An unfinished one is
        // stored as completed without a result, so there is no work left to start and the result
        // is the one thing lacking.
        spec.status = finished ? u"running"_s : u"completed"_s;
        spec.minute = minute;
        putIncomingItem(spec);
        // The wait is keyed by item, supervisor and supervisor run. Any status other than
        // cancelled or resumed leaves it as created, which is "waiting". Finalizing the result
        // below doesn't move the wait on; that is left to the coordinator's pass.
        if (waitStatus) {
            QCoro::waitFor(waits->createWait(itemId, u"a1"_s, u"exec_sup"_s, u"a2"_s,
                                             AgentDisplaySnapshot{u"Writer"_s, u"@writer"_s}));
            if (*waitStatus == DelegationWait::kCancelled) {
                QCoro::waitFor(waits->cancelWait(WorkFailure{u"stopped"_s, u"Stopped."_s}, itemId,
                                                 u"a1"_s, u"exec_sup"_s));
            } else if (*waitStatus == DelegationWait::kResumed) {
                QCoro::waitFor(waits->markResumed(itemId, u"a1"_s, u"exec_sup"_s));
            }
        }
        if (finished) {
            QCoro::waitFor(work->finalizeDelegatedResult(test::incomingItemOf(spec), u"completed"_s,
                                                         std::nullopt, u"Done."_s));
        }
    }

    QString waitStatus(const QString &itemId)
    {
        const std::optional<DelegationWait> wait =
            QCoro::waitFor(waits->getWait(itemId, u"a1"_s, u"exec_sup"_s));
        return wait ? wait->status : u"<none>"_s;
    }

    ScriptedRuntime runtime;
    QHash<QString, std::shared_ptr<Agent>> tracked;
    std::optional<AgentService> agents;
    std::optional<ActivityService> activity;
    std::optional<Agent2AgentService> exchange;
    std::optional<WorkService> work;
    std::optional<DelegationWaitService> waits;
    std::optional<AgentTriggerCoordinator> coordinator;
};

CORO_TEST_F(AgentTriggerCoordinatorTest, NothingHappensBeforeAttachUi)
{
    track(u"a1"_s, u"waiting_for_delegated_work"_s)->waitingRunExecutionId = u"exec_sup"_s;
    track(u"a2"_s);
    // One item that could be started and, next, one finished delegation that could be resumed, so
    // that both kinds of work are there to be ignored.
    putIncomingItem({.id = u"a2a_1"_s});
    putDelegated(u"a2a_2"_s, u"waiting"_s, true);

    co_await coordinator->notifyIncomingWorkAvailable(u"a2"_s);
    co_await coordinator->tryStartNextForAgent(u"a2"_s);
    co_await coordinator->recoverDelegatedWorkState();

    EXPECT_TRUE(runtime.calls.isEmpty());
    EXPECT_EQ(payloadStatus(u"a2a_1"_s), u"received"_s);
    EXPECT_EQ(waitStatus(u"a2a_2"_s), u"waiting"_s);
    EXPECT_FALSE(coordinator->isAttached());
}

CORO_TEST_F(AgentTriggerCoordinatorTest, ABusyRecipientHasItsWaitingWorkQueuedOnce)
{
    attach();
    const QString statuses[] = {u"running"_s, u"waiting_for_user"_s,
                                u"waiting_for_delegated_work"_s};
    for (const QString &status : statuses) {
        SCOPED_TRACE(status.toStdString());
        // A separate agent for each status keeps the stored items and events apart, so the same
        // item ids can be used again.
        const QString agentId = u"busy_"_s + status;
        track(agentId, status);
        putIncomingItem({.id = u"a2a_1"_s, .recipient = agentId});
        putIncomingItem({.id = u"a2a_2"_s, .recipient = agentId, .minute = 1});
        IncomingItemSpec queued{.id = u"a2a_3"_s, .recipient = agentId, .minute = 2};
        queued.status = u"queued"_s;
        putIncomingItem(queued);
        IncomingItemSpec blocked{.id = u"a2a_4"_s, .recipient = agentId, .minute = 3};
        blocked.status = u"blocked"_s;
        putIncomingItem(blocked);
        IncomingItemSpec undelivered{.id = u"a2a_5"_s, .recipient = agentId, .minute = 4};
        undelivered.delivery = u"pending"_s;
        putIncomingItem(undelivered);

        co_await coordinator->notifyIncomingWorkAvailable(agentId);
        // The second announcement must change nothing: the items are queued by now and no further
        // event may be written.
        co_await coordinator->notifyIncomingWorkAvailable(agentId);

        EXPECT_TRUE(runtime.calls.isEmpty());
        for (const QString &itemId : {u"a2a_1"_s, u"a2a_2"_s, u"a2a_3"_s, u"a2a_4"_s}) {
            EXPECT_EQ(payloadStatus(itemId, agentId), u"queued"_s) << itemId.toStdString();
        }
        EXPECT_EQ(payloadStatus(u"a2a_5"_s, agentId), u"received"_s);
        // Three events for four queued items: a2a_1, a2a_2 and the blocked a2a_4 changed status,
        // while a2a_3 was queued already. The undelivered a2a_5 stays received and adds none.
        EXPECT_EQ(eventsOfType(u"queued_work"_s, agentId), 3);
    }
}

CORO_TEST_F(AgentTriggerCoordinatorTest, AnIdleRecipientRunsItsItemsOldestFirstUntilItIsBusy)
{
    attach();
    const std::shared_ptr<Agent> worker = track(u"a2"_s, u"completed"_s);
    putIncomingItem({.id = u"a2a_1"_s, .minute = 2});
    putIncomingItem({.id = u"a2a_2"_s, .minute = 0});
    putIncomingItem({.id = u"a2a_3"_s, .minute = 1});
    // The minutes give the order a2a_2 (0), a2a_3 (1), a2a_1 (2). This ending leaves the worker
    // waiting for the user after the second run, so the pass has to stop before a2a_1.
    runtime.endings.insert(u"a2a_3"_s, {u"running"_s, u"waiting_for_user"_s});

    co_await coordinator->notifyIncomingWorkAvailable(u"a2"_s);

    EXPECT_EQ(runtime.calls, (QStringList{u"run a2 a2a_2"_s, u"run a2 a2a_3"_s}));
    EXPECT_EQ(payloadStatus(u"a2a_2"_s), u"completed"_s);
    // The item left over stays received: a pass that stops because its own run made the agent busy
    // doesn't queue the rest.
    EXPECT_EQ(payloadStatus(u"a2a_1"_s), u"received"_s);
    EXPECT_EQ(eventsOfType(u"queued_work"_s), 0);

    // Once the user has answered, the next announcement runs what is left.
    worker->executionStatus = u"completed"_s;
    co_await coordinator->notifyIncomingWorkAvailable(u"a2"_s);
    EXPECT_EQ(runtime.calls.last(), u"run a2 a2a_1"_s);
    EXPECT_EQ(runtime.calls.size(), 3);
}

CORO_TEST_F(AgentTriggerCoordinatorTest, AnnouncementsDuringAPassJoinIt)
{
    attach();
    track(u"a2"_s);
    putIncomingItem({.id = u"a2a_1"_s});
    runtime.hold = true;

    // A QCoro task starts running when called, so the pass is already inside the held run when
    // control comes back here. Keeping the task lets the test await its end later.
    QCoro::Task<> first = coordinator->notifyIncomingWorkAvailable(u"a2"_s);
    CO_ASSERT_EQ(runtime.running, 1);
    // Work delivered while the first run goes on: the second announcement returns at once,
    // and the running pass takes the new item after the first.
    putIncomingItem({.id = u"a2a_2"_s, .minute = 1});
    // The hold is still set here, so this await could not finish if the second announcement waited
    // for the running pass.
    co_await coordinator->notifyIncomingWorkAvailable(u"a2"_s);
    EXPECT_EQ(runtime.calls, QStringList{u"run a2 a2a_1"_s});
    runtime.hold = false;
    co_await std::move(first);

    EXPECT_EQ(runtime.calls, (QStringList{u"run a2 a2a_1"_s, u"run a2 a2a_2"_s}));
    EXPECT_EQ(payloadStatus(u"a2a_2"_s), u"completed"_s);
}

CORO_TEST_F(AgentTriggerCoordinatorTest, ArchivedOrUnknownRecipientsAreLeftAlone)
{
    attach();
    // Busy at first, to cover the queueing path, and set to idle further down to cover the
    // starting path. Being archived must block both.
    const std::shared_ptr<Agent> archived = track(u"a2"_s, u"running"_s);
    archived->archived = true;
    putIncomingItem({.id = u"a2a_1"_s});
    putIncomingItem({.id = u"a2a_2"_s, .recipient = u"ghost"_s});

    co_await coordinator->notifyIncomingWorkAvailable(u"a2"_s);
    co_await coordinator->notifyIncomingWorkAvailable(u"ghost"_s);
    archived->executionStatus = u"idle"_s;
    co_await coordinator->tryStartNextForAgent(u"a2"_s);

    EXPECT_TRUE(runtime.calls.isEmpty());
    EXPECT_EQ(payloadStatus(u"a2a_1"_s), u"received"_s);
    EXPECT_EQ(eventsOfType(u"queued_work"_s), 0);

    // An agent that is not tracked is found on disk; the unknown one's guard was cleared.
    putOnDisk(Agent(u"ghost"_s, u"Ghost"_s, Timestamp::now()));
    co_await coordinator->tryStartNextForAgent(u"ghost"_s);
    EXPECT_EQ(runtime.calls, QStringList{u"run ghost a2a_2"_s});
}

CORO_TEST_F(AgentTriggerCoordinatorTest, ARunThatThrowsEndsThePassAndClearsItsGuard)
{
    attach();
    track(u"a2"_s);
    putIncomingItem({.id = u"a2a_1"_s});
    putIncomingItem({.id = u"a2a_2"_s, .minute = 1});
    // Payload and agent both end as failed before the exception, so the second pass skips a2a_1
    // and may start a2a_2: a failed agent does not count as busy.
    runtime.endings.insert(u"a2a_1"_s, {u"failed"_s, u"failed"_s, true});

    bool threw = false;
    try {
        // The exception must reach the caller, and the pass must stop there without trying a2a_2.
        co_await coordinator->tryStartNextForAgent(u"a2"_s);
    } catch (const Exception &error) {
        threw = errorText(error) == u"Exception: The run broke."_s;
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(runtime.calls, QStringList{u"run a2 a2a_1"_s});

    // Had the failed pass left its guard set, this call would be taken for an announcement during
    // a running pass and would start nothing.
    co_await coordinator->tryStartNextForAgent(u"a2"_s);
    EXPECT_EQ(runtime.calls, (QStringList{u"run a2 a2a_1"_s, u"run a2 a2a_2"_s}));
}

// One row of the resume table: the state of the wait, the result and the supervisor before the
// announcement, then the call and the wait status expected after it. No value for the wait means
// that none is created.
struct ResumeCase
{
    const char *name;
    std::optional<QString> wait;
    bool finished;
    std::optional<QString> waitingRun;
    // Counts only when the supervisor names no waiting run. In "another run" it matches exec_sup,
    // yet exec_other as the waiting run prevents the resume.
    std::optional<QString> activePlan;
    bool supervisorArchived;
    bool resumeAnswer;
    bool expectResume;
    QString expectedWait;
};

// A wait whose result has arrived goes from waiting to resume_ready, and on to resumed only if the
// runtime accepts. In "refused" the runtime is called but answers false, so the wait stays
// resume_ready; with an archived or unsuited supervisor it stays there without a call. Cancelled
// and resumed waits are not touched.
CORO_TEST_F(AgentTriggerCoordinatorTest, TheResumePassHandsFinishedWorkToItsWaitingSupervisor)
{
    const ResumeCase cases[] = {
        {"resumed", u"waiting"_s, true, u"exec_sup"_s, std::nullopt, false, true, true,
         u"resumed"_s},
        {"by the active plan", u"waiting"_s, true, std::nullopt, u"exec_sup"_s, false, true, true,
         u"resumed"_s},
        {"refused", u"waiting"_s, true, u"exec_sup"_s, std::nullopt, false, false, true,
         u"resume_ready"_s},
        {"another run", u"waiting"_s, true, u"exec_other"_s, u"exec_sup"_s, false, true, false,
         u"resume_ready"_s},
        {"not waiting", u"waiting"_s, true, std::nullopt, std::nullopt, false, true, false,
         u"resume_ready"_s},
        {"archived", u"waiting"_s, true, u"exec_sup"_s, std::nullopt, true, true, false,
         u"resume_ready"_s},
        {"cancelled", u"cancelled"_s, true, u"exec_sup"_s, std::nullopt, false, true, false,
         u"cancelled"_s},
        {"already resumed", u"resumed"_s, true, u"exec_sup"_s, std::nullopt, false, true, false,
         u"resumed"_s},
        {"no wait", std::nullopt, true, u"exec_sup"_s, std::nullopt, false, true, false,
         u"<none>"_s},
        {"no result", u"waiting"_s, false, u"exec_sup"_s, std::nullopt, false, true, false,
         u"waiting"_s},
    };
    attach();
    int index = 0;
    for (const ResumeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case its own item, a2a_1 onwards, and also serves as the item's
        // minute.
        const QString itemId = u"a2a_%1"_s.arg(++index);
        const std::shared_ptr<Agent> supervisor = track(u"a1"_s, u"waiting_for_delegated_work"_s);
        supervisor->waitingRunExecutionId = c.waitingRun;
        supervisor->activePlanExecutionId = c.activePlan;
        supervisor->archived = c.supervisorArchived;
        track(u"a2"_s, u"completed"_s);
        putDelegated(itemId, c.wait, c.finished, index);
        runtime.calls.clear();
        runtime.resumeAnswer = c.resumeAnswer;

        // The announcement names the worker, not the supervisor: the pass finds the supervisor
        // through the wait of the worker's finished item.
        co_await coordinator->notifyIncomingWorkAvailable(u"a2"_s);

        const QStringList expected =
            c.expectResume ? QStringList{u"resume a1 "_s + itemId} : QStringList();
        EXPECT_EQ(runtime.calls, expected);
        EXPECT_EQ(waitStatus(itemId), c.expectedWait);
        if (c.expectedWait == u"resume_ready"_s) {
            const std::optional<DelegationWait> wait =
                co_await waits->getWait(itemId, u"a1"_s, u"exec_sup"_s);
            // A wait that is ready but not resumed must already refer to the stored result, so
            // that a later pass can hand it over.
            EXPECT_EQ(wait->delegatedResultRef, u"delegated-result.json"_s);
        }
        // Settle the case so the next one's pass sees only its own item.
        if (c.expectedWait == u"resume_ready"_s || c.expectedWait == u"waiting"_s) {
            co_await waits->markResumed(itemId, u"a1"_s, u"exec_sup"_s);
        }
    }
}

CORO_TEST_F(AgentTriggerCoordinatorTest, BrokenFilesEndThePassWhichTheNextAnnouncementRetries)
{
    attach();
    track(u"a1"_s, u"waiting_for_delegated_work"_s)->waitingRunExecutionId = u"exec_sup"_s;
    track(u"a2"_s, u"completed"_s);
    putDelegated(u"a2a_1"_s, u"waiting"_s, true);
    const QString waitFile =
        AppPaths::instance().agentDelegationWaitPath(u"a1"_s, u"exec_sup"_s, u"a2a_1"_s);
    // The valid bytes are kept so that the retry meets the same wait as before, with nothing else
    // changed.
    const QByteArray good = FileIo::readBytes(waitFile);
    FileIo::writeBytesAtomic(waitFile, QByteArray("{broken"));

    bool threw = false;
    try {
        // The parse error has to reach the caller instead of being taken for a missing wait.
        co_await coordinator->notifyIncomingWorkAvailable(u"a2"_s);
    } catch (const FormatException &) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_TRUE(runtime.calls.isEmpty());

    FileIo::writeBytesAtomic(waitFile, good);
    // This succeeds only if the failed pass also released its guard for the agent.
    co_await coordinator->notifyIncomingWorkAvailable(u"a2"_s);
    EXPECT_EQ(runtime.calls, QStringList{u"resume a1 a2a_1"_s});
    EXPECT_EQ(waitStatus(u"a2a_1"_s), u"resumed"_s);
}

TEST_F(AgentTriggerCoordinatorTest, AttachingResumesSupervisorsWhoseWorkEndedWhileClosed)
{
    // Neither agent is tracked: both come from disk, the archived worker's items stay.
    Agent supervisor(u"a1"_s, u"Lead"_s, Timestamp::now());
    supervisor.executionStatus = u"waiting_for_delegated_work"_s;
    supervisor.waitingRunExecutionId = u"exec_sup"_s;
    putOnDisk(supervisor);
    putOnDisk(Agent(u"a2"_s, u"Worker"_s, Timestamp::now()));
    Agent archived(u"a3"_s, u"Old"_s, Timestamp::now());
    archived.archived = true;
    putOnDisk(archived);
    putDelegated(u"a2a_1"_s, u"waiting"_s, true);
    // Built by hand because putDelegated always uses a2 as the worker. The state is the same, a
    // finished result with an open wait, so the archived worker is the only reason for it to be
    // passed over.
    IncomingItemSpec old{.id = u"a2a_2"_s, .recipient = u"a3"_s, .mode = u"delegated"_s};
    old.status = u"completed"_s;
    putIncomingItem(old);
    QCoro::waitFor(waits->createWait(u"a2a_2"_s, u"a1"_s, u"exec_sup"_s, u"a3"_s, std::nullopt));
    QCoro::waitFor(work->finalizeDelegatedResult(test::incomingItemOf(old), u"completed"_s));

    attach();

    EXPECT_EQ(runtime.calls, QStringList{u"resume a1 a2a_1"_s});
    EXPECT_EQ(waitStatus(u"a2a_1"_s), u"resumed"_s);
    // Still waiting and not resume_ready: the pass doesn't even mark the wait of an archived
    // worker's item.
    EXPECT_EQ(waitStatus(u"a2a_2"_s), u"waiting"_s);
}

TEST_F(AgentTriggerCoordinatorTest, StartUpRecoversOverTheAgentsJustLoaded)
{
    // Nothing on disk: the start-up's recovery goes over the agents it is given.
    track(u"a1"_s, u"waiting_for_delegated_work"_s)->waitingRunExecutionId = u"exec_sup"_s;
    putDelegated(u"a2a_1"_s, u"waiting"_s, true);
    // The worker exists in this list alone, neither tracked nor stored as an agent file, so the
    // resume below can come about only if recovery uses the list.
    const QList<std::shared_ptr<Agent>> loaded{
        tracked.value(u"a1"_s), std::make_shared<Agent>(u"a2"_s, u"Worker"_s, Timestamp::now())};

    coordinator->attachAtStartUp(bindings(), loaded);
    // Checking the answer makes a timeout fail the test here, before the log is compared.
    EXPECT_TRUE(waitUntil([this] { return coordinator->tasks().runningCount() == 0; }));

    EXPECT_EQ(runtime.calls, QStringList{u"resume a1 a2a_1"_s});
    EXPECT_EQ(waitStatus(u"a2a_1"_s), u"resumed"_s);
}

TEST_F(AgentTriggerCoordinatorTest, StartUpRebuildsEachIndexThenAnnouncesTheAgent)
{
    track(u"a1"_s);
    track(u"a2"_s);
    putIncomingItem({.id = u"a2a_1"_s, .recipient = u"a1"_s});
    putIncomingItem({.id = u"a2a_2"_s});
    QList<std::shared_ptr<Agent>> loaded{tracked.value(u"a1"_s), tracked.value(u"a2"_s)};

    coordinator->attachAtStartUp(bindings(), loaded);
    // Attachment takes effect at once, while recovery and the announcements may still be running
    // as tasks.
    EXPECT_TRUE(coordinator->isAttached());
    EXPECT_TRUE(waitUntil([this] { return coordinator->tasks().runningCount() == 0; }));

    // The runs follow the order of the loaded list, a1 before a2.
    EXPECT_EQ(runtime.calls, (QStringList{u"run a1 a2a_1"_s, u"run a2 a2a_2"_s}));
    for (const QString &agentId : {u"a1"_s, u"a2"_s}) {
        const Json index =
            parseJson(FileIo::readBytes(AppPaths::instance().agentIncomingIndexPath(agentId)));
        // One item was stored for each agent, so each index file must hold exactly one entry.
        EXPECT_EQ(index.size(), 1u) << agentId.toStdString();
    }
}

} // namespace
} // namespace tovrin
