/*
 * Converts a server configuration to the JSON text shown in the editor and back.
 * encodeServerSnippet and parseEditorSnippet share one format, an object with the server id as its
 * key. Parsing reports failures through the result's error text, including exceptions thrown by
 * the JSON reader and by the configuration reader.
 */
#include "controllers/mcp_setup/mcp_server_snippet.h"

#include "models/exceptions.h"
#include "models/json_support.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

QString encodeServerSnippet(const QString &serverId, const McpServerConfig &config)
{
    Json document = Json::object();
    document[serverId.toStdString()] = config.toClaudeJson();
    return dumpPretty(document);
}

EditorSnippetParse parseEditorSnippet(const QString &text)
{
    EditorSnippetParse result;
    Json decoded;
    try {
        decoded = parseJson(text);
    } catch (const std::exception &error) {
        result.error = errorText(error);
        return result;
    }
    if (!decoded.is_object()) {
        result.error = u"Expected a JSON object with one MCP server."_s;
        return result;
    }
    const Json *entry = nullptr;
    QString key;
    int servers = 0;
    for (const auto &[name, value] : decoded.items()) {
        if (value.is_object()) {
            ++servers;
            // Points into decoded, which must stay alive and unchanged until the entry has been
            // read below. With several object members the last one is kept, but the count then
            // rejects the text.
            entry = &value;
            key = QString::fromStdString(name);
        }
    }
    if (servers != 1) {
        result.error = u"Expected exactly one MCP server entry in the editor."_s;
        return result;
    }
    const QString serverId = key.trimmed();
    if (serverId.isEmpty()) {
        result.error = u"Server id cannot be empty."_s;
        return result;
    }
    try {
        result.config = McpServerConfig::fromClaudeJson(serverId, *entry);
    } catch (const std::exception &error) {
        result.error = errorText(error);
    }
    return result;
}

} // namespace tovrin
