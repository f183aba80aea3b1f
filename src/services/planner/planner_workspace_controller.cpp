/*
 * Turns accepted planner proposals into writes for the bound agent. A whole update and a list of
 * patches take the same path: read the draft, compute the new text, normalize it against that
 * draft, then let saveWorkflow write it, record the draft as the snapshot, refresh the editor and
 * notify. Table, scalar and page updates go to their own stores and leave the snapshot alone. Each
 * write copies the agent id before its first await, so a bind() during the write cannot redirect
 * it, and checks a QPointer before touching members again.
 */
#include "services/planner/planner_workspace_controller.h"

#include "models/exceptions.h"
#include "services/workflow/planner_service.h"
#include "services/workflow/workflow_validation.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kTargetMissing = u"That part of the workflow has changed since this suggestion was "
                               "made, so it can no longer be applied safely."_s;
const QString kTargetRepeated = u"That text appears more than once in the workflow, so this "
                                "suggestion cannot be applied safely."_s;

} // namespace

PlannerWorkspaceController::PlannerWorkspaceController(PlannerService &planner, QObject *parent)
    : QObject(parent)
    , m_planner(planner)
{
}

void PlannerWorkspaceController::bind(std::optional<QString> agentId, DraftReader draftReader,
                                      DiskRefresher diskRefresher)
{
    m_boundAgentId = std::move(agentId);
    m_draftReader = std::move(draftReader);
    m_diskRefresher = std::move(diskRefresher);
    // An empty optional differs from every id, so unbinding drops the snapshot too.
    if (m_snapshot && m_snapshot->agentId != m_boundAgentId) {
        m_snapshot.reset();
        Q_EMIT changed();
    }
}

std::optional<QString> PlannerWorkspaceController::revertSnapshot() const
{
    // The id is compared again although bind() drops foreign snapshots: a save begun for one agent
    // may finish after another is bound, and it then stores a snapshot of the first.
    if (!m_snapshot || m_snapshot->agentId != m_boundAgentId) {
        return std::nullopt;
    }
    return m_snapshot->text;
}

// ---- Validation ----------------------------------------------------------------------------

PlannerWorkflowValidationResult
PlannerWorkspaceController::validateWorkflowMarkdown(const QString &currentText,
                                                     const QString &proposedText) const
{
    return validateProposedWorkflow(currentText, proposedText);
}

// ---- Writes --------------------------------------------------------------------------------

bool PlannerWorkspaceController::hasBoundAgent() const
{
    // The id is trimmed only for this test; requireBoundAgent returns it as it was bound.
    return m_boundAgentId && !m_boundAgentId->trimmed().isEmpty();
}

QString PlannerWorkspaceController::requireBoundAgent() const
{
    if (!hasBoundAgent()) {
        throw StateError(u"No agent selected."_s);
    }
    return *m_boundAgentId;
}

QCoro::Task<QString> PlannerWorkspaceController::flushAndReadDraft()
{
    if (m_draftReader) {
        // The local copy keeps the callable and its captures alive while its coroutine is
        // suspended, even if bind() replaces the member meanwhile.
        const DraftReader reader = m_draftReader;
        QString draft = co_await reader();
        co_return draft;
    }
    // A blank id would name the agents root itself, which holds no workflow document.
    if (hasBoundAgent()) {
        QString stored = co_await m_planner.readPlan(*m_boundAgentId);
        co_return stored;
    }
    co_return QString();
}

QCoro::Task<QString> PlannerWorkspaceController::readPlanDirect(QString agentId)
{
    QString stored = co_await m_planner.readPlan(agentId);
    co_return stored;
}

QCoro::Task<> PlannerWorkspaceController::refreshEditor()
{
    if (m_diskRefresher) {
        // Copied for the same reason as the draft reader.
        const DiskRefresher refresher = m_diskRefresher;
        co_await refresher();
    }
}

QCoro::Task<> PlannerWorkspaceController::saveWorkflow(QString agentId, QString draft, QString text)
{
    // The controller may be destroyed while the save is suspended; the guard then turns null and
    // no member is touched.
    QPointer<PlannerWorkspaceController> guard(this);
    co_await m_planner.savePlan(agentId, text);
    if (!guard) {
        co_return;
    }
    // Only a change that landed replaces the snapshot: after a failed save, Revert still undoes
    // the last one that did.
    m_snapshot = Snapshot{agentId, draft};
    co_await refreshEditor();
    // The refresh is another suspension point, so the guard has to be checked a second time.
    if (guard) {
        Q_EMIT changed();
    }
}

QCoro::Task<> PlannerWorkspaceController::applyWorkflowUpdate(QString newText)
{
    const QString agentId = requireBoundAgent();
    QPointer<PlannerWorkspaceController> guard(this);
    const QString draft = co_await flushAndReadDraft();
    if (!guard) {
        co_return;
    }
    // A code fence around the whole reply is removed first, so that normalization sees the
    // document itself.
    const QString normalized = PlannerService::normalizeWorkflowMarkdownPreservingCapabilities(
        draft, unwrapWholeDocumentMarkdownFence(newText));
    co_await saveWorkflow(agentId, draft, normalized);
}

