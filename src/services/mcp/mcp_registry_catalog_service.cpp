/*
 * Loads the registry manifest, turns it into package metadata and answers lookups by name.
 * packageByName goes through listPackages, which gives a copy of m_cache or runs fetchManifest and
 * then parseManifest. These two report problems by throwing, and listPackages is where those
 * exceptions end, as a logged warning and an empty list. Endpoints::fromBuildSettings only derives
 * the addresses; the manifest address is checked when a fetch needs it.
 */
#include "services/mcp/mcp_registry_catalog_service.h"

#include "models/exceptions.h"
#include "platform/build_settings.h"
#include "services/http_exchange.h"
#include "services/mcp/mcp_logging.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The manifest decides the programs that run here: only an authenticated channel is trusted.
void requireTrustedManifestUrl(const QString &manifestUrl)
{
    if (manifestUrl.isEmpty()) {
        throw StateError(u"TOVRINAI_WEB_SITE_BASE_URL is not configured."_s);
    }
    if (HttpExchange::isSecureTransport(QUrl(manifestUrl))) {
        return;
    }
    throw StateError(u"Registry catalog URL must use https: %1"_s.arg(manifestUrl));
}

} // namespace

McpRegistryCatalogService::Endpoints McpRegistryCatalogService::Endpoints::fromBuildSettings()
{
    const platform::BuildSettings &settings = platform::BuildSettings::current();
    QString site = settings.webSiteBaseUrl.trimmed();
    // Strips every trailing slash, so a setting that ends in "//" still gives a single slash
    // before "simple".
    while (site.endsWith(u'/')) {
        site.chop(1);
    }
    Endpoints endpoints;
    // A blank site leaves both addresses empty without an error here; the fetch then fails in
    // requireTrustedManifestUrl.
    if (!site.isEmpty()) {
        endpoints.manifestUrl = site + u"/simple/manifest.json"_s;
        endpoints.defaultRegistryUrl = site + u"/simple"_s;
    }
    endpoints.publicIndexUrl = settings.pythonPackageIndexUrl.trimmed();
    return endpoints;
}

McpRegistryCatalogService::McpRegistryCatalogService(std::unique_ptr<QNetworkAccessManager> network,
                                                     Endpoints endpoints,
                                                     std::chrono::milliseconds fetchLimit)
    : m_network(std::move(network))
    , m_endpoints(std::move(endpoints))
    , m_fetchLimit(fetchLimit)
{
}

McpRegistryCatalogService::~McpRegistryCatalogService() = default;

QCoro::Task<std::vector<McpRegistryPackageMetadata>> McpRegistryCatalogService::listPackages()
{
    // The cache is copied into a local first: g++ 12 moves from the operand of co_return.
    if (m_cache) {
        std::vector<McpRegistryPackageMetadata> cached = *m_cache;
        co_return cached;
    }
    try {
        QCoro::Task<Json> fetching = fetchManifest();
        const Json manifest = co_await std::move(fetching);
        std::vector<McpRegistryPackageMetadata> listed = parseManifest(manifest);
        // Stored only after parsing succeeded, so a failed load leaves the cache unset and the
        // next call fetches again. A valid manifest with no listed packages is cached too, because
        // an empty vector still sets the optional.
        m_cache = listed;
        co_return listed;
    } catch (const std::exception &) {
        qCWarning(lcMcp).noquote()
            << u"Failed to load Tovrinai MCP registry catalog: "_s + currentErrorText();
    }
    co_return std::vector<McpRegistryPackageMetadata>{};
}

QCoro::Task<std::optional<McpRegistryPackageMetadata>>
McpRegistryCatalogService::packageByName(QString name, bool refresh)
{
    if (refresh) {
        // The old list goes before the new fetch starts, so a failed refresh gives none even for a
        // package that was cached before.
        m_cache.reset();
    }
    QCoro::Task<std::vector<McpRegistryPackageMetadata>> listing = listPackages();
    const std::vector<McpRegistryPackageMetadata> packages = co_await std::move(listing);
    for (const McpRegistryPackageMetadata &package : packages) {
        if (package.packageName == name) {
            co_return package;
        }
    }
    co_return std::nullopt;
}

void McpRegistryCatalogService::close()
{
    // fetchManifest tests this pointer before it sends. The cache stays, so a list loaded earlier
    // is still served after closing.
    m_network.reset();
}

QCoro::Task<Json> McpRegistryCatalogService::fetchManifest()
{
    requireTrustedManifestUrl(m_endpoints.manifestUrl);
    if (!m_network) {
        throw StateError(u"The registry catalog's HTTP client is closed."_s);
    }
    QCoro::Task<std::optional<HttpExchange::Reply>> sending = HttpExchange::send(
        *m_network, QNetworkRequest(QUrl(m_endpoints.manifestUrl)), "GET", {}, m_fetchLimit);
    const std::optional<HttpExchange::Reply> reply = co_await std::move(sending);
    // An empty result is treated as the time limit running out; an HTTP error comes as a reply and
    // is caught by the next check.
    if (!reply) {
        throw TimeoutException(
            u"Registry catalog request timed out after %1 ms."_s.arg(qint64(m_fetchLimit.count())));
    }
    if (!reply->ok()) {
        throw Exception(u"Registry catalog request failed: HTTP %1"_s.arg(reply->status));
    }
    std::optional<Json> manifest = tryParseJson(reply->body);
    if (!manifest || !manifest->is_object()) {
        throw FormatException(u"Registry catalog must be a JSON object."_s);
    }
    co_return std::move(*manifest);
}

std::vector<McpRegistryPackageMetadata>
McpRegistryCatalogService::parseManifest(const Json &manifest) const
{
    // One set of indexes serves every package: the manifest's own "registryUrl", normalized with
    // the default registry address at hand, and the configured public index.
    const McpRegistryPackageMetadata::Indexes indexes{
        McpRegistryPackageMetadata::normalizeRegistryUrl(textFormOf(manifest, "registryUrl"),
                                                         m_endpoints.defaultRegistryUrl),
        m_endpoints.publicIndexUrl};
    const auto packages = manifest.find("packages");
    if (packages == manifest.end() || !packages->is_array()) {
        throw FormatException(u"Registry catalog missing packages array."_s);
    }
    std::vector<McpRegistryPackageMetadata> listed;
    // An exception raised by one entry leaves this loop, so listPackages then gives an empty list
    // rather than the packages read so far.
    for (const Json &object : objectElements(*packages)) {
        McpRegistryPackageMetadata package = McpRegistryPackageMetadata::fromJson(object, indexes);
        if (package.isListed()) {
            listed.push_back(std::move(package));
        }
    }
    return listed;
}

} // namespace tovrin
