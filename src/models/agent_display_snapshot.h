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
    // Forgiving: a missing or non-text "displayName" reads as "", a non-text "alias" as none.
    static AgentDisplaySnapshot fromJson(const Json &json);

    friend bool operator==(const AgentDisplaySnapshot &, const AgentDisplaySnapshot &) = default;
};

} // namespace tovrin
