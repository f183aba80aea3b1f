/*
 * Plays whole exchanges between agents, with real services over folders on disk and a fake model,
 * to check that work handed to another agent is run and that its result resumes the sender. Setup
 * writes the agents and their workflows to disk; a test then begins a life that loads them,
 * scripts the model's turns, runs the lead and reads conversations, inbox items, waits and results
 * back. Coordination works only once startUp() has been called on the life. The restart tests use
 * this: a first life runs without it and is torn down, and a second one has to pick up the
 * exchange from the folders alone.
 */
#include "agent_exchange_life.h"
#include "analytics_events.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "fake_model_server.h"
#include "models/a2a/activity_event.h"
#include "models/a2a/chat_chain_entry.h"
#include "models/a2a/delegated_work_result.h"
#include "models/a2a/delegation_wait.h"
#include "platform/build_settings.h"
#include "services/a2a/chat_chain_service.h"
#include "services/a2a/delegation_wait_service.h"
#include "services/runs/agent_run_outcome.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QObject>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::AgentExchangeLife;
using test::FakeModelServer;
using test::waitUntil;
using test::waitUntilAsync;
using OpenAiTurn = FakeModelServer::OpenAiTurn;

// Ends a fake reply so that the run counts as completed. The status line is not kept in the
// conversation: the worker's stored message is compared with the bare answer.
const QString kCompletedStatus = u"\n[[EXECUTION_STATUS:COMPLETED]]"_s;
// %1 takes the title. The blank line after the front matter lets the numbered steps be appended
// directly.
const QString kTitledWorkflowHead = u"---\nworkflow_title: %1\nskills_used: []\n---\n\n"_s;

// Step 1 holds the block that names the recipient, the message and the expected output; step 2 is
// left for the resumed run. The words "Have @worker count" are also how the fake model recognises
// the lead's first request.
const QString kLeadWorkflow = kTitledWorkflowHead.arg(u"Invoice check"_s)
                              + u"1. Have @worker count the open invoices.\n"
                                "```[!DELEGATE_WORK]\n"
                                "to: @worker\n"
                                "message: Count the open invoices.\n"
                                "expected_outputs: total\n"
                                "```\n"
                                "2. Report the total.\n"_s;
const QString kWorkerWorkflow = kTitledWorkflowHead.arg(u"Invoice count"_s)
                                + u"1. Count the open invoices and give the total.\n"_s;
// The lines under "Resolved outputs:" are read as name and value, so "- total: 42" becomes
// {"total": "42"} in the item's payload.
const QString kWorkerAnswer = u"Counted them.\nResolved outputs:\n- total: 42"_s;

// The arguments are passed as JSON text because a function call in the OpenAI format carries them
// as a string. The expected output is fixed to "total", the name the fake answers resolve.
Json delegateCall(const QString &callId, const QString &alias, const QString &message)
{
    const Json arguments{{"recipientAlias", alias},
                         {"message", message},
                         {"expectedOutputs", Json::array({"total"})}};
    return FakeModelServer::openAiFunctionCall(callId, u"delegate_work"_s, dumpCompact(arguments));
}

// The lead's first turn delegates to "@worker"; the worker answers with its resolved outputs;
// the lead's resume reports.
std::vector<OpenAiTurn> delegationTurns()
{
    // Replies are chosen by content: each turn lists texts its request has to contain and texts it
    // must not. The exclusions keep the lead's first turn from answering the worker's request or
    // the lead's own resume.
    return {FakeModelServer::openAiTurnMatching(
                "resp_lead", {u"Have @worker count"_s},
                {u"Delegated Work result:"_s, u"Recipient workflow:"_s}, QString(),
                {delegateCall(u"call_d"_s, u"@worker"_s, u"Count the open invoices."_s)}),
            FakeModelServer::openAiTurnMatching(
                "resp_worker", {u"Recipient workflow:"_s, u"Count the open invoices."_s}, {},
                kWorkerAnswer + kCompletedStatus),
            FakeModelServer::openAiTurnMatching(
                "resp_resume", {u"Delegated Work result:"_s, u"total: 42"_s}, {},
                u"There are 42 open invoices."_s + kCompletedStatus)};
}

class AgentExchangeFlowTest : public test::TestEnvironment
{
protected:
    // Leaves the agents on disk only; none is in memory until a test calls beginLife(), so a test
    // can still replace a workflow first.
    void SetUp() override
    {
        TestEnvironment::SetUp();
        test::sendTelemetryTo(analytics);
        // Set before the sign-in and the program's start, so that what they create already points
        // at the fake model.
        platform::BuildSettings::current().openAiBaseUrl = model.http().baseUrl();
        QCoro::waitFor(signInWithOpenAi());
        QCoro::waitFor(AgentExchangeLife::bootProgram());
        // The lead does not accept incoming work and the worker does, so delegation can go only
        // from the lead to the worker.
        putAgent(u"lead"_s, u"Lead"_s, u"@lead"_s, false, kLeadWorkflow);
        putAgent(u"worker"_s, u"Worker"_s, u"@worker"_s, true, kWorkerWorkflow);
    }

