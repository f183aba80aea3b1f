#pragma once

#include "models/json_support.h"

#include <QString>

#include <optional>

namespace tovrin {

// How a stdio MCP server signs in by itself. Only the mode "stdio_provider" with the provider
// "google" is acted on; other values are kept and written back as they are.
struct McpServerAuthConfig
{
    QString mode;
    QString provider;

    // A record when value is an object whose "mode" and "provider", as trimmed text, are both
    // non-empty; none otherwise.
    static std::optional<McpServerAuthConfig> fromJsonOrNull(const Json &value);
    // {"mode", "provider"}
    Json toJson() const;

    bool isStdioProvider() const;

    friend bool operator==(const McpServerAuthConfig &, const McpServerAuthConfig &) = default;
};

} // namespace tovrin
