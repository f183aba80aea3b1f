/*
 * Converts a failure record to and from JSON, using the defaults of a new WorkFailure for missing
 * texts while insisting on the time of the failure.
 */
#include "models/a2a/work_failure.h"

#include "models/a2a/exchange_time.h"
#include "models/strict_json_reader.h"

using namespace Qt::StringLiterals;

namespace tovrin {

Json WorkFailure::toJson() const
{
    Json json = Json::object();
    json["code"] = code;
    json["message"] = message;
    json["attachmentId"] = jsonOrNull(attachmentId);
    json["runId"] = jsonOrNull(runId);
    json["occurredAt"] = ExchangeTime::text(occurredAt);
    json["details"] = details;
    return json;
}

WorkFailure WorkFailure::fromJson(const Json &json)
{
    const StrictJsonReader reader(json, u"work failure"_s);
    WorkFailure failure;
    // The new object's values serve as fallbacks, so the default code and message are set in the
    // header alone.
    failure.code = reader.stringOr("code", failure.code);
    failure.message = reader.stringOr("message", failure.message);
    failure.attachmentId = reader.optionalString("attachmentId");
    failure.runId = reader.optionalString("runId");
    // There is no fallback here: a failure without its time makes the read throw.
    failure.occurredAt = ExchangeTime::required(reader, "occurredAt");
    failure.details = reader.objectOr("details");
    return failure;
}

} // namespace tovrin