int PlannerWorkspaceController::countOccurrences(const QString &text, const QString &target)
{
    // Without this check the loop would never end: an empty target matches at every position and
    // moves the search on by zero.
    if (target.isEmpty()) {
        return 0;
    }
    int count = 0;
    qsizetype from = 0;
    while ((from = text.indexOf(target, from)) >= 0) {
        ++count;
        // Skips the whole match. For "aaa" and target "aa" the first match is at 0, the next
        // search starts at 2 and finds nothing, so the count is 1.
        from += target.size();
    }
    return count;
}

// An empty result means the text was changed; a returned message means it was left as it was.
std::optional<QString> PlannerWorkspaceController::replaceOnce(QString &text,
                                                               const PlannerPatchOp &operation)
{
    const int occurrences = countOccurrences(text, operation.targetText);
    // An empty target counts as zero occurrences and is refused here as well.
    if (occurrences == 0) {
        return kTargetMissing;
    }
    if (occurrences > 1) {
        return kTargetRepeated;
    }
    text.replace(text.indexOf(operation.targetText), operation.targetText.size(),
                 operation.replacementText);
    return std::nullopt;
}

QCoro::Task<PlannerPatchApplyResult>
PlannerWorkspaceController::applyWorkflowPatch(QString targetText, QString replacementText)
{
    QList<PlannerPatchOp> operations{
        PlannerPatchOp{std::move(targetText), std::move(replacementText)}};
    PlannerPatchApplyResult result = co_await applyWorkflowPatches(std::move(operations));
    co_return result;
}

QCoro::Task<PlannerPatchApplyResult>
PlannerWorkspaceController::applyWorkflowPatches(QList<PlannerPatchOp> operations)
{
    // Comes before the empty-list check, so even an empty list needs a bound agent.
    const QString agentId = requireBoundAgent();
    if (operations.isEmpty()) {
        co_return PlannerPatchApplyResult{true, std::nullopt};
    }
    QPointer<PlannerWorkspaceController> guard(this);
    const QString draft = co_await flushAndReadDraft();
    if (!guard) {
        co_return PlannerPatchApplyResult{};
    }
    QString working = draft;
    for (const PlannerPatchOp &operation : operations) {
        // Each operation is matched against the result of those before it. With "alpha beta",
        // replacing alpha by beta gives "beta beta"; a second operation on beta then finds two
        // matches and is refused, and the working copy is discarded unsaved.
        if (std::optional<QString> refusal = replaceOnce(working, operation)) {
            co_return PlannerPatchApplyResult{false, std::move(refusal)};
        }
    }
    // The untouched draft, not the working copy, is the reference for the capabilities to
    // preserve.
    const QString normalized =
        PlannerService::normalizeWorkflowMarkdownPreservingCapabilities(draft, working);
    co_await saveWorkflow(agentId, draft, normalized);
    co_return PlannerPatchApplyResult{true, std::nullopt};
}

QCoro::Task<> PlannerWorkspaceController::applyTableUpdate(QString name, QString description,
                                                           QString keyField,
                                                           std::optional<QStringList> columns)
{
    const QString agentId = requireBoundAgent();
    QPointer<PlannerWorkspaceController> guard(this);
    // The name is not moved, unlike the other arguments, because the callback below still needs
    // it.
    co_await AgentTableService::instance().defineTable(agentId, name, std::move(columns),
                                                       std::move(description), std::move(keyField));
    if (!guard) {
        co_return;
    }
    if (m_onTableUpdated) {
        m_onTableUpdated(name);
    }
    Q_EMIT changed();
}

QCoro::Task<> PlannerWorkspaceController::applyScalarUpdate(QString name, QString description)
{
    const QString agentId = requireBoundAgent();
    QPointer<PlannerWorkspaceController> guard(this);
    co_await AgentScalarService::instance().defineScalar(agentId, name, std::move(description));
    if (!guard) {
        co_return;
    }
    if (m_onScalarUpdated) {
        m_onScalarUpdated(name);
    }
    Q_EMIT changed();
}

QCoro::Task<> PlannerWorkspaceController::applyPageUpdate(QString pageId, QString html)
{
    const QString agentId = requireBoundAgent();
    QPointer<PlannerWorkspaceController> guard(this);
    // As with the table name, the page id is kept for the callback.
    co_await AgentPageService::instance().writePage(agentId, pageId, std::move(html));
    if (!guard) {
        co_return;
    }
    if (m_onPageUpdated) {
        m_onPageUpdated(pageId);
    }
    Q_EMIT changed();
}

QCoro::Task<> PlannerWorkspaceController::revertLastPlannerChange()
{
    // Taken as a copy, so the text stays valid across the save even if the member is reset
    // meanwhile.
    const std::optional<QString> snapshot = revertSnapshot();
    if (!hasBoundAgent() || !snapshot) {
        co_return;
    }
    const QString agentId = *m_boundAgentId;
    QPointer<PlannerWorkspaceController> guard(this);
    // Goes to the planner service directly: saveWorkflow would record a new snapshot, and the old
    // text is written back without being normalized again.
    co_await m_planner.savePlan(agentId, *snapshot);
    if (!guard) {
        co_return;
    }
    // Reached only after a successful save, so a failed revert can be tried again.
    m_snapshot.reset();
    co_await refreshEditor();
    if (guard) {
        Q_EMIT changed();
    }
}

void PlannerWorkspaceController::clearRevertSnapshot()
{
    // Notifies only when there was a snapshot to drop.
    if (m_snapshot) {
        m_snapshot.reset();
        Q_EMIT changed();
    }
}

} // namespace tovrin
