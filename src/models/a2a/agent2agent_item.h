#pragma once

#include "models/a2a/agent2agent_coordination_mode.h"
#include "models/agent_display_snapshot.h"
#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>

#include <optional>

namespace tovrin {

// One unit of work sent from one agent to another ("agent2agent-item.json" in the recipient's
// item folder).
struct Agent2AgentItem
{
    static constexpr QLatin1StringView kTypeWork{"work"};
    static constexpr QLatin1StringView kDeliveryPending{"pending"};
    static constexpr QLatin1StringView kDeliveryDelivered{"delivered"};
    static constexpr QLatin1StringView kDeliveryFailed{"delivery_failed"};
    static constexpr QLatin1StringView kVisibilityActive{"active"};
    static constexpr QLatin1StringView kVisibilityDismissed{"dismissed"};
    static constexpr QLatin1StringView kPayloadRef{"payload.json"};

    QString id;
    QString type = kTypeWork;
    QString chainId;
    QString senderAgentId;
    AgentDisplaySnapshot senderDisplaySnapshot;
    QString recipientAgentId;
    AgentDisplaySnapshot recipientDisplaySnapshot;
    std::optional<QString> sourceRunId;
    std::optional<QString> parentItemId;
    QString coordinationMode = Agent2AgentCoordinationMode::kPeer;
    std::optional<QString> supervisorRunId;
    std::optional<QString> supervisorAgentId;
    std::optional<QString> delegatedResultRef;
    Timestamp createdAt;
    std::optional<Timestamp> deliveredAt;
    std::optional<Timestamp> dismissedAt;
    QString deliveryStatus = kDeliveryPending;
    QString visibilityStatus = kVisibilityActive;
    QString payloadRef = kPayloadRef;

    // The fields copyWith may replace; a field left empty keeps the current value.
    struct Changes
    {
        std::optional<QString> delegatedResultRef;
        std::optional<Timestamp> deliveredAt;
        std::optional<QString> deliveryStatus;
        std::optional<Timestamp> dismissedAt;
        std::optional<QString> visibilityStatus;
    };

    // The nineteen keys in their fixed order.
    Json toJson() const;
    // "id" and "createdAt" are required; a value of the wrong type, an unparsable time or an
    // unreadable snapshot throws FormatException.
    static Agent2AgentItem fromJson(const Json &json);
    Agent2AgentItem copyWith(const Changes &changes) const;

    friend bool operator==(const Agent2AgentItem &, const Agent2AgentItem &) = default;
};

} // namespace tovrin
