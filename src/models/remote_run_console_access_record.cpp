/*
 * Writes an agent's companion access state as JSON, converting its times to local time on the way
 * out.
 */
#include "models/remote_run_console_access_record.h"

#include <nlohmann/json.hpp>

namespace tovrin {

namespace {

// An absent time becomes an explicit null, so the key is still written.
Json localTimeOrNull(const std::optional<Timestamp> &time)
{
    return time ? Json(time->toLocal().toIso8601()) : Json(nullptr);
}

} // namespace

Json RemoteRunConsoleAccessRecord::toJson() const
{
    Json json = Json::object();
    json["agentId"] = agentId;
    json["agentName"] = agentName;
    json["briskoAccessEnabled"] = briskoAccessEnabled;
    json["enabledAt"] = localTimeOrNull(enabledAt);
    json["disabledAt"] = localTimeOrNull(disabledAt);
    json["updatedAt"] = updatedAt.toLocal().toIso8601();
    return json;
}

} // namespace tovrin
