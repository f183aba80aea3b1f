#include "services/mcp/mcp_oauth_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "services/config/app_paths.h"
#include "services/http_exchange.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcMcp, "tovrin.mcp")

const QString kProtectedResourcePath = u"/.well-known/oauth-protected-resource"_s;
const QString kAuthorizationServerPath = u"/.well-known/oauth-authorization-server"_s;
const QString kOpenIdConfigurationPath = u"/.well-known/openid-configuration"_s;

std::unique_ptr<McpOAuthService> &holder()
{
    static std::unique_ptr<McpOAuthService> instance;
    return instance;
}

void trace(const QString &line)
{
    qCInfo(lcMcp).noquote() << line;
}

QString urlText(const QUrl &url)
{
    return url.toString();
}

// The url's scheme, user info, host and port with another path and no query.
QUrl withPath(const QUrl &url, const QString &path)
{
    QUrl result;
    result.setScheme(url.scheme());
    result.setUserInfo(url.userInfo());
    result.setHost(url.host());
    result.setPort(url.port());
    result.setPath(path);
    return result;
}

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 ? 443 : 80);
}

QString withoutTrailingSlash(QString path)
{
    if (path.endsWith(u'/')) {
        path.chop(1);
    }
    return path;
}

// Whether a protected-resource document's "resource" names the server at resource: the same
// scheme, host and port, and a path equal to the server's or a leading part of it by whole
// segments.
bool namesResource(const Json &document, const QUrl &resource)
{
    const QUrl named(stringOr(document, "resource").trimmed());
    if (!named.isValid() || named.host().isEmpty()
        || named.scheme().compare(resource.scheme(), Qt::CaseInsensitive) != 0
        || named.host().compare(resource.host(), Qt::CaseInsensitive) != 0
        || effectivePort(named) != effectivePort(resource)) {
        return false;
    }
    const QString namedPath = withoutTrailingSlash(named.path());
    const QString serverPath = withoutTrailingSlash(resource.path());
    return namedPath.isEmpty() || serverPath == namedPath
           || serverPath.startsWith(namedPath + u'/');
}

// Whether an authorization-server document's "issuer" is the issuer it was fetched for.
bool namesIssuer(const Json &document, const QUrl &issuer)
{
    const QString named = withoutTrailingSlash(stringOr(document, "issuer").trimmed());
    return !named.isEmpty() && named == withoutTrailingSlash(urlText(issuer));
}

McpOAuthRequiredException insecureAuthorization(const QString &resource)
{
    if (resource.isEmpty()) {
        return McpOAuthRequiredException(u"The authorization server does not use https."_s);
    }
    return McpOAuthRequiredException(
        u"Sign in required for MCP server at %1, but its authorization server does not use https."_s
            .arg(resource));
}

void requireSecure(const QUrl &url, const QString &resource)
{
    if (!HttpExchange::isSecureTransport(url)) {
        throw insecureAuthorization(resource);
    }
}

QNetworkRequest jsonGet(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    return request;
}

QString timeoutText(std::chrono::milliseconds limit)
{
    return TimeoutException(u"No answer within %1 ms."_s.arg(qint64(limit.count()))).toText();
}

// One metadata candidate's answer: a JSON object, or a line saying why not.
struct CandidateAnswer
{
    std::optional<Json> document;
    // "returned <status>" or "failed: <error>"
    QString failure;
};

QCoro::Task<CandidateAnswer> fetchCandidate(QNetworkAccessManager &network, QUrl url,
                                            std::chrono::milliseconds limit)
{
    std::optional<HttpExchange::Reply> reply;
    try {
        QCoro::Task<std::optional<HttpExchange::Reply>> sending =
            HttpExchange::send(network, jsonGet(url), "GET", {}, limit);
        reply = co_await std::move(sending);
    } catch (const std::exception &) {
        co_return CandidateAnswer{std::nullopt, u"failed: "_s + currentErrorText()};
    }
    if (!reply) {
        co_return CandidateAnswer{std::nullopt, u"failed: "_s + timeoutText(limit)};
    }
    const QString returned = u"returned %1"_s.arg(reply->status);
    if (!reply->ok()) {
        co_return CandidateAnswer{std::nullopt, returned};
    }
    std::optional<Json> document;
    try {
        document = tryParseJson(reply->text().toUtf8());
    } catch (const FormatException &) {
        // Bytes that are not in the declared character set.
    }
    if (!document || !document->is_object()) {
        co_return CandidateAnswer{std::nullopt, returned};
    }
    co_return CandidateAnswer{std::move(document), {}};
}

} // namespace

