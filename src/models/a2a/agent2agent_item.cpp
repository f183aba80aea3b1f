/*
 * Stores a work item as JSON, reads it back and derives changed copies of it. toJson() and
 * fromJson() must agree on the key names, while copyWith() leaves the original alone and returns a
 * new item. The status texts are carried as they are: nothing here checks them against the
 * constants of the struct or against the matching times.
 */
#include "models/a2a/agent2agent_item.h"

#include "models/a2a/exchange_time.h"
#include "models/keep_unless_given.h"
#include "models/strict_json_reader.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

Json Agent2AgentItem::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["type"] = type;
    json["chainId"] = chainId;
    json["senderAgentId"] = senderAgentId;
    // Each snapshot is nested as its own object, so its layout is decided by AgentDisplaySnapshot
    // and not here.
    json["senderDisplaySnapshot"] = senderDisplaySnapshot.toJson();
    json["recipientAgentId"] = recipientAgentId;
    json["recipientDisplaySnapshot"] = recipientDisplaySnapshot.toJson();
    json["sourceRunId"] = jsonOrNull(sourceRunId);
    json["parentItemId"] = jsonOrNull(parentItemId);
    json["coordinationMode"] = coordinationMode;
    json["supervisorRunId"] = jsonOrNull(supervisorRunId);
    json["supervisorAgentId"] = jsonOrNull(supervisorAgentId);
    json["delegatedResultRef"] = jsonOrNull(delegatedResultRef);
    json["createdAt"] = ExchangeTime::text(createdAt);
    // A time that is not set is written as null, which keeps the key present for an item still
    // undelivered or not dismissed.
    json["deliveredAt"] = ExchangeTime::textOrNull(deliveredAt);
    json["dismissedAt"] = ExchangeTime::textOrNull(dismissedAt);
    json["deliveryStatus"] = deliveryStatus;
    json["visibilityStatus"] = visibilityStatus;
    json["payloadRef"] = payloadRef;
    return json;
}

Agent2AgentItem Agent2AgentItem::fromJson(const Json &json)
{
    const StrictJsonReader reader(json, u"agent-to-agent item"_s);
    Agent2AgentItem item;
    item.id = reader.requiredString("id");
    // The fallback is the value the fresh item already holds, so the defaults live only in the
    // header. An object without type, coordinationMode and deliveryStatus reads as "work", "peer"
    // and "pending".
    item.type = reader.stringOr("type", item.type);
    item.chainId = reader.stringOr("chainId", {});
    item.senderAgentId = reader.stringOr("senderAgentId", {});
    item.senderDisplaySnapshot = reader.recordOr<AgentDisplaySnapshot>("senderDisplaySnapshot");
    item.recipientAgentId = reader.stringOr("recipientAgentId", {});
    item.recipientDisplaySnapshot =
        reader.recordOr<AgentDisplaySnapshot>("recipientDisplaySnapshot");
    item.sourceRunId = reader.optionalString("sourceRunId");
    item.parentItemId = reader.optionalString("parentItemId");
    item.coordinationMode = reader.stringOr("coordinationMode", item.coordinationMode);
    item.supervisorRunId = reader.optionalString("supervisorRunId");
    item.supervisorAgentId = reader.optionalString("supervisorAgentId");
    item.delegatedResultRef = reader.optionalString("delegatedResultRef");
    // There is no fallback for the creation time: a made-up one would pass for real, so reading
    // fails instead.
    item.createdAt = ExchangeTime::required(reader, "createdAt");
    item.deliveredAt = ExchangeTime::optional(reader, "deliveredAt");
    item.dismissedAt = ExchangeTime::optional(reader, "dismissedAt");
    item.deliveryStatus = reader.stringOr("deliveryStatus", item.deliveryStatus);
    item.visibilityStatus = reader.stringOr("visibilityStatus", item.visibilityStatus);
    item.payloadRef = reader.stringOr("payloadRef", item.payloadRef);
    return item;
}

Agent2AgentItem Agent2AgentItem::copyWith(const Changes &changes) const
{
    // Starting from a full copy means that fields outside Changes, such as id, chainId and
    // createdAt, carry over, as does a field added to the struct later.
    Agent2AgentItem next = *this;
    keepUnlessGiven(next.delegatedResultRef, changes.delegatedResultRef);
    // The time and the status are independent. Giving deliveryStatus "delivered" without
    // deliveredAt changes the status alone, so the caller must pass both. As an empty field means
    // keep, a time once set cannot be cleared this way.
    keepUnlessGiven(next.deliveredAt, changes.deliveredAt);
    keepUnlessGiven(next.deliveryStatus, changes.deliveryStatus);
    keepUnlessGiven(next.dismissedAt, changes.dismissedAt);
    keepUnlessGiven(next.visibilityStatus, changes.visibilityStatus);
    return next;
}

} // namespace tovrin
