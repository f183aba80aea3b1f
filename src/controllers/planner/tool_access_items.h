#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// One row of the "Built-in" section of the Tools box, built afresh at every rebuild.
struct BuiltInToolCapability
{
    QString key;
    QString label;
    QString description;
    // The agent's selected capability keys hold the key.
    bool enabled = false;

    friend bool operator==(const BuiltInToolCapability &, const BuiltInToolCapability &) = default;
};

// One row of the "MCP Servers" section of the Tools box, built afresh at every rebuild.
struct McpServerAccessItem
{
    QString id;
    QString label;
    QString description;
    // The agent's available tools that come from this server; none when not counted.
    std::optional<int> toolCount;
    bool selected = false;
    // Configured and enabled.
    bool available = false;

    friend bool operator==(const McpServerAccessItem &, const McpServerAccessItem &) = default;
};

} // namespace tovrin