    void TearDown() override
    {
        if (life) {
            // The life is dropped only once it has settled, and before the base takes the test
            // environment away.
            waitUntil([this] { return life->settled(); });
            life.reset();
        }
        TestEnvironment::TearDown();
    }

    // Writes the record and the plan straight to disk. Calling it again with the same id replaces
    // both, which takes effect only if it happens before the life loads its agents.
    void putAgent(const QString &agentId, const QString &name, const QString &alias,
                  bool acceptsIncomingWork, const QString &workflow)
    {
        Agent agent(agentId, name, Timestamp::now());
        agent.alias = alias;
        agent.acceptsIncomingWork = acceptsIncomingWork;
        putUnderAgents(agentId + u"/agent.json"_s, dumpCompact(agent.toJson()));
        PlannerService planner(AppPaths::instance());
        QCoro::waitFor(planner.savePlan(agentId, workflow));
    }

    // A new life over the folders on disk, its agents loaded.
    QCoro::Task<> beginLife()
    {
        // Loading does not attach the coordinator. Until a test also calls startUp(), arriving
        // work is not started and a finished result resumes nobody.
        life.emplace();
        co_await life->loadAgents();
    }

    // The life closes as the home screen does, every object of it is dropped and the
    // process-wide singletons are reset: only the folders and the fake model remain.
    QCoro::Task<> endLife()
    {
        const bool closed = co_await life->close();
        EXPECT_TRUE(closed);
        // Closing needs the live objects, so it comes first. The singletons are reset only when
        // nothing of the old life is left, and the program is started again so that the next life
        // finds it ready.
        life.reset();
        Singletons::resetAll();
        co_await AgentExchangeLife::bootProgram();
    }

    // Looks the agent up in the current life. A pointer kept from before endLife() is a different
    // object from the one the next life loads and runs.
    std::shared_ptr<Agent> agent(const QString &agentId) const { return life->agent(agentId); }

    // The lead's saved-workflow run, until it has ended or paused.
    QCoro::Task<> runLead()
    {
        co_await life->runtime.executeScheduledRun(agent(u"lead"_s),
                                                   life->host.executionUiBindings());
    }

    QCoro::Task<bool> leadCompletes()
    {
        // The status alone is not enough, because the tests go on to read files and other agents
        // that may still be changing. Being settled alone is not enough either, as it says nothing
        // about the lead having finished.
        const bool done = co_await waitUntilAsync([this] {
            return agent(u"lead"_s)->executionStatus == u"completed"_s && life->settled();
        });
        co_return done;
    }

    QStringList texts(const QString &agentId) const
    {
        QStringList result;
        for (const Message &message : agent(agentId)->messages) {
            result.append(message.text);
        }
        return result;
    }

    // The item folders of the agent's inbox, oldest first.
    QStringList itemIds(const QString &agentId) const
    {
        // Sorting by name gives the oldest first only because the item ids sort in the order they
        // were made.
        return QDir(AppPaths::instance().agentIncomingItemsPath(agentId))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    // The item has to exist, since the read is dereferenced directly. Each call reads the file
    // again, so it can be polled while a run goes on.
    Json payloadOf(const QString &agentId, const QString &itemId) const
    {
        return *FileIo::readJsonObject(
            IncomingItemFiles::payloadFile(AppPaths::instance(), agentId, itemId));
    }

    std::optional<DelegatedWorkResult> resultOf(const QString &agentId, const QString &itemId)
    {
        // A service made on the spot reads what is on disk and not what the current life
        // remembers. The result is empty as long as the item has not been settled with one.
        WorkService work(AppPaths::instance());
        return QCoro::waitFor(work.getDelegatedResult(itemId, agentId));
    }

    // The supervisor's one wait for the item, whatever run it belongs to.
    std::optional<DelegationWait> waitOf(const QString &supervisorId, const QString &itemId)
    {
        // Waits are kept in one folder per run of the supervisor, each named after the item it
        // waits for. The run id is not known here, so every run folder is tried, and no match
        // gives an empty result.
        const QString root = AppPaths::instance().agentDelegationWaitsPath(supervisorId);
        for (const QString &run : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString path = root + u'/' + run + u'/' + itemId + u".json"_s;
            if (FileIo::exists(path)) {
                return DelegationWait::fromJson(*FileIo::readJsonObject(path));
            }
        }
        return std::nullopt;
    }

    QStringList activityTypes(const QString &agentId)
    {
        ActivityService activity(AppPaths::instance());
        const std::vector<ActivityEvent> events = QCoro::waitFor(activity.listActivity(agentId));
        QStringList types;
        // The list comes newest first, so it is walked from the back to give the types in the
        // order they happened.
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            types.append(it->type);
        }
        return types;
    }

