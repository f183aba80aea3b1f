/*
 * Tracks which run of an agent is current by comparing tokens, so that a late finish or cancel
 * check from an older run cannot disturb a newer one.
 */
#include "services/runs/agent_execution_controller.h"

namespace tovrin {

int AgentExecutionController::markExecutionStarted(const QString &agentId)
{
    const int token = ++m_executionCounter;
    // Overwrites the older token, which makes that run stale.
    m_currentTokens.insert(agentId, token);
    m_executingAgentIds.insert(agentId);
    m_stopRequestedAgentIds.remove(agentId);
    return token;
}

bool AgentExecutionController::isCurrentExecution(const QString &agentId, int token) const
{
    const auto current = m_currentTokens.constFind(agentId);
    return current != m_currentTokens.constEnd() && *current == token;
}

bool AgentExecutionController::isExecutionCancelled(const QString &agentId, int token) const
{
    return m_stopRequestedAgentIds.contains(agentId) || !isCurrentExecution(agentId, token);
}

void AgentExecutionController::markExecutionFinished(const QString &agentId, int token)
{
    // If an agent started with token 1 and again with 2, finishing 1 returns here and the agent
    // still counts as executing until 2 finishes.
    if (!isCurrentExecution(agentId, token)) {
        return;
    }
    m_currentTokens.remove(agentId);
    m_executingAgentIds.remove(agentId);
    m_stopRequestedAgentIds.remove(agentId);
}

void AgentExecutionController::requestStop(const QString &agentId)
{
    m_stopRequestedAgentIds.insert(agentId);
}

bool AgentExecutionController::isAgentExecuting(const QString &agentId) const
{
    return m_executingAgentIds.contains(agentId);
}

} // namespace tovrin
