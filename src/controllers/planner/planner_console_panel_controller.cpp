/*
 * Decides what the planner console shows for one agent and turns its buttons and suggestions into
 * calls on the turn controller. setInputs comes first: it stores the inputs, moves the signal
 * connections to the current controllers, refreshes the models and loads the history when the
 * agent or turn controller is new. The getters compute their answers from those inputs, and
 * changed tells the view to ask again. Operations are coroutines that check the state themselves
 * and return quietly when they do not apply. After a wait, they check that this object still
 * exists before touching it.
 */
#include "controllers/planner/planner_console_panel_controller.h"

#include "controllers/planner/planner_turn_controller.h"
#include "controllers/run_console/tool_event_grouping.h"
#include "services/planner/planner_console_service.h"
#include "services/planner/planner_workspace_controller.h"
#include "services/runs/last_run_summarizer.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Each entry pairs a short text with the longer request that belongs to it.
const QList<PlannerConsoleChip> kWorkflowChips = {
    {u"Review files"_s, u"Review this workflow and suggest v1-safe improvements."_s},
    {u"Create a report"_s, u"Create a workflow that writes a concise report."_s},
    {u"Monitor something"_s, u"Create a workflow that monitors a folder for new inputs."_s},
    {u"Ask before acting"_s, u"Add a user confirmation before any file write."_s},
    {u"Delegate Work"_s,
     u"Add a normal prose [!DELEGATE_WORK] step. Use an eligible worker alias, name any explicit "
     "attachments, suggest lightweight expected output names, and validate that the workflow "
     "does not delegate to itself."_s},
};

const QList<PlannerConsoleChip> kPageChips = {
    {u"Create page template"_s,
     u"Create a clean page template for this page with appropriate data fields."_s},
    {u"Add a field"_s, u"Add a new data field to this page template."_s},
    {u"Improve layout"_s, u"Improve the visual layout and styling of this page."_s},
    {u"Add a table"_s, u"Add a data table to display list data on this page."_s},
};

} // namespace

PlannerConsolePanelController::PlannerConsolePanelController(QObject *parent)
    : QObject(parent)
{
}

// The connections end with this object; a running turn is the turn controller's and goes on.
PlannerConsolePanelController::~PlannerConsolePanelController() = default;

void PlannerConsolePanelController::setInputs(PlannerConsoleInputs inputs)
{
    // Both comparisons have to be made before the state moves on: agentId reads m_inputs, which is
    // replaced below, and listen overwrites m_turn. Taken later, they would find no difference and
    // the new agent's history would not load.
    const QString previousAgent = agentId();
    const bool turnMoved = m_turn != inputs.turnController;
    const bool firstInputs = !m_hadInputs;
    m_inputs = std::move(inputs);
    m_hadInputs = true;
    listen();
    refreshModels();
    // The agent is compared by id, so a new Agent object with the same id does not load again. The
    // first call loads in any case, even when it brings no agent and the id is empty before and
    // after.
    if (firstInputs || previousAgent != agentId() || turnMoved) {
        start(u"Loading the planner history"_s, ensureLoaded());
    }
    Q_EMIT changed();
}

void PlannerConsolePanelController::listen()
{
    if (m_turn != m_inputs.turnController) {
        // The old connection goes first; otherwise the previous controller's changes would keep
        // refreshing this pane.
        disconnect(m_turnConnection);
        m_turn = m_inputs.turnController;
        if (m_turn) {
            m_turnConnection =
                connect(m_turn.data(), &PlannerTurnController::changed, this, [this] {
                    refreshModels();
                    Q_EMIT changed();
                    // Turn changes also scroll to the newest message. Workspace changes, connected
                    // below, leave the scroll position alone.
                    Q_EMIT scrollToBottomRequested();
                });
        }
    }
    if (m_workspace != m_inputs.workspaceController) {
        disconnect(m_workspaceConnection);
        m_workspace = m_inputs.workspaceController;
        if (m_workspace) {
            m_workspaceConnection =
                connect(m_workspace.data(), &PlannerWorkspaceController::changed, this, [this] {
                    refreshModels();
                    Q_EMIT changed();
                });
        }
    }
}

