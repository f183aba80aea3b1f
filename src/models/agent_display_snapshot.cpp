#include "models/agent_display_snapshot.h"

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
    json["alias"] = alias ? Json(*alias) : Json(nullptr);
    return json;
}

AgentDisplaySnapshot AgentDisplaySnapshot::fromJson(const Json &json)
{
    return {stringOr(json, "displayName"), optionalString(json, "alias")};
}

} // namespace tovrin
