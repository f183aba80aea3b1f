#pragma once

#include "models/json_support.h"

#include <QString>

#include <optional>
#include <vector>

namespace tovrin {

// What the tools area of the MCP setup page shows: the tools of the server they were listed for.
struct McpToolsState
{
    // The server whose tools are shown; none without a selection.
    std::optional<QString> serverId;
    // "Failed to load tools: <error>" after a listing that failed; empty otherwise.
    QString error;
    // The entries as the MCP client lists them (see mcp_tool_entry.h).
    std::vector<Json> tools;
    bool loading = false;
};

// The body of the tools area.
enum class McpToolsBody { noSelection, serverInactive, loading, unavailable, listed, noTools };

// An empty state of the tools area: an icon, a title, a message and an optional button.
struct McpToolsEmptyState
{
    enum class Action { none, loadServer, refresh };

    QString icon;
    QString title;
    QString message;
    // The icon is drawn in the error colour.
    bool errorIcon = false;
    Action action = Action::none;
    QString buttonLabel;
    QString buttonIcon;
    bool buttonEnabled = false;

    bool operator==(const McpToolsEmptyState &) const = default;
};

} // namespace tovrin
