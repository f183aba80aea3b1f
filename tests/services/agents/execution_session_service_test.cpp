/*
 * Tests the service that keeps execution sessions as JSON files, one per session, in an agent's
 * sessions folder. Most tests put files there through the fixture, past the service, then await
 * service calls and check both the answer and what is on disk. The clock is fixed wherever an
 * exact update time is expected, because the service stamps sessions with it. Where a call must
 * leave the disk alone, a snapshot of files and bytes taken before it is compared with one taken
 * after. The id checks matter most to a maintainer, since an id becomes part of a file path.
 */
#include "services/agents/execution_session_service.h"

#include "coro_test.h"
#include "log_capture.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "service_test.h"
#include "services/config/app_paths.h"

#include <QDirIterator>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

const QString kAgent = u"a1"_s;

// The paths built here must match the folder the service uses for kAgent, because the tests plant
// and read files there without asking the service.
class ExecutionSessionServiceTest : public test::ServiceTest<ExecutionSessionService>
{
protected:
    QString sessionsPath() const { return agentPath(u"sessions"_s); }
    QString sessionPath(const QString &id) const { return sessionsPath() + u'/' + id + u".json"_s; }

    // Takes the full file name and any text, so a test can plant files that hold no valid session
    // or lack the .json ending.
    void writeFile(const QString &name, const QString &text)
    {
        FileIo::writeTextAtomic(sessionsPath() + u'/' + name, text);
    }

    // A session with the given id, status and update time (local, on 2024-05-01).
    static ExecutionSession make(const QString &id, const QString &status, int hour,
                                 bool awaitingUserInput = false)
    {
        ExecutionSession session;
        session.id = id;
        session.agentId = kAgent;
        session.status = status;
        session.awaitingUserInput = awaitingUserInput;
        // Not empty on purpose of the checks: a cancelled session must lose this text and a failed
        // one must have it replaced.
        session.lastError = u"old error"_s;
        session.messages = {Json::parse(R"({"role": "user", "content": "hello"})")};
        session.createdAt = Timestamp::fromLocal(2024, 5, 1, 9);
        // Sessions made here differ in time by this hour alone, which is what the listing order
        // depends on; createdAt stays at 9 o'clock.
        session.updatedAt = Timestamp::fromLocal(2024, 5, 1, hour);
        return session;
    }

    // The same, written to its file.
    ExecutionSession stored(const QString &id, const QString &status, int hour,
                            bool awaitingUserInput = false)
    {
        ExecutionSession session = make(id, status, hour, awaitingUserInput);
        // Writes past the service, so the chosen updatedAt reaches the file instead of the current
        // clock time that updateSession would stamp.
        FileIo::writeTextAtomic(sessionPath(id), dumpPretty(session.toJson()));
        return session;
    }

    // Every file below the temporary root with its bytes, to show that a call wrote nothing.
    QMap<QString, QByteArray> allFiles() const
    {
        // Comparing two of these maps reveals an added, removed, renamed or changed file. A new
        // empty folder would go unnoticed, since folders are not collected.
        QMap<QString, QByteArray> files;
        // Without the Hidden flag the iterator passes over dot files, and a leftover of that kind
        // would not show up.
        QDirIterator it(tempRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(path, FileIo::readBytes(path));
        }
        return files;
    }
};

// Keeps the order of the sessions, so one comparison checks both which sessions were listed and
// how they were sorted.
QStringList ids(const std::vector<ExecutionSession> &sessions)
{
    QStringList result;
    for (const ExecutionSession &session : sessions) {
        result.append(session.id);
    }
    return result;
}

} // namespace

