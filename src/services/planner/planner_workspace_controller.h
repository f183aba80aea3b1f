#pragma once

#include "models/planner_patch.h"
#include "models/planner_workflow_validation_result.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tovrin {

class PlannerService;

// The planner's only way to change an agent's files: validates proposed workflow documents,
// writes whole updates and exact-once patches into the document of the agent bound by the plan
// editor (reading the editor's unsaved draft first), keeps one revert snapshot of the document
// as it was before the last planner change, and forwards table, scalar and page definitions to
// their stores. Emits changed() after every successful write, after a revert and when the
// snapshot is dropped; never after a failed write.
class PlannerWorkspaceController final : public QObject
{
    Q_OBJECT

public:
    // Saves the editor's text and answers it.
    using DraftReader = std::function<QCoro::Task<QString>()>;
    // Reloads the editor from disk.
    using DiskRefresher = std::function<QCoro::Task<>()>;
    // Told the name of a page, scalar or table the planner just defined.
    using NameCallback = std::function<void(const QString &)>;

    explicit PlannerWorkspaceController(PlannerService &planner, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PlannerWorkspaceController)

    // Binds the agent the plan editor shows. Binding another agent (or none) drops the revert
    // snapshot, which belongs to the agent it was taken for; binding the same agent keeps it.
    void bind(std::optional<QString> agentId, DraftReader draftReader, DiskRefresher diskRefresher);

    // The proposed document in canonical form (keeping the current document's skills), or the
    // first reason to refuse it. Never throws.
    PlannerWorkflowValidationResult validateWorkflowMarkdown(const QString &currentText,
                                                             const QString &proposedText) const;

    // The bound agent's draft: the draft reader's answer, else the stored document, else "".
    QCoro::Task<QString> flushAndReadDraft();
    // The stored document of any agent.
    QCoro::Task<QString> readPlanDirect(QString agentId);

    // The writes below throw StateError "No agent selected." without a bound agent, and pass on
    // the stores' errors (nothing is notified then).

    // Saves the new document (fence unwrapped, canonical form, the draft's skills), keeping the
    // draft as the revert snapshot.
    QCoro::Task<> applyWorkflowUpdate(QString newText);
    // Replaces the one occurrence of the target in the draft and saves; a target found no time or
    // several times is refused (a result, never an exception) and nothing is written.
    QCoro::Task<PlannerPatchApplyResult> applyWorkflowPatch(QString targetText,
                                                            QString replacementText);
    // The operations in order on one working text, all or nothing, saved once. An empty list is
    // ok without reading or writing anything.
    QCoro::Task<PlannerPatchApplyResult> applyWorkflowPatches(QList<PlannerPatchOp> operations);
    QCoro::Task<> applyTableUpdate(QString name, QString description, QString keyField,
                                   std::optional<QStringList> columns);
    QCoro::Task<> applyScalarUpdate(QString name, QString description);
    QCoro::Task<> applyPageUpdate(QString pageId, QString html);

    // Writes the snapshot back and drops it; nothing without a bound agent or a snapshot.
    QCoro::Task<> revertLastPlannerChange();
    void clearRevertSnapshot();

    // The document before the last planner change of the bound agent, if any.
    std::optional<QString> revertSnapshot() const;
    const std::optional<QString> &boundAgentId() const { return m_boundAgentId; }

    void setOnPageUpdated(NameCallback callback) { m_onPageUpdated = std::move(callback); }
    void setOnScalarUpdated(NameCallback callback) { m_onScalarUpdated = std::move(callback); }
    void setOnTableUpdated(NameCallback callback) { m_onTableUpdated = std::move(callback); }

    // Non-overlapping occurrences of target in text; an empty target occurs no time.
    static int countOccurrences(const QString &text, const QString &target);

Q_SIGNALS:
    void changed();

private:
    // The snapshot and the agent whose document it is.
    struct Snapshot
    {
        QString agentId;
        QString text;
    };

    // Whether a non-blank agent id is bound.
    bool hasBoundAgent() const;
    // The bound agent's id; throws StateError when none (or a blank one) is bound.
    QString requireBoundAgent() const;
    // Replaces the one occurrence of the target, or says why it cannot.
    static std::optional<QString> replaceOnce(QString &text, const PlannerPatchOp &operation);
    // Saves, then keeps the draft as the snapshot, refreshes the editor and notifies; a failed
    // save throws and leaves the snapshot as it was.
    QCoro::Task<> saveWorkflow(QString agentId, QString draft, QString text);
    QCoro::Task<> refreshEditor();

    PlannerService &m_planner;
    DraftReader m_draftReader;
    DiskRefresher m_diskRefresher;
    std::optional<QString> m_boundAgentId;
    std::optional<Snapshot> m_snapshot;
    NameCallback m_onPageUpdated;
    NameCallback m_onScalarUpdated;
    NameCallback m_onTableUpdated;
};

} // namespace tovrin
