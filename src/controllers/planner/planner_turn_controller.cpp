/*
 * Runs planner conversations for agents: it keeps each agent's message list in memory, hands it to
 * the console service for saving, and turns model replies into workspace changes or plain
 * messages. A turn marks the agent as busy, gathers context and a draft, waits for the model,
 * applies the reply and clears the marks. Turns of different agents may overlap, but one agent has
 * a single turn at a time. The controller may be destroyed during a wait, so resumed coroutines
 * consult a QPointer to it, and a generation number with a cancellation token tells a running turn
 * from a stopped one.
 */
#include "controllers/planner/planner_turn_controller.h"

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/ids.h"
#include "models/planner_patch.h"
#include "models/timestamp.h"
#include "models/tool_stream_event.h"
#include "services/planner/planner_console_service.h"
#include "services/planner/planner_workspace_controller.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kGoalSection = u"Goal & Acceptance Criteria"_s;
const QString kStepsSection = u"Steps"_s;
const QString kResponseReceived = u"Planner response received."_s;

// Only the emptiness test trims: a text of blanks gives the fallback, while " ok " comes back with
// its spaces.
QString orFallback(const QString &text, const QString &fallback)
{
    return EcmaText::trimmed(text).isEmpty() ? fallback : text;
}

QString verdictSummary(const std::optional<PlannerEvaluationVerdict> &verdict)
{
    // There is no verdict when the evaluation reply was of another type or carried none, which is
    // reported differently from a verdict of unclear.
    if (!verdict) {
        return u"not applied (could not evaluate)"_s;
    }
    switch (*verdict) {
    case PlannerEvaluationVerdict::better:
        return u"applied"_s;
    case PlannerEvaluationVerdict::worse:
        return u"not applied (judged worse)"_s;
    case PlannerEvaluationVerdict::unclear:
        // Leaves the switch for the shared return below, which also gives the function a result
        // for a value outside the listed enumerators.
        break;
    }
    return u"not applied (unclear)"_s;
}

} // namespace

PlannerTurnController::PlannerTurnController(PlannerConsoleService &console,
                                             PlannerWorkspaceController &workspace, QObject *parent)
    : QObject(parent)
    , m_console(console)
    , m_workspace(workspace)
{
}

// ---- Messages ------------------------------------------------------------------------------

PlannerConsoleMessage PlannerTurnController::message(PlannerConsoleRole role,
                                                     const QString &content,
                                                     const QList<PlannerSuggestion> &suggestions,
                                                     bool isToolEvent)
{
    PlannerConsoleMessage entry;
    entry.id = u"planner-msg-"_s + QString::number(Ids::nextMicros());
    entry.role = role;
    entry.createdAt = Timestamp::nowUtc();
    entry.content = content;
    entry.suggestions = suggestions;
    entry.isToolEvent = isToolEvent;
    return entry;
}

// An agent without messages starts from the empty list that value() returns. The change lives in
// memory only, so callers follow up with saveHistory when it has to be stored.
void PlannerTurnController::append(const QString &agentId, const PlannerConsoleMessage &entry)
{
    QList<PlannerConsoleMessage> list = m_messages.value(agentId);
    list.append(entry);
    m_messages.insert(agentId, list);
    Q_EMIT changed();
}

void PlannerTurnController::appendAssistant(const QString &agentId, const QString &content,
                                            const QList<PlannerSuggestion> &suggestions)
{
    append(agentId, message(PlannerConsoleRole::assistant, content, suggestions));
}

// Progress lines are system messages flagged as tool events, the same form that applyToolEvent
// uses for a tool call it has not seen before.
void PlannerTurnController::appendProgress(const QString &agentId, const QString &text)
{
    append(agentId, message(PlannerConsoleRole::system, text, {}, true));
}

// The id is taken by value so that the coroutine's frame owns it for the whole wait.
QCoro::Task<> PlannerTurnController::saveHistory(QString agentId)
{
    co_await m_console.saveHistory(agentId, m_messages.value(agentId));
}

QList<PlannerConsoleMessage> PlannerTurnController::messagesFor(const QString &agentId) const
{
    return m_messages.value(agentId);
}

