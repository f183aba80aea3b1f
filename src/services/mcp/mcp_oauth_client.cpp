/*
 * Supplies the two implementations behind McpOAuthClient's factories. One forwards each call to
 * the process-wide McpOAuthService and hands back the service's own task. The other has no tokens
 * to give, so both token lookups answer none and a sign-in fails with an exception. The caller
 * owns the returned object and sees only the interface.
 */
#include "services/mcp/mcp_oauth_client.h"

#include "models/exceptions.h"
#include "services/mcp/mcp_oauth_service.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

class UnavailableOAuthClient final : public McpOAuthClient
{
public:
    QCoro::Task<std::optional<QString>> accessTokenForRequest(McpServerConfig) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<QString> authorizeForServer(McpServerConfig, QMap<QString, QString>) override
    {
        // The co_return below is not reached, but it makes this function a coroutine, so the
        // exception travels in the task and rises where the caller awaits it, not at the call.
        throw McpOAuthRequiredException(u"Sign-in for remote MCP servers is not available yet."_s);
        co_return QString();
    }
    QCoro::Task<std::optional<QString>> tokenAfterRejection(McpServerConfig, QString) override
    {
        co_return std::nullopt;
    }
};

// Holds nothing: the service is looked up at each call, so a reset of the singletons is seen.
class ServiceOAuthClient final : public McpOAuthClient
{
public:
    QCoro::Task<std::optional<QString>> accessTokenForRequest(McpServerConfig config) override
    {
        // Not a coroutine itself: instance() runs during the call, and config moves into the
        // service's coroutine, which owns it from then on.
        return McpOAuthService::instance().accessTokenForRequest(std::move(config));
    }
    QCoro::Task<QString> authorizeForServer(McpServerConfig config,
                                            QMap<QString, QString> challengeHeaders) override
    {
        return McpOAuthService::instance().authorizeForServer(std::move(config),
                                                              std::move(challengeHeaders));
    }
    QCoro::Task<std::optional<QString>> tokenAfterRejection(McpServerConfig config,
                                                            QString rejectedToken) override
    {
        return McpOAuthService::instance().tokenAfterRejection(std::move(config),
                                                               std::move(rejectedToken));
    }
};

} // namespace

std::unique_ptr<McpOAuthClient> McpOAuthClient::service()
{
    return std::make_unique<ServiceOAuthClient>();
}

std::unique_ptr<McpOAuthClient> McpOAuthClient::unavailable()
{
    return std::make_unique<UnavailableOAuthClient>();
}

} // namespace tovrin
