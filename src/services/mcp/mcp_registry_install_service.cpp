/*
 * Builds server configurations from registry metadata. createConfig and updateConfigFromRegistry
 * differ only in where the id, names, switch, time-out and authentication profile come from; both
 * hand them to createConfigForServerId, which takes the rest from the package and passes
 * arguments, URL and environment values through expandTemplate. createUpgradeLaunchConfig works
 * apart from these, on a finished configuration. Each method returns a new value and stores
 * nothing.
 */
#include "services/mcp/mcp_registry_install_service.h"

#include "platform/path_style.h"
#include "services/config/app_paths.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kRegistrySource = u"tovrinaiRegistry"_s;

// Lowercases the name, drops one "-mcp" ending and turns each run of other characters into one
// underscore: "My.Tool--X-MCP" becomes "my.tool--x" and then "my_tool_x".
QString serverIdFromPackageName(const QString &packageName)
{
    QString id = packageName.trimmed().toLower();
    if (id.endsWith(u"-mcp"_s)) {
        id.chop(4);
    }
    static const QRegularExpression otherCharacters(u"[^a-z0-9]+"_s);
    static const QRegularExpression underscores(u"_+"_s);
    id.replace(otherCharacters, u"_"_s);
    id.replace(underscores, u"_"_s);
    // Runs are already single underscores here, so removing one character at each end is enough.
    if (id.startsWith(u'_')) {
        id.remove(0, 1);
    }
    if (id.endsWith(u'_')) {
        id.chop(1);
    }
    // A name with no usable character left, such as "-mcp" or "---", still gets an id.
    return id.isEmpty() ? u"mcp_server"_s : id;
}

// The first free number wins: with "a" and "a_2" taken, "a" becomes "a_3". The comparison is
// case-sensitive.
QString dedupeServerId(const QString &id, const QSet<QString> &existingIds)
{
    if (!existingIds.contains(id)) {
        return id;
    }
    for (qint64 suffix = 2;; ++suffix) {
        const QString candidate = id + u'_' + QString::number(suffix);
        if (!existingIds.contains(candidate)) {
            return candidate;
        }
    }
}

QStringList withUpgradePackageArgs(const QStringList &args, const QString &packageName)
{
    if (args.contains(u"--upgrade-package"_s) || args.contains(u"-P"_s)) {
        return args;
    }
    QStringList upgraded = args;
    // uvx reads its own options before the tool name and passes what follows to the tool, so the
    // flag has to go in front of the name. Only an argument equal to the whole name counts as a
    // match.
    const qsizetype at = args.indexOf(packageName);
    const QStringList flag{u"--upgrade-package"_s, packageName};
    if (at < 0) {
        upgraded.append(flag);
    } else {
        // The value goes in first and the flag then pushes it right: "pkg", "serve" becomes
        // "--upgrade-package", "pkg", "pkg", "serve".
        upgraded.insert(at, flag.at(1));
        upgraded.insert(at, flag.at(0));
    }
    return upgraded;
}

} // namespace

McpRegistryInstallService::McpRegistryInstallService(AppPaths &paths)
    : m_paths(paths)
{
}

McpServerConfig McpRegistryInstallService::createConfig(const McpRegistryPackageMetadata &metadata,
                                                        const QSet<QString> &existingIds) const
{
    // An id given by the package is only trimmed, not rewritten like a derived one, but it is made
    // unique in the same way.
    const QString givenId = metadata.serverId.value_or(QString()).trimmed();
    const QString id = dedupeServerId(
        givenId.isEmpty() ? serverIdFromPackageName(metadata.packageName) : givenId, existingIds);
    return createConfigForServerId(metadata, metadata.displayName, true, metadata.displayName, id,
                                   McpServerConfig::kDefaultTimeoutSeconds, std::nullopt);
}

