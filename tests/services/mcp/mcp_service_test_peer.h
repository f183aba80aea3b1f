/*
 * Lets tests call the request, session and timeout functions of McpService. It holds the service
 * by reference, so it must not outlive it. Each call builds its session key with keyOf, where an
 * empty agent id stands for a session without an agent.
 */
#pragma once

#include "models/json_support.h"
#include "services/mcp/mcp_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace tovrin {

// Reaches the session layer and the tables of the client.
class McpServiceTestPeer
{
public:
    explicit McpServiceTestPeer(McpService &service)
        : m_service(service)
    {
    }

    // Reaches the agent-less session only. The result is optional, so a caller has to check it
    // before reading.
    QCoro::Task<std::optional<Json>> send(QString serverId, QString method,
                                          std::optional<Json> params = std::nullopt,
                                          std::optional<qint64> timeout = std::nullopt)
    {
        return m_service.sendRequest(McpService::keyOf({}, serverId), std::move(method),
                                     std::move(params), timeout);
    }
    qint64 processId(const QString &serverId, const QString &agentId = {}) const
    {
        return m_service.processIdOf(McpService::keyOf(agentId, serverId));
    }
    std::size_t pendingCount(const QString &serverId) const
    {
        return m_service.pendingCountOf(McpService::keyOf({}, serverId));
    }
    // Stores the timeout under the key "plan" first, because the function that computes the plan
    // takes only a key and no timeout.
    std::vector<qint64> plan(qint64 timeoutSeconds)
    {
        const McpService::SessionKey key = McpService::keyOf({}, QStringLiteral("plan"));
        m_service.setRequestTimeout(key, timeoutSeconds);
        return m_service.initializeTimeoutPlanForServer(key);
    }
    QCoro::Task<> initialized(const QString &serverId, const QString &agentId = {})
    {
        return m_service.waitForInitialization(McpService::keyOf(agentId, serverId));
    }

private:
    McpService &m_service;
};

} // namespace tovrin
