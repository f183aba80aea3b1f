#pragma once

#include "models/json_support.h"
#include "models/mcp_server_auth_config.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// One MCP server of the account's list in "mcp_config.json": how to start or reach it, and where
// it came from. Two JSON forms: the file entry, keyed by the server id in "mcpServers"
// (toClaudeJson / fromClaudeJson), and the full form that carries the id and name itself
// (toJson / fromJson). Both readers throw ArgumentError, naming the server and the member, for a
// member of the wrong type.
struct McpServerConfig
{
    static constexpr qint64 kDefaultTimeoutSeconds = 20;

    QString serverId;
    QString name;
    // "stdio", "streamable-http" or "sse", compared in lower case.
    QString transport = QStringLiteral("stdio");
    std::optional<QString> command;
    QStringList args;
    // Working folder of the process; created when missing.
    std::optional<QString> cwd;
    std::optional<QString> url;
    // Extra environment variables, in the order of the document.
    QList<QPair<QString, QString>> env;
    // Launch the command even when the URL already answers.
    bool alwaysLaunchCommand = false;
    bool enabled = true;
    // Request time-out; 0 or less means the default.
    qint64 timeoutSeconds = kDefaultTimeoutSeconds;
    std::optional<QString> authProfileId;
    // "tovrinaiRegistry" for servers installed from the registry.
    std::optional<QString> source;
    std::optional<QString> displayName;
    // The earlier name of source: read, never written.
    std::optional<QString> presetSource;
    std::optional<QString> registryUrl;
    std::optional<QString> packageName;
    std::optional<QString> packageVersion;
    std::optional<McpServerAuthConfig> auth;

    // Reads the value of the member serverId of "mcpServers".
    static McpServerConfig fromClaudeJson(const QString &serverId, const Json &entry);
    static McpServerConfig fromJson(const Json &object);
    // The file entry: without id, name and presetSource; "transport" only when it is not
    // "stdio"; command, args, cwd, url, env and the switches always; the rest when set.
    Json toClaudeJson() const;
    // The full form: every member, absent values as null.
    Json toJson() const;

    // Whether the command is the package runner ("uvx", or "uv" with "run" first), which takes
    // flags that bypass its package cache.
    bool supportsCacheFlush() const;
    // The arguments for a start that must bypass the package cache: "--no-cache" (or
    // "--reinstall" for a "uv run" of a project) added unless a cache flag is already there.
    QStringList argumentsForceRefreshed() const;

    friend bool operator==(const McpServerConfig &, const McpServerConfig &) = default;
};

} // namespace tovrin
