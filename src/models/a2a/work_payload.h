#pragma once

#include "models/a2a/work_attachment.h"
#include "models/a2a/work_failure.h"
#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovrin {

// The content and execution state of one exchanged item ("payload.json").
struct WorkPayload
{
    static constexpr QLatin1StringView kReceived{"received"};
    static constexpr QLatin1StringView kQueued{"queued"};
    static constexpr QLatin1StringView kRunning{"running"};
    static constexpr QLatin1StringView kCompleted{"completed"};
    static constexpr QLatin1StringView kFailed{"failed"};
    static constexpr QLatin1StringView kCancelled{"cancelled"};
    static constexpr QLatin1StringView kBlocked{"blocked"};

    QString agent2AgentItemId;
    QString message;
    std::vector<WorkAttachment> attachments;
    std::optional<QString> triggeredRunId;
    std::optional<QString> parentWorkId;
    QStringList expectedOutputs;
    TextMap resolvedOutputs;
    std::optional<Timestamp> startedAt;
    std::optional<Timestamp> completedAt;
    QString executionStatus = kReceived;
    std::optional<WorkFailure> failure;

    // The fields copyWith may replace; a field left empty keeps the current value.
    struct Changes
    {
        std::optional<std::vector<WorkAttachment>> attachments;
        std::optional<QString> triggeredRunId;
        std::optional<TextMap> resolvedOutputs;
        std::optional<Timestamp> startedAt;
        std::optional<Timestamp> completedAt;
        std::optional<QString> executionStatus;
        std::optional<WorkFailure> failure;
    };

    // The eleven keys in their fixed order.
    Json toJson() const;
    // "agent2AgentItemId" is required. Elements of "attachments" that are not objects are
    // skipped; "expectedOutputs" elements and "resolvedOutputs" values are read as text. A value
    // of the wrong type, an unparsable time or an unreadable attachment or failure throws
    // FormatException.
    static WorkPayload fromJson(const Json &json);
    WorkPayload copyWith(const Changes &changes) const;

    friend bool operator==(const WorkPayload &, const WorkPayload &) = default;
};

} // namespace tovrin
