/*
 * Copies files named by a sender into the recipient's item folder and decides which absolute paths
 * the sender may use. For each reference copyAttachments checks kind and path, resolves the
 * source, has mayReadAbsolute judge it if it is absolute, and only then looks at the file and
 * copies it. References are handled one at a time, so a failure stops at that reference and the
 * later ones are not touched. The naming and message helpers are static because other code needs
 * them without a service object.
 */
#include "services/a2a/work_attachment_service.h"

#include "models/a2a/agent2agent_failures.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"
#include "services/config/app_paths.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

QString WorkAttachmentService::sourceNameOf(const QString &path)
{
    qsizetype cut = path.lastIndexOf(PathStyle::separator());
    if (PathStyle::isWindows()) {
        // Windows accepts both separators, so the later one counts: "C:\data/a.txt" gives "a.txt".
        // With no separator cut stays -1 and mid(0) returns the whole path.
        cut = std::max(cut, path.lastIndexOf(u'/'));
    }
    const QString name = path.mid(cut + 1);
    return name.isEmpty() ? u"attachment"_s : name;
}

namespace {

// The source name with every character that file systems refuse in a name replaced by "_", the
// same on every system.
QString safeNameOf(const QString &name)
{
    static const QString refused = u"\\/:*?\"<>|"_s;
    QString safe = name;
    for (QChar &c : safe) {
        // One character replaces one, so the length stays the same: "a:b?.txt" becomes "a_b_.txt".
        // Different names can become equal this way; the id put before the name keeps the copies
        // of one call apart.
        if (refused.contains(c)) {
            c = u'_';
        }
    }
    return safe;
}

} // namespace

WorkAttachmentService::WorkAttachmentService(AppPaths &paths)
    : m_paths(paths)
    , m_workspace(paths)
    , m_grants(paths)
{
}

QString WorkAttachmentService::outsideWorkspaceMessage(const QString &path)
{
    return u"Attachment "_s + path
           + u" is outside the agent workspace and no read access was granted for it."_s;
}

QCoro::Task<bool> WorkAttachmentService::mayReadAbsolute(QString senderAgentId,
                                                         std::optional<QString> senderRunId,
                                                         QString absolutePath)
{
    // The two folder tests need no waiting and come first; the grants are asked only when both
    // fail. The path is judged as given, so a caller must remove dot segments beforehand and then
    // use that same path.
    if (PathStyle::isSameOrInside(m_paths.agentRootPath(senderAgentId), absolutePath)
        || PathStyle::isSameOrInside(m_paths.intakeRootPath(), absolutePath)) {
        co_return true;
    }
    const bool agentFileGrant =
        co_await m_grants.hasAgentFileReadGrant(senderAgentId, senderRunId, absolutePath);
    if (agentFileGrant) {
        co_return true;
    }
    const bool builtinGrant =
        co_await m_grants.hasBuiltinReadGrant(senderAgentId, senderRunId, absolutePath);
    co_return builtinGrant;
}

QCoro::Task<std::vector<WorkAttachment>>
WorkAttachmentService::copyAttachments(QString itemId, QString recipientAgentId,
                                       std::vector<WorkAttachmentRef> refs, QString senderAgentId,
                                       std::optional<QString> senderRunId)
{
    std::vector<WorkAttachment> copied;
    int n = 0;
    // refs is a parameter taken by value and lives in the coroutine's frame, so ref stays valid
    // across the co_await below.
    for (const WorkAttachmentRef &ref : refs) {
        ++n;
        QString kind = ref.kind.trimmed();
        // A blank kind counts as a workspace file, the one kind accepted here.
        if (kind.isEmpty()) {
            kind = WorkAttachment::kWorkspaceFile;
        }
        const QString path = ref.path.trimmed();
        if (path.isEmpty()) {
            throw WorkAttachmentException(Agent2AgentFailures::kInvalidAttachment,
                                          Agent2AgentFailures::attachmentPathRequired());
        }
        if (kind != WorkAttachment::kWorkspaceFile) {
            throw WorkAttachmentException(Agent2AgentFailures::kInvalidAttachment,
                                          Agent2AgentFailures::onlyWorkspaceFileAttachments());
        }

        QString source;
        if (PathStyle::isAbsolute(path)) {
            // The path that was checked is the one copied, so ".." cannot lead the copy
            // elsewhere. The check comes before any look at the file, so a refusal never tells
            // whether an outside path exists.
            source = PathStyle::withoutDotSegments(path);
            const bool allowed = co_await mayReadAbsolute(senderAgentId, senderRunId, source);
            if (!allowed) {
                throw WorkAttachmentException(Agent2AgentFailures::kInvalidAttachment,
                                              outsideWorkspaceMessage(path));
            }
        } else {
            // A relative path needs no grant, as it is resolved in the sender's own workspace;
            // errors from that step pass to the caller.
            source = m_workspace.resolvePath(senderAgentId, path);
        }

        const QFileInfo info(source);
        // isDir() is false for a path that does not exist, so a missing file gets past this test
        // and receives its own failure code from the next one.
        if (info.isDir()) {
            throw WorkAttachmentException(Agent2AgentFailures::kFolderAttachmentUnsupported,
                                          Agent2AgentFailures::folderAttachmentsUnsupported());
        }
        if (!info.exists()) {
            throw WorkAttachmentException(Agent2AgentFailures::kAttachmentMissing,
                                          Agent2AgentFailures::doesNotExist(path));
        }

        // Numbers start at 1 and follow the position in refs. Two files named "a.txt" become
        // "att_1__a.txt" and "att_2__a.txt". A second call for the same item starts at 1 again and
        // replaces copies whose full names are equal.
        const QString id = u"att_"_s + QString::number(n);
        const QString sourceName = sourceNameOf(source);
        const QString fileName = id + u"__"_s + safeNameOf(sourceName);
        const QString folder = AppPaths::join(
            m_paths.agentIncomingItemPath(recipientAgentId, itemId), u"attachments"_s);
        // Made only after the checks of this reference, so a call refused at its first reference
        // creates no folder.
        FileIo::ensureDirectory(folder);
        const QString destination = AppPaths::join(folder, fileName);
        FileIo::copyFileReplacing(source, destination);

        WorkAttachment attachment;
        attachment.id = id;
        // The name is kept as the source had it; the replaced characters show only in the copy's
        // file name.
        attachment.originalName = sourceName;
        attachment.sourceKind = kind;
        attachment.sourceAgentId = senderAgentId;
        // This is the path as the sender wrote it, trimmed, while sourceAuditPath holds the
        // resolved path that was really copied.
        attachment.sourceWorkspacePath = path;
        attachment.sourceAuditPath = source;
        attachment.copiedRelativePath = WorkAttachment::relativeCopyPath(itemId, fileName);
        // The size is taken from the copy, so it describes what the recipient gets even if the
        // source changes afterwards.
        attachment.sizeBytes = QFileInfo(destination).size();
        attachment.copiedAt = Timestamp::now();
        copied.push_back(std::move(attachment));
    }
    co_return copied;
}

} // namespace tovrin
