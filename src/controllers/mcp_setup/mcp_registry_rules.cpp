/*
 * Answers questions about registry packages and configured servers with functions that read their
 * arguments and keep no state. The update check runs in three steps: latestVersionsOf turns a
 * package list into a map from name to version, latestVersionFor looks a registry-backed server up
 * in it, and hasUpdateAvailable compares that version with the installed one. The others filter
 * packages, collect ids and names into sets, and put requirements or trust metadata into one line
 * of text.
 */
#include "controllers/mcp_setup/mcp_registry_rules.h"

#include "services/update/windows_updater_service.h"

#include <QStringList>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

std::vector<McpRegistryPackageMetadata>
filterRegistryPackages(const std::vector<McpRegistryPackageMetadata> &packages,
                       const QString &search)
{
    const QString query = search.trimmed().toLower();
    if (query.isEmpty()) {
        return packages;
    }
    std::vector<McpRegistryPackageMetadata> matching;
    for (const McpRegistryPackageMetadata &package : packages) {
        // The line breaks keep a one-line search from matching across two fields: display name
        // "Foo" and package name "bar" are not found by "oobar".
        const QString haystack =
            (package.displayName + u'\n' + package.packageName + u'\n' + package.summary).toLower();
        if (haystack.contains(query)) {
            matching.push_back(package);
        }
    }
    return matching;
}

QString requirementsSummary(const std::vector<McpRegistryRequirement> &requirements)
{
    if (requirements.empty()) {
        return u"No requirements listed."_s;
    }
    QStringList parts;
    for (const McpRegistryRequirement &requirement : requirements) {
        parts.append(u"%1 (%2, %3)"_s.arg(
            requirement.name, requirement.kind.isEmpty() ? u"runtime"_s : requirement.kind,
            requirement.required ? u"required"_s : u"optional"_s));
    }
    return parts.join(u", "_s);
}

QString trustSummary(const Json &trust)
{
    if (!trust.is_object() || trust.empty()) {
        return u"No trust metadata listed."_s;
    }
    QStringList parts;
    for (const auto &[key, value] : trust.items()) {
        parts.append(QString::fromStdString(key) + u": "_s + textForm(value));
    }
    return parts.join(u", "_s);
}

QSet<QString> existingServerIds(const std::vector<McpServerConfig> &servers)
{
    QSet<QString> ids;
    for (const McpServerConfig &config : servers) {
        ids.insert(config.serverId);
    }
    return ids;
}

QSet<QString> configuredPackageNames(const std::vector<McpServerConfig> &servers)
{
    QSet<QString> names;
    for (const McpServerConfig &config : servers) {
        if (config.packageName) {
            names.insert(*config.packageName);
        }
    }
    return names;
}

bool isRegistryBackedServer(const McpServerConfig &config)
{
    return config.source == u"tovrinaiRegistry"_s && config.packageName
           && !config.packageName->trimmed().isEmpty();
}

QMap<QString, QString> latestVersionsOf(const std::vector<McpRegistryPackageMetadata> &packages)
{
    QMap<QString, QString> versions;
    for (const McpRegistryPackageMetadata &package : packages) {
        const QString version = package.latestStableVersion.value_or(QString()).trimmed();
        if (!version.isEmpty()) {
            // insert() replaces an earlier value, so when a package name is listed twice, the
            // later entry with a version counts.
            versions.insert(package.packageName, version);
        }
    }
    return versions;
}

std::optional<QString> latestVersionFor(const McpServerConfig &config,
                                        const QMap<QString, QString> &latestVersions)
{
    if (!isRegistryBackedServer(config)) {
        return std::nullopt;
    }
    // The check above has made sure that packageName holds a value, so it can be dereferenced
    // here.
    const auto found = latestVersions.constFind(config.packageName->trimmed());
    if (found == latestVersions.cend()) {
        return std::nullopt;
    }
    return *found;
}

bool hasUpdateAvailable(const McpServerConfig &config, const QMap<QString, QString> &latestVersions)
{
    const std::optional<QString> latest = latestVersionFor(config, latestVersions);
    if (!latest) {
        return false;
    }
    const QString installed = config.packageVersion.value_or(QString()).trimmed();
    // An installed version that is missing or blank counts as outdated and is not compared.
    // Otherwise a negative result means the installed one is lower: 1.2.0 against 1.3.0 gives
    // true, and equal versions give false.
    return installed.isEmpty() || WindowsUpdaterService::compareVersions(installed, *latest) < 0;
}

} // namespace tovrin
