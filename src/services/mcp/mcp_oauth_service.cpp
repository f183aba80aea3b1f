/*
 * Signs in to remote MCP servers over OAuth and keeps the resulting grants in a file, with their
 * secrets passed through a cipher. A token request loads the grant that fits the server's id and
 * URL and refreshes it over HTTP once it has expired. A sign-in runs in a fixed order: metadata
 * discovery, callback listener, client registration with the listener's redirect URI, browser,
 * code exchange, save. Discovery results and client details travel as values from step to step.
 * What the calls share is the grant file, the network manager, the cipher, the time limits and the
 * URL opener.
 */
#include "services/mcp/mcp_oauth_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "services/config/app_paths.h"
#include "services/http_exchange.h"
#include "services/instance_holder.h"
#include "services/mcp/mcp_logging.h"
#include "services/mcp/mcp_oauth_callback.h"
#include "services/system/external_url_service.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// These three begin with "/" and end without one, because the candidate builders put a server's or
// issuer's path directly before or after them.
const QString kProtectedResourcePath = u"/.well-known/oauth-protected-resource"_s;
const QString kAuthorizationServerPath = u"/.well-known/oauth-authorization-server"_s;
const QString kOpenIdConfigurationPath = u"/.well-known/openid-configuration"_s;

// noquote() writes the text as it is, where QDebug would add quotes and escapes. Nothing is
// filtered here, so a caller has to keep secrets out of the line itself, as authorizeForServer
// does with the challenge and the state.
void trace(const QString &line)
{
    qCInfo(lcMcp).noquote() << line;
}

// The one text form of a URL for logs, messages, stored grants and the comparison in namesIssuer.
// Another format here would also change which issuers match.
QString urlText(const QUrl &url)
{
    return url.toString();
}

// The url's scheme, user info, host and port with another path and no query.
QUrl withPath(const QUrl &url, const QString &path)
{
    // Built from an empty QUrl and not from a copy, so a fragment is left behind too. port() is -1
    // when the URL writes no port, and setPort(-1) keeps it unwritten.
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

// Takes off one slash at most: "/mcp/" becomes "/mcp", "/mcp//" becomes "/mcp/" and "/" becomes
// empty.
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
    // The host check also turns away names that QUrl accepts as bare paths, which could not be
    // compared with a server.
    const QUrl named(stringOr(document, "resource").trimmed());
    if (!named.isValid() || named.host().isEmpty()
        || named.scheme().compare(resource.scheme(), Qt::CaseInsensitive) != 0
        || named.host().compare(resource.host(), Qt::CaseInsensitive) != 0
        || effectivePort(named) != effectivePort(resource)) {
        return false;
    }
    // For the server path "/api/mcp", the name "/api" matches because the path starts with
    // "/api/", while "/ap" does not. A name without a path covers the whole host. Letter case
    // counts here, unlike in the scheme and host.
    const QString namedPath = withoutTrailingSlash(named.path());
    const QString serverPath = withoutTrailingSlash(resource.path());
    return namedPath.isEmpty() || serverPath == namedPath
           || serverPath.startsWith(namedPath + u'/');
}

// Whether an authorization-server document's "issuer" is the issuer it was fetched for.
bool namesIssuer(const Json &document, const QUrl &issuer)
{
    // Compared as text, so letter case or a written default port makes a difference; only one
    // trailing slash is forgiven. The emptiness check keeps a document with a blank issuer from
    // matching.
    const QString named = withoutTrailingSlash(stringOr(document, "issuer").trimmed());
    return !named.isEmpty() && named == withoutTrailingSlash(urlText(issuer));
}

// Returns the exception for requireSecure to throw. The resource is empty when metadata was asked
// for by issuer alone, and the message then leaves the server out.
McpOAuthRequiredException insecureAuthorization(const QString &resource)
{
    if (resource.isEmpty()) {
        return McpOAuthRequiredException(u"The authorization server does not use https."_s);
    }
    return McpOAuthRequiredException(
        u"Sign in required for MCP server at %1, but its authorization server does not use https."_s
            .arg(resource));
}

// Discovery passes issuers, metadata candidates and the endpoints it found through here. A refusal
// throws, so it ends the search and does not merely skip one URL.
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

// The exception is built only for its text, so a timeout reads in the log like one that was
// thrown.
QString timeoutText(std::chrono::milliseconds limit)
{
    return TimeoutException(u"No answer within %1 ms."_s.arg(qint64(limit.count()))).toText();
}

// One metadata candidate's answer: a JSON object, or a line saying why not.
struct CandidateAnswer
{
    // Set only on success, and failure is then empty. The callers reset it and fill failure when
    // the document turns out to name something else, so from there on both cases are logged alike.
    std::optional<Json> document;
    // "returned <status>" or "failed: <error>"
    QString failure;
};