CORO_TEST_F(ExecutionSessionServiceTest, CreateWritesAPrettyFileThatReadsBack)
{
    // The last two arguments, 6 milliseconds and 7 microseconds, become the fraction .006007 in
    // the file, which shows that no precision is lost on the way.
    const qint64 fixed = Timestamp::fromLocal(2031, 1, 2, 3, 4, 5, 6, 7).microsSinceEpoch();
    Clock::setFixedForTesting(fixed);
    const JsonObjectList messages = {Json::parse(R"({"role": "system", "content": "be brief"})")};
    const JsonObjectList tools = {Json::parse(R"({"tools": ["read_file"]})")};

    const ExecutionSession created = co_await service().createSession(
        kAgent, u"new_llm_session"_s, messages, tools, u"userPrompt"_s);

    // The id is the creation time in microseconds behind a prefix, so both must come from the same
    // clock reading.
    EXPECT_EQ(created.id, u"exec_"_s + QString::number(created.createdAt.microsSinceEpoch()));
    EXPECT_GE(created.createdAt.microsSinceEpoch(), fixed);
    EXPECT_FALSE(created.createdAt.isUtc());
    EXPECT_EQ(created.updatedAt, created.createdAt);
    EXPECT_EQ(created.status, u"running"_s);
    EXPECT_EQ(created.triggerType, u"userPrompt"_s);
    EXPECT_EQ(created.initialPromptMode, u"new_llm_session"_s);
    EXPECT_EQ(created.messages, messages);
    EXPECT_EQ(created.remoteToolSnapshots, tools);
    // A new session has no such id yet; the field is unset rather than empty.
    EXPECT_FALSE(created.llmSessionId);

    const QByteArray bytes = FileIo::readBytes(sessionPath(created.id));
    EXPECT_EQ(bytes, dumpPrettyUtf8(created.toJson()));
    // The id comes first and the indent is two spaces, so this fails if the key order or the
    // layout of the file changes.
    EXPECT_TRUE(bytes.startsWith("{\n  \"id\": \"exec_"));
    EXPECT_FALSE(bytes.endsWith('\n'));
    // A local time is written without a zone mark, in line with the isUtc() check above.
    EXPECT_TRUE(bytes.contains("\"createdAt\": \"2031-01-02T03:04:05.006007\""));

    const std::optional<ExecutionSession> read = co_await service().readSession(kAgent, created.id);
    CO_ASSERT_TRUE(read.has_value());
    // Comparing the JSON forms covers every field that is saved, without naming them one by one.
    EXPECT_EQ(read->toJson(), created.toJson());
}

CORO_TEST_F(ExecutionSessionServiceTest, UpdateStampsNowAndAppendCopiesWithoutWriting)
{
    const ExecutionSession session = stored(u"exec_10"_s, u"running"_s, 10);
    const Timestamp later = Timestamp::fromLocal(2024, 6, 1, 8);
    // Differs from the stored update time of 10 o'clock on 1 May, so a missing stamp would be
    // noticed.
    Clock::setFixedForTesting(later.microsSinceEpoch());

    const JsonObjectList appended = ExecutionSessionService::appendMessages(
        session.messages, {Json::parse(R"({"role": "assistant", "content": "hi"})")});
    CO_ASSERT_EQ(appended.size(), 2u);
    EXPECT_EQ(appended[1]["role"], "assistant");
    // The original list still has one message: the result is a new list, and the caller has to put
    // it into a session and save that.
    EXPECT_EQ(session.messages.size(), 1u);
    // Reading the file again shows that appending alone reaches neither the session nor the disk.
    const std::optional<ExecutionSession> unchanged =
        co_await service().readSession(kAgent, session.id);
    CO_ASSERT_TRUE(unchanged.has_value());
    EXPECT_EQ(unchanged->messages.size(), 1u);

    // Names just the field to replace; the rest, createdAt among them, is taken over from the
    // original session.
    const ExecutionSession changed = session.copyWith({.messages = appended});
    const ExecutionSession updated = co_await service().updateSession(changed);
    // The new time is in the returned session. The one passed in is const and keeps its old time,
    // so callers should go on with the result.
    EXPECT_EQ(updated.updatedAt, later);
    EXPECT_EQ(updated.createdAt, session.createdAt);
    const std::optional<ExecutionSession> read = co_await service().readSession(kAgent, session.id);
    CO_ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->updatedAt, later);
    EXPECT_EQ(read->messages, appended);
}