// True from beginTurn until endTurn or stopTurn removes the mark, whichever comes first.
bool PlannerTurnController::isLoading(const QString &agentId) const
{
    return m_inFlight.contains(agentId);
}

// Looks through the whole conversation without stopping at the first match, so copies of a
// suggestion that share an id change together. An unknown id alters no suggestion but still emits
// changed(). Saving is left to the caller.
void PlannerTurnController::updateSuggestionStatus(const QString &agentId,
                                                   const QString &suggestionId,
                                                   PlannerSuggestionStatus status)
{
    QList<PlannerConsoleMessage> list = m_messages.value(agentId);
    for (PlannerConsoleMessage &entry : list) {
        if (entry.suggestions.isEmpty()) {
            continue;
        }
        QList<PlannerSuggestion> suggestions = entry.suggestions;
        for (PlannerSuggestion &suggestion : suggestions) {
            if (suggestion.id == suggestionId) {
                suggestion = suggestion.copyWith(status);
            }
        }
        entry = entry.copyWith(std::nullopt, suggestions);
    }
    m_messages.insert(agentId, list);
    Q_EMIT changed();
}

// ---- Turn marks ----------------------------------------------------------------------------

quint64 PlannerTurnController::beginTurn(const QString &agentId,
                                         const PlannerCancellationToken &token)
{
    // One counter serves all agents and stops as well as starts. If it stands at 4, a turn gets 5
    // and stopping that turn stores 6, so the check against 5 fails from then on.
    const quint64 generation = ++m_generationCounter;
    m_generations.insert(agentId, generation);
    m_tokens.insert(agentId, token);
    // Nothing is emitted here, so the caller has to emit changed() for the busy state to reach
    // listeners.
    m_inFlight.insert(agentId);
    return generation;
}

// A different generation means the turn was stopped, and perhaps that a newer one has begun. The
// marks then belong to that newer turn, and removing them would make it look idle and leave
// stopTurn unable to reach it.
void PlannerTurnController::endTurn(const QString &agentId, quint64 generation)
{
    if (m_generations.value(agentId) != generation) {
        return;
    }
    m_inFlight.remove(agentId);
    m_tokens.remove(agentId);
    Q_EMIT changed();
}

PlannerTurnController::CurrentCheck
PlannerTurnController::currentCheck(const QString &agentId, quint64 generation,
                                    const PlannerCancellationToken &token) const
{
    const QPointer<const PlannerTurnController> self(this);
    // The pointer is tested first, so the check can still be called after the controller is gone
    // and simply answers false. Everything it needs is captured by value.
    return [self, agentId, generation, token] {
        return self && !token.cancelled() && self->m_generations.value(agentId) == generation;
    };
}

// ---- Turn ----------------------------------------------------------------------------------

