#pragma once

#include "models/mcp_registry_package_metadata.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace tovrin {

// The packages of the maker's MCP registry, read from its manifest and kept once loaded. The
// manifest decides which programs the application starts, so it is fetched only over https
// (plain http only from this machine's own loopback address).
class McpRegistryCatalogService final
{
public:
    // Where the registry lives; all empty parts come from a blank web-site setting.
    struct Endpoints
    {
        // <web site>/simple/manifest.json
        QString manifestUrl;
        // <web site>/simple
        QString defaultRegistryUrl;
        QString publicIndexUrl;

        // From the build settings in force.
        static Endpoints fromBuildSettings();
    };

    static constexpr std::chrono::milliseconds kFetchLimit{8000};

    McpRegistryCatalogService(std::unique_ptr<QNetworkAccessManager> network, Endpoints endpoints,
                              std::chrono::milliseconds fetchLimit = kFetchLimit);
    ~McpRegistryCatalogService();
    Q_DISABLE_COPY_MOVE(McpRegistryCatalogService)

    // The listed packages in manifest order, cached after the first successful load. Never
    // throws: any failure is logged and gives an empty list, with nothing cached.
    QCoro::Task<std::vector<McpRegistryPackageMetadata>> listPackages();
    // The first listed package with exactly this name; refresh drops the cache first.
    QCoro::Task<std::optional<McpRegistryPackageMetadata>> packageByName(QString name,
                                                                         bool refresh = false);
    // Closes the HTTP client: a fetch under way is abandoned and later ones fail (an empty list).
    void close();

private:
    QCoro::Task<Json> fetchManifest();
    std::vector<McpRegistryPackageMetadata> parseManifest(const Json &manifest) const;

    std::unique_ptr<QNetworkAccessManager> m_network;
    Endpoints m_endpoints;
    std::chrono::milliseconds m_fetchLimit;
    std::optional<std::vector<McpRegistryPackageMetadata>> m_cache;
};

} // namespace tovrin