CORO_TEST_F(ExecutionSessionServiceTest, ListsNewestFirstAndSkipsOtherEntries)
{
    // No session has been stored yet, and the answer is an empty list rather than an error.
    const std::vector<ExecutionSession> none = co_await service().listSessions(kAgent);
    EXPECT_TRUE(none.empty());

    // The hours 10, 12, 11 and 9 give the order 2, 3, 1, 4, which sorting by id could not produce
    // in either direction.
    stored(u"exec_1"_s, u"completed"_s, 10);
    stored(u"exec_2"_s, u"completed"_s, 12);
    stored(u"exec_3"_s, u"completed"_s, 11);
    ExecutionSession upper = stored(u"exec_4"_s, u"completed"_s, 9);
    // The ending is matched without regard to case, so this file must still be listed, here as the
    // oldest.
    QFile::rename(sessionPath(u"exec_4"_s), sessionsPath() + u"/exec_4.JSON"_s);
    // Holds a valid session, so its ending is the one thing that keeps it out; otherwise exec_4
    // would appear twice.
    writeFile(u"notes.txt"_s, dumpPretty(upper.toJson()));
    // A folder whose name looks like a session file must be passed over without an attempt to read
    // it.
    FileIo::ensureDirectory(sessionsPath() + u"/exec_5.json"_s);
    writeFile(u"list.json"_s, u"[1, 2]"_s);
    writeFile(u"broken.json"_s, u"{\"id\": "_s);

    test::LogCapture log;
    const std::vector<ExecutionSession> sessions = co_await service().listSessions(kAgent);
    EXPECT_EQ(ids(sessions), (QStringList{u"exec_2"_s, u"exec_3"_s, u"exec_1"_s, u"exec_4"_s}));
    // One message for several odd entries: the text file, the folder and the JSON list are skipped
    // silently, and just the malformed file is reported. The broken file does not stop the others
    // from being listed.
    EXPECT_EQ(log.messages().size(), 1) << log.messages().join(u'\n').toStdString();
    EXPECT_TRUE(log.anyContains(u"Failed to parse execution session file for agent a1: "_s
                                + sessionsPath() + u"/broken.json (FormatException: "_s));
}

CORO_TEST_F(ExecutionSessionServiceTest, ReadAnswersNoneForMissingForeignAndBrokenFiles)
{
    // Valid JSON that is not an object, which is answered like a missing file and not logged.
    writeFile(u"exec_7.json"_s, u"[]"_s);
    // An object this time, but without the remaining fields of a session, so converting it fails
    // and the failure is logged.
    writeFile(u"exec_8.json"_s, u"{\"id\": \"exec_8\", \"agentId\": \"a1\"}"_s);

    test::LogCapture log;
    const std::optional<ExecutionSession> missing =
        co_await service().readSession(kAgent, u"exec_6"_s);
    const std::optional<ExecutionSession> list =
        co_await service().readSession(kAgent, u"exec_7"_s);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(list);
    // Has to be checked before the next read, which does log.
    EXPECT_TRUE(log.messages().isEmpty());

    const std::optional<ExecutionSession> broken =
        co_await service().readSession(kAgent, u"exec_8"_s);
    EXPECT_FALSE(broken);
    EXPECT_TRUE(log.anyContains(u"Failed to read session exec_8 for agent a1: FormatException: "_s))
        << log.messages().join(u'\n').toStdString();
}

