#pragma once

#include "models/json_support.h"

#include <QString>

#include <optional>

namespace tovrin {

// How an agent was named when a work record was written: its display name and alias.
struct AgentDisplaySnapshot
{
    QString displayName;
    std::optional<QString> alias;

    // The snapshot given for an id that no agent has any more: "Deleted agent", no alias.
    static AgentDisplaySnapshot deletedAgent();

    Json toJson() const;
    // A missing "displayName" reads as "", a missing or null "alias" as none; a value that is
    // not text (or a non-object) throws FormatException.
    static AgentDisplaySnapshot fromJson(const Json &json);

    // The alias, else the display name: how the system names the agent.
    QString shownAs() const { return alias.value_or(displayName); }

    friend bool operator==(const AgentDisplaySnapshot &, const AgentDisplaySnapshot &) = default;
};

} // namespace tovrin