QCoro::Task<> PlannerTurnController::runTurn(PlannerTurnInputs inputs)
{
    const QString agentId = inputs.agentId;
    // Nothing suspends between this test and beginTurn, so two calls made in a row for one agent
    // cannot both get through. The refused call leaves no message.
    if (m_inFlight.contains(agentId)) {
        co_return;
    }
    const QString text = inputs.userText.value_or(QString()).trimmed();
    // Empty text is refused only when it would become a user message. A turn started without one
    // may run on its prompt kind and options alone.
    if (inputs.addUserMessage && text.isEmpty()) {
        co_return;
    }
    const QPointer<PlannerTurnController> self(this);
    const PlannerCancellationToken token;
    const quint64 generation = beginTurn(agentId, token);
    const CurrentCheck isCurrent = currentCheck(agentId, generation, token);

    // Carries the error text out of the catch block, where co_await is not allowed, so that
    // success and failure share the closing steps below.
    std::optional<QString> failure;
    try {
        if (inputs.addUserMessage) {
            append(agentId, message(PlannerConsoleRole::user, text));
        } else {
            // The other branch emits through append; here no message is added, yet the busy mark
            // set by beginTurn still has to be announced.
            Q_EMIT changed();
        }
        // Saved before the model is asked, so the user's message does not depend on how the turn
        // ends.
        co_await saveHistory(agentId);
        if (!self) {
            co_return;
        }

        const PlannerDataContext pages =
            co_await m_console.loadPageContext(agentId, inputs.activePageId);
        const PlannerDataContext scalars =
            co_await m_console.loadScalarContext(agentId, inputs.activeScalarId);
        const PlannerDataContext tables =
            co_await m_console.loadTableContext(agentId, inputs.activeTableId);
        if (!self) {
            co_return;
        }
        QString draft;
        // The draft is read only when no page, scalar or table is active. Otherwise it stays
        // empty, and that same empty string goes into the prompt and into handleLlmResponse.
        if (!inputs.activePageId && !inputs.activeScalarId && !inputs.activeTableId) {
            draft = co_await readDraftFor(agentId);
            if (!self) {
                co_return;
            }
        }

        const PlannerCapabilityContext capabilities =
            co_await m_console.buildCapabilityContext(agentId, inputs.mcpServers);
        if (!self) {
            co_return;
        }
        PlannerPromptOptions options;
        options.selectedSuggestion = inputs.selectedSuggestion;
        options.lastRunSummary = inputs.lastRunSummary;
        options.enabledMcpServerNames = inputs.mcpServers;
        options.activePageId = inputs.activePageId;
        options.activePageHtml = pages.activeDefinition;
        options.agentPages = pages.entries;
        options.activeScalarId = inputs.activeScalarId;
        options.activeScalarDefinition = scalars.activeDefinition;
        options.agentScalars = scalars.entries;
        options.activeTableId = inputs.activeTableId;
        options.activeTableDefinition = tables.activeDefinition;
        options.agentTables = tables.entries;
        PlannerPrompt prompt = m_console.buildPrompt(inputs.agentName, capabilities, inputs.kind,
                                                     text, draft, options);

        // The stored state is moved into the model call, and the result brings back the state to
        // save for the next turn.
        PlannerConversationState state = co_await m_console.loadConversationState(agentId);
        if (!self) {
            co_return;
        }
        // The index lives as long as the callback, which the turn holds until it ends.
        auto eventIndex = std::make_shared<ToolEventIndex>();
        // Events that arrive after a stop are dropped. The index starts empty for each turn, so a
        // key that returns in a later turn gets its own line instead of rewriting one from an
        // earlier turn.
        auto onToolEvent = [self, agentId, isCurrent, eventIndex](const ToolStreamEvent &event) {
            if (self && isCurrent()) {
                self->applyToolEvent(agentId, event, *eventIndex);
            }
        };
        const PlannerTurnResult result = co_await m_console.completePlannerTurn(
            std::move(prompt), token, inputs.llmId, std::move(state), std::move(onToolEvent));

        // When the turn was stopped, its reply and its conversation state are both discarded, so
        // the next turn loads the state stored before it.
        if (self && isCurrent()) {
            // Saved before the reply is applied, so the exchange is kept even if applying it
            // fails. A stop during this wait is caught by the checks inside handleLlmResponse.
            co_await m_console.saveConversationState(agentId, result.conversationState);
            if (!self) {
                co_return;
            }
            const bool applied =
                co_await handleLlmResponse(agentId, result.response, draft, isCurrent);
            if (!self) {
                co_return;
            }
            // The chosen suggestion counts as applied only after a workflow update went in. An
            // applied page, scalar or table update leaves its status alone.
            if (applied && isCurrent() && inputs.selectedSuggestion
                && result.response.type == PlannerLlmResponseType::workflowUpdate) {
                updateSuggestionStatus(agentId, inputs.selectedSuggestion->id,
                                       PlannerSuggestionStatus::applied);
            }
        }
    } catch (const PlannerTurnCancelledException &) {
        // A stopped turn leaves only the stop message, which stopTurn wrote.
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self) {
        co_return;
    }
    // An error that surfaces after a stop is not shown, so the stop message remains that turn's
    // last word.
    if (failure && isCurrent()) {
        appendAssistant(agentId, u"Planner could not complete that request: "_s + *failure);
    }
    endTurn(agentId, generation);
    // This runs for a stopped turn as well. It reads the list as it is now, so messages added by a
    // newer turn are included rather than overwritten with an older copy.
    co_await saveHistory(agentId);
}

