#pragma once

#include "models/mcp_server_config.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

class McpDefaultConfigSeedService;
class McpPrerequisiteService;

// The MCP client of the process: the signed-in account's server list in "mcp_config.json" and
// the checks made before a server starts. Asks AppPaths for the file at every use, so it follows
// the account that is signed in.
class McpService final
{
public:
    static McpService &instance();
    static void resetInstance();

    ~McpService();
    Q_DISABLE_COPY_MOVE(McpService)

    // The account's servers, read from the file at every call. Without a file, the legacy file
    // is moved in or, failing that, the default servers are written (indented). Never throws:
    // every problem is logged "Error loading MCP config: <error>", gives an empty list and leaves
    // an existing file untouched. Without an account, an empty list.
    QCoro::Task<std::vector<McpServerConfig>> loadConfigs();
    // Reads a decoded document: an object whose "mcpServers" maps ids to file entries (members
    // that are not objects skipped) or an array of full forms, in document order. Throws
    // FormatException for any other shape and ArgumentError for a member of the wrong type.
    static std::vector<McpServerConfig> parseConfigs(const Json &decoded);
    // Writes the list whole and compactly. Throws StateError without an account; a failed write
    // is logged "Error saving MCP config: <error>", leaves the old file whole and is raised.
    QCoro::Task<> saveConfigs(std::vector<McpServerConfig> configs);
    // The document {"mcpServers": {<id>: <file entry>, …}}, compact or indented by two spaces. A
    // repeated id keeps its first position and its last entry.
    static QString encodeConfigs(const std::vector<McpServerConfig> &configs, bool pretty = false);
    // Creates the account's file with the default servers (compact) when it is missing; nothing
    // without an account. Failures reach the caller.
    QCoro::Task<> ensureConfigExists();

    McpPrerequisiteService &prerequisites() { return *m_prerequisites; }

private:
    McpService();

    // Moves the file from before accounts existed into a missing account file; gives the account
    // file when a legacy file was there, none otherwise.
    QCoro::Task<std::optional<QString>> migrateLegacyConfigIfNeeded();

    std::unique_ptr<McpDefaultConfigSeedService> m_seed;
    std::unique_ptr<McpPrerequisiteService> m_prerequisites;
};

} // namespace tovrin