    // Which turn of the fake took each request, by its reply id.
    QStringList answeredTurns() const
    {
        QStringList turns;
        for (const test::RecordedRequest &request : model.openAiRequests()) {
            // Each request is classified by the text it carries. A returned result is looked for
            // first, and the "worker:" line inside it says whose work came back; only then does
            // "Recipient workflow:" mark a run started by an inbox item. Whatever is left counts
            // as "lead", including a later request of the lead's first run.
            const QString dumped = dumpCompact(request.json());
            if (dumped.contains(u"Delegated Work result:"_s)) {
                turns.append(dumped.contains(u"worker: Worker (@worker)"_s) ? u"lead resume"_s
                                                                            : u"resume"_s);
            } else if (dumped.contains(u"Recipient workflow:"_s)) {
                turns.append(u"worker"_s);
            } else {
                turns.append(u"lead"_s);
            }
        }
        return turns;
    }

    Json savedRecord(const QString &agentId) const
    {
        // Reads the record on disk, while agent() gives the object in memory; checking both shows
        // that a state was also saved.
        return *FileIo::readJsonObject(AppPaths::instance().agentRecordPath(agentId));
    }

    // The distinct run statuses the agent passes through, from now on.
    void recordStatuses(const QString &agentId, QStringList *statuses)
    {
        // The signal also comes for changes that leave the status alone, so repeats are dropped. A
        // status set and replaced between two signals is not seen. The life's host is both sender
        // and context, so the connection ends with that life.
        QObject::connect(&life->host, &AgentRunHost::changed, &life->host,
                         [this, agentId, statuses] {
                             const QString status = agent(agentId)->executionStatus;
                             if (statuses->isEmpty() || statuses->last() != status) {
                                 statuses->append(status);
                             }
                         });
    }

    // The first life up to the lead's pause for the worker's Work, without the coordinator
    // attached (as before start-up reaches it); then, when asked, the worker's item run as
    // the start pass would run it. Gives the item id.
    QCoro::Task<QString> firstLife(bool workerRuns)
    {
        co_await beginLife();
        co_await runLead();
        // These checks are not fatal, so the life is still ended properly and the caller gets an
        // id even when one fails.
        EXPECT_EQ(agent(u"lead"_s)->executionStatus, u"waiting_for_delegated_work"_s);
        const QStringList items = itemIds(u"worker"_s);
        EXPECT_EQ(items.size(), 1);
        if (workerRuns) {
            // Started by hand, because without the coordinator nothing starts the worker. For the
            // same reason its end resumes nobody, which leaves the lead waiting on disk.
            co_await life->runNextIncomingItem(u"worker"_s);
            EXPECT_EQ(agent(u"worker"_s)->executionStatus, u"completed"_s);
        }
        co_await endLife();
        // Gives an empty id when no item arrived, where indexing would go out of range.
        co_return items.value(0);
    }

    // Outlives each life, so its list of requests covers both sides of a restart and shows whether
    // a run was repeated.
    test::FakeModelServer model;
    test::FakeHttpServer analytics;
    std::optional<AgentExchangeLife> life;
};

