#pragma once

#include "models/json_support.h"
#include "models/mcp_oauth_grant.h"
#include "models/mcp_oauth_grant_status.h"
#include "models/mcp_server_config.h"
#include "services/http_exchange.h"
#include "services/system/credential_cipher_service.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace tovrin {

class McpOAuthCallback;
class McpOAuthServiceTestPeer;

// The process-wide OAuth client of remote MCP servers: the grant store of the signed-in account
// ("mcp_oauth_tokens.json", secrets protected for the current user), the discovery of the
// authorization server that protects a server, the interactive sign-in through the browser
// (dynamic registration, authorization code with PKCE, a loopback redirect) and the refresh of
// expired tokens. Every document discovery trusts comes over https (plain http only to this
// machine's loopback address) and must name the server or issuer it was fetched for. A stored
// grant serves only the server URL it was obtained for.
class McpOAuthService final
{
public:
    // Where a discovery found the server's authorization server and what to ask it for.
    struct Discovery
    {
        QUrl authorizationServer;
        QUrl authorizationEndpoint;
        QUrl tokenEndpoint;
        std::optional<QUrl> registrationEndpoint;
        // The space-joined scopes, possibly empty.
        QString scope;
    };

    // How long discovery and sign-in wait for each answer.
    struct TimeLimits
    {
        std::chrono::milliseconds probe{8000};
        std::chrono::milliseconds metadata{10000};
        std::chrono::milliseconds registration{15000};
        // The code exchange and the refresh.
        std::chrono::milliseconds token{20000};
        // The browser's return to the loopback listener.
        std::chrono::milliseconds browser{std::chrono::minutes(10)};
    };

    // Hands the authorization URL to the browser; completes once the browser was started.
    using UrlOpener = std::function<QCoro::Task<>(QString url)>;

    static McpOAuthService &instance();
    static void resetInstance();

    ~McpOAuthService();
    Q_DISABLE_COPY_MOVE(McpOAuthService)

    // The first stored grant of the server, or none (also without an account).
    QCoro::Task<std::optional<McpOAuthGrant>> loadGrant(QString serverId);
    // Stores the grant in place of any other of its server, at the end of the file. Throws
    // StateError "Cannot save MCP OAuth tokens before sign-in." without an account, the
    // protection's error when a secret cannot be protected, and file errors; the file is then
    // left as it was.
    QCoro::Task<> saveGrant(McpOAuthGrant grant);
    // Removes every grant of the server, writing the file even when there was none; throws as
    // saveGrant.
    QCoro::Task<> disconnect(QString serverId);
    QCoro::Task<McpOAuthGrantStatus> statusForServer(QString serverId);

    // The first authorization-server metadata document of the issuer among its four well-known
    // addresses. Throws McpOAuthRequiredException "Authorization server metadata was not
    // discoverable for <issuer>." when none answers with a JSON object naming that issuer.
    QCoro::Task<Json> fetchAuthorizationServerMetadata(QUrl issuer);

    // A usable access token for the server, or none: the stored grant's token while it is not
    // expired, else the token of a refresh when the grant has a refresh token. A grant obtained
    // for another URL than the configured one gives none. A failed refresh throws
    // McpOAuthRequiredException (a refused one deletes the grant).
    QCoro::Task<std::optional<QString>> accessTokenForRequest(McpServerConfig config);
    // The stored token when there is a usable one; otherwise signs the user in through the
    // browser, stores the grant and gives its access token. Sign-in failures throw
    // McpOAuthRequiredException; time-outs, network errors and malformed JSON of the
    // authorization server propagate unchanged.
    QCoro::Task<QString> authorizeForServer(McpServerConfig config,
                                            QMap<QString, QString> challengeHeaders = {});
    // After the server refused rejectedToken with 401: for a stored grant of the configured URL
    // that has no known expiry but a refresh token, the token of a refresh; the stored token when
    // it is no longer the rejected one; otherwise none. A failed refresh throws as in
    // accessTokenForRequest.
    QCoro::Task<std::optional<QString>> tokenAfterRejection(McpServerConfig config,
                                                            QString rejectedToken);

