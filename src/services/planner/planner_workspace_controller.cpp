#include "services/planner/planner_workspace_controller.h"

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "services/workflow/planner_service.h"
#include "services/workflow/workflow_comment_stripper.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"

#include <QPointer>
#include <QRegularExpression>

#include <array>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kFence = u"```"_s;
const QString kSendMessageOpener = u"```[!SEND_MESSAGE]"_s;
const QString kDelegateWorkOpener = u"```[!DELEGATE_WORK]"_s;

const QString kEmptyWorkflow = u"Planner returned an empty workflow."_s;
const QString kFrontmatterOnly = u"Planner returned frontmatter without workflow body text."_s;
const QString kNoHeadingOrStep =
    u"Planner returned workflow text without a heading or numbered step."_s;
const QString kClaimedExecution = u"Planner response claimed execution or workspace inspection."_s;
const QString kSendMessageBlock =
    u"Planner returned an invalid [!SEND_MESSAGE] block. Check that it is fenced, closed, and "
    "only uses supported fields: to:, message:, and attachments:."_s;
const QString kDelegateWorkBlock =
    u"Planner returned an invalid [!DELEGATE_WORK] block. Check that it is fenced, closed, and "
    "only uses supported fields: to:, message:, attachments:, and expected_outputs:."_s;
const QString kTargetMissing = u"That part of the workflow has changed since this suggestion was "
                               "made, so it can no longer be applied safely."_s;
const QString kTargetRepeated = u"That text appears more than once in the workflow, so this "
                                "suggestion cannot be applied safely."_s;

const std::array kClaimPhrases = {
    u"i read the file", u"i inspected",           u"i ran", u"i wrote", u"file was written",
    u"tool was run",    u"verified the workspace"};

QString unixNewlines(const QString &text)
{
    return QString(text).replace(u"\r\n"_s, u"\n"_s);
}

// A heading of one or two hash marks, or a numbered step, at the start of some line. The
// classes are ECMAScript's, as the rule was written for that reading.
const QRegularExpression &headingOrStepPattern()
{
    const QString space = EcmaText::spaceClass();
    const QString nonSpace = EcmaText::nonSpaceClass();
    static const QRegularExpression pattern(u"^"_s + space + u"*(?:#{1,2}|[0-9]+\\.)"_s + space
                                                + u'+' + nonSpace,
                                            QRegularExpression::MultilineOption);
    return pattern;
}

// A leading "---" block: optional white space, a line "---", any lines, a line "---" (the
// shortest such block), and the white space after it.
const QRegularExpression &frontmatterPattern()
{
    const QString space = EcmaText::spaceClass();
    static const QRegularExpression pattern(
        u"^"_s + space + u"*---\\n(?:[\\s\\S]*?\\n)?---(?:\\n|$)"_s + space + u'*');
    return pattern;
}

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
    if (m_snapshot && m_snapshot->agentId != m_boundAgentId) {
        m_snapshot.reset();
        Q_EMIT changed();
    }
}

std::optional<QString> PlannerWorkspaceController::revertSnapshot() const
{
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
    PlannerWorkflowValidationResult result;
    const QString unwrapped = EcmaText::trimmed(unwrapWholeDocumentMarkdownFence(proposedText));
    if (unwrapped.isEmpty()) {
        result.error = kEmptyWorkflow;
        return result;
    }
    const QString normalized =
        PlannerService::normalizeWorkflowMarkdownPreservingCapabilities(currentText, unwrapped);
    // The canonical form turns a text with neither body nor title into the starter document, so
    // the proposal's own body is tested as well: front matter alone never replaces a workflow.
    const QString body = EcmaText::trimmed(bodyAfterFrontmatter(normalized));
    if (body.isEmpty() || EcmaText::trimmed(bodyAfterFrontmatter(unwrapped)).isEmpty()) {
        result.error = kFrontmatterOnly;
        return result;
    }
    const QString stripped = EcmaText::trimmed(WorkflowCommentStripper::strip(body));
    if (!headingOrStepPattern().match(stripped).hasMatch()) {
        result.error = kNoHeadingOrStep;
        return result;
    }
    const QString lowered = stripped.toLower();
    for (const char16_t *phrase : kClaimPhrases) {
        if (lowered.contains(QStringView(phrase))) {
            result.error = kClaimedExecution;
            return result;
        }
    }
    if (std::optional<QString> handoffError = validateHandoffDirectives(stripped)) {
        result.error = *handoffError;
        return result;
    }
    result.ok = true;
    result.markdown = normalized;
    return result;
}

