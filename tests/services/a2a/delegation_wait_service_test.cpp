/*
 * Exercises the life of a delegation wait, stored as one JSON file per wait inside a folder per
 * supervisor run. A controllable clock drives the tests: the fixture creates waits one second
 * apart, the tests move them between waiting, resume_ready, resumed, failed and cancelled, and
 * then compare parsed values or raw file text. Advancing the clock before a move that should do
 * nothing makes an unwanted rewrite visible through its timestamps. Files planted by hand cover
 * names, places and contents that the service would not produce itself.
 */
#include "services/a2a/delegation_wait_service.h"

#include "coro_test.h"
#include "models/a2a/agent2agent_failures.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "service_test.h"

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// 2025-03-04T09:15:02.000 in Europe/Berlin.
constexpr qint64 kWaitStartMicros = 1741076102000000;
// The supervisor agent used throughout; waitFile() spells the same id in its path, so the two must
// change together.
const QString kBoss = u"boss"_s;

// Holds the clock and the helpers that the tests below share. The time starts at kWaitStartMicros
// for each test and moves only through advance(), which created() also calls, so expected
// timestamps can be worked out by counting seconds.
class DelegationWaitServiceTest : public test::ServiceTest<DelegationWaitService>
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        m_now = kWaitStartMicros;
        // The lambda reads m_now through the fixture on each call, so advance() takes effect at
        // once. It may be called only while the fixture is alive.
        Clock::setForTesting([this] { return m_now; });
    }

    // Widening before the multiplication matters: as a 32-bit int the product would overflow from
    // 2148 seconds on.
    void advance(int seconds) { m_now += qint64(seconds) * 1000000; }

    // Builds a path relative to the agents folder, to be used with readUnderAgents, putUnderAgents
    // or underAgents. For exec_1 and a2a_1.json it gives
    // boss/tovrinai/delegation-waits/exec_1/a2a_1.json.
    QString waitFile(const QString &runId, const QString &name) const
    {
        return u"boss/tovrinai/delegation-waits/"_s + runId + u'/' + name;
    }

    // Moves the clock one second before creating, so waits made through this helper never share a
    // creation time and sort in call order. The strings are taken by value because a reference
    // could dangle if the task were still suspended after the caller's temporaries are gone.
    QCoro::Task<DelegationWait> created(QString itemId, QString runId)
    {
        advance(1);
        DelegationWait wait = co_await service().createWait(
            itemId, kBoss, runId, u"worker"_s, AgentDisplaySnapshot{u"Worker"_s, u"@worker"_s});
        co_return wait;
    }

    // Rereads the wait through the service, so the status comes from what was stored. A wait that
    // is not found yields a marker text, which makes the comparison fail readably instead of
    // dereferencing an empty optional.
    QCoro::Task<QString> statusOf(QString waitId, QString runId)
    {
        const std::optional<DelegationWait> wait = co_await service().getWait(waitId, kBoss, runId);
        co_return wait ? wait->status : u"<missing>"_s;
    }

    // The time is fixed and does not follow m_now, so two calls for the same run give equal
    // failures however far the clock has moved. The comparisons of stored failures rely on this.
    static WorkFailure stopFailure(const QString &runId)
    {
        WorkFailure failure;
        failure.code = Agent2AgentFailures::kSupervisorWaitCancelled;
        failure.message = Agent2AgentFailures::supervisorStoppedWaiting();
        failure.runId = runId;
        failure.occurredAt = Timestamp::fromMicrosSinceEpoch(kWaitStartMicros, false);
        return failure;
    }

    qint64 m_now = 0;
};

