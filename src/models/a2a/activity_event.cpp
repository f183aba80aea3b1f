/*
 * Converts one activity log entry to and from JSON. Writing and reading name the same twelve keys,
 * so a key renamed on one side must be renamed on the other. Times go through ExchangeTime, which
 * turns them into local time in both directions.
 */
#include "models/a2a/activity_event.h"

#include "models/a2a/exchange_time.h"
#include "models/strict_json_reader.h"

using namespace Qt::StringLiterals;

namespace tovrin {

Json ActivityEvent::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["agentId"] = agentId;
    json["type"] = type;
    json["createdAt"] = ExchangeTime::text(createdAt);
    json["summary"] = summary;
    // An id that is not set is still written, as null, so the set of keys does not depend on the
    // event.
    json["agent2AgentItemId"] = jsonOrNull(agent2AgentItemId);
    json["workId"] = jsonOrNull(workId);
    json["runId"] = jsonOrNull(runId);
    json["chainId"] = jsonOrNull(chainId);
    json["sourceAgentId"] = jsonOrNull(sourceAgentId);
    json["recipientAgentId"] = jsonOrNull(recipientAgentId);
    json["metadata"] = metadata;
    return json;
}

ActivityEvent ActivityEvent::fromJson(const Json &json)
{
    const StrictJsonReader reader(json, u"activity event"_s);
    ActivityEvent event;
    event.id = reader.requiredString("id");
    // A missing agentId, type or summary becomes empty text, and toJson() then writes it back as
    // empty text, not as null.
    event.agentId = reader.stringOr("agentId", {});
    event.type = reader.stringOr("type", {});
    event.createdAt = ExchangeTime::required(reader, "createdAt");
    event.summary = reader.stringOr("summary", {});
    event.agent2AgentItemId = reader.optionalString("agent2AgentItemId");
    event.workId = reader.optionalString("workId");
    event.runId = reader.optionalString("runId");
    event.chainId = reader.optionalString("chainId");
    event.sourceAgentId = reader.optionalString("sourceAgentId");
    event.recipientAgentId = reader.optionalString("recipientAgentId");
    event.metadata = reader.objectOr("metadata");
    return event;
}

} // namespace tovrin
