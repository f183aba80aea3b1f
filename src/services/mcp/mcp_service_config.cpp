/*
 * Reads and writes the list of MCP servers as a JSON document at the path that AppPaths gives.
 * Loading takes the first source that works: the file at that path, then a legacy file moved
 * there, then seeded defaults, which are written out so that the next load finds them. With an
 * empty path, as before sign-in, loading gives an empty list while saving throws. Two layouts can
 * be read, but encoding writes just the object with mcpServers.
 */
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "platform/path_style.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_default_config_seed_service.h"
#include "services/mcp/mcp_logging.h"
#include "services/mcp/mcp_service.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

std::vector<McpServerConfig> readConfigFile(const QString &path)
{
    return McpService::parseConfigs(parseJson(FileIo::readUtf8Strict(path)));
}

} // namespace

// Folds a failed load into an empty list. A caller that must tell an unreadable file from one
// without servers needs tryLoadConfigs() instead.
QCoro::Task<std::vector<McpServerConfig>> McpService::loadConfigs()
{
    std::optional<std::vector<McpServerConfig>> configs = co_await tryLoadConfigs();
    if (!configs) {
        co_return std::vector<McpServerConfig>{};
    }
    co_return std::move(*configs);
}

// Gives none on failure alone; an empty path is a valid, empty list. The try also covers writing
// the seeds, so a failed write gives none although the seeds were at hand.
QCoro::Task<std::optional<std::vector<McpServerConfig>>> McpService::tryLoadConfigs()
{
    const QString path = AppPaths::instance().mcpConfigPath();
    if (path.isEmpty()) {
        co_return std::vector<McpServerConfig>{};
    }
    try {
        // A file that exists but does not parse goes to the catch, not on to migration or seeding,
        // so defaults do not overwrite it.
        if (FileIo::exists(path)) {
            co_return readConfigFile(path);
        }
        QCoro::Task<std::optional<QString>> migrating = migrateLegacyConfigIfNeeded();
        const std::optional<QString> migrated = co_await std::move(migrating);
        if (migrated && FileIo::exists(*migrated)) {
            co_return readConfigFile(*migrated);
        }
        QCoro::Task<std::vector<McpServerConfig>> seeding = m_seed->seedConfigs();
        std::vector<McpServerConfig> seeded = co_await std::move(seeding);
        FileIo::writeTextAtomic(path, encodeConfigs(seeded, true));
        co_return seeded;
    } catch (const std::exception &) {
        qCWarning(lcMcp).noquote() << u"Error loading MCP config: "_s + currentErrorText();
    }
    co_return std::nullopt;
}

// The two layouts differ in strictness: in an array, one entry that is not an object fails the
// whole parse, while under mcpServers such an entry is skipped and the others load.
std::vector<McpServerConfig> McpService::parseConfigs(const Json &decoded)
{
    std::vector<McpServerConfig> configs;
    if (decoded.is_array()) {
        for (std::size_t index = 0; index < decoded.size(); ++index) {
            if (!decoded[index].is_object()) {
                throw ArgumentError(
                    u"MCP config entry %1 must be an object."_s.arg(qulonglong(index)));
            }
            configs.push_back(McpServerConfig::fromJson(decoded[index]));
        }
        return configs;
    }
    const auto servers = decoded.is_object() ? decoded.find("mcpServers") : decoded.end();
    // The type is tested first, so that the iterator is looked at for objects only.
    if (!decoded.is_object() || servers == decoded.end() || !servers->is_object()) {
        throw FormatException(
            u"Invalid MCP config format. Expected array or object with mcpServers."_s);
    }
    for (const auto &[id, entry] : servers->items()) {
        if (entry.is_object()) {
            configs.push_back(McpServerConfig::fromClaudeJson(QString::fromStdString(id), entry));
        }
    }
    return configs;
}

QCoro::Task<> McpService::saveConfigs(std::vector<McpServerConfig> configs)
{
    const QString path = AppPaths::instance().mcpConfigPath();
    if (path.isEmpty()) {
        throw StateError(u"Cannot save MCP config before a user is signed in."_s);
    }
    try {
        FileIo::writeTextAtomic(path, encodeConfigs(configs));
    } catch (const std::exception &) {
        qCWarning(lcMcp).noquote() << u"Error saving MCP config: "_s + currentErrorText();
        // Unlike loading, a failed save reaches the caller after it is logged.
        throw;
    }
    co_return;
}

QString McpService::encodeConfigs(const std::vector<McpServerConfig> &configs, bool pretty)
{
    Json servers = Json::object();
    for (const McpServerConfig &config : configs) {
        // Servers are keyed by id, so of two configs with the same serverId the later one replaces
        // the earlier.
        servers[config.serverId.toStdString()] = config.toClaudeJson();
    }
    Json document = Json::object();
    document["mcpServers"] = std::move(servers);
    return pretty ? dumpPretty(document) : dumpCompact(document);
}

// Checks for existence only: a file already there is not parsed, and errors from seeding or
// writing reach the caller.
QCoro::Task<> McpService::ensureConfigExists()
{
    const QString path = AppPaths::instance().mcpConfigPath();
    if (path.isEmpty() || FileIo::exists(path)) {
        co_return;
    }
    QCoro::Task<std::vector<McpServerConfig>> seeding = m_seed->seedConfigs();
    const std::vector<McpServerConfig> seeded = co_await std::move(seeding);
    FileIo::writeTextAtomic(path, encodeConfigs(seeded));
}

QCoro::Task<std::optional<QString>> McpService::migrateLegacyConfigIfNeeded()
{
    const AppPaths &paths = AppPaths::instance();
    const QString path = paths.mcpConfigPath();
    if (path.isEmpty() || paths.mcpConfigOverridden()) {
        co_return std::nullopt;
    }
    const QString legacyPath = paths.legacyMcpConfigPath();
    if (platform::PathStyle::pathsEqual(legacyPath, path) || !FileIo::isFile(legacyPath)) {
        co_return std::nullopt;
    }
    if (!FileIo::exists(path)) {
        // The copy is written before the legacy file is removed, so a failure between the two
        // steps leaves both files rather than none.
        FileIo::writeBytesAtomic(path, FileIo::readBytes(legacyPath));
        FileIo::removeFile(legacyPath);
        qCInfo(lcMcp).noquote() << u"Moved the MCP config from %1 to %2"_s.arg(legacyPath, path);
    }
    co_return path;
}

} // namespace tovrin