QString PlannerConsolePanelController::agentId() const
{
    // No agent gives an empty id, so callers that act on an agent check m_inputs.agent first.
    return m_inputs.agent ? m_inputs.agent->id : QString();
}

// Used after a wait to tell whether the agent the work began for is still the one on show.
bool PlannerConsolePanelController::shows(const QString &id) const
{
    return m_inputs.agent && m_inputs.agent->id == id;
}

// ---- What the pane shows -------------------------------------------------------------------

PlannerConsoleMode PlannerConsolePanelController::mode() const
{
    if (m_inputs.pageName) {
        return PlannerConsoleMode::page;
    }
    if (m_inputs.scalarName) {
        return PlannerConsoleMode::scalar;
    }
    if (m_inputs.tableName) {
        return PlannerConsoleMode::table;
    }
    return PlannerConsoleMode::workflow;
}

bool PlannerConsolePanelController::isLoaded() const
{
    // Becomes false as soon as another agent is set, without a reset, because the id of the last
    // load no longer matches. It turns true again when ensureLoaded finishes for the new agent.
    return m_inputs.agent && m_loadedAgentId == m_inputs.agent->id;
}

bool PlannerConsolePanelController::isRunning() const
{
    // Asks about the agent on show only, so a turn running for another agent does not block this
    // pane.
    return m_inputs.agent && m_turn && m_turn->isLoading(m_inputs.agent->id);
}

std::optional<QString> PlannerConsolePanelController::lastRunSummary() const
{
    if (!m_inputs.agent) {
        return std::nullopt;
    }
    return LastRunSummarizer::summarize(m_inputs.agent->messages);
}

bool PlannerConsolePanelController::canRevert() const
{
    // The snapshot belongs to the agent the plan editor has bound: reverting it for another
    // agent would write that agent's document and report it here.
    return m_workspace && m_workspace->revertSnapshot().has_value()
           && m_workspace->boundAgentId() == agentId();
}

// Page mode gets no buttons, scalar and table mode at most Revert, and workflow mode adds those
// its inputs switch on. A running turn disables buttons instead of removing them. With all three
// switches on, an idle workflow without a last run shows five buttons, of which Review Last Run is
// disabled.
QList<PlannerConsoleActionButton> PlannerConsolePanelController::actions() const
{
    QList<PlannerConsoleActionButton> buttons;
    if (!m_inputs.agent) {
        return buttons;
    }
    const bool idle = !isRunning();
    const PlannerConsoleMode current = mode();
    if (current != PlannerConsoleMode::page) {
        buttons.append({PlannerConsoleAction::revert, u"Revert"_s, u"undo"_s, idle && canRevert()});
    }
    if (current != PlannerConsoleMode::workflow) {
        return buttons;
    }
    if (m_inputs.showReviewLastRun) {
        buttons.append({PlannerConsoleAction::reviewLastRun, u"Review Last Run"_s, u"history"_s,
                        idle && lastRunSummary().has_value()});
    }
    if (m_inputs.showSectionActions) {
        buttons.append({PlannerConsoleAction::improveGoalAndAcceptanceCriteria,
                        u"Improve Goal & Acceptance Criteria"_s, u"flag"_s, idle});
        buttons.append({PlannerConsoleAction::improveSteps, u"Improve Steps"_s, u"list"_s, idle});
    }
    if (m_inputs.showImproveAgent) {
        buttons.append(
            {PlannerConsoleAction::improveAgent, u"Improve Agent"_s, u"auto_fix_high"_s, idle});
    }
    return buttons;
}

