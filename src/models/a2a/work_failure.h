#pragma once

#include "models/a2a/agent2agent_failures.h"
#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tovrin {

// Why exchanged work failed: stored in payloads, delegated results and supervisors' waits.
struct WorkFailure
{
    QString code = Agent2AgentFailures::kDeliveryFailed;
    QString message = Agent2AgentFailures::workFailed();
    std::optional<QString> attachmentId;
    std::optional<QString> runId;
    Timestamp occurredAt;
    Json details = Json::object();

    // The six keys in their fixed order.
    Json toJson() const;
    // A missing "code" or "message" takes its default; a missing "occurredAt", an unparsable time
    // or a value of the wrong type throws FormatException.
    static WorkFailure fromJson(const Json &json);

    friend bool operator==(const WorkFailure &, const WorkFailure &) = default;
};

} // namespace tovrin
