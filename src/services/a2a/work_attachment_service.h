#pragma once

#include "models/a2a/work_attachment.h"
#include "models/a2a/work_attachment_ref.h"
#include "services/mcp/access_grant_service.h"
#include "services/workspace/agent_workspace_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace tovrin {

class AppPaths;

// Copies the files that a sender names into the "attachments" folder of the recipient's item,
// so the recipient works on its own copies. Holds no state besides its collaborators.
//
// A relative path is resolved inside the sender's workspace. A path chosen by a model may not
// reach files the agent could not read itself: an absolute one is copied only from the sender's
// own agent folder, from the shared intake store, or under a read grant of the sender.
class WorkAttachmentService final
{
public:
    explicit WorkAttachmentService(AppPaths &paths);
    Q_DISABLE_COPY_MOVE(WorkAttachmentService)

    // The copies "att_<n>__<safe name>" in reference order. The first bad reference ends the call
    // with WorkAttachmentException ("invalid_attachment", "folder_attachment_unsupported",
    // "attachment_missing"); copies made before it stay. Path errors of the workspace
    // (ArgumentError) and file-system errors pass unchanged. senderRunId names the sending run
    // whose once grants count besides the sender's persistent ones.
    QCoro::Task<std::vector<WorkAttachment>>
    copyAttachments(QString itemId, QString recipientAgentId, std::vector<WorkAttachmentRef> refs,
                    QString senderAgentId, std::optional<QString> senderRunId = std::nullopt);

    // The last segment of a source path, "attachment" when it has none.
    static QString sourceNameOf(const QString &path);
    // "Attachment <path> is outside the agent workspace and no read access was granted for it."
    static QString outsideWorkspaceMessage(const QString &path);

    // Whether an absolute source path may be taken for the sender: inside its agent folder or the
    // intake store, or under a read grant (an agent-file grant or a built-in file tools grant).
    QCoro::Task<bool> mayReadAbsolute(QString senderAgentId, std::optional<QString> senderRunId,
                                      QString absolutePath);

private:
    AppPaths &m_paths;
    AgentWorkspaceService m_workspace;
    AccessGrantService m_grants;
};

} // namespace tovrin