// Reads the offered models again and keeps the user's choice while it is still among them. An
// empty choice is left empty, as it means that no model was picked.
void PlannerConsolePanelController::refreshModels()
{
    m_offeredLlms = m_inputs.consoleService ? m_inputs.consoleService->availablePlannerLlms()
                                            : QList<EnabledLlmConfig>();
    if (m_chosenLlmId.isEmpty()) {
        return;
    }
    for (const EnabledLlmConfig &llm : m_offeredLlms) {
        if (llm.id == m_chosenLlmId) {
            return;
        }
    }
    // The chosen model is no longer offered, so the service's default takes its place. Without a
    // default the choice becomes empty, and a turn then goes out with no llmId.
    m_chosenLlmId = m_inputs.consoleService
                        ? m_inputs.consoleService->defaultPlannerLlmId().value_or(QString())
                        : QString();
}

// The service's default counts only if it is among the offered models. With offers a and b and
// default c, the result is a; with default b it is b. No offers give an empty string.
QString PlannerConsolePanelController::defaultChoice() const
{
    if (m_offeredLlms.isEmpty()) {
        return QString();
    }
    const std::optional<QString> preferred =
        m_inputs.consoleService ? m_inputs.consoleService->defaultPlannerLlmId() : std::nullopt;
    for (const EnabledLlmConfig &llm : m_offeredLlms) {
        if (preferred && llm.id == *preferred) {
            return llm.id;
        }
    }
    return m_offeredLlms.first().id;
}

// The result is an offered id or nothing, so a selector is not given a value missing from its
// list. An empty or unlisted choice yields the first offer, without changing m_chosenLlmId.
std::optional<QString> PlannerConsolePanelController::llmValue() const
{
    if (m_offeredLlms.isEmpty()) {
        return std::nullopt;
    }
    for (const EnabledLlmConfig &llm : m_offeredLlms) {
        if (llm.id == m_chosenLlmId) {
            return llm.id;
        }
    }
    return m_offeredLlms.first().id;
}

void PlannerConsolePanelController::chooseLlm(const QString &llmId)
{
    if (!canChooseLlm() || llmId == m_chosenLlmId) {
        return;
    }
    m_chosenLlmId = llmId;
    Q_EMIT changed();
}

QList<PlannerConsoleMessage> PlannerConsolePanelController::messages() const
{
    if (!m_inputs.agent || !m_turn) {
        return {};
    }
    // The callbacks tell the shared grouping which messages are tool events, where their text is
    // and how to build a message with a new text.
    return groupToolEventTexts<PlannerConsoleMessage>(
        m_turn->messagesFor(m_inputs.agent->id),
        [](const PlannerConsoleMessage &message) { return message.isToolEvent; },
        [](const PlannerConsoleMessage &message) { return message.content; },
        [](const PlannerConsoleMessage &message, const QString &text) {
            return message.copyWith(text, std::nullopt);
        });
}

// An agent without a turn controller also counts as empty, since there are no messages to read.
// While a turn runs the empty state stays hidden, even before the first message arrives.
bool PlannerConsolePanelController::showsEmptyState() const
{
    return m_inputs.agent && !isRunning()
           && (!m_turn || m_turn->messagesFor(m_inputs.agent->id).isEmpty());
}

QString PlannerConsolePanelController::emptyStateTitle() const
{
    return mode() == PlannerConsoleMode::page ? u"Design this page template"_s
                                              : u"What should this workflow do?"_s;
}

QList<PlannerConsoleChip> PlannerConsolePanelController::chips() const
{
    // Scalar and table mode share the workflow's chips, title and placeholder; only page mode has
    // its own.
    return mode() == PlannerConsoleMode::page ? kPageChips : kWorkflowChips;
}

QString PlannerConsolePanelController::placeholder() const
{
    return mode() == PlannerConsoleMode::page ? u"Ask Planner to update the page template"_s
                                              : u"Ask Planner to revise the workflow"_s;
}

// The kind is looked at before the severity. A warning reads "Fix" on a workflow patch and
// "Warning" on a text edit, while a capability is "Advisory" at either severity.
QString PlannerConsolePanelController::pillLabel(const PlannerSuggestion &suggestion)
{
    const bool warning = suggestion.severity == PlannerSuggestionSeverity::warning;
    switch (suggestion.kind) {
    case PlannerSuggestionKind::capability:
        return u"Advisory"_s;
    case PlannerSuggestionKind::workflowPatch:
        return warning ? u"Fix"_s : u"Improvement"_s;
    // Leaves the switch for the shared return below, which words the label by severity.
    case PlannerSuggestionKind::textEdit:
        break;
    }
    return warning ? u"Warning"_s : u"Suggestion"_s;
}

