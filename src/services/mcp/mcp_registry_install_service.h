#pragma once

#include "models/mcp_registry_package_metadata.h"
#include "models/mcp_server_config.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace tovrin {

class AppPaths;

// Turns registry packages into server configurations (source "tovrinaiRegistry"), refreshes them
// from a newer package and prepares the one launch that upgrades a package. Holds nothing but the
// paths it expands storage folders with.
class McpRegistryInstallService final
{
public:
    static constexpr qint64 kDefaultPort = 8765;

    explicit McpRegistryInstallService(AppPaths &paths);

    // A new enabled configuration named by the package's display name. Its id is the package's
    // "serverId", else one derived from the package name, made unique against existingIds with
    // "_2", "_3", ….
    McpServerConfig createConfig(const McpRegistryPackageMetadata &metadata,
                                 const QSet<QString> &existingIds = {}) const;
    // The configuration rebuilt from the package, keeping its id, names, switch, time-out and
    // authentication profile; the working folder is dropped.
    McpServerConfig updateConfigFromRegistry(const McpServerConfig &config,
                                             const McpRegistryPackageMetadata &metadata) const;
    // For one launch that fetches the newest package: a "uvx" configuration with a package name
    // gets "--upgrade-package <name>" (unless it has it) and is enabled; others are unchanged.
    static McpServerConfig createUpgradeLaunchConfig(const McpServerConfig &config);

private:
    McpServerConfig createConfigForServerId(const McpRegistryPackageMetadata &metadata,
                                            const std::optional<QString> &displayName, bool enabled,
                                            const QString &name, const QString &serverId,
                                            qint64 timeoutSeconds,
                                            const std::optional<QString> &authProfileId) const;
    QString expandTemplate(const QString &text, const McpRegistryPackageMetadata &metadata,
                           qint64 port, const QString &serverId) const;

    AppPaths &m_paths;
};

} // namespace tovrin
