#pragma once

#include "models/agent.h"
#include "models/agent_display_snapshot.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class AgentService;

// The answer of AgentDirectoryService::validateRecipient: the agent on success, otherwise an
// error code and a message written for the model and the activity log.
struct AgentDirectoryValidationResult
{
    std::shared_ptr<Agent> agent;
    std::optional<QString> errorCode;
    std::optional<QString> message;
};

// Answers, for work passed between agents, which agent an alias names, whether it may receive
// work from the sender and how an agent is shown in work records. Keeps nothing in memory:
// every call loads the agents from disk, so changes on disk are seen at the next call.
class AgentDirectoryService final
{
public:
    explicit AgentDirectoryService(AgentService &agents);
    Q_DISABLE_COPY_MOVE(AgentDirectoryService)

    // After trimming: "@", a lower-case letter, then 1 to 62 lower-case letters, digits or "-",
    // not ending in "-" and without "--".
    static bool isValidAlias(const QString &text);

    // The first agent, in load order, whose alias matches (both trimmed and lower-cased); none
    // for an invalid alias, which reads nothing.
    QCoro::Task<std::shared_ptr<Agent>> resolveByAlias(QString alias);
    // Never throws for a bad or unknown alias; the codes are "recipient_not_found",
    // "recipient_not_accepting_work" and "recipient_deleted_or_unavailable".
    QCoro::Task<AgentDirectoryValidationResult> validateRecipient(QString alias,
                                                                  QString senderAgentId);
    // The agent's name and alias, or the "Deleted agent" snapshot when no agent has the id.
    QCoro::Task<AgentDisplaySnapshot> snapshotFor(QString agentId);

private:
    AgentService &m_agents;
};

} // namespace tovrin