// The agent bound to the workspace is read through the flushing call, which takes no id. For an
// agent that is not bound, the document is read by its id instead.
QCoro::Task<QString> PlannerTurnController::readDraftFor(QString agentId)
{
    if (canApplyTo(agentId)) {
        QString draft = co_await m_workspace.flushAndReadDraft();
        co_return draft;
    }
    QString stored = co_await m_workspace.readPlanDirect(agentId);
    co_return stored;
}

// The binding can change during a wait, so callers ask again right before they apply something and
// do not reuse an earlier answer.
bool PlannerTurnController::canApplyTo(const QString &agentId) const
{
    const std::optional<QString> &bound = m_workspace.boundAgentId();
    return bound && *bound == agentId;
}

// The argument has to read well after "drafted a": page "home" gives: Planner drafted a page
// "home", but this agent is no longer open.
QString PlannerTurnController::unappliedMessage(const QString &what)
{
    return u"Planner drafted a %1, but this agent is no longer open, so it was not applied. "
           "Reopen this agent and ask Planner again."_s.arg(what);
}

// The common path of the page, scalar and table updates: validity, then currency, then binding,
// then the change itself. True means the change finished while the turn was still current. False
// does not prove that nothing was written, because a stop during the apply step also gives false,
// without a message.
QCoro::Task<bool> PlannerTurnController::applyDataDefinition(QString agentId,
                                                             DataDefinition definition,
                                                             CurrentCheck isCurrent)
{
    if (!definition.valid) {
        if (isCurrent()) {
            appendAssistant(agentId, definition.invalidMessage);
        }
        co_return false;
    }
    if (!isCurrent()) {
        co_return false;
    }
    // The apply calls are given no agent id, so this test is what ties the definition to its
    // agent. It has to stay directly before the call, with no wait in between.
    if (!canApplyTo(agentId)) {
        appendAssistant(agentId, unappliedMessage(definition.what));
        co_return false;
    }
    const QPointer<PlannerTurnController> self(this);
    // The definition belongs to this frame, so the closure and the strings it captured last until
    // the wait is over.
    co_await definition.apply();
    if (!self || !isCurrent()) {
        co_return false;
    }
    appendAssistant(agentId, definition.doneMessage);
    co_return true;
}

