#pragma once

#include "models/a2a/agent2agent_item.h"
#include "models/a2a/work_payload.h"

#include <QString>

#include <optional>

namespace tovrin {

// An item of an agent's inbox with its payload, as the incoming queue lists it.
struct IncomingWorkSummary
{
    Agent2AgentItem item;
    // None when the item folder has no "payload.json".
    std::optional<WorkPayload> payload;

    // "dismissed" for a dismissed item, "pending" while delivery is pending, "failed" when it
    // failed, else the payload's execution status, or "received" without payload.
    QString visibleStatus() const;
};

} // namespace tovrin
