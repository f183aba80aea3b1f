#pragma once

#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>

#include <functional>
#include <optional>

namespace tovrin {

// One stored OAuth grant of a remote MCP server: where it was obtained, the registered client
// and the tokens.
struct McpOAuthGrant
{
    // Turns a secret into its stored form and back (the credential cipher).
    using SecretTransform = std::function<QString(const QString &)>;

    QString serverId;
    // The server URL the grant was obtained for; sent as "resource" when refreshing.
    QString resourceUrl;
    // The issuer.
    QString authorizationServer;
    QString tokenEndpoint;
    QString clientId;
    std::optional<QString> clientSecret;
    QString accessToken;
    std::optional<QString> refreshToken;
    // None: the access token never expires.
    std::optional<Timestamp> expiresAt;
    // The granted scope, else the one asked for.
    std::optional<QString> scope;

    // Whether the access token counts as expired: from 60 s before expiresAt on.
    bool isExpired() const;
    // The same grant with the given values replaced; absent ones keep their current value.
    McpOAuthGrant copyWith(std::optional<QString> newAccessToken = std::nullopt,
                           std::optional<Timestamp> newExpiresAt = std::nullopt,
                           std::optional<QString> newRefreshToken = std::nullopt,
                           std::optional<QString> newScope = std::nullopt) const;

    // Reads one entry of the grant file, passing the three secrets through decrypt. Never
    // throws for odd values: missing texts are "", a blank secret is absent, an expiry that
    // does not parse is none.
    static McpOAuthGrant fromStorageJson(const Json &object, const SecretTransform &decrypt);
    // The entry of the grant file, the secrets passed through encrypt ("" for absent ones).
    // The encrypt function's failure propagates.
    Json toStorageJson(const SecretTransform &encrypt) const;

    friend bool operator==(const McpOAuthGrant &, const McpOAuthGrant &) = default;
};

} // namespace tovrin