// Answers whether a change was applied, which runTurn uses to mark the chosen suggestion. Rejected
// updates and plain replies give false after writing their message. Suggestions in the response
// are shown for workflow updates and plain replies, but not for data updates.
QCoro::Task<bool> PlannerTurnController::handleLlmResponse(QString agentId,
                                                           PlannerLlmResponse response,
                                                           QString draft, CurrentCheck isCurrent)
{
    const QPointer<PlannerTurnController> self(this);
    const QString reply = response.assistantMessage;
    switch (response.type) {
    case PlannerLlmResponseType::pageUpdate: {
        // The id names a file: it is used trimmed, as it is checked.
        const QString pageId = EcmaText::trimmed(response.pageId.value_or(QString()));
        const QString html = response.html.value_or(QString());
        DataDefinition definition;
        // The markup is trimmed only for this test and is passed on with its outer whitespace
        // intact.
        definition.valid = !pageId.isEmpty() && !EcmaText::trimmed(html).isEmpty();
        definition.invalidMessage =
            u"Planner returned a page_update without valid page_id or html."_s;
        definition.what = u"page \"%1\""_s.arg(pageId);
        // Capturing the bare this is enough because nothing suspends between building the closure
        // and its call in applyDataDefinition. A new wait before that call would need a check that
        // the controller still exists.
        definition.apply = [this, pageId, html] {
            return m_workspace.applyPageUpdate(pageId, html);
        };
        definition.doneMessage = orFallback(reply, u"Page \"%1\" template updated."_s.arg(pageId));
        const bool applied = co_await applyDataDefinition(agentId, definition, isCurrent);
        co_return applied;
    }
    case PlannerLlmResponseType::scalarUpdate: {
        const QString name = EcmaText::trimmed(response.scalarName.value_or(QString()));
        const QString description =
            EcmaText::trimmed(response.scalarDescription.value_or(QString()));
        DataDefinition definition;
        // Both values were trimmed above, so a name or description of blanks counts as missing.
        definition.valid = !name.isEmpty() && !description.isEmpty();
        definition.invalidMessage =
            u"Planner returned a scalar_update without a valid name or description."_s;
        definition.what = u"scalar \"%1\""_s.arg(name);
        definition.apply = [this, name, description] {
            return m_workspace.applyScalarUpdate(name, description);
        };
        definition.doneMessage = orFallback(reply, u"Scalar \"%1\" defined."_s.arg(name));
        const bool applied = co_await applyDataDefinition(agentId, definition, isCurrent);
        co_return applied;
    }
    case PlannerLlmResponseType::tableUpdate: {
        const QString name = EcmaText::trimmed(response.tableName.value_or(QString()));
        const QString description =
            EcmaText::trimmed(response.tableDescription.value_or(QString()));
        const QString keyField = EcmaText::trimmed(response.keyField.value_or(QString()));
        // Passed on as received, even when absent; validity rests on the name, the description and
        // the key field.
        const std::optional<QStringList> columns = response.columns;
        DataDefinition definition;
        definition.valid = !name.isEmpty() && !description.isEmpty() && !keyField.isEmpty();
        definition.invalidMessage = u"Planner returned a table_update without a valid name, "
                                    "description, or key_field."_s;
        definition.what = u"table \"%1\""_s.arg(name);
        definition.apply = [this, name, description, keyField, columns] {
            return m_workspace.applyTableUpdate(name, description, keyField, columns);
        };
        definition.doneMessage = orFallback(reply, u"Table \"%1\" defined."_s.arg(name));
        const bool applied = co_await applyDataDefinition(agentId, definition, isCurrent);
        co_return applied;
    }
    case PlannerLlmResponseType::workflowUpdate: {
        const QString proposed = response.workflowMarkdown.value_or(QString());
        // The proposal is checked against the draft read at the start of this turn, not against
        // what the editor may hold by now.
        const PlannerWorkflowValidationResult validation =
            m_workspace.validateWorkflowMarkdown(draft, proposed);
        if (!isCurrent()) {
            co_return false;
        }
        if (!validation.ok) {
            appendAssistant(
                agentId, orFallback(validation.error, u"Planner returned an invalid workflow."_s));
            co_return false;
        }
        // The validator may return its own version of the text, which then replaces the proposal.
        // An empty one means the proposal is used as it came.
        const QString validated = validation.markdown.isEmpty() ? proposed : validation.markdown;
        // Versions that differ only in outer whitespace count as unchanged, so such a reply does
        // not reach the workspace.
        if (EcmaText::trimmed(validated) == EcmaText::trimmed(draft)) {
            appendAssistant(agentId, u"Planner returned a workflow update, but it did not change "
                                     "agent_workflow.md."_s);
            co_return false;
        }
        if (!canApplyTo(agentId)) {
            appendAssistant(agentId, unappliedMessage(u"workflow update"_s));
            co_return false;
        }
        co_await m_workspace.applyWorkflowUpdate(validated);
        if (!self || !isCurrent()) {
            co_return false;
        }
        appendAssistant(agentId, orFallback(reply, kResponseReceived), response.suggestions);
        co_return true;
    }
    // Other types, such as a section suggestion or an evaluation arriving in an ordinary turn, are
    // shown as plain replies.
    default:
        break;
    }
    if (isCurrent()) {
        appendAssistant(agentId, orFallback(reply, kResponseReceived), response.suggestions);
    }
    co_return false;
}

// Keeps one line per tool call by remembering where each identity key was placed. With three
// messages in the list, the first event of a key is recorded at position 3 and appended there; the
// next event with that key rewrites entry 3 instead of adding a line.
void PlannerTurnController::applyToolEvent(const QString &agentId, const ToolStreamEvent &event,
                                           ToolEventIndex &index)
{
    const QString text = event.toDisplayText();
    const QString key = event.identityKey();
    QList<PlannerConsoleMessage> list = m_messages.value(agentId);
    const auto found = index.constFind(key);
    // The bounds test matters when the history is cleared during a turn: position 3 no longer
    // exists in an empty list, so the event is appended and its key recorded again.
    if (found != index.cend() && *found >= 0 && *found < list.size()) {
        list[*found] = list[*found].copyWith(text, std::nullopt);
        m_messages.insert(agentId, list);
        Q_EMIT changed();
        return;
    }
    // The size before appending is the position the new entry will take, so this has to come
    // before appendProgress.
    index.insert(key, list.size());
    appendProgress(agentId, text);
}