CORO_TEST_F(AgentExchangeFlowTest, DelegatedWorkRunsTheWorkerAndResumesTheLead)
{
    co_await beginLife();
    co_await life->startUp();
    model.answerOpenAiTurns(delegationTurns());
    QStringList leadStatuses;
    // Connected before the run so that the first "running" is caught as well.
    recordStatuses(u"lead"_s, &leadStatuses);

    co_await runLead();
    CO_ASSERT_TRUE(co_await leadCompletes());

    EXPECT_EQ(answeredTurns(), (QStringList{u"lead"_s, u"worker"_s, u"lead resume"_s}));
    // The third request is the resume. It continues from the lead's own last response, so the
    // model sees the result as part of the conversation that delegated the work.
    EXPECT_EQ(model.openAiRequests().at(2).json()["previous_response_id"], "resp_lead");
    // Once resumed, the lead never falls back to waiting.
    EXPECT_EQ(leadStatuses, (QStringList{u"running"_s, u"waiting_for_delegated_work"_s,
                                         u"running"_s, u"completed"_s}));

    const QStringList items = itemIds(u"worker"_s);
    CO_ASSERT_EQ(items.size(), 1);
    const QString itemId = items.first();
    // The worker's session id also serves as its run id: the marker in the lead's conversation and
    // the payload's triggeredRunId both have to carry it.
    const QString workerRun = *agent(u"worker"_s)->activeLlmSessionId;
    const QStringList lead = texts(u"lead"_s);
    const QString waitMarker = u"[Waiting for delegated Work %1 from @worker]"_s.arg(itemId);
    const QString resultMarker = u"[Delegated Work completed %1 from @worker]\nworkerRunId: %2\n"
                                 "Expected outputs:\n- total\nResolved outputs:\n- total: 42\n"
                                 "Worker final output:\n%3"_s.arg(itemId, workerRun, kWorkerAnswer);
    EXPECT_TRUE(lead.contains(waitMarker)) << lead.join(u'|').toStdString();
    // Compares everything after the wait marker, so a result delivered twice or a stray message
    // would fail here and not pass unnoticed.
    EXPECT_EQ(lead.mid(lead.indexOf(waitMarker) + 1),
              (QStringList{resultMarker, u"There are 42 open invoices."_s,
                           AgentRunOutcome::kExecutionFinished.toString()}))
        << lead.join(u'|').toStdString();
    // The third message is the long prompt given to the worker. It stands in the expected list as
    // itself, so it cannot fail there; the check after this one covers how it begins.
    EXPECT_EQ(texts(u"worker"_s),
              (QStringList{AgentRunOutcome::kExecutionStarted.toString(),
                           u"[Trigger: delegated Work %1 from Lead (@lead)]"_s.arg(itemId),
                           texts(u"worker"_s).value(2), kWorkerAnswer,
                           AgentRunOutcome::kExecutionFinished.toString()}));
    EXPECT_TRUE(texts(u"worker"_s).value(2).startsWith(u"Delegated Work prompt:"_s));

    EXPECT_EQ(agent(u"worker"_s)->executionStatus, u"completed"_s);
    EXPECT_EQ(savedRecord(u"lead"_s)["executionStatus"], "completed");
    EXPECT_EQ(savedRecord(u"worker"_s)["executionStatus"], "completed");
    // Resuming has to clear this id, or the finished lead would still look paused.
    EXPECT_FALSE(agent(u"lead"_s)->waitingRunExecutionId);

    const Json item = *FileIo::readJsonObject(
        IncomingItemFiles::itemFile(AppPaths::instance(), u"worker"_s, itemId));
    EXPECT_EQ(item["coordinationMode"], "delegated");
    EXPECT_EQ(item["supervisorAgentId"], "lead");
    EXPECT_EQ(item["delegatedResultRef"], "delegated-result.json");
    const Json payload = payloadOf(u"worker"_s, itemId);
    EXPECT_EQ(payload["executionStatus"], "completed");
    // Resolved values are kept as text, so the total is "42" and not a number.
    EXPECT_EQ(payload["resolvedOutputs"], (Json{{"total", "42"}}));
    EXPECT_EQ(payload["triggeredRunId"], Json(workerRun));
    const std::optional<DelegatedWorkResult> result = resultOf(u"worker"_s, itemId);
    CO_ASSERT_TRUE(result);
    EXPECT_EQ(result->status, u"completed"_s);
    EXPECT_EQ(result->finalOutput, kWorkerAnswer);
    const std::optional<DelegationWait> wait = waitOf(u"lead"_s, itemId);
    CO_ASSERT_TRUE(wait);
    // A wait that has done its work is kept with the status "resumed" and not deleted.
    EXPECT_EQ(wait->status, u"resumed"_s);
    EXPECT_EQ(wait->delegatedResultRef, u"delegated-result.json"_s);
    // The wait was found by its item id alone; this ties both files to the same run of the lead.
    EXPECT_EQ(wait->supervisorRunId, item["supervisorRunId"].get<QString>());

    EXPECT_EQ(activityTypes(u"lead"_s), QStringList{u"sent_work"_s});
    EXPECT_EQ(activityTypes(u"worker"_s),
              (QStringList{u"received_work"_s, u"started_work_run"_s, u"started_work_run"_s,
                           u"completed_work_run"_s}));
}