CORO_TEST_F(DelegationWaitServiceTest, CreatesWaitsWithAndWithoutItem)
{
    const DelegationWait wait = co_await created(u"a2a_1"_s, u"exec_1"_s);
    // The id and the file name both come from the item id. Times show 09:15:03 because created()
    // adds one second to the 09:15:02 start, and the unset optional fields are written as null,
    // not left out.
    EXPECT_EQ(readUnderAgents(waitFile(u"exec_1"_s, u"a2a_1.json"_s)), QString::fromUtf8(R"({
  "id": "a2a_1",
  "supervisorAgentId": "boss",
  "supervisorRunId": "exec_1",
  "delegatedAgent2AgentItemId": "a2a_1",
  "workerAgentId": "worker",
  "workerDisplaySnapshot": {
    "displayName": "Worker",
    "alias": "@worker"
  },
  "status": "waiting",
  "createdAt": "2025-03-04T09:15:03.000",
  "updatedAt": "2025-03-04T09:15:03.000",
  "cancelledAt": null,
  "resumedAt": null,
  "delegatedResultRef": null,
  "failure": null
})"));
    const std::optional<DelegationWait> read =
        co_await service().getWait(u"a2a_1"_s, kBoss, u"exec_1"_s);
    EXPECT_EQ(read, wait);

    const DelegationWait bare =
        co_await service().createWait(std::nullopt, kBoss, u"exec_1"_s, std::nullopt, std::nullopt);
    // Without an item the id is built from the creation time in microseconds. The clock has not
    // moved since the first wait, so here it is delegation_1741076103000000.
    EXPECT_EQ(bare.id, u"delegation_%1"_s.arg(bare.createdAt.microsSinceEpoch()));
    EXPECT_FALSE(bare.delegatedAgent2AgentItemId || bare.workerAgentId
                 || bare.workerDisplaySnapshot);
    EXPECT_TRUE(FileIo::exists(underAgents(waitFile(u"exec_1"_s, bare.id + u".json"_s))));

    const std::optional<DelegationWait> missing =
        co_await service().getWait(u"a2a_9"_s, kBoss, u"exec_1"_s);
    EXPECT_FALSE(missing);
    // A run id that is no plain folder name never becomes a path.
    const auto refused = co_await test::throwsA<ArgumentError>(
        service().createWait(u"a2a_2"_s, kBoss, u"../exec"_s, std::nullopt, std::nullopt));
    EXPECT_TRUE(refused);
}

CORO_TEST_F(DelegationWaitServiceTest, ReadsMissingNonObjectAndMalformedFiles)
{
    putUnderAgents(waitFile(u"exec_1"_s, u"list.json"_s), u"[1]"_s);
    putUnderAgents(waitFile(u"exec_1"_s, u"broken.json"_s), u"{\"id\": "_s);
    // This is valid JSON and an object, but its times are numbers where text is expected. It must
    // fail like broken JSON, while the array in list.json merely counts as no wait.
    putUnderAgents(waitFile(u"exec_1"_s, u"mistyped.json"_s),
                   uR"({"id": "mistyped", "createdAt": 1, "updatedAt": 2})"_s);
    const std::optional<DelegationWait> list =
        co_await service().getWait(u"list"_s, kBoss, u"exec_1"_s);
    EXPECT_FALSE(list);
    const auto broken =
        co_await test::throwsA<FormatException>(service().getWait(u"broken"_s, kBoss, u"exec_1"_s));
    EXPECT_TRUE(broken);
    const auto mistyped = co_await test::throwsA<FormatException>(
        service().getWait(u"mistyped"_s, kBoss, u"exec_1"_s));
    EXPECT_TRUE(mistyped);
}