McpOAuthService &McpOAuthService::instance()
{
    auto &instance = holder();
    if (!instance) {
        instance.reset(new McpOAuthService(TimeLimits()));
        Singletons::registerReset(&McpOAuthService::resetInstance);
    }
    return *instance;
}

void McpOAuthService::resetInstance()
{
    holder().reset();
}

McpOAuthService::McpOAuthService(TimeLimits limits)
    : m_network(std::make_unique<QNetworkAccessManager>())
    , m_limits(limits)
{
    // Made first, so the paths outlive this service when the singletons are reset.
    AppPaths::instance();
}

McpOAuthService::~McpOAuthService() = default;

// ---- Grant store ------------------------------------------------------------------------------

QCoro::Task<std::optional<McpOAuthGrant>> McpOAuthService::loadGrant(QString serverId)
{
    for (McpOAuthGrant &grant : readGrants()) {
        if (grant.serverId == serverId) {
            co_return std::move(grant);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> McpOAuthService::saveGrant(McpOAuthGrant grant)
{
    const QString serverId = grant.serverId;
    replaceGrants(std::move(grant), serverId);
    co_return;
}

QCoro::Task<> McpOAuthService::disconnect(QString serverId)
{
    replaceGrants(std::nullopt, serverId);
    co_return;
}

QCoro::Task<McpOAuthGrantStatus> McpOAuthService::statusForServer(QString serverId)
{
    QCoro::Task<std::optional<McpOAuthGrant>> loading = loadGrant(std::move(serverId));
    const std::optional<McpOAuthGrant> grant = co_await std::move(loading);
    if (!grant) {
        co_return McpOAuthGrantStatus{};
    }
    co_return McpOAuthGrantStatus{true, grant->isExpired(), grant->scope};
}

QCoro::Task<std::vector<McpOAuthGrant>> McpOAuthService::loadGrants()
{
    co_return readGrants();
}

QCoro::Task<> McpOAuthService::saveGrants(std::vector<McpOAuthGrant> grants)
{
    writeGrants(grants);
    co_return;
}

std::vector<McpOAuthGrant> McpOAuthService::readGrants() const
{
    try {
        GrantFile file = readGrantFile(AppPaths::instance().mcpOAuthTokensPath());
        return std::move(file.grants);
    } catch (const std::exception &) {
        qCWarning(lcMcp).noquote() << u"Failed to load MCP OAuth grants: "_s + currentErrorText();
        return {};
    }
}

McpOAuthService::GrantFile McpOAuthService::readGrantFile(const QString &path) const
{
    GrantFile file;
    if (path.isEmpty() || !FileIo::exists(path)) {
        return file;
    }
    // A file that cannot be read at all throws: there are no bytes to keep, so no change may
    // replace it.
    const QByteArray bytes = FileIo::readBytes(path);
    std::optional<Json> parsed;
    try {
        parsed = parseJson(FileIo::decodeUtf8Strict(bytes, path));
    } catch (const Exception &) {
        file.unreadableBytes = bytes;
        qCWarning(lcMcp).noquote() << u"Failed to load MCP OAuth grants: "_s + currentErrorText();
        return file;
    }
    if (!parsed->is_array()) {
        file.unreadableBytes = bytes;
        return file;
    }
    const auto decrypt = [this](const QString &stored) { return m_cipher.decrypt(stored); };
    for (const Json &object : objectElements(*parsed)) {
        McpOAuthGrant grant = McpOAuthGrant::fromStorageJson(object, decrypt);
        if (grant.serverId.trimmed().isEmpty() || grant.accessToken.trimmed().isEmpty()) {
            continue;
        }
        file.grants.push_back(std::move(grant));
    }
    return file;
}

void McpOAuthService::writeGrants(const std::vector<McpOAuthGrant> &grants) const
{
    const QString path = AppPaths::instance().mcpOAuthTokensPath();
    if (path.isEmpty()) {
        throw StateError(u"Cannot save MCP OAuth tokens before sign-in."_s);
    }
    // Every secret is protected before anything on disk changes.
    const auto encrypt = [this](const QString &secret) { return m_cipher.encrypt(secret); };
    Json array = Json::array();
    for (const McpOAuthGrant &grant : grants) {
        array.push_back(grant.toStorageJson(encrypt));
    }
    const GrantFile current = readGrantFile(path);
    if (current.unreadableBytes) {
        const QString copyPath = FileIo::keepCorruptCopy(path, *current.unreadableBytes);
        qCWarning(lcMcp).noquote() << u"Kept unreadable MCP OAuth grants as %1"_s.arg(copyPath);
    }
    FileIo::writeBytesAtomic(path, dumpPrettyUtf8(array));
}

void McpOAuthService::replaceGrants(const std::optional<McpOAuthGrant> &added,
                                    const QString &removedServerId)
{
    const QString path = AppPaths::instance().mcpOAuthTokensPath();
    if (path.isEmpty()) {
        throw StateError(u"Cannot save MCP OAuth tokens before sign-in."_s);
    }
    std::vector<McpOAuthGrant> grants = readGrantFile(path).grants;
    std::erase_if(grants, [&removedServerId](const McpOAuthGrant &grant) {
        return grant.serverId == removedServerId;
    });
    if (added) {
        grants.push_back(*added);
    }
    writeGrants(grants);
}

// ---- Discovery --------------------------------------------------------------------------------

std::optional<QString>
McpOAuthService::resourceMetadataFromAuthenticateHeader(const std::optional<QString> &header)
{
    if (!header || header->trimmed().isEmpty()) {
        return std::nullopt;
    }
    static const QRegularExpression pattern(
        uR"re(resource_metadata\s*=\s*(?:"([^"]+)"|([^,\s]+)))re"_s,
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(*header);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QString quoted = match.captured(1);
    return quoted.isEmpty() ? match.captured(2) : quoted;
}

QList<QUrl> McpOAuthService::protectedResourceMetadataCandidates(const QUrl &resource)
{
    QList<QUrl> candidates;
    QString path = resource.path();
    if (path.startsWith(u'/')) {
        path.remove(0, 1);
    }
    if (!path.isEmpty()) {
        candidates.append(withPath(resource, kProtectedResourcePath + u'/' + path));
    }
    candidates.append(withPath(resource, kProtectedResourcePath));
    return candidates;
}

QUrl McpOAuthService::issuerMetadataUri(const QUrl &issuer, const QString &wellKnownPath)
{
    const QString path = issuer.path().trimmed();
    if (path.isEmpty() || path == u"/"_s) {
        return withPath(issuer, wellKnownPath);
    }
    return withPath(issuer, wellKnownPath + (path.startsWith(u'/') ? path : u'/' + path));
}

QString McpOAuthService::joinUrlPath(const QString &path, const QString &suffix)
{
    if (path.isEmpty() || path == u"/"_s) {
        return suffix;
    }
    return withoutTrailingSlash(path) + suffix;
}

QStringList McpOAuthService::stringList(const Json &value)
{
    QStringList list;
    if (value.is_array()) {
        for (const Json &element : value) {
            list.append(textForm(element));
        }
    } else if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        if (!text.trimmed().isEmpty()) {
            list.append(text);
        }
    }
    return list;
}

QCoro::Task<Json> McpOAuthService::fetchAuthorizationServerMetadata(QUrl issuer)
{
    QCoro::Task<Json> fetching = fetchAuthorizationServerMetadata(std::move(issuer), QString());
    Json document = co_await std::move(fetching);
    co_return document;
}

QCoro::Task<Json> McpOAuthService::fetchAuthorizationServerMetadata(QUrl issuer, QString resource)
{
    requireSecure(issuer, resource);
    const QString path = issuer.path().trimmed();
    const QList<QUrl> candidates{
        issuerMetadataUri(issuer, kAuthorizationServerPath),
        withPath(issuer, joinUrlPath(path, kOpenIdConfigurationPath)),
        withPath(issuer, joinUrlPath(path, kAuthorizationServerPath)),
        issuerMetadataUri(issuer, kOpenIdConfigurationPath),
    };
    for (const QUrl &candidate : candidates) {
        QCoro::Task<CandidateAnswer> fetching =
            fetchCandidate(*m_network, candidate, m_limits.metadata);
        CandidateAnswer answer = co_await std::move(fetching);
        if (answer.document && !namesIssuer(*answer.document, issuer)) {
            answer.failure = u"names issuer \"%1\", not %2"_s.arg(
                stringOr(*answer.document, "issuer"), urlText(issuer));
            answer.document.reset();
        }
        if (answer.document) {
            trace(
                u"MCP OAuth authorization server metadata found at %1."_s.arg(urlText(candidate)));
            co_return std::move(*answer.document);
        }
        trace(u"MCP OAuth authorization server metadata candidate %1 %2."_s.arg(urlText(candidate),
                                                                                answer.failure));
    }
    throw McpOAuthRequiredException(
        u"Authorization server metadata was not discoverable for %1."_s.arg(urlText(issuer)));
}

QCoro::Task<std::optional<Json>>
McpOAuthService::fetchProtectedResourceMetadata(QUrl resource, QList<QUrl> candidates)
{
    const QString resourceText = urlText(resource);
    for (const QUrl &candidate : candidates) {
        requireSecure(candidate, resourceText);
        QCoro::Task<CandidateAnswer> fetching =
            fetchCandidate(*m_network, candidate, m_limits.metadata);
        CandidateAnswer answer = co_await std::move(fetching);
        if (answer.document && !namesResource(*answer.document, resource)) {
            answer.failure = u"names resource \"%1\", not %2"_s.arg(
                stringOr(*answer.document, "resource"), resourceText);
            answer.document.reset();
        }
        if (answer.document) {
            trace(u"MCP OAuth protected resource metadata found at %1."_s.arg(urlText(candidate)));
            co_return std::move(answer.document);
        }
        trace(u"MCP OAuth protected resource metadata candidate %1 %2."_s.arg(urlText(candidate),
                                                                              answer.failure));
    }
    co_return std::nullopt;
}

QCoro::Task<McpOAuthService::Discovery>
McpOAuthService::discover(QUrl resource, QMap<QString, QString> challengeHeaders)
{
    const QString resourceText = urlText(resource);
    if (challengeHeaders.isEmpty()) {
        try {
            QCoro::Task<std::optional<HttpExchange::Reply>> sending =
                HttpExchange::send(*m_network, jsonGet(resource), "GET", {}, m_limits.probe);
            const std::optional<HttpExchange::Reply> reply = co_await std::move(sending);
            if (!reply) {
                trace(u"MCP OAuth probe to %1 failed: %2"_s.arg(resourceText,
                                                                timeoutText(m_limits.probe)));
            } else if (reply->status == 401) {
                for (const auto &[name, value] : reply->headers) {
                    challengeHeaders.insert(QString::fromLatin1(name).toLower(),
                                            QString::fromUtf8(value));
                }
                trace(u"MCP OAuth probe got 401 from %1; using challenge headers for discovery."_s
                          .arg(resourceText));
            }
        } catch (const std::exception &) {
            trace(u"MCP OAuth probe to %1 failed: %2"_s.arg(resourceText, currentErrorText()));
        }
    }

    std::optional<QString> header;
    if (challengeHeaders.contains(u"www-authenticate"_s)) {
        header = challengeHeaders.value(u"www-authenticate"_s);
    } else if (challengeHeaders.contains(u"WWW-Authenticate"_s)) {
        header = challengeHeaders.value(u"WWW-Authenticate"_s);
    }
    QList<QUrl> candidates = protectedResourceMetadataCandidates(resource);
    if (const std::optional<QString> named = resourceMetadataFromAuthenticateHeader(header)) {
        candidates.prepend(resource.resolved(QUrl(*named)));
    }
    QStringList listed;
    for (const QUrl &candidate : candidates) {
        listed.append(urlText(candidate));
    }
    trace(u"MCP OAuth protected resource metadata candidates for %1: %2"_s.arg(
        resourceText, listed.join(u", "_s)));

    QCoro::Task<std::optional<Json>> finding = fetchProtectedResourceMetadata(resource, candidates);
    const std::optional<Json> protectedResource = co_await std::move(finding);

    Discovery discovery;
    Json authorization;
    if (protectedResource) {
        const QStringList servers =
            stringList(protectedResource->value("authorization_servers", Json(nullptr)));
        const QString named = servers.isEmpty()
                                  ? textFormOf(*protectedResource, "authorization_server")
                                  : servers.first();
        if (named.trimmed().isEmpty()) {
            throw McpOAuthRequiredException(
                u"Sign in required for MCP server at %1, but protected resource metadata did not name an authorization server."_s
                    .arg(resourceText));
        }
        discovery.authorizationServer = QUrl(named);
        QCoro::Task<Json> fetching =
            fetchAuthorizationServerMetadata(discovery.authorizationServer, resourceText);
        authorization = co_await std::move(fetching);
        if (textFormOf(authorization, "authorization_endpoint").isEmpty()
            || textFormOf(authorization, "token_endpoint").isEmpty()) {
            throw McpOAuthRequiredException(
                u"Sign in required for MCP server at %1, but authorization metadata is incomplete."_s
                    .arg(resourceText));
        }
        discovery.scope = stringList(protectedResource->value("scopes_supported", Json(nullptr)))
                              .join(u' ')
                              .trimmed();
    } else {
        QUrl origin;
        origin.setScheme(resource.scheme());
        origin.setHost(resource.host());
        origin.setPort(resource.port());
        const QString notDiscoverable =
            u"Sign in required for MCP server at %1, but OAuth metadata was not discoverable."_s
                .arg(resourceText);
        trace(
            u"MCP OAuth protected resource metadata not found; trying direct auth server discovery at %1."_s
                .arg(urlText(origin)));
        try {
            QCoro::Task<Json> fetching = fetchAuthorizationServerMetadata(origin, resourceText);
            authorization = co_await std::move(fetching);
        } catch (const McpOAuthRequiredException &error) {
            if (!HttpExchange::isSecureTransport(origin)) {
                throw;
            }
            trace(u"MCP OAuth direct auth server discovery at %1 failed: %2"_s.arg(urlText(origin),
                                                                                   error.toText()));
            throw McpOAuthRequiredException(notDiscoverable);
        }
        if (textFormOf(authorization, "authorization_endpoint").isEmpty()
            || textFormOf(authorization, "token_endpoint").isEmpty()) {
            throw McpOAuthRequiredException(notDiscoverable);
        }
        discovery.authorizationServer = origin;
        discovery.scope =
            stringList(authorization.value("scopes_supported", Json(nullptr))).join(u' ').trimmed();
    }

    discovery.authorizationEndpoint = QUrl(textFormOf(authorization, "authorization_endpoint"));
    discovery.tokenEndpoint = QUrl(textFormOf(authorization, "token_endpoint"));
    requireSecure(discovery.authorizationEndpoint, resourceText);
    requireSecure(discovery.tokenEndpoint, resourceText);
    const QString registration = textFormOf(authorization, "registration_endpoint");
    const QUrl registrationUrl(registration, QUrl::StrictMode);
    if (!registration.isEmpty() && registrationUrl.isValid()) {
        requireSecure(registrationUrl, resourceText);
        discovery.registrationEndpoint = registrationUrl;
    }
    co_return discovery;
}

} // namespace tovrin
