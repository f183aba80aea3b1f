#pragma once

#include "models/execution_session.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace tovrin {

class AppPaths;

// Keeps the execution sessions of every agent, one pretty-printed JSON file per session in the
// agent's "sessions" folder. Holds no state besides the paths, so any number of instances work
// over the same files; the last write wins.
//
// Only ids of the form "exec_" followed by digits ever name a file: any other id reads as
// missing, and saving a session with such an id throws ArgumentError.
class ExecutionSessionService final
{
public:
    explicit ExecutionSessionService(AppPaths &paths);
    Q_DISABLE_COPY_MOVE(ExecutionSessionService)

    // Whether id has the form of a session id ("exec_" followed by digits).
    static bool isValidSessionId(const QString &id);

    // A new "running" session with a fresh id, already saved.
    QCoro::Task<ExecutionSession> createSession(QString agentId,
                                                std::optional<QString> initialPromptMode,
                                                JsonObjectList messages,
                                                JsonObjectList remoteToolSnapshots,
                                                std::optional<QString> triggerType);
    // None when the file is missing, does not hold a session or cannot be read (logged).
    QCoro::Task<std::optional<ExecutionSession>> readSession(QString agentId, QString executionId);
    // Writes the session as it stands; file-system errors and a bad id throw.
    QCoro::Task<> saveSession(ExecutionSession session);
    // Writes the session with updatedAt set to now and returns what was written.
    QCoro::Task<ExecutionSession> updateSession(ExecutionSession session);
    // Copies of the stored messages followed by copies of the new ones; writes nothing.
    static JsonObjectList appendMessages(const JsonObjectList &stored, const JsonObjectList &added);

    // Both do nothing for a missing or unreadable session.
    QCoro::Task<> markFailed(QString agentId, QString errorText, QString executionId);
    QCoro::Task<> markCancelled(QString agentId, QString executionId);
    // Cancels every session of the agent that waits for the user.
    QCoro::Task<> cancelWaitingSessions(QString agentId);
    // Every readable session of the agent, newest updatedAt first; broken files are logged.
    QCoro::Task<std::vector<ExecutionSession>> listSessions(QString agentId);

    QCoro::Task<bool> isWaitingForUser(QString agentId, QString executionId);
    QCoro::Task<bool> isWaitingForDelegatedWork(QString agentId, QString executionId);

private:
    QString sessionsDirectoryPath(const QString &agentId) const;
    // Throws ArgumentError for an id that is not a session id.
    static void requireValidSessionId(const QString &id);
    // Throws ArgumentError for an id that is not a session id.
    QString sessionFilePath(const QString &agentId, const QString &sessionId) const;
    std::optional<ExecutionSession> readSessionNow(const QString &agentId,
                                                   const QString &executionId) const;
    void writeSession(const ExecutionSession &session) const;
    ExecutionSession updateNow(const ExecutionSession &session) const;
    std::vector<ExecutionSession> listSessionsNow(const QString &agentId) const;
    // Every readable session file in directory; runs on a worker, so it touches nothing shared.
    static std::vector<ExecutionSession> readSessionsIn(const QString &agentId,
                                                        const QString &directory);
    static JsonObjectList cloneMessages(const JsonObjectList &list);

    AppPaths &m_paths;
};

} // namespace tovrin
