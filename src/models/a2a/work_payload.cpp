/*
 * Converts the payload of an exchanged item to and from JSON and derives changed copies of it.
 * Attachments and the failure are nested records with their own toJson and fromJson, so their
 * formats are kept in their own types. State changes go through copyWith, which leaves the
 * original untouched.
 */
#include "models/a2a/work_payload.h"

#include "models/a2a/exchange_time.h"
#include "models/keep_unless_given.h"
#include "models/strict_json_reader.h"

using namespace Qt::StringLiterals;

namespace tovrin {

Json WorkPayload::toJson() const
{
    // Starts as an explicit array so that a payload without attachments is written as [] and not
    // as null.
    Json attachmentList = Json::array();
    for (const WorkAttachment &attachment : attachments) {
        attachmentList.push_back(attachment.toJson());
    }
    Json json = Json::object();
    json["agent2AgentItemId"] = agent2AgentItemId;
    json["message"] = message;
    json["attachments"] = std::move(attachmentList);
    json["triggeredRunId"] = jsonOrNull(triggeredRunId);
    json["parentWorkId"] = jsonOrNull(parentWorkId);
    json["expectedOutputs"] = jsonArray(expectedOutputs);
    json["resolvedOutputs"] = jsonObject(resolvedOutputs);
    json["startedAt"] = ExchangeTime::textOrNull(startedAt);
    json["completedAt"] = ExchangeTime::textOrNull(completedAt);
    json["executionStatus"] = executionStatus;
    json["failure"] = failure ? failure->toJson() : Json(nullptr);
    return json;
}

WorkPayload WorkPayload::fromJson(const Json &json)
{
    const StrictJsonReader reader(json, u"work payload"_s);
    WorkPayload payload;
    payload.agent2AgentItemId = reader.requiredString("agent2AgentItemId");
    payload.message = reader.stringOr("message", {});
    payload.attachments = reader.recordList<WorkAttachment>("attachments");
    payload.triggeredRunId = reader.optionalString("triggeredRunId");
    payload.parentWorkId = reader.optionalString("parentWorkId");
    payload.expectedOutputs = reader.textFormList("expectedOutputs");
    payload.resolvedOutputs = reader.textFormMap("resolvedOutputs");
    payload.startedAt = ExchangeTime::optional(reader, "startedAt");
    payload.completedAt = ExchangeTime::optional(reader, "completedAt");
    // Without a stored status the payload counts as "received", the default of a new object.
    payload.executionStatus = reader.stringOr("executionStatus", payload.executionStatus);
    payload.failure = reader.optionalRecord<WorkFailure>("failure");
    return payload;
}

// Copies the whole payload, then overwrites the fields given in changes. The item id, message,
// parent work id and expected outputs are not part of Changes and carry over. Because an empty
// change means "keep", a start time, completion time, run id or failure that is already set cannot
// be cleared this way.
WorkPayload WorkPayload::copyWith(const Changes &changes) const
{
    WorkPayload next = *this;
    keepUnlessGiven(next.attachments, changes.attachments);
    keepUnlessGiven(next.triggeredRunId, changes.triggeredRunId);
    keepUnlessGiven(next.resolvedOutputs, changes.resolvedOutputs);
    keepUnlessGiven(next.startedAt, changes.startedAt);
    keepUnlessGiven(next.completedAt, changes.completedAt);
    keepUnlessGiven(next.executionStatus, changes.executionStatus);
    keepUnlessGiven(next.failure, changes.failure);
    return next;
}

} // namespace tovrin