CORO_TEST_F(AgentExchangeFlowTest, AResumedRunMayDelegateAgain)
{
    co_await beginLife();
    co_await life->startUp();
    // The two rounds differ in their totals, 40 and 42, and in the message sent to the worker.
    // That is how each reply finds its request although both resumes have the same form.
    model.answerOpenAiTurns(
        {FakeModelServer::openAiTurnMatching(
             "resp_lead", {u"Have @worker count"_s},
             {u"Delegated Work result:"_s, u"Recipient workflow:"_s}, QString(),
             {delegateCall(u"call_d1"_s, u"@worker"_s, u"Count the open invoices."_s)}),
         FakeModelServer::openAiTurnMatching(
             "resp_w1", {u"Recipient workflow:"_s, u"Count the open invoices."_s}, {},
             u"Resolved outputs:\n- total: 40"_s + kCompletedStatus),
         FakeModelServer::openAiTurnMatching(
             "resp_again", {u"Delegated Work result:"_s, u"total: 40"_s}, {}, QString(),
             {delegateCall(u"call_d2"_s, u"@worker"_s, u"Count them once more."_s)}),
         FakeModelServer::openAiTurnMatching(
             "resp_w2", {u"Recipient workflow:"_s, u"Count them once more."_s}, {},
             u"Resolved outputs:\n- total: 42"_s + kCompletedStatus),
         FakeModelServer::openAiTurnMatching("resp_done",
                                             {u"Delegated Work result:"_s, u"total: 42"_s}, {},
                                             u"Settled on 42."_s + kCompletedStatus)});
    QStringList leadStatuses;
    recordStatuses(u"lead"_s, &leadStatuses);

    co_await runLead();
    CO_ASSERT_TRUE(co_await leadCompletes());

    EXPECT_EQ(answeredTurns(), (QStringList{u"lead"_s, u"worker"_s, u"lead resume"_s, u"worker"_s,
                                            u"lead resume"_s}));
    // The second resume continues from resp_again, the response that made the second call, and not
    // from the first one, resp_lead.
    EXPECT_EQ(model.openAiRequests().at(4).json()["previous_response_id"], "resp_again");
    EXPECT_EQ(leadStatuses,
              (QStringList{u"running"_s, u"waiting_for_delegated_work"_s, u"running"_s,
                           u"waiting_for_delegated_work"_s, u"running"_s, u"completed"_s}));
    const QStringList items = itemIds(u"worker"_s);
    CO_ASSERT_EQ(items.size(), 2);
    // Each delegation has an item and a wait of its own, so the second round must not leave the
    // first wait open or reuse it.
    for (const QString &itemId : items) {
        EXPECT_EQ(waitOf(u"lead"_s, itemId)->status, u"resumed"_s) << itemId.toStdString();
    }
    // The last message is the finish marker, so the one before it is the lead's closing reply.
    EXPECT_EQ(texts(u"lead"_s).last(2).first(), u"Settled on 42."_s);
}

CORO_TEST_F(AgentExchangeFlowTest, ALeadWhoseWorkerFinishedBeforeTheRestartIsResumedAtStartUp)
{
    // Scripted before the first life because the lead and the worker run in it. The third turn
    // stays unanswered until the second life resumes the lead.
    model.answerOpenAiTurns(delegationTurns());
    const QString itemId = co_await firstLife(true);

    // On disk: the lead waits, the worker's Work is done, nobody has resumed.
    EXPECT_EQ(savedRecord(u"lead"_s)["executionStatus"], "waiting_for_delegated_work");
    const std::optional<DelegationWait> before = waitOf(u"lead"_s, itemId);
    CO_ASSERT_TRUE(before);
    EXPECT_TRUE(before->isUnresolved());
    EXPECT_EQ(payloadOf(u"worker"_s, itemId)["executionStatus"], "completed");
    EXPECT_TRUE(resultOf(u"worker"_s, itemId));
    // Two requests so far: the worker has answered, but no resume was sent before the restart.
    EXPECT_EQ(answeredTurns(), (QStringList{u"lead"_s, u"worker"_s}));

    co_await beginLife();
    co_await life->startUp();
    CO_ASSERT_TRUE(co_await leadCompletes());

    // The list spans both lives. A single "worker" shows that the finished work was not run again
    // after the restart.
    EXPECT_EQ(answeredTurns(), (QStringList{u"lead"_s, u"worker"_s, u"lead resume"_s}));
    // The id of the lead's last response has to survive on disk, since nothing in memory was
    // carried over to the second life.
    EXPECT_EQ(model.openAiRequests().at(2).json()["previous_response_id"], "resp_lead");
    EXPECT_EQ(waitOf(u"lead"_s, itemId)->status, u"resumed"_s);
    EXPECT_EQ(texts(u"lead"_s).last(2).first(), u"There are 42 open invoices."_s);
    EXPECT_EQ(savedRecord(u"lead"_s)["executionStatus"], "completed");
}

