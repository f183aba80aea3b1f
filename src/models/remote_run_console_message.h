#pragma once

#include "models/html_report_message.h"
#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>

#include <optional>

namespace tovrin {

// One Run Console message mirrored to the companion app.
struct RemoteRunConsoleMessage
{
    QString agentId;
    QString runId;
    // Per agent and run, from 1.
    qint64 sequence = 0;
    Timestamp createdAt;
    // "tool", "user", "system", "error", "assistant" or "approval".
    QString messageType;
    QString status;
    QString body;
    bool isTruncated = false;
    // UTF-8 size of the uncut body, when it was cut.
    std::optional<qint64> originalSizeBytes;
    std::optional<QString> truncationReason;
    bool moreDetailAvailableInQuennel = false;
    bool artifactPlaceholder = false;
    std::optional<HtmlReportMessage> htmlReport;
    // "needs_input", "needs_approval" or "failed".
    std::optional<QString> attentionReason;
    QString sourceRuntimeHostId;

    // The keys in field order; "createdAt" in UTC with "Z"; "htmlReport" only when present, with
    // "title", "summary" (when not empty), "html" and "fallbackText".
    Json toJson() const;
};

// The body posted for one mirrored message: {"message": <message>}.
struct RemoteRunConsolePublishRequest
{
    RemoteRunConsoleMessage message;

    Json toJson() const;
};

} // namespace tovrin
