#pragma once

#include "models/mcp_server_config.h"

#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

// The OAuth sign-in of remote MCP servers as the HTTP transport uses it: the token sent with
// every request and the sign-in after a 401 to "initialize".
class McpOAuthClient
{
public:
    // The process-wide McpOAuthService, asked afresh at every call.
    static std::unique_ptr<McpOAuthClient> service();
    // Gives no token and refuses every sign-in with McpOAuthRequiredException.
    static std::unique_ptr<McpOAuthClient> unavailable();

    virtual ~McpOAuthClient() = default;

    // A usable access token for the server, or none. A failed refresh throws.
    virtual QCoro::Task<std::optional<QString>> accessTokenForRequest(McpServerConfig config) = 0;
    // Signs in to the server that answered with the challenge headers and gives the new token.
    // Throws McpOAuthRequiredException when sign-in is refused or fails.
    virtual QCoro::Task<QString> authorizeForServer(McpServerConfig config,
                                                    QMap<QString, QString> challengeHeaders) = 0;
    // A token to send again after the server answered 401 to a request that carried
    // rejectedToken, or none. A failed refresh throws.
    virtual QCoro::Task<std::optional<QString>> tokenAfterRejection(McpServerConfig config,
                                                                    QString rejectedToken) = 0;
};

} // namespace tovrin
