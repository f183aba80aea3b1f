#pragma once

#include "models/mcp_registry_package_metadata.h"
#include "models/mcp_server_config.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace tovrin {

// The packages whose display name, package name and summary, joined by line breaks and
// lower-cased, contain the search (trimmed and lower-cased); all of them for an empty search.
std::vector<McpRegistryPackageMetadata>
filterRegistryPackages(const std::vector<McpRegistryPackageMetadata> &packages,
                       const QString &search);

// "No requirements listed.", else "<name> (<kind or "runtime">, required|optional)" joined by
// ", ".
QString requirementsSummary(const std::vector<McpRegistryRequirement> &requirements);

// "No trust metadata listed.", else "<key>: <value>" in the manifest's order, joined by ", ".
QString trustSummary(const Json &trust);

// The ids of the servers, and the package names of those that have one.
QSet<QString> existingServerIds(const std::vector<McpServerConfig> &servers);
QSet<QString> configuredPackageNames(const std::vector<McpServerConfig> &servers);

// Installed from the registry: source exactly "tovrinaiRegistry" and a package name that is not
// blank.
bool isRegistryBackedServer(const McpServerConfig &config);

// Package name to latest stable version, trimmed; packages without one are left out.
QMap<QString, QString> latestVersionsOf(const std::vector<McpRegistryPackageMetadata> &packages);

// The latest version listed for the server's package (its name trimmed), for a registry-backed
// server only.
std::optional<QString> latestVersionFor(const McpServerConfig &config,
                                        const QMap<QString, QString> &latestVersions);

// A registry-backed server whose package has a listed latest version and whose own version is
// missing, blank or lower.
bool hasUpdateAvailable(const McpServerConfig &config,
                        const QMap<QString, QString> &latestVersions);

} // namespace tovrin
