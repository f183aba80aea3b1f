#pragma once

#include "services/agents/execution_session_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class AppPaths;

// The user's file-access approvals: the agent's persistent grants in
// "<agent>/tovrinai/access_grants.json" and the per-run grants kept in execution sessions.
// Holds nothing but its collaborators, so any number of instances work over the same files.
class AccessGrantService final
{
public:
    explicit AccessGrantService(AppPaths &paths);
    ~AccessGrantService();
    Q_DISABLE_COPY_MOVE(AccessGrantService)

    // The server id under which grants for the agent's own file tools are recorded.
    static QString agentFileServerId();

    // Whether one of the agent's persistent grants or, with an execution id, one of that run's
    // grants covers exactly this path for the agent file tools. Paths compare by the native rule
    // (case-sensitive on Linux). A grants file that is not valid JSON throws FormatException.
    QCoro::Task<bool> hasAgentFileReadGrant(QString agentId, std::optional<QString> executionId,
                                            QString path);

private:
    QString accessGrantsPath(const QString &agentId) const;

    AppPaths &m_paths;
    ExecutionSessionService m_sessions;
};

} // namespace tovrin
