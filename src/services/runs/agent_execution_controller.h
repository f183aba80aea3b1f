#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace tovrin {

// Hands out one execution token per run and answers whether a run is still the current one of
// its agent or was asked to stop. Tokens come from one counter shared by all agents (the first
// is 1), so no two runs share a token. A newer run of an agent makes the older token stale, and
// a stale token reads as cancelled. A stop request stays until the agent's next start; a run
// waiting for the user or for delegated work holds no token.
class AgentExecutionController final
{
public:
    AgentExecutionController() = default;
    Q_DISABLE_COPY_MOVE(AgentExecutionController)

    // The new current token of the agent; clears a pending stop request.
    int markExecutionStarted(const QString &agentId);
    bool isCurrentExecution(const QString &agentId, int token) const;
    // True when a stop was requested for the agent or the token is no longer current.
    bool isExecutionCancelled(const QString &agentId, int token) const;
    // Ends the run of a current token; a stale token changes nothing.
    void markExecutionFinished(const QString &agentId, int token);
    void requestStop(const QString &agentId);
    bool isAgentExecuting(const QString &agentId) const;

private:
    QSet<QString> m_executingAgentIds;
    QSet<QString> m_stopRequestedAgentIds;
    QHash<QString, int> m_currentTokens;
    int m_executionCounter = 0;
};

} // namespace tovrin
