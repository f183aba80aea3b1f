#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// The sign-in state of one remote MCP server as the settings screens show it.
struct McpOAuthGrantStatus
{
    // A grant is stored.
    bool connected = false;
    // That grant's access token counts as expired.
    bool expired = false;
    std::optional<QString> scope;

    friend bool operator==(const McpOAuthGrantStatus &, const McpOAuthGrantStatus &) = default;
};

} // namespace tovrin
