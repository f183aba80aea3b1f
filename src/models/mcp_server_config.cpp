/*
 * Converts a server entry between its two JSON forms and works out the arguments for a start that
 * bypasses the package cache. Both readers set the server id first, then share one routine for the
 * common members and read the launch members themselves, because the forms differ in names and
 * strictness. The writers share the launch members in the same way and differ in how they treat
 * absent values. Each form writes its argument list under the name its own reader tries first.
 */
#include "models/mcp_server_config.h"

#include "models/exceptions.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Callers convert the value straight after their type check, which holds only because this
// function never returns.
[[noreturn]] void throwTypeError(const QString &serverId, const char *member, const QString &rule)
{
    throw ArgumentError(
        u"MCP server \"%1\": \"%2\" %3"_s.arg(serverId, QLatin1StringView(member), rule));
}

bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

// The second name is tried only when the first is absent or null: "arguments": null with "args":
// ["-y"] gives ["-y"], while an empty "arguments" list wins and gives no arguments. The key
// follows the name that was found, so an error points at the member the user wrote.
QStringList readArguments(const QString &serverId, const Json &object, const char *first,
                          const char *second)
{
    const char *key = first;
    const Json *value = firstPresent(object, {first});
    if (!value) {
        key = second;
        value = firstPresent(object, {second});
    }
    if (!value) {
        return {};
    }
    if (!value->is_array()) {
        throwTypeError(serverId, key, u"must be a list of strings."_s);
    }
    QStringList arguments;
    // One bad element rejects the whole list: ["run", 8080] throws instead of starting the server
    // with part of its command line.
    for (const Json &element : *value) {
        if (!element.is_string()) {
            throwTypeError(serverId, key, u"must be a list of strings."_s);
        }
        arguments.append(element.get<QString>());
    }
    return arguments;
}

// Values are not converted: {"PORT": 8080} throws, {"PORT": "8080"} is accepted. A missing or null
// member gives an empty list.
QList<QPair<QString, QString>> readEnvironment(const QString &serverId, const Json &object)
{
    const Json *value = firstPresent(object, {"env"});
    if (!value) {
        return {};
    }
    if (!value->is_object()) {
        throwTypeError(serverId, "env", u"must be an object of strings."_s);
    }
    QList<QPair<QString, QString>> environment;
    for (const auto &[name, text] : value->items()) {
        if (!text.is_string()) {
            throwTypeError(serverId, "env", u"must be an object of strings."_s);
        }
        environment.append({QString::fromStdString(name), text.get<QString>()});
    }
    return environment;
}

// An optional text member that must be a string when present (the full form's command and url).
std::optional<QString> readString(const QString &serverId, const Json &object, const char *key)
{
    const Json *value = firstPresent(object, {key});
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throwTypeError(serverId, key, u"must be a string."_s);
    }
    return value->get<QString>();
}

// The members that both forms read alike; id, name, transport, command, url and args are read by
// the caller.
void readSharedMembers(McpServerConfig &config, const Json &object)
{
    config.displayName = textOf(object, {"displayName"});
    // An entry that has only "presetSource" gets its source from it, so the next write stores that
    // value under "source".
    config.source = textOf(object, {"source", "presetSource"});
    config.cwd = textOf(object, {"cwd"});
    // The server id must already be in config, because the errors thrown from here on name the
    // server by it.
    config.env = readEnvironment(config.serverId, object);
    config.alwaysLaunchCommand = boolOr(object, "alwaysLaunchCommand", false);
    // A mistyped switch is an error, since ignoring "enabled": "false" would leave the server on.
    // Absent or null keeps the default, true.
    if (const Json *enabled = firstPresent(object, {"enabled"})) {
        if (!enabled->is_boolean()) {
            throwTypeError(config.serverId, "enabled", u"must be a boolean."_s);
        }
        config.enabled = enabled->get<bool>();
    }
    config.timeoutSeconds =
        intOr(object, "timeoutSeconds", McpServerConfig::kDefaultTimeoutSeconds);
    config.authProfileId = textOf(object, {"authProfileId"});
    config.presetSource = textOf(object, {"presetSource"});
    config.registryUrl = textOf(object, {"registryUrl"});
    config.packageName = textOf(object, {"packageName"});
    config.packageVersion = textOf(object, {"packageVersion"});
    // A null or incomplete record needs no test here: fromJsonOrNull gives none for it, so it is
    // dropped without an error.
    const auto auth = object.find("auth");
    config.auth = auth != object.end() ? McpServerAuthConfig::fromJsonOrNull(*auth) : std::nullopt;
}

// When a name occurs twice in the list, the later value replaces the earlier one.
Json environmentJson(const QList<QPair<QString, QString>> &environment)
{
    Json json = Json::object();
    for (const auto &[name, value] : environment) {
        json[name.toStdString()] = value;
    }
    return json;
}

// The members from "command" to "timeoutSeconds", alike in both forms but for the name of the
// argument list.
void writeLaunchMembers(Json &json, const McpServerConfig &config, const char *argsKey)
{
    json["command"] = jsonOrNull(config.command);
    json[argsKey] = jsonArray(config.args);
    json["cwd"] = jsonOrNull(config.cwd);
    json["url"] = jsonOrNull(config.url);
    json["env"] = environmentJson(config.env);
    json["alwaysLaunchCommand"] = config.alwaysLaunchCommand;
    json["enabled"] = config.enabled;
    json["timeoutSeconds"] = config.timeoutSeconds;
}

} // namespace

