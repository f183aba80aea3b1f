/*
 * Builds the record path of a copied attachment and converts the attachment record to and from
 * JSON. Both directions use the same key names, so a renamed key must change in both.
 */
#include "models/a2a/work_attachment.h"

#include "models/a2a/exchange_time.h"
#include "models/strict_json_reader.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

// The forward slashes are literal because the result is stored in records, where it must not vary
// with the system's own separator.
QString WorkAttachment::relativeCopyPath(const QString &itemId, const QString &fileName)
{
    return u"./tovrinai/incoming/items/"_s + itemId + u"/attachments/"_s + fileName;
}

Json WorkAttachment::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["originalName"] = originalName;
    json["sourceKind"] = sourceKind;
    json["sourceAgentId"] = jsonOrNull(sourceAgentId);
    json["sourceWorkspacePath"] = jsonOrNull(sourceWorkspacePath);
    json["sourceAuditPath"] = jsonOrNull(sourceAuditPath);
    json["copiedRelativePath"] = copiedRelativePath;
    // Tests whether a size is present, not its value: an empty file is written as 0, an unknown
    // size as null.
    json["sizeBytes"] = sizeBytes ? Json(*sizeBytes) : Json(nullptr);
    json["copiedAt"] = ExchangeTime::text(copiedAt);
    return json;
}

WorkAttachment WorkAttachment::fromJson(const Json &json)
{
    const StrictJsonReader reader(json, u"work attachment"_s);
    WorkAttachment attachment;
    attachment.id = reader.requiredString("id");
    attachment.originalName = reader.stringOr("originalName", {});
    // The fallback is the new object's own default, so a record without "sourceKind" reads as
    // "workspaceFile".
    attachment.sourceKind = reader.stringOr("sourceKind", attachment.sourceKind);
    attachment.sourceAgentId = reader.optionalString("sourceAgentId");
    attachment.sourceWorkspacePath = reader.optionalString("sourceWorkspacePath");
    attachment.sourceAuditPath = reader.optionalString("sourceAuditPath");
    attachment.copiedRelativePath = reader.stringOr("copiedRelativePath", {});
    attachment.sizeBytes = reader.optionalInteger("sizeBytes");
    attachment.copiedAt = ExchangeTime::required(reader, "copiedAt");
    return attachment;
}

} // namespace tovrin