CORO_TEST_F(AgentExchangeFlowTest, WorkLeftUnsettledByTheStopIsSettledAndResumesTheLead)
{
    model.answerOpenAiTurns(delegationTurns());
    const QString itemId = co_await firstLife(true);
    // Kept for later: the settled item has to name this same run, which shows that the existing
    // one was used and no new one was started.
    const QString workerRun = payloadOf(u"worker"_s, itemId)["triggeredRunId"].get<QString>();
    // Puts the files back to the state of a stop between the end of the worker's run and its
    // settling. The checks below show the result gone, the payload "running" again and the lead
    // still waiting.
    test::unsettleFinishedWork(u"worker"_s, itemId);
    EXPECT_FALSE(resultOf(u"worker"_s, itemId));
    EXPECT_EQ(payloadOf(u"worker"_s, itemId)["executionStatus"], "running");
    EXPECT_EQ(waitOf(u"lead"_s, itemId)->status, u"waiting"_s);

    co_await beginLife();
    co_await life->startUp();
    CO_ASSERT_TRUE(co_await leadCompletes());

    // The rebuild settled the Work from the finished session; the announcement after it
    // resumed the lead with that result.
    const Json payload = payloadOf(u"worker"_s, itemId);
    EXPECT_EQ(payload["executionStatus"], "completed");
    EXPECT_EQ(payload["triggeredRunId"], Json(workerRun));
    const std::optional<DelegatedWorkResult> result = resultOf(u"worker"_s, itemId);
    CO_ASSERT_TRUE(result);
    // The values come out of the reply stored in the finished session, as no new request was made
    // to the worker.
    EXPECT_EQ(result->resolvedOutputs, (TextMap{{u"total"_s, u"42"_s}}));
    EXPECT_EQ(answeredTurns(), (QStringList{u"lead"_s, u"worker"_s, u"lead resume"_s}));
    EXPECT_EQ(waitOf(u"lead"_s, itemId)->status, u"resumed"_s);
    // The worker left "running" by the stop was recovered as stopped, not run again.
    EXPECT_NE(agent(u"worker"_s)->executionStatus, u"running"_s);
}

CORO_TEST_F(AgentExchangeFlowTest, AWorkerThatHadNotRunStartsAtStartUpAndItsEndResumesTheLead)
{
    model.answerOpenAiTurns(delegationTurns());
    // The worker does not run in the first life, so its item is still untouched and the payload
    // says "received".
    const QString itemId = co_await firstLife(false);
    EXPECT_EQ(payloadOf(u"worker"_s, itemId)["executionStatus"], "received");

    co_await beginLife();
    co_await life->startUp();
    CO_ASSERT_TRUE(co_await leadCompletes());

    // The worker's request comes after the restart and just once. Its end resumes the lead by the
    // same path as in an exchange without a restart.
    EXPECT_EQ(answeredTurns(), (QStringList{u"lead"_s, u"worker"_s, u"lead resume"_s}));
    EXPECT_EQ(agent(u"worker"_s)->executionStatus, u"completed"_s);
    EXPECT_EQ(payloadOf(u"worker"_s, itemId)["executionStatus"], "completed");
    EXPECT_EQ(waitOf(u"lead"_s, itemId)->status, u"resumed"_s);
}

CORO_TEST_F(AgentExchangeFlowTest, APeerMessageStartsTheIdleRecipientAtOnce)
{
    // Replaces the workflow written by the setup. It has to happen before beginLife(), which loads
    // the agents.
    putAgent(u"lead"_s, u"Lead"_s, u"@lead"_s, false,
             kTitledWorkflowHead.arg(u"News"_s)
                 + u"1. Tell @worker that the invoices are in.\n"
                   "```[!SEND_MESSAGE]\nto: @worker\nmessage: The invoices are in.\n```\n"_s);
    co_await beginLife();
    co_await life->startUp();
    const Json send = FakeModelServer::openAiFunctionCall(
        u"call_s"_s, u"send_message"_s,
        uR"({"recipientAlias":"@worker","message":"The invoices are in."})"_s);
    // The lead asks twice within one run. Its second request carries the answer to call_s, so
    // excluding that id from the first turn leaves the second request to resp_lead_2.
    model.answerOpenAiTurns(
        {FakeModelServer::openAiTurnMatching("resp_lead", {u"Tell @worker"_s},
                                             {u"call_s"_s, u"Recipient workflow:"_s}, QString(),
                                             {send}),
         FakeModelServer::openAiTurnMatching("resp_worker",
                                             {u"Recipient workflow:"_s, u"The invoices are in."_s},
                                             {}, u"Noted."_s + kCompletedStatus),
         FakeModelServer::openAiTurnMatching("resp_lead_2", {u"call_s"_s},
                                             {u"Recipient workflow:"_s},
                                             u"Told the worker."_s + kCompletedStatus)});

    co_await runLead();
    CO_ASSERT_TRUE(co_await leadCompletes());

    // The send waited for the worker's run before the lead went on.
    EXPECT_EQ(answeredTurns(), (QStringList{u"lead"_s, u"worker"_s, u"lead"_s}));
    const QStringList items = itemIds(u"worker"_s);
    CO_ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(payloadOf(u"worker"_s, items.first())["executionStatus"], "completed");
    // The marker says "incoming Work" where a delegated item says "delegated Work", so the two
    // kinds can be told apart in the conversation.
    EXPECT_TRUE(
        texts(u"worker"_s)
            .contains(u"[Trigger: incoming Work %1 from Lead (@lead)]"_s.arg(items.first())));
    EXPECT_EQ(texts(u"worker"_s).last(2).first(), u"Noted."_s);
    // A sent message asks for no outputs, so the item ends as completed without a delegated
    // result.
    EXPECT_FALSE(resultOf(u"worker"_s, items.first()));
}