bool PlannerConsolePanelController::isWarningPill(const PlannerSuggestion &suggestion)
{
    return suggestion.severity == PlannerSuggestionSeverity::warning;
}

// A suggestion already decided shows its status as a word and no buttons. A pending one can be
// dismissed, and applied unless it is a capability, for which applySuggestion does nothing.
PlannerSuggestionControls
PlannerConsolePanelController::controlsFor(const PlannerSuggestion &suggestion)
{
    PlannerSuggestionControls controls;
    if (suggestion.status != PlannerSuggestionStatus::pending) {
        controls.statusWord = toJsonText(suggestion.status);
        return controls;
    }
    controls.showsApply = suggestion.kind != PlannerSuggestionKind::capability;
    controls.showsDismiss = true;
    return controls;
}

// A preview needs both the old and the new text, so a patch lacking either shows none.
bool PlannerConsolePanelController::showsPreview(const PlannerSuggestion &suggestion)
{
    return suggestion.kind == PlannerSuggestionKind::workflowPatch && suggestion.targetText
           && suggestion.replacementText;
}

std::optional<QString> PlannerConsolePanelController::submittedText(const QString &composerText)
{
    const QString trimmed = composerText.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

// Tells whether the last edit put a line break just before the caret and, if so, returns the text
// without it. For "ab\n" with caret 3, insertedFrom 2 and charsAdded 1, the break at index 2 lies
// in the range 2 to 3 and the result is "ab". A wider report, from 0 with 3 added, gives the same.
// The caret checks come before text.at, which needs a valid index.
std::optional<QString> PlannerConsolePanelController::lineBreakSubmission(const QString &text,
                                                                          int caret,
                                                                          int insertedFrom,
                                                                          int charsAdded)
{
    // The document may report a change a little wider than what was typed (the paragraph it
    // touched), so the break only has to lie inside the inserted range.
    if (charsAdded <= 0 || caret <= 0 || caret > text.size() || caret - 1 < insertedFrom
        || caret > insertedFrom + charsAdded || text.at(caret - 1) != u'\n') {
        return std::nullopt;
    }
    QString withoutBreak = text;
    withoutBreak.remove(caret - 1, 1);
    return withoutBreak;
}

// ---- Operations ----------------------------------------------------------------------------

QCoro::Task<> PlannerConsolePanelController::runPlannerTurn(
    PlannerPromptKind kind, bool addUserMessage, std::optional<QString> lastRunSummary,
    std::optional<PlannerSuggestion> selectedSuggestion, std::optional<QString> userText)
{
    // Allows one turn at a time for the agent on show; a second request is dropped, not queued.
    if (!m_inputs.agent || !m_turn || isRunning()) {
        co_return;
    }
    PlannerTurnInputs turn;
    turn.activePageId = m_inputs.pageName;
    turn.activeScalarId = m_inputs.scalarName;
    turn.activeTableId = m_inputs.tableName;
    turn.addUserMessage = addUserMessage;
    turn.agentId = m_inputs.agent->id;
    turn.agentName = m_inputs.agent->name;
    turn.mcpServers = m_inputs.agent->mcpServers;
    turn.kind = kind;
    turn.lastRunSummary = std::move(lastRunSummary);
    // Without a choice llmId stays unset, which keeps "none picked" distinct from an empty id.
    if (!m_chosenLlmId.isEmpty()) {
        turn.llmId = m_chosenLlmId;
    }
    turn.selectedSuggestion = std::move(selectedSuggestion);
    turn.userText = std::move(userText);

    // This object may be destroyed while the turn runs, so the code after the wait goes through
    // self and not straight to a member. The first scroll request comes before the wait and needs
    // no check.
    const QPointer<PlannerConsolePanelController> self(this);
    QPointer<PlannerTurnController> controller = m_turn;
    Q_EMIT scrollToBottomRequested();
    co_await controller->runTurn(std::move(turn));
    if (self) {
        Q_EMIT scrollToBottomRequested();
    }
}

// Passes addUserMessage as true because the text is the user's own; the button and suggestion
// turns pass false.
QCoro::Task<> PlannerConsolePanelController::sendFreeform(QString text)
{
    co_await runPlannerTurn(PlannerPromptKind::freeform, true, std::nullopt, std::nullopt,
                            std::move(text));
}

QCoro::Task<> PlannerConsolePanelController::handleSubmit(QString composerText)
{
    const std::optional<QString> text = submittedText(composerText);
    // Blank input sends nothing. Other input goes out trimmed, so "  hi \n" is sent as "hi".
    if (!text) {
        co_return;
    }
    co_await sendFreeform(*text);
}

QCoro::Task<> PlannerConsolePanelController::stopPlannerTurn()
{
    if (!isRunning()) {
        co_return;
    }
    QPointer<PlannerTurnController> controller = m_turn;
    co_await controller->stopTurn(agentId());
}

// Takes the suggestion by value, since the coroutine can outlive the caller's copy. A workflow
// patch goes straight to the turn controller, whereas a text edit starts a planner turn of its
// own. Suggestions that are no longer pending are ignored, so a late second click does not apply
// one again.
QCoro::Task<> PlannerConsolePanelController::applySuggestion(PlannerSuggestion suggestion)
{
    if (!m_inputs.agent || !m_turn || isRunning()
        || suggestion.status != PlannerSuggestionStatus::pending) {
        co_return;
    }
    switch (suggestion.kind) {
    case PlannerSuggestionKind::workflowPatch: {
        QPointer<PlannerTurnController> controller = m_turn;
        co_await controller->applyPatchSuggestion(agentId(), std::move(suggestion));
        break;
    }
    case PlannerSuggestionKind::textEdit:
        co_await runPlannerTurn(PlannerPromptKind::applyTextSuggestion, false, std::nullopt,
                                std::move(suggestion), std::nullopt);
        break;
    case PlannerSuggestionKind::capability:
        break;
    }
}

QCoro::Task<> PlannerConsolePanelController::dismissSuggestion(PlannerSuggestion suggestion)
{
    if (!m_inputs.agent || !m_turn || isRunning()) {
        co_return;
    }
    QPointer<PlannerTurnController> controller = m_turn;
    co_await controller->dismissSuggestion(agentId(), suggestion.id);
}

QCoro::Task<> PlannerConsolePanelController::revert()
{
    // Repeats the conditions of the Revert button, because the state may have changed since the
    // button was drawn.
    if (!m_inputs.agent || !m_turn || isRunning() || mode() == PlannerConsoleMode::page
        || !canRevert()) {
        co_return;
    }
    QPointer<PlannerTurnController> controller = m_turn;
    co_await controller->revertLastChange(agentId());
}

QCoro::Task<> PlannerConsolePanelController::reviewLastRun()
{
    if (!m_inputs.showReviewLastRun || !isWorkflowMode()) {
        co_return;
    }
    std::optional<QString> summary = lastRunSummary();
    // Without a summary there is nothing to review, so no turn starts; the button is disabled for
    // the same reason.
    if (!summary) {
        co_return;
    }
    co_await runPlannerTurn(PlannerPromptKind::reviewLastRun, false, std::move(summary),
                            std::nullopt, std::nullopt);
}

// Shared by the two section buttons, which differ only in the prompt kind. The gate matches the
// one in actions, so a section turn cannot start where its button would not be offered.
QCoro::Task<> PlannerConsolePanelController::runSectionTurn(PlannerPromptKind kind)
{
    if (!m_inputs.showSectionActions || !isWorkflowMode()) {
        co_return;
    }
    co_await runPlannerTurn(kind, false, std::nullopt, std::nullopt, std::nullopt);
}

QCoro::Task<> PlannerConsolePanelController::improveGoalAndAcceptanceCriteria()
{
    co_await runSectionTurn(PlannerPromptKind::improveGoalAndAcceptanceCriteria);
}

QCoro::Task<> PlannerConsolePanelController::improveSteps()
{
    co_await runSectionTurn(PlannerPromptKind::improveSteps);
}

// Calls the turn controller's own pass instead of runPlannerTurn, so the checks for agent,
// controller and running turn, the model choice and the scroll requests are made here.
QCoro::Task<> PlannerConsolePanelController::improveAgent()
{
    if (!m_inputs.showImproveAgent || !isWorkflowMode() || !m_inputs.agent || !m_turn
        || isRunning()) {
        co_return;
    }
    // Read only while the call is built, not after the wait, when setInputs may have replaced the
    // agent.
    const Agent &shown = *m_inputs.agent;
    std::optional<QString> llmId;
    if (!m_chosenLlmId.isEmpty()) {
        llmId = m_chosenLlmId;
    }
    const QPointer<PlannerConsolePanelController> self(this);
    QPointer<PlannerTurnController> controller = m_turn;
    Q_EMIT scrollToBottomRequested();
    co_await controller->runImproveAgentPass(shown.id, shown.mcpServers, shown.name,
                                             std::move(llmId));
    if (self) {
        Q_EMIT scrollToBottomRequested();
    }
}

QCoro::Task<> PlannerConsolePanelController::clearHistory()
{
    if (!canClearHistory() || !m_turn) {
        co_return;
    }
    QPointer<PlannerTurnController> controller = m_turn;
    co_await controller->clearHistory(agentId());
}

// Loads the history of the agent on show, then marks it as loaded. The id is kept in a local
// because setInputs may switch agents during the wait.
QCoro::Task<> PlannerConsolePanelController::ensureLoaded()
{
    if (!m_inputs.agent || !m_turn) {
        // Nothing can be loaded, so an earlier agent's mark must not remain.
        m_loadedAgentId.reset();
        co_return;
    }
    const QString id = m_inputs.agent->id;
    const QPointer<PlannerConsolePanelController> self(this);
    QPointer<PlannerTurnController> controller = m_turn;
    co_await controller->ensureLoaded(id);
    // Drops a result that comes too late. If the pane moves from agent A to B while A loads, A's
    // result leaves the model choice and the loaded mark alone, and the load that setInputs began
    // for B sets them.
    if (!self || !shows(id)) {
        co_return;
    }
    // Each finished load puts the model back to the default, so a choice made for one agent does
    // not carry over to the next. Both fields are set before changed is emitted, so listeners see
    // them together.
    m_chosenLlmId = defaultChoice();
    m_loadedAgentId = id;
    Q_EMIT changed();
    Q_EMIT scrollToBottomRequested();
}

// The entry point for callers that cannot wait: it starts the operation and returns. The
// operations check their own conditions, so an action that no longer applies ends without effect.
void PlannerConsolePanelController::trigger(PlannerConsoleAction action)
{
    switch (action) {
    case PlannerConsoleAction::revert:
        start(u"Reverting the last Planner change"_s, revert());
        return;
    case PlannerConsoleAction::reviewLastRun:
        start(u"Reviewing the last run"_s, reviewLastRun());
        return;
    case PlannerConsoleAction::improveGoalAndAcceptanceCriteria:
        start(u"Improving the goal and acceptance criteria"_s, improveGoalAndAcceptanceCriteria());
        return;
    case PlannerConsoleAction::improveSteps:
        start(u"Improving the steps"_s, improveSteps());
        return;
    case PlannerConsoleAction::improveAgent:
        start(u"Improving the agent"_s, improveAgent());
        return;
    }
}

void PlannerConsolePanelController::start(const QString &what, QCoro::Task<> task)
{
    // The task is handed to m_tasks because no caller here awaits it. QCoro tasks run eagerly, so
    // the body has already reached its first suspension or its end by the time it arrives here.
    m_tasks.start(what, std::move(task));
}

} // namespace tovrin