CORO_TEST_F(ExecutionSessionServiceTest, MarkFailedAndCancelledSetTheTerminalState)
{
    const Timestamp later = Timestamp::fromLocal(2024, 6, 1, 8);
    Clock::setFixedForTesting(later.microsSinceEpoch());
    // Starts out waiting for the user, so the flag has something to clear in the checks below.
    stored(u"exec_1"_s, u"waiting_for_user"_s, 10, true);

    co_await service().markFailed(kAgent, u"network down"_s, u"exec_1"_s);
    const std::optional<ExecutionSession> failed =
        co_await service().readSession(kAgent, u"exec_1"_s);
    CO_ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->status, u"failed"_s);
    EXPECT_EQ(failed->terminalStatus, u"failed"_s);
    EXPECT_EQ(failed->lastError, u"network down"_s);
    EXPECT_FALSE(failed->awaitingUserInput);
    EXPECT_EQ(failed->updatedAt, later);
    // Ending a session changes its state but keeps the conversation.
    EXPECT_EQ(failed->messages.size(), 1u);

    // The session has already failed, yet cancelling still applies: the later call decides the
    // state and drops the error text "network down".
    co_await service().markCancelled(kAgent, u"exec_1"_s);
    const std::optional<ExecutionSession> cancelled =
        co_await service().readSession(kAgent, u"exec_1"_s);
    CO_ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->status, u"cancelled"_s);
    EXPECT_EQ(cancelled->terminalStatus, u"cancelled"_s);
    EXPECT_FALSE(cancelled->lastError);

    const QMap<QString, QByteArray> before = allFiles();
    // An unknown id and an agent without that session are both ignored: nothing is thrown and no
    // file appears.
    co_await service().markFailed(kAgent, u"x"_s, u"exec_99"_s);
    co_await service().markCancelled(u"other"_s, u"exec_1"_s);
    EXPECT_EQ(allFiles(), before);
}

CORO_TEST_F(ExecutionSessionServiceTest, CancelWaitingSessionsLeavesDelegatedWaitsAlone)
{
    const Timestamp later = Timestamp::fromLocal(2024, 6, 1, 8);
    Clock::setFixedForTesting(later.microsSinceEpoch());
    stored(u"exec_1"_s, u"waiting_for_user"_s, 10, true);
    stored(u"exec_2"_s, u"waiting_for_delegated_work"_s, 11);
    stored(u"exec_3"_s, u"running"_s, 12);
    // Raw bytes are kept because even a rewrite with a new updatedAt would count as touching the
    // session.
    const QByteArray delegated = FileIo::readBytes(sessionPath(u"exec_2"_s));
    const QByteArray running = FileIo::readBytes(sessionPath(u"exec_3"_s));

    co_await service().cancelWaitingSessions(kAgent);

    const std::optional<ExecutionSession> cancelled =
        co_await service().readSession(kAgent, u"exec_1"_s);
    CO_ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->status, u"cancelled"_s);
    EXPECT_EQ(cancelled->terminalStatus, u"cancelled"_s);
    EXPECT_FALSE(cancelled->awaitingUserInput);
    // The "old error" set by make() is gone, so this path clears the error just as markCancelled
    // does.
    EXPECT_FALSE(cancelled->lastError);
    EXPECT_EQ(cancelled->updatedAt, later);
    EXPECT_EQ(FileIo::readBytes(sessionPath(u"exec_2"_s)), delegated);
    EXPECT_EQ(FileIo::readBytes(sessionPath(u"exec_3"_s)), running);
}

