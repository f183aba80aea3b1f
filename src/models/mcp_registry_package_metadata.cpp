/*
 * Turns one package object of the registry manifest into a record that can be launched. The
 * package name is read first because the error texts and several fallbacks use it, and the
 * registry URL is normalised before the arguments, which embed it. Command and arguments come from
 * the manifest's template where it gives them and from defaults otherwise. A nested member of the
 * wrong shape throws, so the caller gets no half-filled record.
 */
#include "models/mcp_registry_package_metadata.h"

#include "models/exceptions.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The member at key when it is present and not null; it must then be an object.
const Json *objectMember(const Json &object, const char *key, const QString &packageName)
{
    const Json *value = firstPresent(object, {key});
    if (value && !value->is_object()) {
        throw FormatException(u"Registry package \"%1\": \"%2\" must be an object."_s.arg(
            packageName, QLatin1StringView(key)));
    }
    return value;
}

// Blank text counts as missing, so a "displayName" of two spaces gives the package name instead of
// an empty label.
QString nonBlankTextOr(const Json &object, const char *key, const QString &fallback)
{
    const std::optional<QString> text = trimmedTextOf(object, {key});
    return text && !text->isEmpty() ? *text : fallback;
}

} // namespace

McpRegistryPackageMetadata McpRegistryPackageMetadata::fromJson(const Json &object,
                                                                const Indexes &indexes)
{
    McpRegistryPackageMetadata package;
    package.packageName = trimmedTextOf(object, {"packageName"}).value_or(QString());
    const Json *commandTemplate = objectMember(object, "commandTemplate", package.packageName);
    const Json *state = objectMember(object, "state", package.packageName);
    // Looked up only inside a state object; without one the package has no environment and there
    // is nothing to check.
    const Json *environment = state ? objectMember(*state, "env", package.packageName) : nullptr;
    const Json *trust = objectMember(object, "trust", package.packageName);

    package.serverId = textOf(object, {"serverId"});
    package.displayName = nonBlankTextOr(object, "displayName", package.packageName);
    package.summary = textFormOf(object, "summary");
    package.description = textFormOf(object, "description");
    package.registryUrl =
        normalizeRegistryUrl(textFormOf(object, "registryUrl"), indexes.registryUrl);

    // Left empty when blank because runtime and command stand in for each other: runtime "npx"
    // without a template command makes both "npx", a template command "node" without a runtime
    // makes both "node", and with neither both are "uvx".
    const QString runtime = nonBlankTextOr(object, "runtime", QString());
    package.command =
        commandTemplate ? nonBlankTextOr(*commandTemplate, "command", QString()) : QString();
    if (package.command.isEmpty()) {
        package.command = runtime.isEmpty() ? u"uvx"_s : runtime;
    }
    // Missing or non-array args select the default arguments, even when the template names its own
    // command. An empty array is kept and means no arguments.
    const Json *templateArgs = commandTemplate ? firstPresent(*commandTemplate, {"args"}) : nullptr;
    if (templateArgs && templateArgs->is_array()) {
        // Placeholders are replaced within each element, so "{packageName}@latest" remains a
        // single argument.
        for (const Json &element : *templateArgs) {
            package.args.append(textForm(element)
                                    .replace(u"{registryUrl}"_s, package.registryUrl)
                                    .replace(u"{packageName}"_s, package.packageName));
        }
    } else {
        package.args = {u"--default-index"_s, package.registryUrl, u"--index"_s,
                        indexes.publicIndexUrl, package.packageName};
    }

    for (const Json &requirement : objectElements(arrayOr(object, "requirements"))) {
        package.requirements.push_back(McpRegistryRequirement::fromJson(requirement));
    }
    if (trust) {
        package.trust = *trust;
    }
    package.userInstallable = boolOr(object, "userInstallable", true);
    package.latestStableVersion = textOf(object, {"latestStableVersion"});
    package.transport = textOf(object, {"transport"}).value_or(u"stdio"_s);
    package.runtime = runtime.isEmpty() ? package.command : runtime;
    package.url = textOf(object, {"url"});
    package.urlTemplate = textOf(object, {"urlTemplate"});
    package.alwaysLaunchCommand = boolOr(object, "alwaysLaunchCommand", false);
    // The type test keeps a missing or non-numeric port unset; intOr alone would turn it into 0.
    const Json *port = firstPresent(object, {"defaultPort"});
    if (port && port->is_number()) {
        package.defaultPort = intOr(object, "defaultPort", 0);
    }
    if (environment) {
        for (const auto &[name, value] : environment->items()) {
            package.env.append({QString::fromStdString(name), textForm(value)});
        }
    }
    const Json *auth = firstPresent(object, {"auth"});
    package.auth = auth ? McpServerAuthConfig::fromJsonOrNull(*auth) : std::nullopt;
    return package;
}

QString McpRegistryPackageMetadata::normalizeRegistryUrl(const QString &url,
                                                         const QString &fallback)
{
    QString normalized = url.trimmed();
    if (normalized.isEmpty()) {
        normalized = fallback;
    }
    // The fallback passes through here too, and "host/simple//" loses both slashes. A URL made
    // only of slashes ends up empty, since the fallback is chosen before this loop.
    while (normalized.endsWith(u'/')) {
        normalized.chop(1);
    }
    return normalized;
}

bool McpRegistryPackageMetadata::isListed() const
{
    return !packageName.isEmpty() && !displayName.isEmpty() && userInstallable;
}

} // namespace tovrin
