#pragma once

#include "models/mcp_server_config.h"

#include <QString>

#include <optional>

namespace tovrin {

// The editor text of one server: an object whose only member is the server id holding the
// entry as the configuration file stores it, indented by two spaces, ": " after each key, empty
// lists as [] and empty objects as {}.
QString encodeServerSnippet(const QString &serverId, const McpServerConfig &config);

// The editor text read back: the server (its id the member's key, trimmed) or the text of what
// is wrong, which the page shows after "Invalid JSON: ".
struct EditorSnippetParse
{
    std::optional<McpServerConfig> config;
    QString error;

    bool ok() const { return config.has_value(); }
};

// Reads text as one server entry. Members whose value is not an object are ignored; exactly one
// must remain. A syntax error gives the JSON reader's format error with its line and column; a
// member of the wrong kind ("args", "env", "enabled") gives the configuration reader's error.
EditorSnippetParse parseEditorSnippet(const QString &text);

} // namespace tovrin
