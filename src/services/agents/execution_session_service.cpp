/*
 * Creates, reads, changes and lists the JSON files that hold an agent's execution sessions. Saving
 * goes through writeSession, which takes the path from the session's own agentId and id. The
 * marking methods read the file afresh, copy the session with new fields and hand it to updateNow,
 * which stamps the time and writes it back; nothing is held between that read and write. Damaged
 * files are logged or skipped on reading, while write errors reach the caller. Only listSessions
 * moves its file work to a worker; the other coroutines read and write on the calling thread.
 */
#include "services/agents/execution_session_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/ids.h"
#include "services/config/app_paths.h"
#include "services/worker_task.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcSessions, "tovrin.agents")

const QString kRunning = u"running"_s;
// The status texts go into the session files and are compared after reading, so a changed spelling
// would stop matching sessions already on disk. The two waiting states are only compared here; a
// session gets them from callers through saveSession or updateSession.
const QString kWaitingForUser = u"waiting_for_user"_s;
const QString kWaitingForDelegatedWork = u"waiting_for_delegated_work"_s;
const QString kFailed = u"failed"_s;
const QString kCancelled = u"cancelled"_s;

} // namespace

ExecutionSessionService::ExecutionSessionService(AppPaths &paths)
    : m_paths(paths)
{
}

bool ExecutionSessionService::isValidSessionId(const QString &id)
{
    // Built once, on first use. C++ makes that initialisation thread-safe, which matters because
    // readSessionsIn also gets here from a worker. For example exec_17 matches, while exec_,
    // exec_1a and Exec_17 do not.
    static const QRegularExpression pattern(u"^exec_[0-9]+$"_s);
    return pattern.match(id).hasMatch();
}

QString ExecutionSessionService::sessionsDirectoryPath(const QString &agentId) const
{
    return AppPaths::join(m_paths.agentRootPath(agentId), u"sessions"_s);
}

void ExecutionSessionService::requireValidSessionId(const QString &id)
{
    // Ids arrive from records, session files and tool inputs; only the form this store creates
    // may become a file name, so no id can reach outside the sessions folder.
    if (!isValidSessionId(id)) {
        throw ArgumentError(u"Invalid execution session id: "_s + id);
    }
}

QString ExecutionSessionService::sessionFilePath(const QString &agentId,
                                                 const QString &sessionId) const
{
    requireValidSessionId(sessionId);
    return AppPaths::join(sessionsDirectoryPath(agentId), sessionId + u".json"_s);
}

// Elements that are not JSON objects are dropped without a log line, so the result can be shorter
// than the input. createSession uses it for the tool snapshots as well as the messages.
JsonObjectList ExecutionSessionService::cloneMessages(const JsonObjectList &list)
{
    JsonObjectList copies;
    copies.reserve(list.size());
    for (const Json &message : list) {
        if (message.is_object()) {
            copies.push_back(message);
        }
    }
    return copies;
}

JsonObjectList ExecutionSessionService::appendMessages(const JsonObjectList &stored,
                                                       const JsonObjectList &added)
{
    JsonObjectList combined = cloneMessages(stored);
    const JsonObjectList addedCopies = cloneMessages(added);
    // Stored messages keep their place at the front. Three stored objects plus an added list of
    // one object and one string give four messages, since cloneMessages has dropped the string.
    combined.insert(combined.end(), addedCopies.begin(), addedCopies.end());
    return combined;
}

void ExecutionSessionService::writeSession(const ExecutionSession &session) const
{
    // The path is built first so that a bad id throws before any folder is created.
    const QString path = sessionFilePath(session.agentId, session.id);
    FileIo::ensureDirectory(sessionsDirectoryPath(session.agentId));
    FileIo::writeTextAtomic(path, dumpPretty(session.toJson()));
}