CORO_TEST_F(DelegationWaitServiceTest, ListsUnresolvedWaitsOfRunFoldersOnly)
{
    const std::vector<DelegationWait> none = co_await service().listUnresolvedWaits(kBoss);
    EXPECT_TRUE(none.empty());
    const bool noneActive = co_await service().hasActiveWait(std::nullopt, kBoss, u"exec_1"_s);
    EXPECT_FALSE(noneActive);

    // The exec_2 wait is made first, so the expected order differs from that of the folder names:
    // waits are sorted by creation time across runs.
    co_await created(u"a2a_3"_s, u"exec_2"_s);
    const DelegationWait first = co_await created(u"a2a_1"_s, u"exec_1"_s);
    co_await created(u"a2a_2"_s, u"exec_1"_s);
    co_await created(u"a2a_4"_s, u"exec_1"_s);
    // A wait that is ready to resume still counts as unresolved and stays in the list; the resumed
    // one on the next line drops out.
    co_await service().markResumeReady(u"delegated-result.json"_s, u"a2a_2"_s, kBoss, u"exec_1"_s);
    co_await service().markResumed(u"a2a_4"_s, kBoss, u"exec_1"_s);

    // A wait of the same time as the first, in a file named in capitals, sorts by its id.
    DelegationWait capital = first;
    // Both waits carry 09:15:04, so only the id can decide, and a2a_0 comes before a2a_1. The
    // .JSON ending also shows that the extension is matched regardless of case.
    capital.id = u"a2a_0"_s;
    capital.delegatedAgent2AgentItemId = capital.id;
    putUnderAgents(waitFile(u"exec_1"_s, u"A2A_0.JSON"_s), dumpPretty(capital.toJson()));
    // None of these is read as a wait.
    putUnderAgents(waitFile(u"exec_1"_s, u"notes.txt"_s), dumpPretty(capital.toJson()));
    // Too deep by one folder, and the next one lies directly in delegation-waits without a run
    // folder; both hold valid waits, so only their place rules them out.
    putUnderAgents(waitFile(u"exec_1"_s, u"nested/a2a_7.json"_s), dumpPretty(capital.toJson()));
    putUnderAgents(u"boss/tovrinai/delegation-waits/a2a_8.json"_s, dumpPretty(capital.toJson()));
    // Listing passes over unreadable files, unlike getWait, which throws for the same kinds of
    // content. One damaged file therefore does not hide the other waits.
    putUnderAgents(waitFile(u"exec_1"_s, u"broken.json"_s), u"{"_s);
    putUnderAgents(waitFile(u"exec_1"_s, u"mistyped.json"_s), u"{\"id\": 5}"_s);
    putUnderAgents(waitFile(u"exec_1"_s, u"array.json"_s), u"[]"_s);

    QStringList ids;
    const std::vector<DelegationWait> unresolved = co_await service().listUnresolvedWaits(kBoss);
    for (const DelegationWait &wait : unresolved) {
        // Joining id and status lets one comparison check membership, order and state together.
        ids.append(wait.id + u':' + wait.status);
    }
    EXPECT_EQ(ids, (QStringList{u"a2a_3:waiting"_s, u"a2a_0:waiting"_s, u"a2a_1:waiting"_s,
                                u"a2a_2:resume_ready"_s}));
}

CORO_TEST_F(DelegationWaitServiceTest, ActiveWaitLeavesOutTheResumedItem)
{
    co_await created(u"a2a_1"_s, u"exec_1"_s);
    co_await created(u"a2a_2"_s, u"exec_1"_s);
    // Leaves a2a_1 as the only active wait of exec_1, so excluding it must turn the answer to
    // false.
    co_await service().markResumed(u"a2a_2"_s, kBoss, u"exec_1"_s);
    co_await created(u"a2a_3"_s, u"exec_2"_s);

    struct Case
    {
        std::optional<QString> excluded;
        QString runId;
        bool active;
    };
    // An excluded id that is absent, empty or blank excludes nothing, and surrounding spaces are
    // trimmed. Excluding a2a_2 changes nothing because it is already resumed. Excluding a2a_1 in
    // exec_2 still leaves a2a_3 active, and exec_3 has no folder at all.
    const Case cases[] = {
        {std::nullopt, u"exec_1"_s, true},   {u""_s, u"exec_1"_s, true},
        {u"   "_s, u"exec_1"_s, true},       {u"a2a_1"_s, u"exec_1"_s, false},
        {u"  a2a_1 "_s, u"exec_1"_s, false}, {u"a2a_2"_s, u"exec_1"_s, true},
        {u"a2a_1"_s, u"exec_2"_s, true},     {u"a2a_3"_s, u"exec_2"_s, false},
        {std::nullopt, u"exec_3"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.excluded.value_or(u"<none>"_s) + u" in "_s + c.runId).toStdString());
        const bool active = co_await service().hasActiveWait(c.excluded, kBoss, c.runId);
        EXPECT_EQ(active, c.active);
    }

    // A wait without item is excluded by its own id.
    const DelegationWait bare =
        co_await service().createWait(std::nullopt, kBoss, u"exec_4"_s, std::nullopt, std::nullopt);
    const bool byId = co_await service().hasActiveWait(bare.id, kBoss, u"exec_4"_s);
    EXPECT_FALSE(byId);
}

