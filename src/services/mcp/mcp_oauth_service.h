#pragma once

#include "models/json_support.h"
#include "models/mcp_oauth_grant.h"
#include "models/mcp_oauth_grant_status.h"
#include "services/system/credential_cipher_service.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace tovrin {

class McpOAuthServiceTestPeer;

// The process-wide OAuth client of remote MCP servers: the grant store of the signed-in account
// ("mcp_oauth_tokens.json", secrets protected for the current user) and the discovery of the
// authorization server that protects a server. Every document discovery trusts comes over https
// (plain http only to this machine's loopback address) and must name the server or issuer it
// was fetched for.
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

    // How long discovery waits for each answer.
    struct TimeLimits
    {
        std::chrono::milliseconds probe{8000};
        std::chrono::milliseconds metadata{10000};
    };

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

    // The "resource_metadata" URL of a WWW-Authenticate challenge, or none.
    static std::optional<QString>
    resourceMetadataFromAuthenticateHeader(const std::optional<QString> &header);

private:
    friend class McpOAuthServiceTestPeer;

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

    static QList<QUrl> protectedResourceMetadataCandidates(const QUrl &resource);
    static QUrl issuerMetadataUri(const QUrl &issuer, const QString &wellKnownPath);
    static QString joinUrlPath(const QString &path, const QString &suffix);
    static QStringList stringList(const Json &value);

    std::unique_ptr<QNetworkAccessManager> m_network;
    CredentialCipherService m_cipher;
    TimeLimits m_limits;
};

} // namespace tovrin