std::optional<ExecutionSession>
ExecutionSessionService::readSessionNow(const QString &agentId, const QString &executionId) const
{
    // sessionFilePath throws for a bad id and is called outside the try block below, so this check
    // is what makes such an id read as a missing session.
    if (!isValidSessionId(executionId)) {
        return std::nullopt;
    }
    const QString path = sessionFilePath(agentId, executionId);
    if (!FileIo::exists(path)) {
        return std::nullopt;
    }
    // Covers reading, decoding, parsing and building the session, so a file that disappears after
    // the exists check also ends as a logged nullopt. JSON that parses but is no object gives
    // nullopt without a log line.
    try {
        const Json json = parseJson(FileIo::readUtf8Strict(path));
        if (!json.is_object()) {
            return std::nullopt;
        }
        ExecutionSession session = ExecutionSession::fromJson(json);
        // A session whose recorded id could not be written back is no session of this store.
        sessionFilePath(session.agentId, session.id);
        return session;
    } catch (const std::exception &error) {
        qCWarning(lcSessions).noquote() << u"Failed to read session %1 for agent %2: %3"_s.arg(
            executionId, agentId, errorText(error));
        return std::nullopt;
    }
}

QCoro::Task<ExecutionSession>
ExecutionSessionService::createSession(QString agentId, std::optional<QString> initialPromptMode,
                                       JsonObjectList messages, JsonObjectList remoteToolSnapshots,
                                       std::optional<QString> triggerType)
{
    // One microsecond count supplies both the id and the two timestamps: 1700000000000000 gives
    // the id exec_1700000000000000 and that same moment as createdAt and updatedAt.
    const qint64 micros = Ids::nextMicros();
    const Timestamp now = Timestamp::fromMicrosSinceEpoch(micros, false);
    ExecutionSession session;
    session.id = u"exec_"_s + QString::number(micros);
    session.agentId = agentId;
    session.triggerType = triggerType;
    session.status = kRunning;
    session.messages = cloneMessages(messages);
    session.awaitingUserInput = false;
    session.initialPromptMode = initialPromptMode;
    session.createdAt = now;
    session.updatedAt = now;
    session.remoteToolSnapshots = cloneMessages(remoteToolSnapshots);
    // Saved before it is returned, so a caller that receives a session can rely on its file having
    // been written; a write error throws instead.
    writeSession(session);
    co_return session;
}

QCoro::Task<std::optional<ExecutionSession>>
ExecutionSessionService::readSession(QString agentId, QString executionId)
{
    co_return readSessionNow(agentId, executionId);
}

QCoro::Task<> ExecutionSessionService::saveSession(ExecutionSession session)
{
    // Leaves updatedAt alone, so unlike updateSession this does not move the session forward in
    // the order of listSessions.
    writeSession(session);
    co_return;
}

// The session passed in stays as it was. A caller that goes on working must take the returned
// copy, or its next save puts the old updatedAt back.
ExecutionSession ExecutionSessionService::updateNow(const ExecutionSession &session) const
{
    ExecutionSession updated = session.copyWith({.updatedAt = Timestamp::now()});
    writeSession(updated);
    return updated;
}

QCoro::Task<ExecutionSession> ExecutionSessionService::updateSession(ExecutionSession session)
{
    co_return updateNow(session);
}

// All three parameters are QString, with the error text before the id. Swapped arguments would
// compile, and the error text would then fail the id check, so nothing would be marked. The
// errorText parameter also hides the function of that name inside this method.
QCoro::Task<> ExecutionSessionService::markFailed(QString agentId, QString errorText,
                                                  QString executionId)
{
    const std::optional<ExecutionSession> session = readSessionNow(agentId, executionId);
    if (!session) {
        co_return;
    }
    // status and terminalStatus are set together, and awaitingUserInput is cleared so that
    // isWaitingForUser turns false. A write error here still throws; only a session that cannot be
    // read is passed over.
    updateNow(session->copyWith({.status = kFailed,
                                 .awaitingUserInput = false,
                                 .terminalStatus = kFailed,
                                 .lastError = errorText}));
}

QCoro::Task<> ExecutionSessionService::markCancelled(QString agentId, QString executionId)
{
    const std::optional<ExecutionSession> session = readSessionNow(agentId, executionId);
    if (!session) {
        co_return;
    }
    // The present status is not looked at, so any readable session becomes cancelled.
    // clearLastError drops an error left from earlier, where markFailed stores one.
    updateNow(session->copyWith({.status = kCancelled,
                                 .awaitingUserInput = false,
                                 .terminalStatus = kCancelled,
                                 .clearLastError = true}));
}