// Turns a transport error, a timeout, a bad status or an unusable body into an answer, so that the
// callers' loops go on to the next candidate. The url is taken by value because the coroutine
// outlives the call; the network manager is only referred to and has to live until the task ends.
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
    // An empty reply is how send reports that the limit passed; it does not throw for that.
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
    // A successful status with a body that is no JSON object, such as a web page sent for unknown
    // paths, is a miss as well. The log line then reads "returned 200".
    if (!document || !document->is_object()) {
        co_return CandidateAnswer{std::nullopt, returned};
    }
    co_return CandidateAnswer{std::move(document), {}};
}

const QByteArray kJson = "application/json";
const QByteArray kForm = "application/x-www-form-urlencoded";

// The result holds only letters, digits, "-" and "_", so it can stand in a query without escaping.
// The redaction of the logged URL in authorizeForServer relies on that.
QString base64UrlWithoutPadding(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A URL as grants and configurations compare it: trimmed, one trailing "/" ignored.
QString comparableUrl(const QString &url)
{
    return withoutTrailingSlash(url.trimmed());
}

// "expires_in" as the grant's expiry: now plus the whole seconds of a JSON number, else none.
std::optional<Timestamp> expiryOf(const Json &answer)
{
    // A lifetime sent as text, like "3600" in quotes, gives none. The cast cuts off the fraction,
    // so 3599.9 adds 3599 seconds.
    const auto found = answer.find("expires_in");
    if (found == answer.end() || !found->is_number()) {
        return std::nullopt;
    }
    const double seconds = found->get<double>();
    return Timestamp::nowUtc().addSecs(qint64(seconds));
}

// The text of a member that is present and not null.
std::optional<QString> presentText(const Json &object, const char *key)
{
    return optionalTextFormOf(object, key);
}

// The JSON body of an answer; bytes that are not JSON throw FormatException.
Json bodyJson(const HttpExchange::Reply &reply)
{
    return parseJson(reply.text());
}

} // namespace

McpOAuthService &McpOAuthService::instance()
{
    // Made at first use, together with the registration of its reset. After resetInstance the
    // holder is empty and the next call builds a new service, so a reference kept from an earlier
    // call must not be used across a reset.
    auto &instance = instanceHolder<McpOAuthService>();
    if (!instance) {
        instance.reset(new McpOAuthService(TimeLimits()));
        Singletons::registerReset(&McpOAuthService::resetInstance);
    }
    return *instance;
}

void McpOAuthService::resetInstance()
{
    instanceHolder<McpOAuthService>().reset();
}

// The default opener owns its ExternalUrlService through the lambda's shared pointer: copies of
// the lambda share one service, and it lives as long as the last of them. setUrlOpener replaces
// the opener and with it this share.
McpOAuthService::McpOAuthService(TimeLimits limits)
    : m_network(std::make_unique<QNetworkAccessManager>())
    , m_limits(limits)
    , m_opener([urls = std::make_shared<ExternalUrlService>()](QString url) {
        return urls->open(std::move(url));
    })
{
    // Made first, so the paths outlive this service when the singletons are reset.
    AppPaths::instance();
}

McpOAuthService::~McpOAuthService() = default;

// ---- Grant store ------------------------------------------------------------------------------

QCoro::Task<std::optional<McpOAuthGrant>> McpOAuthService::loadGrant(QString serverId)
{
    // The vector from readGrants lives until the loop ends, so the match can be moved out of it. A
    // grant file that cannot be read looks the same here as a server without a grant.
    for (McpOAuthGrant &grant : readGrants()) {
        if (grant.serverId == serverId) {
            co_return std::move(grant);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> McpOAuthService::saveGrant(McpOAuthGrant grant)
{
    // Copied before the move: the next call moves the grant into its first argument, and a
    // reference to grant.serverId as the second could then show an emptied string. Passing the
    // grant's own id as the one to remove makes saving replace the server's earlier grant.
    const QString serverId = grant.serverId;
    replaceGrants(std::move(grant), serverId);
    co_return;
}

// Works on the file alone, without a request to the authorization server. For an id that has no
// grant, the file is still rewritten with the grants that were read.
QCoro::Task<> McpOAuthService::disconnect(QString serverId)
{
    replaceGrants(std::nullopt, serverId);
    co_return;
}

// Looks only at what is stored: it does not refresh an expired grant, nor compare URLs as grantFor
// does. A grant reported here can therefore still be passed over when a request asks for a token.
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

// The list becomes the whole content of the file; a stored grant that is not in it is gone
// afterwards.
QCoro::Task<> McpOAuthService::saveGrants(std::vector<McpOAuthGrant> grants)
{
    writeGrants(grants);
    co_return;
}

// Forgiving, for readers only: a failure becomes a warning and an empty list. Code that writes the
// grants back must call readGrantFile instead, as replaceGrants does, because an empty list caused
// by a failed read would be saved over the real grants.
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

// Has three outcomes. No path or no file gives an empty result. Bytes that are not UTF-8, not JSON
// or not an array come back in unreadableBytes with no grants, so that writeGrants can keep a
// copy. A failed read throws.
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
        // Without a server id a grant could not be found again, and without an access token it
        // would have nothing to send, so neither kind is passed on.
        if (grant.serverId.trimmed().isEmpty() || grant.accessToken.trimmed().isEmpty()) {
            continue;
        }
        file.grants.push_back(std::move(grant));
    }
    return file;
}

// Replaces the file in an order that protects what is there: encrypt the new grants, look at the
// current file, copy its bytes aside if they are unreadable, then write. A failure in one of the
// earlier steps leaves the file as it was.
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
    // Read again even though replaceGrants has just done so, because saveGrants comes here without
    // reading. The grants in the result are not needed, only whether the bytes about to be
    // replaced are unreadable.
    const GrantFile current = readGrantFile(path);
    if (current.unreadableBytes) {
        const QString copyPath = FileIo::keepCorruptCopy(path, *current.unreadableBytes);
        qCWarning(lcMcp).noquote() << u"Kept unreadable MCP OAuth grants as %1"_s.arg(copyPath);
    }
    FileIo::writeBytesAtomic(path, dumpPrettyUtf8(array));
}