CORO_TEST_F(ExecutionSessionServiceTest, WaitingPredicates)
{
    // The first two differ in the flag alone: waiting for the user needs both the status and
    // awaitingUserInput. Waiting for delegated work goes by the status, as the third has the flag
    // off. No file exists for exec_4, which answers false to both.
    stored(u"exec_1"_s, u"waiting_for_user"_s, 10, true);
    stored(u"exec_2"_s, u"waiting_for_user"_s, 10, false);
    stored(u"exec_3"_s, u"waiting_for_delegated_work"_s, 10);
    struct Case
    {
        QString id;
        bool forUser;
        bool forDelegatedWork;
    };
    const Case cases[] = {
        {u"exec_1"_s, true, false},
        {u"exec_2"_s, false, false},
        {u"exec_3"_s, false, true},
        {u"exec_4"_s, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        const bool forUser = co_await service().isWaitingForUser(kAgent, c.id);
        const bool forDelegatedWork = co_await service().isWaitingForDelegatedWork(kAgent, c.id);
        EXPECT_EQ(forUser, c.forUser);
        EXPECT_EQ(forDelegatedWork, c.forDelegatedWork);
    }
}

CORO_TEST_F(ExecutionSessionServiceTest, RefusesIdsThatAreNotSessionIds)
{
    // A waiting session at "../exec_1", reachable only if an id could climb out of the folder.
    FileIo::writeTextAtomic(
        agentsRoot() + u"/a1/exec_1.json"_s,
        dumpPretty(make(u"exec_1"_s, u"waiting_for_user"_s, 10, true).toJson()));
    const QMap<QString, QByteArray> before = allFiles();
    // A valid id is "exec_" followed by digits and nothing else. The entries break this with path
    // parts, no digits, a letter after the digits, no text, upper case, a leading space and a file
    // ending.
    const QString badIds[] = {u"../exec_1"_s, u"exec_"_s,  u"exec_12a"_s, u"exec_1/../exec_2"_s,
                              u""_s,          u"EXEC_1"_s, u" exec_1"_s,  u"exec_1.json"_s};
    for (const QString &id : badIds) {
        SCOPED_TRACE(id.toStdString());
        const std::optional<ExecutionSession> read = co_await service().readSession(kAgent, id);
        EXPECT_FALSE(read);
        const bool forUser = co_await service().isWaitingForUser(kAgent, id);
        EXPECT_FALSE(forUser);
        // Marking with a bad id returns quietly, as with an unknown one, while saving and updating
        // below must throw.
        co_await service().markFailed(kAgent, u"x"_s, id);
        co_await service().markCancelled(kAgent, id);

        // Everything but the id is valid, so an ArgumentError can be put down to the id.
        ExecutionSession session = make(u"exec_2"_s, u"running"_s, 10);
        session.id = id;
        // Stays false if the call returns normally, which then fails the expectation below.
        bool saveRefused = false;
        try {
            co_await service().saveSession(session);
        } catch (const ArgumentError &) {
            saveRefused = true;
        }
        bool updateRefused = false;
        try {
            const ExecutionSession updated = co_await service().updateSession(session);
            Q_UNUSED(updated);
        } catch (const ArgumentError &) {
            updateRefused = true;
        }
        EXPECT_TRUE(saveRefused);
        EXPECT_TRUE(updateRefused);
        // Checked in every round, so the trace names the id that caused a write.
        EXPECT_EQ(allFiles(), before);
    }
}

CORO_TEST_F(ExecutionSessionServiceTest, SessionFileWithAForeignIdIsNeverWrittenBack)
{
    ExecutionSession session = stored(u"exec_7"_s, u"waiting_for_user"_s, 10, true);
    // The file name stays valid while the id inside climbs two folders: from a1/sessions,
    // "../../x" leads to x.json in the agents root. Saving by the id from the content would write
    // there.
    session.id = u"../../x"_s;
    FileIo::writeTextAtomic(sessionPath(u"exec_7"_s), dumpPretty(session.toJson()));
    const QMap<QString, QByteArray> before = allFiles();

    test::LogCapture log;
    const std::optional<ExecutionSession> read =
        co_await service().readSession(kAgent, u"exec_7"_s);
    EXPECT_FALSE(read);
    const std::vector<ExecutionSession> listed = co_await service().listSessions(kAgent);
    EXPECT_TRUE(listed.empty());
    // Marking has to read the session first, so refusing it on reading also keeps this call from
    // writing.
    co_await service().markFailed(kAgent, u"x"_s, u"exec_7"_s);
    // The stored status is waiting_for_user, so this session would be cancelled and saved if its
    // id were accepted.
    co_await service().cancelWaitingSessions(kAgent);

    EXPECT_EQ(allFiles(), before);
    EXPECT_FALSE(FileIo::exists(agentsRoot() + u"/x.json"_s));
    // Reading logs the requested id along with the refused one; listing, checked next, names the
    // file path instead.
    EXPECT_TRUE(log.anyContains(u"Failed to read session exec_7 for agent a1: Invalid argument(s): "
                                "Invalid execution session id: ../../x"_s))
        << log.messages().join(u'\n').toStdString();
    EXPECT_TRUE(log.anyContains(u"Failed to parse execution session file for agent a1: "_s
                                + sessionPath(u"exec_7"_s)));
}