QString PlannerWorkspaceController::unwrapWholeDocumentMarkdownFence(const QString &text)
{
    const QString trimmed = EcmaText::trimmed(unixNewlines(text));
    if (trimmed.isEmpty()) {
        return trimmed;
    }
    const QStringList lines = trimmed.split(u'\n');
    if (lines.size() < 2) {
        return trimmed;
    }
    const QString opener = EcmaText::trimmed(lines.first()).toLower();
    const bool fenced = (opener == u"```markdown"_s || opener == u"```md"_s)
                        && EcmaText::trimmed(lines.last()) == kFence;
    if (!fenced) {
        return trimmed;
    }
    return EcmaText::trimmed(lines.mid(1, lines.size() - 2).join(u'\n'));
}

QString PlannerWorkspaceController::bodyAfterFrontmatter(const QString &text)
{
    const QString unix = unixNewlines(text);
    const QRegularExpressionMatch match = frontmatterPattern().match(unix);
    return match.hasMatch() ? unix.mid(match.capturedEnd()) : unix;
}

std::optional<QString>
PlannerWorkspaceController::validateHandoffDirectives(const QString &strippedBody) const
{
    const QString body = unixNewlines(strippedBody);
    int sendMessageFences = 0;
    int delegateWorkFences = 0;
    for (const QString &rawLine : body.split(u'\n')) {
        const QString line = EcmaText::trimmed(rawLine);
        if (line == kSendMessageOpener) {
            ++sendMessageFences;
        } else if (line == kDelegateWorkOpener) {
            ++delegateWorkFences;
        } else if (line.startsWith(kFence)
                   && (line.contains(u"[!SEND_MESSAGE]"_s)
                       || line.contains(u"[!DELEGATE_WORK]"_s))) {
            return u"Planner returned an invalid handoff directive fence. The opening fence must "
                   "be exactly %1 or %2."_s.arg(kSendMessageOpener, kDelegateWorkOpener);
        }
    }
    if (m_handoffParser.findSendMessageSteps(body).size() != sendMessageFences) {
        return kSendMessageBlock;
    }
    if (m_handoffParser.findDelegateWorkSteps(body).size() != delegateWorkFences) {
        return kDelegateWorkBlock;
    }
    return std::nullopt;
}

// ---- Writes --------------------------------------------------------------------------------

bool PlannerWorkspaceController::hasBoundAgent() const
{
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
        const DiskRefresher refresher = m_diskRefresher;
        co_await refresher();
    }
}

QCoro::Task<> PlannerWorkspaceController::saveWorkflow(QString agentId, QString draft, QString text)
{
    QPointer<PlannerWorkspaceController> guard(this);
    m_snapshot = Snapshot{agentId, draft};
    co_await m_planner.savePlan(agentId, text);
    if (!guard) {
        co_return;
    }
    co_await refreshEditor();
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
    const QString normalized = PlannerService::normalizeWorkflowMarkdownPreservingCapabilities(
        draft, unwrapWholeDocumentMarkdownFence(newText));
    co_await saveWorkflow(agentId, draft, normalized);
}

int PlannerWorkspaceController::countOccurrences(const QString &text, const QString &target)
{
    if (target.isEmpty()) {
        return 0;
    }
    int count = 0;
    qsizetype from = 0;
    while ((from = text.indexOf(target, from)) >= 0) {
        ++count;
        from += target.size();
    }
    return count;
}

std::optional<QString> PlannerWorkspaceController::replaceOnce(QString &text,
                                                               const PlannerPatchOp &operation)
{
    const int occurrences = countOccurrences(text, operation.targetText);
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
        if (std::optional<QString> refusal = replaceOnce(working, operation)) {
            co_return PlannerPatchApplyResult{false, std::move(refusal)};
        }
    }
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
    const std::optional<QString> snapshot = revertSnapshot();
    if (!hasBoundAgent() || !snapshot) {
        co_return;
    }
    const QString agentId = *m_boundAgentId;
    QPointer<PlannerWorkspaceController> guard(this);
    co_await m_planner.savePlan(agentId, *snapshot);
    if (!guard) {
        co_return;
    }
    m_snapshot.reset();
    co_await refreshEditor();
    if (guard) {
        Q_EMIT changed();
    }
}

void PlannerWorkspaceController::clearRevertSnapshot()
{
    if (m_snapshot) {
        m_snapshot.reset();
        Q_EMIT changed();
    }
}

} // namespace tovrin
