#include "services/mcp/mcp_oauth_client.h"

#include "models/exceptions.h"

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
        throw McpOAuthRequiredException(u"Sign-in for remote MCP servers is not available yet."_s);
        co_return QString();
    }
};

} // namespace

std::unique_ptr<McpOAuthClient> McpOAuthClient::unavailable()
{
    return std::make_unique<UnavailableOAuthClient>();
}

} // namespace tovrin
