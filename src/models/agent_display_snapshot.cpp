/*
 * Records how an agent was named and reads that back, so that work records can still name an agent
 * after it is gone.
 */
#include "models/agent_display_snapshot.h"

#include "models/strict_json_reader.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

AgentDisplaySnapshot AgentDisplaySnapshot::deletedAgent()
{
    return {u"Deleted agent"_s, std::nullopt};
}

Json AgentDisplaySnapshot::toJson() const
{
    Json json = Json::object();
    json["displayName"] = displayName;
    // An agent without an alias still gets the key, with null, which fromJson reads back as no
    // alias.
    json["alias"] = alias ? Json(*alias) : Json(nullptr);
    return json;
}

AgentDisplaySnapshot AgentDisplaySnapshot::fromJson(const Json &json)
{
    const StrictJsonReader reader(json, u"agent display snapshot"_s);
    return {reader.stringOr("displayName", {}), reader.optionalString("alias")};
}

} // namespace tovrin
