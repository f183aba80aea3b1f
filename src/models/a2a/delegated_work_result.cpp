/*
 * Stores a worker's outcome as JSON and reads it back for the supervisor that waits on it. The
 * worker snapshot and the failure are nested records with their own conversion, and the completion
 * time passes through ExchangeTime as local time.
 */
#include "models/a2a/delegated_work_result.h"

#include "models/a2a/exchange_time.h"
#include "models/strict_json_reader.h"

using namespace Qt::StringLiterals;

namespace tovrin {

Json DelegatedWorkResult::toJson() const
{
    Json json = Json::object();
    json["agent2AgentItemId"] = agent2AgentItemId;
    json["status"] = status;
    json["workerAgentId"] = workerAgentId;
    json["workerDisplaySnapshot"] = workerDisplaySnapshot.toJson();
    json["triggeredRunId"] = jsonOrNull(triggeredRunId);
    json["finalOutput"] = finalOutput;
    json["expectedOutputs"] = jsonArray(expectedOutputs);
    json["resolvedOutputs"] = jsonObject(resolvedOutputs);
    // The null is wrapped in Json so that both branches have the same type; a result without a
    // failure keeps the key.
    json["failure"] = failure ? failure->toJson() : Json(nullptr);
    json["completedAt"] = ExchangeTime::text(completedAt);
    json["coordinationMode"] = coordinationMode;
    return json;
}

DelegatedWorkResult DelegatedWorkResult::fromJson(const Json &json)
{
    const StrictJsonReader reader(json, u"delegated work result"_s);
    DelegatedWorkResult result;
    result.agent2AgentItemId = reader.stringOr("agent2AgentItemId", {});
    // A missing status reads as "failed", the default of the struct, so an incomplete record is
    // not taken for a success.
    result.status = reader.stringOr("status", result.status);
    result.workerAgentId = reader.stringOr("workerAgentId", {});
    result.workerDisplaySnapshot = reader.recordOr<AgentDisplaySnapshot>("workerDisplaySnapshot");
    result.triggeredRunId = reader.optionalString("triggeredRunId");
    result.finalOutput = reader.stringOr("finalOutput", {});
    result.expectedOutputs = reader.textFormList("expectedOutputs");
    result.resolvedOutputs = reader.textFormMap("resolvedOutputs");
    // Null, as toJson() writes it for no failure, reads back as an empty optional.
    result.failure = reader.optionalRecord<WorkFailure>("failure");
    result.completedAt = ExchangeTime::required(reader, "completedAt");
    // Falls back to "delegated", whereas an Agent2AgentItem without a mode falls back to "peer".
    result.coordinationMode = reader.stringOr("coordinationMode", result.coordinationMode);
    return result;
}

} // namespace tovrin