McpServerConfig McpServerConfig::fromClaudeJson(const QString &serverId, const Json &entry)
{
    McpServerConfig config;
    config.serverId = serverId;
    // Must run before the name is chosen, because displayName is the second candidate.
    readSharedMembers(config, entry);
    const std::optional<QString> name = textOf(entry, {"name"});
    // A blank name counts as missing: name " " with displayName "Files" gives "Files", and with
    // both blank the server is called by its id.
    config.name = !isBlank(name)                 ? *name
                  : !isBlank(config.displayName) ? *config.displayName
                                                 : serverId;
    config.transport = textOf(entry, {"transport"}).value_or(u"stdio"_s);
    config.command = textOf(entry, {"command"});
    config.url = textOf(entry, {"url"});
    config.args = readArguments(serverId, entry, "args", "arguments");
    return config;
}

McpServerConfig McpServerConfig::fromJson(const Json &object)
{
    McpServerConfig config;
    // Id and name stand in for each other: an object with only "name": "files" gets "files" for
    // both. With none of the three members both are empty, and errors then show an empty server
    // name.
    config.serverId = textOf(object, {"id", "name", "displayName"}).value_or(QString());
    config.name = textOf(object, {"name", "displayName", "id"}).value_or(QString());
    readSharedMembers(config, object);
    config.transport = readString(config.serverId, object, "transport").value_or(u"stdio"_s);
    config.command = readString(config.serverId, object, "command");
    config.url = readString(config.serverId, object, "url");
    config.args = readArguments(config.serverId, object, "arguments", "args");
    return config;
}

Json McpServerConfig::toClaudeJson() const
{
    Json json = Json::object();
    const QString trimmedTransport = transport.trimmed();
    // A blank transport is left out like "stdio", and fromClaudeJson reads a missing one as
    // "stdio". The trimmed copy serves only the blank test; any other value is written as it
    // stands.
    if (!trimmedTransport.isEmpty() && transport != u"stdio"_s) {
        json["transport"] = transport;
    }
    if (displayName) {
        json["displayName"] = *displayName;
    }
    writeLaunchMembers(json, *this, "args");
    // The table holds pointers to the members, so no string is copied; in the loop the first star
    // reaches the optional and the second its text.
    const std::pair<const char *, const std::optional<QString> *> optionalMembers[] = {
        {"authProfileId", &authProfileId},   {"source", &source},
        {"registryUrl", &registryUrl},       {"packageName", &packageName},
        {"packageVersion", &packageVersion},
    };
    for (const auto &[key, value] : optionalMembers) {
        if (*value) {
            json[key] = **value;
        }
    }
    if (auth) {
        json["auth"] = auth->toJson();
    }
    return json;
}

Json McpServerConfig::toJson() const
{
    Json json = Json::object();
    json["id"] = serverId;
    json["name"] = name;
    json["transport"] = transport;
    writeLaunchMembers(json, *this, "arguments");
    json["authProfileId"] = jsonOrNull(authProfileId);
    json["source"] = jsonOrNull(source);
    json["displayName"] = jsonOrNull(displayName);
    json["registryUrl"] = jsonOrNull(registryUrl);
    json["packageName"] = jsonOrNull(packageName);
    json["packageVersion"] = jsonOrNull(packageVersion);
    // A default-constructed Json is null, so the key is present even without a sign-in record.
    json["auth"] = auth ? auth->toJson() : Json();
    return json;
}

bool McpServerConfig::supportsCacheFlush() const
{
    if (!command) {
        return false;
    }
    // Only the bare program name matches, in any letter case: "UVX" does, a full path to it does
    // not. args.value(0) gives an empty string for an empty list, so "uv" without arguments is
    // simply false.
    const QString program = command->trimmed().toLower();
    return program == u"uvx"_s || (program == u"uv"_s && args.value(0) == u"run"_s);
}

QStringList McpServerConfig::argumentsForceRefreshed() const
{
    // A flag found anywhere in the list counts, and the arguments then go back unchanged, so
    // repeated calls do not stack flags.
    if (!supportsCacheFlush() || args.contains(u"--no-cache"_s) || args.contains(u"-n"_s)
        || args.contains(u"--reinstall"_s)) {
        return args;
    }
    // uvx hands whatever follows the package name to the program, so the flag has to go in front:
    // ["pkg"] becomes ["--no-cache", "pkg"].
    if (command->trimmed().toLower() == u"uvx"_s) {
        return QStringList{u"--no-cache"_s} + args;
    }
    QStringList refreshed = args;
    // Index 1 is valid because supportsCacheFlush has established that "run" is first. The flag
    // goes right behind it: ["run", "--project", "dir", "srv"] becomes ["run", "--reinstall",
    // "--project", "dir", "srv"].
    refreshed.insert(1, args.contains(u"--project"_s) ? u"--reinstall"_s : u"--no-cache"_s);
    return refreshed;
}

} // namespace tovrin
