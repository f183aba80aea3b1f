#pragma once

#include "models/json_support.h"
#include "services/a2a/work_attachment_service.h"
#include "services/workspace/agent_workspace_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// Publishes events with a file to the named intake feeds under "<agents root>/intake": the file
// is copied into the event's own attachment folder and the event appended to the feed's log
// "<namespace>_events.jsonl". Process-wide; holds nothing but its collaborators.
class IntakeService final
{
public:
    static IntakeService &instance();
    static void resetInstance();
    Q_DISABLE_COPY_MOVE(IntakeService)

    // The event "event_id", "namespace", "published_by", "published_at", "message",
    // "attachment_path" as logged, plus "attachment_absolute_path". A bad namespace, a missing
    // file or folder, an escaping relative path and an absolute path outside the publisher's
    // reach (no read grant, publisherRunId naming the run whose grants count) throw before
    // anything is written. Two events in one millisecond never share an attachment folder.
    QCoro::Task<Json> publishIntakeEvent(QString publisherAgentId, QString attachmentPath,
                                         QString message, QString intakeNamespace,
                                         std::optional<QString> publisherRunId = std::nullopt);

private:
    IntakeService();

    // The trimmed namespace; throws Exception when it is empty or not letters, digits, "_", "-".
    static QString validateNamespace(const QString &intakeNamespace);

    AgentWorkspaceService m_workspace;
    WorkAttachmentService m_attachments;
};

} // namespace tovrin
