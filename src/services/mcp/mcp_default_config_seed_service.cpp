/*
 * Builds the starting server configurations by looking up each default package in the registry and
 * passing the metadata found to the install service. Lookups run one after another, which keeps
 * the results in the order of the names.
 */
#include "services/mcp/mcp_default_config_seed_service.h"

#include "services/config/app_paths.h"
#include "services/mcp/mcp_registry_catalog_service.h"
#include "services/mcp/mcp_registry_install_service.h"

#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;

namespace tovrin {

QStringList McpDefaultConfigSeedService::defaultPackageNames()
{
    return {u"tovrinai-notes-mcp"_s};
}

QCoro::Task<std::vector<McpServerConfig>> McpDefaultConfigSeedService::seedConfigs()
{
    // The catalog lives in the coroutine's frame, so it stays alive across each awaited lookup.
    McpRegistryCatalogService catalog(std::make_unique<QNetworkAccessManager>(),
                                      McpRegistryCatalogService::Endpoints::fromBuildSettings());
    std::vector<McpServerConfig> configs;
    for (const QString &name : defaultPackageNames()) {
        QCoro::Task<std::optional<McpRegistryPackageMetadata>> lookup = catalog.packageByName(name);
        const std::optional<McpRegistryPackageMetadata> package = co_await std::move(lookup);
        // A package without metadata is skipped and the rest still follow.
        if (package) {
            configs.push_back(
                McpRegistryInstallService(AppPaths::instance()).createConfig(*package));
        }
    }
    co_return configs;
}

} // namespace tovrin