CORO_TEST_F(DelegationWaitServiceTest, MovesFollowTheirSkipRules)
{
    const QString run = u"exec_1"_s;
    const DelegationWait original = co_await created(u"a2a_1"_s, run);

    advance(1);
    co_await service().markResumeReady(u"delegated-result.json"_s, u"a2a_1"_s, kBoss, run);
    std::optional<DelegationWait> wait = co_await service().getWait(u"a2a_1"_s, kBoss, run);
    // The optional is dereferenced below, so the test has to stop here if it is empty. A plain
    // ASSERT_TRUE would not compile, since its return statement is not allowed in a coroutine.
    CO_ASSERT_TRUE(wait);
    EXPECT_EQ(wait->status, u"resume_ready"_s);
    EXPECT_EQ(wait->delegatedResultRef, u"delegated-result.json"_s);
    // One advance(1) lies between creation and this move, so updatedAt is exactly one second later
    // while createdAt stays.
    EXPECT_EQ(wait->updatedAt, original.updatedAt.addSecs(1));
    EXPECT_EQ(wait->createdAt, original.createdAt);

    advance(1);
    co_await service().markResumed(u"a2a_1"_s, kBoss, run);
    // The raw text is kept, not the parsed wait, so that the later comparison notices a rewrite of
    // the file for whatever reason.
    const QString resumedText = readUnderAgents(waitFile(run, u"a2a_1.json"_s));
    wait = co_await service().getWait(u"a2a_1"_s, kBoss, run);
    CO_ASSERT_TRUE(wait);
    EXPECT_EQ(wait->status, u"resumed"_s);
    EXPECT_EQ(wait->resumedAt, wait->updatedAt);

    // A resumed wait stays resumed and its file is not touched.
    advance(1);
    co_await service().markResumeReady(u"other.json"_s, u"a2a_1"_s, kBoss, run);
    co_await service().markResumed(u"a2a_1"_s, kBoss, run);
    EXPECT_EQ(readUnderAgents(waitFile(run, u"a2a_1.json"_s)), resumedText);

    // Failing is never skipped.
    co_await service().failWait(stopFailure(run), u"a2a_1"_s, kBoss, run);
    const QString failed = co_await statusOf(u"a2a_1"_s, run);
    EXPECT_EQ(failed, u"failed"_s);

    // A second cancel keeps the first cancellation time and failure.
    co_await created(u"a2a_2"_s, run);
    co_await service().cancelWait(stopFailure(run), u"a2a_2"_s, kBoss, run);
    const std::optional<DelegationWait> cancelled =
        co_await service().getWait(u"a2a_2"_s, kBoss, run);
    // With a later time and a different message, a second cancel that did write would change
    // cancelledAt, updatedAt and the failure, and the comparison with the first result would fail.
    advance(5);
    WorkFailure other = stopFailure(run);
    other.message = u"other"_s;
    co_await service().cancelWait(other, u"a2a_2"_s, kBoss, run);
    const std::optional<DelegationWait> again = co_await service().getWait(u"a2a_2"_s, kBoss, run);
    EXPECT_EQ(again, cancelled);
    CO_ASSERT_TRUE(again);
    EXPECT_EQ(again->cancelledAt, again->updatedAt);
    EXPECT_EQ(again->failure, stopFailure(run));

    // Moves of a missing wait write nothing.
    co_await service().markResumed(u"a2a_9"_s, kBoss, run);
    co_await service().failWait(stopFailure(run), u"a2a_9"_s, kBoss, run);
    EXPECT_FALSE(FileIo::exists(underAgents(waitFile(run, u"a2a_9.json"_s))));
}