McpServerConfig McpRegistryInstallService::updateConfigFromRegistry(
    const McpServerConfig &config, const McpRegistryPackageMetadata &metadata) const
{
    // Keeping the id means that templates containing it expand as before. Command, arguments, URL
    // and environment come from the package, so changes made to them in the old configuration are
    // lost.
    return createConfigForServerId(metadata, config.displayName, config.enabled, config.name,
                                   config.serverId, config.timeoutSeconds, config.authProfileId);
}

McpServerConfig McpRegistryInstallService::createUpgradeLaunchConfig(const McpServerConfig &config)
{
    const QString packageName = config.packageName.value_or(QString()).trimmed();
    if (packageName.isEmpty()
        || config.command.value_or(QString()).trimmed().toLower() != u"uvx"_s) {
        return config;
    }
    McpServerConfig upgraded = config;
    upgraded.enabled = true;
    upgraded.args = withUpgradePackageArgs(config.args, packageName);
    return upgraded;
}

McpServerConfig McpRegistryInstallService::createConfigForServerId(
    const McpRegistryPackageMetadata &metadata, const std::optional<QString> &displayName,
    bool enabled, const QString &name, const QString &serverId, qint64 timeoutSeconds,
    const std::optional<QString> &authProfileId) const
{
    const qint64 port = metadata.defaultPort.value_or(kDefaultPort);
    // Starts from a default configuration, so a field not assigned below keeps its default even
    // during an update.
    McpServerConfig config;
    config.serverId = serverId;
    config.name = name;
    config.transport = metadata.transport;
    config.command = metadata.command;
    for (const QString &argument : metadata.args) {
        config.args.append(expandTemplate(argument, metadata, port, serverId));
    }
    // A blank template counts as missing and falls back to the plain URL, which is expanded as
    // well. If both are blank, the URL stays unset.
    const QString urlTemplate = metadata.urlTemplate.value_or(QString()).trimmed().isEmpty()
                                    ? metadata.url.value_or(QString())
                                    : *metadata.urlTemplate;
    if (!urlTemplate.trimmed().isEmpty()) {
        config.url = expandTemplate(urlTemplate, metadata, port, serverId);
    }
    for (const auto &[variable, value] : metadata.env) {
        config.env.append({variable, expandTemplate(value, metadata, port, serverId)});
    }
    config.alwaysLaunchCommand = metadata.alwaysLaunchCommand;
    config.enabled = enabled;
    config.timeoutSeconds = timeoutSeconds;
    config.authProfileId = authProfileId;
    config.source = kRegistrySource;
    config.displayName = displayName;
    config.registryUrl = metadata.registryUrl;
    config.packageName = metadata.packageName;
    config.packageVersion = metadata.latestStableVersion;
    config.auth = metadata.auth;
    return config;
}

QString McpRegistryInstallService::expandTemplate(const QString &text,
                                                  const McpRegistryPackageMetadata &metadata,
                                                  qint64 port, const QString &serverId) const
{
    const QString trimmed = text.trimmed();
    // Text that is exactly this folder, with either separator, takes its path from AppPaths
    // instead of being pieced together by the replacements below.
    if (trimmed == u"{mcpStateRoot}/{serverId}"_s || trimmed == u"{mcpStateRoot}\\{serverId}"_s) {
        return m_paths.mcpServerStoragePath(serverId);
    }
    QString expanded = text;
    // The replacements run in this order on the growing result. With no default port in the
    // package, "--port={port}" becomes "--port=8765".
    expanded.replace(u"{registryUrl}"_s, metadata.registryUrl)
        .replace(u"{packageName}"_s, metadata.packageName)
        .replace(u"{serverId}"_s, serverId)
        .replace(u"{port}"_s, QString::number(port))
        .replace(u"{mcpStateRoot}"_s, m_paths.mcpStorageRootPath());
    // A path below the state root takes the native separators.
    return text.contains(u"{mcpStateRoot}"_s) ? platform::PathStyle::toNative(expanded) : expanded;
}

} // namespace tovrin