// ---- Decisions -----------------------------------------------------------------------------

QCoro::Task<> PlannerTurnController::stopTurn(QString agentId)
{
    if (!m_inFlight.contains(agentId)) {
        co_return;
    }
    m_tokens.value(agentId).cancel();
    // Storing a fresh generation makes the running turn's check fail and turns its later endTurn
    // into a no-op.
    m_generations.insert(agentId, ++m_generationCounter);
    // The marks are removed here without waiting for the stopped coroutine to finish, so a new
    // turn can begin at once. The message appended below emits the signal for this change too.
    m_inFlight.remove(agentId);
    m_tokens.remove(agentId);
    appendAssistant(agentId, u"Planner turn was stopped."_s);
    co_await saveHistory(agentId);
}

QCoro::Task<> PlannerTurnController::applyPatchSuggestion(QString agentId,
                                                          PlannerSuggestion suggestion)
{
    // The text to find must be present and not empty, whereas an empty replacement is accepted and
    // amounts to a deletion.
    if (suggestion.kind != PlannerSuggestionKind::workflowPatch || !suggestion.targetText
        || suggestion.targetText->isEmpty() || !suggestion.replacementText) {
        co_return;
    }
    const QPointer<PlannerTurnController> self(this);
    if (canApplyTo(agentId)) {
        const PlannerPatchApplyResult result = co_await m_workspace.applyWorkflowPatch(
            *suggestion.targetText, *suggestion.replacementText);
        if (!self) {
            co_return;
        }
        if (result.ok) {
            updateSuggestionStatus(agentId, suggestion.id, PlannerSuggestionStatus::applied);
            appendAssistant(agentId, u"Applied: "_s + suggestion.title);
        } else {
            // A failed patch leaves the suggestion's status as it was; only the message records
            // the attempt.
            appendAssistant(agentId, orFallback(result.message.value_or(QString()),
                                                u"Could not apply that suggestion."_s));
        }
    } else {
        appendAssistant(agentId, unappliedMessage(u"workflow patch"_s));
    }
    co_await saveHistory(agentId);
}

QCoro::Task<> PlannerTurnController::dismissSuggestion(QString agentId, QString suggestionId)
{
    updateSuggestionStatus(agentId, suggestionId, PlannerSuggestionStatus::dismissed);
    co_await saveHistory(agentId);
}

// An exception from the workspace passes to the caller, and then no message is written.
QCoro::Task<> PlannerTurnController::revertLastChange(QString agentId)
{
    const QPointer<PlannerTurnController> self(this);
    co_await m_workspace.revertLastPlannerChange();
    if (!self) {
        co_return;
    }
    appendAssistant(agentId, u"Reverted the last Planner change."_s);
    co_await saveHistory(agentId);
}

QCoro::Task<> PlannerTurnController::clearHistory(QString agentId)
{
    m_console.clearHistory(agentId);
    m_console.clearConversationState(agentId);
    m_messages.insert(agentId, {});
    // Marked as loaded so that a later ensureLoaded does not read the store and replace the
    // emptied list.
    m_loaded.insert(agentId);
    Q_EMIT changed();
    // There is nothing to wait for; this statement is what makes the function a coroutine that
    // returns a finished task.
    co_return;
}

QCoro::Task<> PlannerTurnController::ensureLoaded(QString agentId)
{
    if (m_loaded.contains(agentId)) {
        co_return;
    }
    // Marked before the wait so that a second call does not start another read. That second call
    // returns at once, so its return does not mean the messages have arrived.
    m_loaded.insert(agentId);
    const QPointer<PlannerTurnController> self(this);
    QList<PlannerConsoleMessage> history = co_await m_console.loadHistory(agentId);
    if (!self) {
        co_return;
    }
    m_messages.insert(agentId, history);
    Q_EMIT changed();
}

// ---- Improve Agent pass --------------------------------------------------------------------

