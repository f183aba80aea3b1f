#pragma once

#include "models/json_support.h"

#include <QString>

namespace tovrin {

// One thing a registry package needs before it works (an account, a program), as the MCP setup
// page shows it.
struct McpRegistryRequirement
{
    QString kind;
    QString name;
    bool required = false;

    // "kind" and "name" as text ("" when missing); required only for the boolean true.
    static McpRegistryRequirement fromJson(const Json &object);

    friend bool operator==(const McpRegistryRequirement &,
                           const McpRegistryRequirement &) = default;
};

} // namespace tovrin