// One read, change and write of the whole file. It is a plain function without a suspension point,
// so no other coroutine on the same thread can change the grants between the reading and the
// writing. Keep it free of co_await, or one of two overlapping saves could be lost.
void McpOAuthService::replaceGrants(const std::optional<McpOAuthGrant> &added,
                                    const QString &removedServerId)
{
    const QString path = AppPaths::instance().mcpOAuthTokensPath();
    if (path.isEmpty()) {
        throw StateError(u"Cannot save MCP OAuth tokens before sign-in."_s);
    }
    std::vector<McpOAuthGrant> grants = readGrantFile(path).grants;
    // Removes all entries with this id, so duplicates in the file end here too. The added grant
    // goes to the end of the list.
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
    // The first group takes a quoted value and the second a bare one, which ends at a comma or
    // white space. The header text resource_metadata="/meta", scope="a" gives /meta from the first
    // group. When the bare form matched, the first group is empty and the second is returned.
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

// The most specific place comes first. A server at "/a/mcp" gives
// "/.well-known/oauth-protected-resource/a/mcp" and then the same without "/a/mcp"; a server at
// "/" or without a path gives only the latter.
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

// Puts the well-known path before the issuer's own: "/t1" becomes
// "/.well-known/oauth-authorization-server/t1". joinUrlPath builds the opposite order, and servers
// differ in which of the two they answer.
QUrl McpOAuthService::issuerMetadataUri(const QUrl &issuer, const QString &wellKnownPath)
{
    const QString path = issuer.path().trimmed();
    if (path.isEmpty() || path == u"/"_s) {
        return withPath(issuer, wellKnownPath);
    }
    return withPath(issuer, wellKnownPath + (path.startsWith(u'/') ? path : u'/' + path));
}

// The suffix brings its own leading slash, so the path's trailing one goes first: "/t1/" gives
// "/t1/.well-known/openid-configuration" without a double slash.
QString McpOAuthService::joinUrlPath(const QString &path, const QString &suffix)
{
    if (path.isEmpty() || path == u"/"_s) {
        return suffix;
    }
    return withoutTrailingSlash(path) + suffix;
}

// Accepts a list or a single string, since either may appear in metadata. The string "a b" stays
// one entry, and joining with spaces gives the same scope text as the list ["a", "b"]. Null gives
// an empty list, which is why callers use it as the default for an absent member.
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
    // The order is the preference, as the first document that names the issuer wins. For an issuer
    // at "/t1" the OAuth path is tried before "/t1", then the OpenID path after it, the OAuth path
    // after it and the OpenID path before it.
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
        // A host can serve several issuers, and a document of another one would lead to the wrong
        // endpoints. It counts as a miss, so the remaining candidates still get their turn.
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
    // Finding nothing is an exception here, whereas fetchProtectedResourceMetadata returns none.
    // In its fallback branch discover catches this and puts its own message in its place.
    throw McpOAuthRequiredException(
        u"Authorization server metadata was not discoverable for %1."_s.arg(urlText(issuer)));
}