QCoro::Task<> ExecutionSessionService::cancelWaitingSessions(QString agentId)
{
    // The list is a finished copy, so rewriting the files inside the loop does not disturb it. A
    // write that throws ends the loop, and the sessions after it keep waiting.
    for (const ExecutionSession &session : listSessionsNow(agentId)) {
        // Only the status decides here, not awaitingUserInput. Sessions waiting for delegated work
        // are left alone.
        if (session.status != kWaitingForUser) {
            continue;
        }
        updateNow(session.copyWith({.status = kCancelled,
                                    .awaitingUserInput = false,
                                    .terminalStatus = kCancelled,
                                    .clearLastError = true}));
    }
    co_return;
}

QCoro::Task<std::vector<ExecutionSession>> ExecutionSessionService::listSessions(QString agentId)
{
    // The folder is resolved here; reading and parsing thousands of files runs on a worker.
    const QString directory = sessionsDirectoryPath(agentId);
    // The coroutine is suspended until the worker has finished. The result shows the files as they
    // were when the worker read them, not as they may be when the caller resumes.
    std::vector<ExecutionSession> sessions =
        co_await runOnWorker(&ExecutionSessionService::readSessionsIn, agentId, directory);
    co_return sessions;
}

std::vector<ExecutionSession> ExecutionSessionService::listSessionsNow(const QString &agentId) const
{
    return readSessionsIn(agentId, sessionsDirectoryPath(agentId));
}

std::vector<ExecutionSession> ExecutionSessionService::readSessionsIn(const QString &agentId,
                                                                      const QString &directory)
{
    std::vector<ExecutionSession> sessions;
    // An agent without a sessions folder has no sessions yet, which is not an error.
    if (!FileIo::isDirectory(directory)) {
        return sessions;
    }
    const QStringList names =
        FileIo::listEntries(directory, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = AppPaths::join(directory, name);
        // Letter case is ignored: exec_5.JSON is read, while exec_5.json.tmp is passed over.
        if (!path.toLower().endsWith(u".json"_s)) {
            continue;
        }
        // The try block sits inside the loop so that one broken file costs only itself and the
        // remaining files are still listed.
        try {
            const Json json = parseJson(FileIo::readUtf8Strict(path));
            if (!json.is_object()) {
                continue;
            }
            ExecutionSession session = ExecutionSession::fromJson(json);
            // The throw lands in the catch below, so a file with a bad recorded id is logged and
            // left out. Callers such as cancelWaitingSessions write listed sessions back, which
            // would throw for such an id.
            requireValidSessionId(session.id);
            sessions.push_back(std::move(session));
        } catch (const std::exception &error) {
            qCWarning(lcSessions).noquote()
                << u"Failed to parse execution session file for agent %1: %2 (%3)"_s.arg(
                       agentId, path, errorText(error));
        }
    }
    // Sessions with equal updatedAt stay in the order in which the folder listing gave them. The
    // comparison must remain a strict one, as the sort requires.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const ExecutionSession &a, const ExecutionSession &b) {
                         return a.updatedAt > b.updatedAt;
                     });
    return sessions;
}

QCoro::Task<bool> ExecutionSessionService::isWaitingForUser(QString agentId, QString executionId)
{
    const std::optional<ExecutionSession> session = readSessionNow(agentId, executionId);
    // Both the status and the flag must agree. A missing or unreadable session gives false, so the
    // answer does not tell those cases apart.
    co_return session && session->status == kWaitingForUser && session->awaitingUserInput;
}

QCoro::Task<bool> ExecutionSessionService::isWaitingForDelegatedWork(QString agentId,
                                                                     QString executionId)
{
    const std::optional<ExecutionSession> session = readSessionNow(agentId, executionId);
    // Here the status alone decides; awaitingUserInput plays no part.
    co_return session && session->status == kWaitingForDelegatedWork;
}

} // namespace tovrin
