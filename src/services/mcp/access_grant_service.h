#pragma once

#include "models/mcp_access_grant.h"
#include "services/agents/execution_session_service.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

class AppPaths;

// The user's file-access approvals: the agent's persistent grants in
// "<agent>/tovrinai/access_grants.json" and the once-per-run grants kept in execution sessions.
// Holds nothing but its collaborators, so any number of instances work over the same files. Each
// read-modify-write of a file runs without a suspension between its read and its write, so two
// approvals in flight never lose each other's grant.
class AccessGrantService final
{
public:
    explicit AccessGrantService(AppPaths &paths);
    ~AccessGrantService();
    Q_DISABLE_COPY_MOVE(AccessGrantService)

    // Grants of the system's own file tools ("tovrinai_builtin") and the read grants an agent
    // gave itself through auto_file_access ("tovrinai_agent_file").
    static QString builtinServerId();
    static QString agentFileServerId();

    // Normalises and stores a grant: a "persistent" one in the agent's file (an identical
    // grant replaced, the new one last), any other in the run's session (a missing session is a
    // state error). A path that cannot form a file URI is an argument error; a grant file that
    // is not valid JSON throws FormatException, and one whose "grants" is not a list throws
    // ArgumentError; both leave the file as it was.
    QCoro::Task<McpAccessGrant> approve(QString access, QString agentId, QString sourceRunId,
                                        QString mcpServerId, QString path, QString persistence,
                                        QString scope, QString sourceToolName,
                                        QString approvedBy = QStringLiteral("user"));
    // A once read grant of the agent to itself for this run.
    QCoro::Task<McpAccessGrant> grantAgentFileAccess(QString agentId, QString executionId,
                                                     QString path);

    // Whether one of the agent's persistent grants or, with an execution id, one of that run's
    // grants under "tovrinai_agent_file" names exactly this path (by the native comparison
    // rule). A grants file that is not valid JSON throws FormatException.
    QCoro::Task<bool> hasAgentFileReadGrant(QString agentId, std::optional<QString> executionId,
                                            QString path);
    // Whether one of those grants under "tovrinai_builtin" with "read" or "read_write" access
    // names this file, or, with scope "directory", a folder holding it (textual containment
    // without dot segments, by the native comparison rule). Throws as hasAgentFileReadGrant.
    QCoro::Task<bool> hasBuiltinReadGrant(QString agentId, std::optional<QString> executionId,
                                          QString path);
    // The persistent grants, then (with a non-blank execution id) the run's grants, of one server.
    QCoro::Task<QList<McpAccessGrant>> rootsFor(QString agentId, std::optional<QString> executionId,
                                                QString mcpServerId);
    // The grants of the agent's file naming this agent, in file order; a missing file, JSON that
    // is no object or "grants" that is no list give none; invalid JSON throws FormatException.
    QCoro::Task<QList<McpAccessGrant>> persistentGrantsForAgent(QString agentId);
    // The run's grants naming this agent; a missing session gives none.
    QCoro::Task<QList<McpAccessGrant>> runGrantsForSession(QString agentId, QString executionId);
    // Creates the agent's grant file ("version" 1, no grants) when it is missing.
    QCoro::Task<> ensureInitialFile(QString agentId);

private:
    QString accessGrantsPath(const QString &agentId) const;
    void ensureInitialFileNow(const QString &agentId) const;
    QList<McpAccessGrant> persistentGrantsNow(const QString &agentId) const;
    // The session store's reads and writes are plain file I/O and never suspend, so awaiting
    // them completes at once and nothing runs between a session's read and its write.
    QCoro::Task<QList<McpAccessGrant>> candidateGrants(QString agentId,
                                                       std::optional<QString> executionId);
    void appendPersistentGrant(const McpAccessGrant &grant) const;
    QCoro::Task<> appendRunGrant(McpAccessGrant grant);

    AppPaths &m_paths;
    ExecutionSessionService m_sessions;
};

} // namespace tovrin
