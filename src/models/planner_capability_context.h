#pragma once

#include "models/json_support.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tovrin {

// One tool as the planner is told about it: its trimmed name and description and, when the
// schema has one, its JSON parameter schema object.
struct PlannerToolSummary
{
    QString name;
    QString description;
    std::optional<Json> parameters;
};

// A selectable built-in capability with the tools of it that the agent can call.
struct PlannerBuiltInCapabilitySummary
{
    QString label;
    QString description;
    std::vector<PlannerToolSummary> tools;
};

// One MCP server selected for the agent: its id as selected, the name shown for it, its tools
// when it is available, and why it is not.
struct PlannerMcpServerSummary
{
    QString id;
    QString displayName;
    std::vector<PlannerToolSummary> tools;
    bool available = false;
    std::optional<QString> unavailableReason;
};

// The capabilities offered to an agent, shown to the planner as advisory context only.
struct PlannerCapabilityContext
{
    std::vector<PlannerBuiltInCapabilitySummary> builtIns;
    std::vector<PlannerMcpServerSummary> mcpServers;

    bool isEmpty() const { return builtIns.empty() && mcpServers.empty(); }
};

} // namespace tovrin