CORO_TEST_F(AgentExchangeFlowTest, AChatReplyJoinsTheLeadsChainAndResumesIt)
{
    putAgent(u"lead"_s, u"Lead"_s, u"@lead"_s, false,
             kTitledWorkflowHead.arg(u"Second opinion"_s)
                 + u"1. [!CHAT_MESSAGE] Ask @worker whether the totals look right.\n"_s);
    co_await beginLife();
    co_await life->startUp();
    const Json chat = FakeModelServer::openAiFunctionCall(
        u"call_c"_s, u"chat_message"_s,
        uR"({"recipientAlias":"@worker","message":"Do the totals look right?"})"_s);
    // A chat reply comes back to the lead under the same "Delegated Work result:" heading as
    // delegated work. The resume is therefore matched, and later labelled, in the same way.
    model.answerOpenAiTurns(
        {FakeModelServer::openAiTurnMatching(
             "resp_lead", {u"Ask @worker whether"_s},
             {u"Delegated Work result:"_s, u"Recipient workflow:"_s}, QString(), {chat}),
         FakeModelServer::openAiTurnMatching(
             "resp_worker", {u"Recipient workflow:"_s, u"Do the totals look right?"_s}, {},
             u"They look right to me."_s + kCompletedStatus),
         FakeModelServer::openAiTurnMatching(
             "resp_resume", {u"Delegated Work result:"_s, u"They look right to me."_s}, {},
             u"The worker agrees."_s + kCompletedStatus)});

    co_await runLead();
    CO_ASSERT_TRUE(co_await leadCompletes());

    EXPECT_EQ(answeredTurns(), (QStringList{u"lead"_s, u"worker"_s, u"lead resume"_s}));
    const QStringList items = itemIds(u"worker"_s);
    CO_ASSERT_EQ(items.size(), 1);
    const QStringList lead = texts(u"lead"_s);
    // In the conversation the reply appears as the sender's alias, a blank line and the text,
    // without the run id and outputs that a delegated result lists.
    const QString chatMarker = u"@worker\n\nThey look right to me."_s;
    EXPECT_TRUE(lead.contains(chatMarker)) << lead.join(u'|').toStdString();
    EXPECT_EQ(
        lead.mid(lead.indexOf(chatMarker) + 1),
        (QStringList{u"The worker agrees."_s, AgentRunOutcome::kExecutionFinished.toString()}));
    const Json item = *FileIo::readJsonObject(
        IncomingItemFiles::itemFile(AppPaths::instance(), u"worker"_s, items.first()));
    // The chain id is taken from the worker's item. The transcript holds the question and the
    // reply in that order, so the last entry is the worker's answer.
    ChatChainService chains(AppPaths::instance());
    const std::vector<ChatChainEntry> chain =
        co_await chains.getTranscript(item["chainId"].get<QString>(), u"lead"_s);
    CO_ASSERT_EQ(chain.size(), size_t(2));
    EXPECT_EQ(chain.back().message, u"They look right to me."_s);
    EXPECT_EQ(waitOf(u"lead"_s, items.first())->status, u"resumed"_s);
}