QCoro::Task<> PlannerTurnController::runImproveAgentPass(QString agentId, QStringList mcpServers,
                                                         QString agentName,
                                                         std::optional<QString> llmId)
{
    if (m_inFlight.contains(agentId)) {
        co_return;
    }
    const QPointer<PlannerTurnController> self(this);
    const PlannerCancellationToken token;
    const quint64 generation = beginTurn(agentId, token);
    const CurrentCheck isCurrent = currentCheck(agentId, generation, token);
    Q_EMIT changed();

    std::optional<QString> failure;
    try {
        co_await saveHistory(agentId);
        if (!self) {
            co_return;
        }
        // Unlike an ordinary turn, the pass reads the draft in every case, since both of its steps
        // work on the workflow text.
        const QString draft = co_await readDraftFor(agentId);
        if (!self) {
            co_return;
        }
        const PlannerCapabilityContext capabilities =
            co_await m_console.buildCapabilityContext(agentId, mcpServers);
        if (!self) {
            co_return;
        }

        QList<ImproveAgentStepOutcome> outcomes;
        // The section names are references to the constants at the top, which outlive the pass,
        // while the progress texts are held by value.
        const struct
        {
            const QString &section;
            QString progress;
            PlannerPromptKind kind;
        } sections[] = {
            {kGoalSection, u"Improving Goal & Acceptance Criteria\u2026"_s,
             PlannerPromptKind::improveGoalAndAcceptanceCriteria},
            {kStepsSection, u"Improving Steps\u2026"_s, PlannerPromptKind::improveSteps},
        };
        bool stopped = false;
        // The sections run one after the other on the same draft, so the second does not see the
        // first one's proposal. Nothing is written until both have been judged.
        for (const auto &step : sections) {
            // A pass stopped while it read the draft or ran the last section shows nothing more.
            if (!isCurrent()) {
                stopped = true;
                break;
            }
            appendProgress(agentId, step.progress);
            ImproveAgentStepOutcome outcome =
                co_await runImproveAgentStep(agentId, agentName, token, capabilities, isCurrent,
                                             step.section, llmId, step.kind, draft);
            if (!self) {
                co_return;
            }
            outcomes.append(std::move(outcome));
        }

        if (!stopped && isCurrent()) {
            QList<PlannerPatchOp> patches;
            QList<PlannerSuggestion> copies;
            for (const ImproveAgentStepOutcome &outcome : std::as_const(outcomes)) {
                if (!outcome.suggestion) {
                    continue;
                }
                // An outcome without a verdict compares unequal to better, so a proposal that
                // could not be evaluated is never applied.
                const bool better = outcome.verdict == PlannerEvaluationVerdict::better;
                if (better) {
                    patches.append({outcome.suggestion->targetText.value_or(QString()),
                                    outcome.suggestion->replacementText.value_or(QString())});
                }
                // The statuses are set ahead of the write, but the copies are shown only if the
                // pass finishes. With the goal judged better and the steps worse, one patch is
                // applied and the copies read applied and dismissed.
                copies.append(
                    outcome.suggestion->copyWith(better ? PlannerSuggestionStatus::applied
                                                        : PlannerSuggestionStatus::dismissed));
            }

            // Stays true when there is nothing to patch, so a pass that changes nothing still ends
            // with its summary.
            bool finished = true;
            if (!patches.isEmpty()) {
                if (!canApplyTo(agentId)) {
                    appendAssistant(agentId, unappliedMessage(u"agent improvement pass"_s));
                    finished = false;
                } else {
                    // The accepted patches go in as one call with one result, so a failure
                    // replaces the whole summary with a single message.
                    const PlannerPatchApplyResult result =
                        co_await m_workspace.applyWorkflowPatches(patches);
                    if (!self) {
                        co_return;
                    }
                    if (!isCurrent()) {
                        finished = false;
                    } else if (!result.ok) {
                        appendAssistant(agentId,
                                        orFallback(result.message.value_or(QString()),
                                                   u"Could not apply the improvement pass."_s));
                        finished = false;
                    }
                }
            }

            if (finished && isCurrent()) {
                QString summary = u"Improve Agent pass complete."_s;
                for (const ImproveAgentStepOutcome &outcome : std::as_const(outcomes)) {
                    // Sections without a proposal are listed as well, as in "- Steps: already
                    // clear, no change proposed."
                    summary += u"\n- "_s + outcome.section + u": "_s + outcome.summary;
                }
                appendAssistant(agentId, summary, copies);
            }
        }
    } catch (const PlannerTurnCancelledException &) {
        // The stop message is the pass's last word.
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self) {
        co_return;
    }
    if (failure && isCurrent()) {
        appendAssistant(agentId,
                        u"Planner could not complete the agent improvement pass: "_s + *failure);
    }
    endTurn(agentId, generation);
    co_await saveHistory(agentId);
}

