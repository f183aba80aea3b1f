#pragma once

#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>

#include <optional>

namespace tovrin {

// A sender's file copied into the recipient's item folder.
struct WorkAttachment
{
    static constexpr QLatin1StringView kWorkspaceFile{"workspaceFile"};

    QString id;
    QString originalName;
    QString sourceKind = kWorkspaceFile;
    std::optional<QString> sourceAgentId;
    std::optional<QString> sourceWorkspacePath;
    std::optional<QString> sourceAuditPath;
    QString copiedRelativePath;
    std::optional<qint64> sizeBytes;
    Timestamp copiedAt;

    // The copy's path relative to the agent folder as records and prompts give it, the same on
    // every system: "./tovrinai/incoming/items/<item id>/attachments/<file name>".
    static QString relativeCopyPath(const QString &itemId, const QString &fileName);

    // The nine keys in their fixed order.
    Json toJson() const;
    // "id" and "copiedAt" are required; a value of the wrong type or an unparsable time throws
    // FormatException.
    static WorkAttachment fromJson(const Json &json);

    friend bool operator==(const WorkAttachment &, const WorkAttachment &) = default;
};

} // namespace tovrin