QCoro::Task<std::optional<Json>>
McpOAuthService::fetchProtectedResourceMetadata(QUrl resource, QList<QUrl> candidates)
{
    const QString resourceText = urlText(resource);
    for (const QUrl &candidate : candidates) {
        // Checked as each candidate's turn comes, before its request. A refused one throws even
        // when later candidates would pass.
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
    // Not an error: discover takes this as the sign to ask the server's own origin for
    // authorization metadata.
    co_return std::nullopt;
}

// Gathers what a sign-in has to know: the challenge headers lead to the protected-resource
// document, that one names the authorization server, and the latter's document names the
// endpoints. It returns only with an authorization and a token endpoint that passed requireSecure;
// the registration endpoint is optional.
QCoro::Task<McpOAuthService::Discovery>
McpOAuthService::discover(QUrl resource, QMap<QString, QString> challengeHeaders)
{
    const QString resourceText = urlText(resource);
    // The probe is sent only when the caller brought no headers from a 401 of its own. A timeout,
    // an error or another status is not fatal, since the candidates made from the server's path
    // remain.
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

    // Header names are compared without letter case, whoever spelled them.
    std::optional<QString> header;
    for (auto it = challengeHeaders.cbegin(); it != challengeHeaders.cend() && !header; ++it) {
        if (it.key().compare(u"www-authenticate"_s, Qt::CaseInsensitive) == 0) {
            header = it.value();
        }
    }
    QList<QUrl> candidates = protectedResourceMetadataCandidates(resource);
    if (const std::optional<QString> named = resourceMetadataFromAuthenticateHeader(header)) {
        // The header may hold a relative reference, so "/meta" resolves against the server's URL
        // to a path on the same host. It goes to the front because the server itself pointed to
        // it.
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
        // The first server of the list is used and the others are not tried. Only an empty or
        // absent list makes the single member "authorization_server" count.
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
            // A refusal for insecure transport keeps its own message, since "not discoverable"
            // would hide the cause. Other sign-in errors are logged in detail and replaced by the
            // general message.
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

    // Both branches end here with the two endpoints known to be non-empty. The transport check is
    // made on the endpoints too, because the document may place them on a host other than the
    // issuer's.
    discovery.authorizationEndpoint = QUrl(textFormOf(authorization, "authorization_endpoint"));
    discovery.tokenEndpoint = QUrl(textFormOf(authorization, "token_endpoint"));
    requireSecure(discovery.authorizationEndpoint, resourceText);
    requireSecure(discovery.tokenEndpoint, resourceText);
    const QString registration = textFormOf(authorization, "registration_endpoint");
    // Strict parsing makes a malformed address count as absent. Discovery then still succeeds, and
    // it is resolveClientInfo that refuses the sign-in for want of registration.
    const QUrl registrationUrl(registration, QUrl::StrictMode);
    if (!registration.isEmpty() && registrationUrl.isValid()) {
        requireSecure(registrationUrl, resourceText);
        discovery.registrationEndpoint = registrationUrl;
    }
    co_return discovery;
}

// ---- Tokens and sign-in ----------------------------------------------------------------------

void McpOAuthService::setUrlOpener(UrlOpener opener)
{
    m_opener = std::move(opener);
}

QCoro::Task<std::optional<McpOAuthGrant>> McpOAuthService::grantFor(McpServerConfig config)
{
    QCoro::Task<std::optional<McpOAuthGrant>> loading = loadGrant(config.serverId);
    std::optional<McpOAuthGrant> grant = co_await std::move(loading);
    if (grant
        && comparableUrl(grant->resourceUrl) != comparableUrl(config.url.value_or(QString()))) {
        // The server's URL changed since the sign-in: its token belongs to the old host.
        trace(u"MCP OAuth grant for %1 was obtained for %2, not %3; ignoring it."_s.arg(
            config.serverId, grant->resourceUrl, config.url.value_or(QString())));
        // Only this lookup drops the grant; the file keeps it until a new sign-in replaces it.
        // Putting the old URL back makes it count again.
        grant.reset();
    }
    co_return grant;
}

// Answers with the stored token while it is valid and with a refreshed one after that. None means
// that only a sign-in can help: there is no fitting grant, or it has expired without a refresh
// token. A failed refresh is not turned into none but throws.
QCoro::Task<std::optional<QString>> McpOAuthService::accessTokenForRequest(McpServerConfig config)
{
    QCoro::Task<std::optional<McpOAuthGrant>> loading = grantFor(config);
    const std::optional<McpOAuthGrant> grant = co_await std::move(loading);
    if (!grant) {
        co_return std::nullopt;
    }
    if (!grant->isExpired()) {
        co_return grant->accessToken;
    }
    if (!grant->refreshToken || grant->refreshToken->trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    QCoro::Task<McpOAuthGrant> refreshing = refreshGrant(*grant);
    const McpOAuthGrant refreshed = co_await std::move(refreshing);
    co_return refreshed.accessToken;
}

// Decides by what is stored now. If T1 was rejected while T2 is stored, T2 is returned without
// another refresh, which could use up the refresh token twice. If T1 is still stored, it is
// refreshed only when it has a refresh token and no known expiry.
QCoro::Task<std::optional<QString>> McpOAuthService::tokenAfterRejection(McpServerConfig config,
                                                                         QString rejectedToken)
{
    QCoro::Task<std::optional<McpOAuthGrant>> loading = grantFor(config);
    const std::optional<McpOAuthGrant> grant = co_await std::move(loading);
    if (!grant) {
        co_return std::nullopt;
    }
    if (grant->accessToken != rejectedToken) {
        // Another request refreshed it meanwhile.
        co_return grant->accessToken;
    }
    // A grant with a known expiry is refreshed ahead of time; a rejection of it means sign-in.
    if (grant->expiresAt || !grant->refreshToken || grant->refreshToken->trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    trace(u"MCP OAuth token for %1 was rejected; refreshing it."_s.arg(config.serverId));
    QCoro::Task<McpOAuthGrant> refreshing = refreshGrant(*grant);
    const McpOAuthGrant refreshed = co_await std::move(refreshing);
    co_return refreshed.accessToken;
}

// Each step needs results of earlier ones: registration sends the listener's redirect URI, the
// authorization URL carries the client id, and the exchange needs the code and the verifier. The
// new grant is stored only after the exchange, so a sign-in abandoned in the browser leaves no
// half-made grant.
QCoro::Task<QString> McpOAuthService::authorizeForServer(McpServerConfig config,
                                                         QMap<QString, QString> challengeHeaders)
{
    // A token that is already stored, or one that a refresh can still give, spares the user the
    // browser.
    QCoro::Task<std::optional<QString>> asking = accessTokenForRequest(config);
    const std::optional<QString> stored = co_await std::move(asking);
    if (stored && !stored->trimmed().isEmpty()) {
        co_return *stored;
    }
    const QString serverId = config.serverId;
    const QString configuredUrl = config.url.value_or(QString()).trimmed();
    const QUrl resource(configuredUrl);
    // QUrl accepts text such as "host/mcp" as a valid relative path, so validity alone is not
    // enough and the host is checked as well.
    if (configuredUrl.isEmpty() || !resource.isValid() || resource.host().isEmpty()) {
        throw McpOAuthRequiredException(u"MCP server %1 has no URL to sign in to."_s.arg(serverId));
    }
    const QString resourceText = urlText(resource);
    trace(u"MCP OAuth sign-in required for %1 at %2."_s.arg(serverId, resourceText));

    QCoro::Task<Discovery> discovering = discover(resource, challengeHeaders);
    const Discovery discovery = co_await std::move(discovering);

    // Started before registration because the port is part of the redirect URI. It is declared
    // ahead of the guard that refers to it: locals are destroyed in reverse order, so close() runs
    // while the listener still exists.
    const std::unique_ptr<McpOAuthCallback> callback = listenForCallback();
    const QString redirectUri = callback->redirectUri();
    trace(u"MCP OAuth callback listener for %1: %2"_s.arg(serverId, redirectUri));
    // Every way out from here closes the listener: success, failure and a destroyed coroutine.
    const auto closing = qScopeGuard([&callback] { callback->close(); });

    QCoro::Task<ClientInfo> registering = resolveClientInfo(discovery, redirectUri, config);
    const ClientInfo client = co_await std::move(registering);

    // The verifier stays in this coroutine until the exchange, and the browser sees only its hash.
    // The state goes out with the URL and has to come back unchanged, which ties the callback to
    // this attempt.
    const QString verifier = generateCodeVerifier();
    const QString state = generateState();
    const QString challenge = codeChallengeForVerifier(verifier);
    const QUrl authorization =
        authorizationUri(discovery.authorizationEndpoint, client.clientId, challenge, redirectUri,
                         resourceText, discovery.scope, state);
    // The challenge and state are base64url: their encoded form is the value itself.
    QString shown = authorization.toString(QUrl::FullyEncoded);
    shown.replace(u"code_challenge="_s + challenge, u"code_challenge=[redacted]"_s);
    shown.replace(u"state="_s + state, u"state=[redacted]"_s);
    trace(u"Opening MCP OAuth authorization URL for %1: %2"_s.arg(serverId, shown));
    QCoro::Task<> opening = openAuthorizationUrl(authorization);
    co_await std::move(opening);

    QCoro::Task<std::optional<McpOAuthCallback::Parameters>> waiting =
        callback->waitForResult(m_limits.browser);
    const std::optional<McpOAuthCallback::Parameters> parameters = co_await std::move(waiting);
    // None means that the time ran out. An empty map, from a listener that stopped first, passes
    // this check and the one for "error" and ends as a state that did not match.
    if (!parameters) {
        throw McpOAuthRequiredException(u"MCP OAuth sign-in timed out waiting for the browser."_s);
    }
    const bool stateMatches =
        parameters->value(u"state"_s) == state && parameters->contains(u"state"_s);
    // Only the names of the parameters are logged, because the value of "code" can be exchanged
    // for a token.
    trace(u"MCP OAuth callback received for %1; keys=%2 state_match=%3."_s.arg(
        serverId, parameters->keys().join(u", "_s), stateMatches ? u"true"_s : u"false"_s));
    const QString error = parameters->value(u"error"_s);
    if (!error.trimmed().isEmpty()) {
        throw McpOAuthRequiredException(u"MCP OAuth sign-in failed: %1."_s.arg(error));
    }
    if (!stateMatches) {
        throw McpOAuthRequiredException(
            u"MCP OAuth sign-in failed because the callback state did not match."_s);
    }
    const QString code = parameters->value(u"code"_s);
    if (code.trimmed().isEmpty()) {
        throw McpOAuthRequiredException(
            u"MCP OAuth sign-in failed because no authorization code was returned."_s);
    }

    QCoro::Task<McpOAuthGrant> exchanging =
        exchangeCode(client, code, config, discovery, redirectUri, verifier);
    const McpOAuthGrant grant = co_await std::move(exchanging);
    // Awaited before the token is returned, so the next request already finds the grant. If saving
    // fails, the whole sign-in fails with it.
    QCoro::Task<> saving = saveGrant(grant);
    co_await std::move(saving);
    trace(u"MCP OAuth token saved for %1."_s.arg(serverId));
    co_return grant.accessToken;
}

// Builds the browser's URL without losing what the endpoint already carries. With an endpoint
// query of "a=1&state=2", "a=1" stays, the state is replaced where it stands and the other
// parameters follow at the end.
QUrl McpOAuthService::authorizationUri(const QUrl &authorizationEndpoint, const QString &clientId,
                                       const QString &codeChallenge, const QString &redirectUri,
                                       const QString &resource, const QString &scope,
                                       const QString &state)
{
    // Pairs in their encoded form: the endpoint's own as it wrote them, ours percent-encoded
    // so that "+", "&" and "=" reach the server as themselves.
    QList<QPair<QString, QString>> items;
    const QString own = authorizationEndpoint.query(QUrl::FullyEncoded);
    for (const QString &pair : own.split(u'&', Qt::SkipEmptyParts)) {
        // Splits at the first "=" only, so "a=b=c" becomes "a" and "b=c". A bare "flag" gets an
        // empty value and is written back as "flag=".
        const qsizetype equals = pair.indexOf(u'=');
        items.append(
            {equals < 0 ? pair : pair.left(equals), equals < 0 ? QString() : pair.mid(equals + 1)});
    }
    // Names are compared decoded, so "st%61te" is recognised as "state". The first occurrence
    // takes the new value and later ones are removed, leaving the parameter in the query once.
    // After a removal i stays, since the next item has moved into its place.
    const auto set = [&items](const QString &name, const QString &value) {
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(value));
        bool placed = false;
        for (qsizetype i = 0; i < items.size();) {
            if (QUrl::fromPercentEncoding(items[i].first.toLatin1()) != name) {
                ++i;
            } else if (!placed) {
                items[i] = {name, encoded};
                placed = true;
                ++i;
            } else {
                items.removeAt(i);
            }
        }
        if (!placed) {
            items.append({name, encoded});
        }
    };
    set(u"response_type"_s, u"code"_s);
    set(u"client_id"_s, clientId);
    set(u"redirect_uri"_s, redirectUri);
    set(u"code_challenge"_s, codeChallenge);
    set(u"code_challenge_method"_s, u"S256"_s);
    set(u"state"_s, state);
    set(u"resource"_s, resource);
    // A blank scope is left out altogether, so the server applies its own default and does not
    // receive an empty request.
    if (!scope.trimmed().isEmpty()) {
        set(u"scope"_s, scope);
    }
    QStringList parts;
    for (const auto &[name, value] : items) {
        parts.append(name + u'=' + value);
    }
    QUrl url = authorizationEndpoint;
    // The parts are encoded already; strict mode takes them as they are, without the repairs that
    // the tolerant mode would try.
    url.setQuery(parts.join(u'&'), QUrl::StrictMode);
    return url;
}

// The verifier is plain ASCII, so Latin-1 gives exactly the bytes that the server will hash. The
// 32 bytes of SHA-256 become 43 characters without padding.
QString McpOAuthService::codeChallengeForVerifier(const QString &verifier)
{
    return base64UrlWithoutPadding(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

QString McpOAuthService::generateState()
{
    // The buffer starts uninitialised and is filled in units of four bytes, here 6 of them, so its
    // size has to stay a multiple of 4 or the last bytes would not be random. 24 bytes encode to
    // 32 characters.
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          bytes.size() / qsizetype(sizeof(quint32)));
    return base64UrlWithoutPadding(bytes);
}

QString McpOAuthService::generateCodeVerifier()
{
    static const QByteArray alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    // Bytes past the largest multiple of the alphabet's size are drawn again, so every
    // character is equally likely.
    const quint32 limit = 256 - 256 % quint32(alphabet.size());
    QString verifier;
    verifier.reserve(64);
    while (verifier.size() < 64) {
        // system() draws from the operating system's generator. The alphabet has 66 characters and
        // 256 % 66 is 58, so the limit is 198: bytes from 198 up are drawn again, and a byte of 70
        // gives index 4, the letter "E".
        const quint32 byte = QRandomGenerator::system()->generate() & 0xFFu;
        if (byte < limit) {
            verifier.append(QChar::fromLatin1(alphabet[byte % quint32(alphabet.size())]));
        }
    }
    return verifier;
}

QCoro::Task<> McpOAuthService::openAuthorizationUrl(QUrl url)
{
    // The URL comes from documents of the server: only a web page is handed to the opener.
    if (!HttpExchange::isSecureTransport(url)) {
        throw McpOAuthRequiredException(
            u"MCP OAuth sign-in refused: the authorization URL is not https."_s);
    }
    // Fully encoded, so the browser gets the escapes that authorizationUri wrote; the default text
    // form would decode some of them.
    QCoro::Task<> opening = m_opener(url.toString(QUrl::FullyEncoded));
    co_await std::move(opening);
}

// Throws when no port can be bound, which ends the sign-in before a client is registered or the
// browser opens.
std::unique_ptr<McpOAuthCallback> McpOAuthService::listenForCallback()
{
    return McpOAuthCallback::listen();
}

// Returns a reply whatever its status, because the callers react differently: a failed refresh
// also removes the grant. A timeout is thrown here, and errors from send pass through, unlike in
// fetchCandidate.
QCoro::Task<HttpExchange::Reply> McpOAuthService::post(QUrl url, QByteArray contentType,
                                                       QByteArray body,
                                                       std::chrono::milliseconds limit)
{
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", contentType);
    request.setRawHeader("Accept", kJson);
    QCoro::Task<std::optional<HttpExchange::Reply>> sending =
        HttpExchange::send(*m_network, request, "POST", body, limit);
    std::optional<HttpExchange::Reply> reply = co_await std::move(sending);
    if (!reply) {
        throw TimeoutException(u"No answer from %1 within %2 ms."_s.arg(
            urlText(url), QString::number(qint64(limit.count()))));
    }
    co_return std::move(*reply);
}

// Registers a new client for each sign-in that gets this far, as the redirect URI contains the
// port the listener was given this time. A server without a registration endpoint cannot be signed
// in to, since there is no other source of a client id here.
QCoro::Task<McpOAuthService::ClientInfo>
McpOAuthService::resolveClientInfo(Discovery discovery, QString redirectUri, McpServerConfig)
{
    if (!discovery.registrationEndpoint) {
        throw McpOAuthRequiredException(
            u"This MCP authorization server does not advertise dynamic client registration."_s);
    }
    const QUrl endpoint = *discovery.registrationEndpoint;
    Json body = Json::object();
    body["client_name"] = "TovrinAI";
    body["redirect_uris"] = Json::array({utf8ForJson(redirectUri)});
    body["grant_types"] = Json::array({"authorization_code", "refresh_token"});
    body["response_types"] = Json::array({"code"});
    // Asks for a public client, one that has no secret to authenticate with. If the server issues
    // a secret all the same, it is kept in ClientInfo and sent with the token requests.
    body["token_endpoint_auth_method"] = "none";
    QCoro::Task<HttpExchange::Reply> sending =
        post(endpoint, kJson, dumpCompactUtf8(body), m_limits.registration);
    const HttpExchange::Reply reply = co_await std::move(sending);
    trace(u"MCP OAuth dynamic client registration at %1 returned %2."_s.arg(urlText(endpoint))
              .arg(reply.status));
    if (!reply.ok()) {
        throw McpOAuthRequiredException(
            u"Dynamic client registration failed: %1."_s.arg(reply.status));
    }
    const Json answer = bodyJson(reply);
    const std::optional<QString> clientId = presentText(answer, "client_id");
    if (!answer.is_object() || !clientId) {
        throw McpOAuthRequiredException(
            u"Dynamic client registration response did not include a client_id."_s);
    }
    co_return ClientInfo{*clientId, presentText(answer, "client_secret")};
}

QCoro::Task<McpOAuthGrant> McpOAuthService::exchangeCode(ClientInfo client, QString code,
                                                         McpServerConfig config,
                                                         Discovery discovery, QString redirectUri,
                                                         QString codeVerifier)
{
    // The redirect URI has to be the one from the authorization URL, and the verifier the one
    // whose hash went with it; the server compares both before it gives a token.
    QList<QPair<QString, QString>> fields{
        {u"grant_type"_s, u"authorization_code"_s}, {u"code"_s, code},
        {u"redirect_uri"_s, redirectUri},           {u"client_id"_s, client.clientId},
        {u"code_verifier"_s, codeVerifier},         {u"resource"_s, config.url.value_or(QString())},
    };
    if (client.clientSecret) {
        fields.append({u"client_secret"_s, *client.clientSecret});
    }
    QCoro::Task<HttpExchange::Reply> sending =
        post(discovery.tokenEndpoint, kForm, HttpExchange::formEncode(fields), m_limits.token);
    const HttpExchange::Reply reply = co_await std::move(sending);
    trace(u"MCP OAuth token exchange at %1 returned %2."_s.arg(urlText(discovery.tokenEndpoint))
              .arg(reply.status));
    if (!reply.ok()) {
        throw McpOAuthRequiredException(u"OAuth token exchange failed: %1."_s.arg(reply.status));
    }
    const Json answer = bodyJson(reply);
    const std::optional<QString> accessToken = presentText(answer, "access_token");
    if (!answer.is_object() || !accessToken) {
        throw McpOAuthRequiredException(u"OAuth token response did not include an access token."_s);
    }
    // The grant takes along the token endpoint, client id, secret and resource URL, so
    // refreshGrant can work later without repeating discovery or registration.
    McpOAuthGrant grant;
    grant.serverId = config.serverId;
    // Stored as configured, because grantFor compares it with the configured URL at each lookup.
    grant.resourceUrl = config.url.value_or(QString());
    grant.authorizationServer = urlText(discovery.authorizationServer);
    grant.tokenEndpoint = urlText(discovery.tokenEndpoint);
    grant.clientId = client.clientId;
    grant.clientSecret = client.clientSecret;
    grant.accessToken = *accessToken;
    grant.refreshToken = presentText(answer, "refresh_token");
    grant.expiresAt = expiryOf(answer);
    grant.scope = presentText(answer, "scope");
    // A server may leave the scope out when it granted what was asked for, so the scope requested
    // is recorded in its place.
    if (!grant.scope && !discovery.scope.isEmpty()) {
        grant.scope = discovery.scope;
    }
    co_return grant;
}

// Expects a grant with a refresh token, which both callers check first. The result replaces the
// stored grant before it is returned.
QCoro::Task<McpOAuthGrant> McpOAuthService::refreshGrant(McpOAuthGrant grant)
{
    QList<QPair<QString, QString>> fields{
        {u"grant_type"_s, u"refresh_token"_s},
        {u"refresh_token"_s, grant.refreshToken.value_or(QString())},
        {u"client_id"_s, grant.clientId},
        {u"resource"_s, grant.resourceUrl},
    };
    if (grant.clientSecret) {
        fields.append({u"client_secret"_s, *grant.clientSecret});
    }
    const QUrl endpoint(grant.tokenEndpoint);
    QCoro::Task<HttpExchange::Reply> sending =
        post(endpoint, kForm, HttpExchange::formEncode(fields), m_limits.token);
    const HttpExchange::Reply reply = co_await std::move(sending);
    trace(u"MCP OAuth token refresh at %1 returned %2."_s.arg(urlText(endpoint)).arg(reply.status));
    // A refused refresh removes the grant, so the next lookup finds none and leads to a sign-in
    // without repeating the refusal. A timeout or transport error has already been thrown by post,
    // and the grant then stays for another try.
    if (!reply.ok()) {
        QCoro::Task<> removing = disconnect(grant.serverId);
        co_await std::move(removing);
        throw McpOAuthRequiredException(
            u"Sign in required for %1; OAuth refresh failed."_s.arg(grant.serverId));
    }
    const Json answer = bodyJson(reply);
    // The grant is left in the file here, as it is when the body is not JSON at all and bodyJson
    // throws.
    if (!answer.is_object()) {
        throw McpOAuthRequiredException(
            u"Sign in required for %1; OAuth refresh response was invalid."_s.arg(grant.serverId));
    }
    McpOAuthGrant refreshed =
        grant.copyWith(presentText(answer, "access_token"), std::nullopt,
                       presentText(answer, "refresh_token"), presentText(answer, "scope"));
    // An answer without a usable lifetime leaves the expiry unknown: the old one has passed, and
    // keeping it would refresh again before every request.
    refreshed.expiresAt = expiryOf(answer);
    // Saved before the token is handed out. The server may have replaced the refresh token, and
    // the old one might then no longer work; a request rejected meanwhile also finds the new token
    // through tokenAfterRejection.
    QCoro::Task<> saving = saveGrant(refreshed);
    co_await std::move(saving);
    co_return refreshed;
}

} // namespace tovrin
