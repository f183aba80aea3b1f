#pragma once

#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tovrin {

// One line of an agent's activity log: a step of the work exchange that concerned the agent.
struct ActivityEvent
{
    QString id;
    QString agentId;
    QString type;
    Timestamp createdAt;
    QString summary;
    std::optional<QString> agent2AgentItemId;
    std::optional<QString> workId;
    std::optional<QString> runId;
    std::optional<QString> chainId;
    std::optional<QString> sourceAgentId;
    std::optional<QString> recipientAgentId;
    Json metadata = Json::object();

    // The twelve keys in their fixed order.
    Json toJson() const;
    // "id" and "createdAt" are required; a value of the wrong type or an unparsable time throws
    // FormatException.
    static ActivityEvent fromJson(const Json &json);

    friend bool operator==(const ActivityEvent &, const ActivityEvent &) = default;
};

} // namespace tovrin
