/*
 * Writes a mirrored console message as JSON and wraps it in the body that is posted for it. The
 * message keeps its keys fixed except for the optional HTML report.
 */
#include "models/remote_run_console_message.h"

#include <nlohmann/json.hpp>

namespace tovrin {

Json RemoteRunConsoleMessage::toJson() const
{
    Json json = Json::object();
    json["agentId"] = agentId;
    json["runId"] = runId;
    json["sequence"] = sequence;
    json["createdAt"] = createdAt.toUtc().toIso8601();
    json["messageType"] = messageType;
    json["status"] = status;
    json["body"] = body;
    json["isTruncated"] = isTruncated;
    // Both branches are wrapped in Json to give the conditional one type; a stored size of 0 is
    // written as 0, not null.
    json["originalSizeBytes"] = originalSizeBytes ? Json(*originalSizeBytes) : Json(nullptr);
    json["truncationReason"] = jsonOrNull(truncationReason);
    json["moreDetailAvailableInQuennel"] = moreDetailAvailableInQuennel;
    json["artifactPlaceholder"] = artifactPlaceholder;
    if (htmlReport) {
        Json report = Json::object();
        report["title"] = htmlReport->title;
        // Only a truly empty summary is left out; one made of spaces is written.
        if (!htmlReport->summary.isEmpty()) {
            report["summary"] = htmlReport->summary;
        }
        report["html"] = htmlReport->html;
        report["fallbackText"] = htmlReport->fallbackText;
        json["htmlReport"] = std::move(report);
    }
    json["attentionReason"] = jsonOrNull(attentionReason);
    json["sourceRuntimeHostId"] = sourceRuntimeHostId;
    return json;
}

Json RemoteRunConsolePublishRequest::toJson() const
{
    return Json{{"message", message.toJson()}};
}

} // namespace tovrin