    // The authorization endpoint with its own query parameters, then "response_type",
    // "client_id", "redirect_uri", "code_challenge", "code_challenge_method", "state", "resource"
    // and, when not blank, "scope" set in that order; a name the endpoint already has is
    // overwritten where it stands. Every value is percent-encoded.
    static QUrl authorizationUri(const QUrl &authorizationEndpoint, const QString &clientId,
                                 const QString &codeChallenge, const QString &redirectUri,
                                 const QString &resource, const QString &scope,
                                 const QString &state);
    // The S256 challenge: SHA-256 of the verifier in base64url without padding.
    static QString codeChallengeForVerifier(const QString &verifier);
    // 24 random bytes in base64url without padding.
    static QString generateState();
    // 64 characters drawn uniformly from the unreserved characters.
    static QString generateCodeVerifier();

    // Replaces how authorization URLs are opened (the system's URL opener by default).
    void setUrlOpener(UrlOpener opener);

    // The "resource_metadata" URL of a WWW-Authenticate challenge, or none.
    static std::optional<QString>
    resourceMetadataFromAuthenticateHeader(const std::optional<QString> &header);

private:
    friend class McpOAuthServiceTestPeer;

    // A dynamically registered client.
    struct ClientInfo
    {
        QString clientId;
        std::optional<QString> clientSecret;
    };

    // What the grant file held when it was read for a change.
    struct GrantFile
    {
        std::vector<McpOAuthGrant> grants;
        // The file's bytes when it exists but is not a readable JSON array.
        std::optional<QByteArray> unreadableBytes;
    };

    explicit McpOAuthService(TimeLimits limits);

    QCoro::Task<std::vector<McpOAuthGrant>> loadGrants();
    QCoro::Task<> saveGrants(std::vector<McpOAuthGrant> grants);
    // The synchronous bodies: a change reads and writes with no suspension in between.
    std::vector<McpOAuthGrant> readGrants() const;
    GrantFile readGrantFile(const QString &path) const;
    void writeGrants(const std::vector<McpOAuthGrant> &grants) const;
    void replaceGrants(const std::optional<McpOAuthGrant> &added, const QString &removedServerId);

    QCoro::Task<Discovery> discover(QUrl resource, QMap<QString, QString> challengeHeaders);
    QCoro::Task<std::optional<Json>> fetchProtectedResourceMetadata(QUrl resource,
                                                                    QList<QUrl> candidates);
    QCoro::Task<Json> fetchAuthorizationServerMetadata(QUrl issuer, QString resource);

    std::unique_ptr<McpOAuthCallback> listenForCallback();
    // Hands the URL to the opener; anything but https (or http to this machine) is refused.
    QCoro::Task<> openAuthorizationUrl(QUrl url);
    QCoro::Task<ClientInfo> resolveClientInfo(Discovery discovery, QString redirectUri,
                                              McpServerConfig config);
    QCoro::Task<McpOAuthGrant> exchangeCode(ClientInfo client, QString code, McpServerConfig config,
                                            Discovery discovery, QString redirectUri,
                                            QString codeVerifier);
    QCoro::Task<McpOAuthGrant> refreshGrant(McpOAuthGrant grant);
    // The stored grant of the server when it was obtained for the configured URL.
    QCoro::Task<std::optional<McpOAuthGrant>> grantFor(McpServerConfig config);
    // A POST within limit; a time-out throws TimeoutException.
    QCoro::Task<HttpExchange::Reply> post(QUrl url, QByteArray contentType, QByteArray body,
                                          std::chrono::milliseconds limit);

    static QList<QUrl> protectedResourceMetadataCandidates(const QUrl &resource);
    static QUrl issuerMetadataUri(const QUrl &issuer, const QString &wellKnownPath);
    static QString joinUrlPath(const QString &path, const QString &suffix);
    static QStringList stringList(const Json &value);

    std::unique_ptr<QNetworkAccessManager> m_network;
    CredentialCipherService m_cipher;
    TimeLimits m_limits;
    UrlOpener m_opener;
};

} // namespace tovrin