CORO_TEST_F(DelegationWaitServiceTest, CancellingARunLeavesFinishedWaitsAndOtherRunsAlone)
{
    const QString run = u"exec_1"_s;
    // One wait for each state the run can hold, named after that state, so the table below can
    // pair each id with its expected outcome.
    co_await created(u"waiting"_s, run);
    co_await created(u"ready"_s, run);
    co_await service().markResumeReady(u"delegated-result.json"_s, u"ready"_s, kBoss, run);
    co_await created(u"resumed"_s, run);
    co_await service().markResumed(u"resumed"_s, kBoss, run);
    co_await created(u"failed"_s, run);
    co_await service().failWait(stopFailure(run), u"failed"_s, kBoss, run);
    co_await created(u"cancelled"_s, run);
    // The different message tells this earlier cancellation apart from the run-wide one, which
    // passes the standard failure.
    WorkFailure earlier = stopFailure(run);
    earlier.message = u"earlier"_s;
    co_await service().cancelWait(earlier, u"cancelled"_s, kBoss, run);
    co_await created(u"other"_s, u"exec_2"_s);
    // Created in another run to get a valid wait, then moved by hand: its run id is changed, the
    // original file removed and the copy stored under an upper-case name in the run being
    // cancelled. Without the removal exec_3 would keep an unresolved wait and the final count
    // would be two.
    DelegationWait capital = co_await created(u"capital"_s, u"exec_3"_s);
    capital.supervisorRunId = run;
    FileIo::removeFile(underAgents(waitFile(u"exec_3"_s, u"capital.json"_s)));
    putUnderAgents(waitFile(run, u"Capital.JSON"_s), dumpPretty(capital.toJson()));
    // Raw text again, since a rewrite that kept the failed status would still show up in
    // updatedAt.
    const QString untouched = readUnderAgents(waitFile(run, u"failed.json"_s));

    // Separates the run-wide cancel from the creation times, so the cancelledAt check below can
    // match only the time of the cancel.
    advance(10);
    co_await service().cancelUnresolvedForRun(stopFailure(run), kBoss, run);

    for (const auto &[id, status] :
         std::vector<std::pair<QString, QString>>{{u"waiting"_s, u"cancelled"_s},
                                                  {u"ready"_s, u"cancelled"_s},
                                                  {u"resumed"_s, u"resumed"_s},
                                                  {u"failed"_s, u"failed"_s},
                                                  {u"cancelled"_s, u"cancelled"_s}}) {
        SCOPED_TRACE(id.toStdString());
        const QString actual = co_await statusOf(id, run);
        EXPECT_EQ(actual, status);
    }
    const QString other = co_await statusOf(u"other"_s, u"exec_2"_s);
    EXPECT_EQ(other, u"waiting"_s);
    EXPECT_EQ(readUnderAgents(waitFile(run, u"failed.json"_s)), untouched);

    const std::optional<DelegationWait> waiting =
        co_await service().getWait(u"waiting"_s, kBoss, run);
    CO_ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->failure, stopFailure(run));
    EXPECT_EQ(waiting->cancelledAt, Timestamp::fromMicrosSinceEpoch(m_now, false));
    const std::optional<DelegationWait> keptFailure =
        co_await service().getWait(u"cancelled"_s, kBoss, run);
    CO_ASSERT_TRUE(keptFailure && keptFailure->failure);
    EXPECT_EQ(keptFailure->failure->message, u"earlier"_s);
    // The upper-case file is cancelled where it lies; no second file appears.
    EXPECT_TRUE(readUnderAgents(waitFile(run, u"Capital.JSON"_s)).contains(u"\"cancelled\""_s));
    EXPECT_FALSE(FileIo::exists(underAgents(waitFile(run, u"capital.json"_s))));
    const std::vector<DelegationWait> unresolved = co_await service().listUnresolvedWaits(kBoss);
    // Guards the index below. Only the exec_2 wait is left, which also shows that the upper-case
    // file no longer counts as unresolved.
    CO_ASSERT_TRUE(unresolved.size() == 1);
    EXPECT_EQ(unresolved[0].id, u"other"_s);
}

CORO_TEST_F(DelegationWaitServiceTest, WriteFailuresReachTheCaller)
{
    // A file where the run's folder should be.
    putUnderAgents(u"boss/tovrinai/delegation-waits/exec_1"_s, u"x"_s);
    const auto error = co_await test::throwsA<FileSystemException>(
        service().createWait(u"a2a_1"_s, kBoss, u"exec_1"_s, std::nullopt, std::nullopt));
    EXPECT_TRUE(error);
}

} // namespace