CORO_TEST_F(AgentExchangeFlowTest, ANestedChainEndsWithTheLeadCompleted)
{
    // The worker now passes the work on to a helper, so it is a recipient towards the lead and a
    // supervisor towards the helper at the same time.
    putAgent(u"worker"_s, u"Worker"_s, u"@worker"_s, true,
             kTitledWorkflowHead.arg(u"Invoice count"_s)
                 + u"1. Have @helper count the open invoices.\n"
                   "```[!DELEGATE_WORK]\nto: @helper\nmessage: Count them for me.\n"
                   "expected_outputs: total\n```\n2. Give the total.\n"_s);
    putAgent(u"helper"_s, u"Helper"_s, u"@helper"_s, true,
             kTitledWorkflowHead.arg(u"Counting"_s) + u"1. Count what you are asked to.\n"_s);
    co_await beginLife();
    co_await life->startUp();
    // Both resumes contain the result heading and the same total, so they are told apart by the
    // agent named in the "worker:" line: Helper for the worker's resume and Worker for the lead's.
    model.answerOpenAiTurns(
        {FakeModelServer::openAiTurnMatching(
             "resp_lead", {u"Have @worker count"_s},
             {u"Delegated Work result:"_s, u"Recipient workflow:"_s}, QString(),
             {delegateCall(u"call_d"_s, u"@worker"_s, u"Count the open invoices."_s)}),
         FakeModelServer::openAiTurnMatching(
             "resp_worker", {u"Recipient workflow:"_s, u"Have @helper count"_s},
             {u"Delegated Work result:"_s}, QString(),
             {delegateCall(u"call_h"_s, u"@helper"_s, u"Count them for me."_s)}),
         FakeModelServer::openAiTurnMatching(
             "resp_helper", {u"Recipient workflow:"_s, u"Count them for me."_s}, {},
             u"Resolved outputs:\n- total: 42"_s + kCompletedStatus),
         FakeModelServer::openAiTurnMatching(
             "resp_worker_resume", {u"Delegated Work result:"_s, u"worker: Helper (@helper)"_s}, {},
             u"Resolved outputs:\n- total: 42"_s + kCompletedStatus),
         FakeModelServer::openAiTurnMatching(
             "resp_lead_resume", {u"Delegated Work result:"_s, u"worker: Worker (@worker)"_s}, {},
             u"There are 42 open invoices."_s + kCompletedStatus)});

    co_await runLead();
    CO_ASSERT_TRUE(co_await leadCompletes());

    // The second "worker" is the helper's request, as it too carries a recipient workflow. The
    // plain "resume" is the worker taking up the helper's result, which has to come before the
    // lead can be resumed.
    EXPECT_EQ(answeredTurns(),
              (QStringList{u"lead"_s, u"worker"_s, u"worker"_s, u"resume"_s, u"lead resume"_s}));
    EXPECT_EQ(agent(u"worker"_s)->executionStatus, u"completed"_s);
    EXPECT_EQ(agent(u"helper"_s)->executionStatus, u"completed"_s);
    const QString workerItem = itemIds(u"worker"_s).value(0);
    const QString helperItem = itemIds(u"helper"_s).value(0);
    EXPECT_EQ(payloadOf(u"worker"_s, workerItem)["executionStatus"], "completed");
    EXPECT_EQ(payloadOf(u"helper"_s, helperItem)["executionStatus"], "completed");
    // Each level keeps its own wait. The one for the helper's item lies with the worker, the one
    // for the worker's item with the lead, and both have to close.
    EXPECT_EQ(waitOf(u"worker"_s, helperItem)->status, u"resumed"_s);
    EXPECT_EQ(waitOf(u"lead"_s, workerItem)->status, u"resumed"_s);
    EXPECT_EQ(texts(u"lead"_s).last(2).first(), u"There are 42 open invoices."_s);
}

CORO_TEST_F(AgentExchangeFlowTest, ALeadStoppedWhileWaitingIsNeverResumed)
{
    co_await beginLife();
    co_await life->startUp();
    model.answerOpenAiTurns(delegationTurns());
    // The worker is busy when the Work arrives, so the lead pauses before it runs.
    const std::shared_ptr<Agent> worker = agent(u"worker"_s);
    // Changed in memory only, which is enough for the arriving item to be queued and not run.
    worker->executionStatus = u"waiting_for_user"_s;
    co_await runLead();
    CO_ASSERT_EQ(agent(u"lead"_s)->executionStatus, u"waiting_for_delegated_work"_s);
    const QString itemId = itemIds(u"worker"_s).value(0);
    EXPECT_EQ(payloadOf(u"worker"_s, itemId)["executionStatus"], "queued");

    AgentExecutionController &controller = life->host.executionController();
    co_await life->runtime.requestStopExecution(
        agent(u"lead"_s), [&controller](const QString &id) { controller.requestStop(id); },
        life->host.executionUiBindings());
    // Stopping the lead also has to close its wait. A wait left open would let the worker's later
    // result resume a run that was stopped.
    EXPECT_EQ(waitOf(u"lead"_s, itemId)->status, u"cancelled"_s);

    worker->executionStatus = u"idle"_s;
    // Setting the status alone starts nothing, so the coordinator has to be told to look at the
    // worker's queue again.
    life->host.notifyIncomingWorkAvailable(u"worker"_s);
    // leadCompletes() cannot be used, because a stopped lead never completes. The test waits for
    // the worker's item, and then for a resume that might still be on its way.
    const bool done = co_await waitUntilAsync([this, &itemId] {
        return payloadOf(u"worker"_s, itemId)["executionStatus"] == "completed" && life->settled();
    });
    CO_ASSERT_TRUE(done);

    // No third request: the worker's work ran to its end, but its result was not sent on to the
    // lead.
    EXPECT_EQ(answeredTurns(), (QStringList{u"lead"_s, u"worker"_s}));
    EXPECT_EQ(waitOf(u"lead"_s, itemId)->status, u"cancelled"_s);
    // The cancelled wait does not cost the worker its result, which is still stored with the item.
    EXPECT_TRUE(resultOf(u"worker"_s, itemId));
    EXPECT_NE(agent(u"lead"_s)->executionStatus, u"running"_s);
}

} // namespace
} // namespace tovrin