// Asks the model for a proposal and then, in a second call, for a verdict on it. It only reports;
// runImproveAgentPass decides what is written. An exception from either call ends the whole pass,
// including a section not yet run.
QCoro::Task<PlannerTurnController::ImproveAgentStepOutcome>
PlannerTurnController::runImproveAgentStep(QString agentId, QString agentName,
                                           PlannerCancellationToken token,
                                           PlannerCapabilityContext capabilityContext,
                                           CurrentCheck isCurrent, QString section,
                                           std::optional<QString> llmId, PlannerPromptKind kind,
                                           QString draft)
{
    const QPointer<PlannerTurnController> self(this);
    ImproveAgentStepOutcome outcome;
    outcome.section = section;
    const PlannerLlmResponse reply =
        co_await completeStatelessTurn(agentName, token, capabilityContext, kind, llmId, draft);
    const QString note = EcmaText::trimmed(reply.assistantMessage);
    // A reply of another type counts as no proposal, and the model's own words, if it gave some,
    // become the summary.
    if (reply.type != PlannerLlmResponseType::sectionSuggestion) {
        outcome.summary = note.isEmpty() ? u"no change proposed."_s : note;
        co_return outcome;
    }
    // Only the first workflow patch is considered; further suggestions in the reply are ignored.
    const auto patch = std::find_if(reply.suggestions.cbegin(), reply.suggestions.cend(),
                                    [](const PlannerSuggestion &entry) {
                                        return entry.kind == PlannerSuggestionKind::workflowPatch;
                                    });
    if (patch == reply.suggestions.cend()) {
        outcome.summary = note.isEmpty() ? u"already clear, no change proposed."_s : note;
        co_return outcome;
    }
    outcome.suggestion = *patch;
    // The evaluation call below uses members, so the step ends here when the controller is gone.
    if (!self) {
        co_return outcome;
    }
    if (isCurrent()) {
        appendProgress(agentId, u"Evaluating "_s + section + u"\u2026"_s);
    }
    const PlannerLlmResponse evaluation = co_await completeStatelessTurn(
        agentName, token, capabilityContext, PlannerPromptKind::evaluatePatch, llmId, draft,
        outcome.suggestion->targetText, outcome.suggestion->replacementText);
    // For another reply type the verdict stays empty, which verdictSummary reports as "could not
    // evaluate".
    if (evaluation.type == PlannerLlmResponseType::evaluation) {
        outcome.verdict = evaluation.verdict;
    }
    outcome.summary = verdictSummary(outcome.verdict);
    const QString rationale = EcmaText::trimmed(evaluation.assistantMessage);
    if (!rationale.isEmpty()) {
        outcome.summary += u" \u2014 "_s + rationale;
    }
    co_return outcome;
}

// Sends one prompt with no stored conversation state and no tool callback, and saves nothing, so
// the calls of an improvement pass leave the agent's ongoing conversation state alone. No member
// is touched after the wait.
QCoro::Task<PlannerLlmResponse> PlannerTurnController::completeStatelessTurn(
    QString agentName, PlannerCancellationToken token, PlannerCapabilityContext capabilityContext,
    PlannerPromptKind kind, std::optional<QString> llmId, QString draft,
    std::optional<QString> candidateTargetText, std::optional<QString> candidateReplacementText)
{
    PlannerPromptOptions options;
    options.candidateTargetText = std::move(candidateTargetText);
    options.candidateReplacementText = std::move(candidateReplacementText);
    PlannerPrompt prompt =
        m_console.buildPrompt(agentName, capabilityContext, kind, std::nullopt, draft, options);
    const PlannerTurnResult result =
        co_await m_console.completePlannerTurn(std::move(prompt), token, std::move(llmId));
    co_return result.response;
}

} // namespace tovrin
