#pragma once

#include "models/json_support.h"
#include "models/mcp_registry_requirement.h"
#include "models/mcp_server_auth_config.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tovrin {

// One MCP server package of the maker's registry manifest, with the command and arguments that
// start it already worked out.
struct McpRegistryPackageMetadata
{
    // The indexes a package without its own command template is installed from.
    struct Indexes
    {
        // The manifest's registry URL, normalised: the default for a package without its own.
        QString registryUrl;
        // The public Python package index's "simple" root, the second index of the default
        // arguments.
        QString publicIndexUrl;
    };

    QString packageName;
    std::optional<QString> serverId;
    QString displayName;
    QString summary;
    QString description;
    QString registryUrl;
    QString command;
    QStringList args;
    std::vector<McpRegistryRequirement> requirements;
    // Shown by the setup page as it is.
    Json trust = Json::object();
    bool userInstallable = true;
    std::optional<QString> latestStableVersion;
    QString transport = QStringLiteral("stdio");
    QString runtime;
    std::optional<QString> url;
    std::optional<QString> urlTemplate;
    bool alwaysLaunchCommand = false;
    std::optional<qint64> defaultPort;
    // "state"."env", each value as text, in the manifest's order.
    QList<QPair<QString, QString>> env;
    std::optional<McpServerAuthConfig> auth;

    // Reads one package object of the manifest. A "commandTemplate", "state", "state"."env" or
    // "trust" that is present but not an object throws FormatException: the manifest is broken.
    static McpRegistryPackageMetadata fromJson(const Json &object, const Indexes &indexes);

    // A registry URL trimmed and without trailing "/"; a blank one gives fallback.
    static QString normalizeRegistryUrl(const QString &url, const QString &fallback);

    // Whether the catalogue offers it: package and display name present and user-installable.
    bool isListed() const;
};

} // namespace tovrin
