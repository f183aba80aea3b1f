/*
 * Turns the latest inputs and the shown agent's activity into what the pane draws, and starts the
 * actions behind its controls. setInputs() stores the inputs and, when the agent or console logic
 * changed, subscribes to that agent's notifier; notifier changes then come back through
 * onActivityChanged() and go out as changed(). The display getters work out their answers when
 * called, from the inputs, the activity and the last status read. Actions pass to the console
 * logic, and the busy flag in the activity both disables the buttons and, on falling, triggers a
 * new status read.
 */
#include "controllers/codegen/codegen_console_panel_controller.h"

#include "controllers/codegen/codegen_activity_notifier.h"
#include "controllers/codegen/codegen_console_controller.h"
#include "controllers/confirmation_prompt.h"
#include "controllers/panes/pane_guard.h"
#include "controllers/run_console/tool_event_grouping.h"
#include "models/codegen_result.h"
#include "services/codegen/codegen_service.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// These texts are button labels and also keys: runningAction() compares them with the user lines
// in the history. A label changed here but not in the line recorded for its action would no longer
// be recognised as running.
const QString kGenerateLabel = u"Generate Code"_s;
const QString kReviewLabel = u"Review Last Run"_s;
const QString kAgenticLabel = u"Run Codegen Agent"_s;

// activity() returns a reference, so its fallback must outlive the call; a static object does.
const CodegenActivityState &initialActivity()
{
    static const CodegenActivityState state;
    return state;
}

} // namespace

CodegenConsolePanelController::CodegenConsolePanelController(ConfirmationPrompt &prompt,
                                                             QObject *parent)
    : QObject(parent)
    , m_prompt(prompt)
{
}

// The connection ends with this object; a running action is the console logic's and goes on.
CodegenConsolePanelController::~CodegenConsolePanelController() = default;

void CodegenConsolePanelController::setInputs(CodegenConsoleInputs inputs)
{
    // The old id and the old presence must be read before m_inputs is overwritten, or the
    // comparison further down would see the new agent twice.
    const QString previousAgent = agentId();
    const bool hadAgent = m_inputs.agent != nullptr;
    // m_console is a QPointer and turns null when its console is destroyed, so a replacement
    // counts as moved even if it has the same address.
    const bool consoleMoved = m_console != inputs.console;
    const bool firstInputs = !m_hadInputs;
    m_inputs = std::move(inputs);
    m_hadInputs = true;
    // The default is taken with the first inputs alone; taking it on later repaints would
    // overwrite the person's choice.
    if (firstInputs && m_inputs.console) {
        m_chosenLlmId = m_inputs.console->defaultLlmId().value_or(QString());
    }
    // agentId() is empty without an agent, so presence is compared as well, to tell "no agent"
    // from an agent whose id is empty.
    const bool agentChanged = previousAgent != agentId() || hadAgent != (m_inputs.agent != nullptr);
    if (firstInputs || agentChanged || consoleMoved) {
        attachActivity();
        startStatusRefresh();
    }
    refreshModels();
    Q_EMIT changed();
}

QString CodegenConsolePanelController::agentId() const
{
    return m_inputs.agent ? m_inputs.agent->id : QString();
}

bool CodegenConsolePanelController::shows(const QString &id) const
{
    return m_inputs.agent && m_inputs.agent->id == id;
}

// Drops the former subscription and resets the fields first, so that returning early without an
// agent or console leaves a detached panel showing the initial state.
void CodegenConsolePanelController::attachActivity()
{
    disconnect(m_notifierConnection);
    m_notifier = nullptr;
    m_console = m_inputs.console;
    m_wasBusy = false;
    if (!m_inputs.agent || !m_console) {
        return;
    }
    const QString id = m_inputs.agent->id;
    m_notifier = &m_console->activityFor(id);
    // Starts from the real value: when the panel attaches to an agent whose action already runs,
    // the end of that action is still seen as a change from busy to idle.
    m_wasBusy = m_notifier->value().busy;
    // Connected before the load starts, so changes made by the load are heard too.
    m_notifierConnection = connect(m_notifier.data(), &CodegenActivityNotifier::changed, this,
                                   &CodegenConsolePanelController::onActivityChanged);
    start(u"Loading the codegen chat"_s, m_console->ensureActivityLoaded(id));
}

void CodegenConsolePanelController::onActivityChanged()
{
    const bool busy = isBusy();
    // Acts on the fall from busy to idle, not on idleness itself. An action that has just ended
    // may have changed the script, while text streamed during a run causes no status reads.
    if (m_wasBusy && !busy) {
        startStatusRefresh();
    }
    m_wasBusy = busy;
    refreshModels();
    Q_EMIT changed();
    Q_EMIT scrollToEndRequested();
}

void CodegenConsolePanelController::startStatusRefresh()
{
    start(u"Reading the compiled script's status"_s, refreshStatus());
}

// Reads the script's status for the agent shown now and stores it together with that agent's id.
// During a repeated read for the same agent the old value stays visible, so the status line does
// not fall back to checking.
QCoro::Task<> CodegenConsolePanelController::refreshStatus()
{
    if (!m_inputs.agent || !m_inputs.codegenService) {
        m_status.reset();
        m_statusAgentId.reset();
        co_return;
    }
    const QString id = m_inputs.agent->id;
    // The id is captured before the wait, and the guard also gets a way to read the current one.
    // If the guard no longer holds after the wait, the answer is dropped and no member is touched.
    const PaneGuard guard(this, id, [this] { return agentId(); });
    const CodegenStatus read = co_await m_inputs.codegenService->statusForAgent(id);
    if (!guard) {
        co_return;
    }
    m_status = read;
    m_statusAgentId = id;
    Q_EMIT changed();
}

// ---- What the pane shows -------------------------------------------------------------------

const CodegenActivityState &CodegenConsolePanelController::activity() const
{
    return m_notifier ? m_notifier->value() : initialActivity();
}

std::optional<CodegenStatus> CodegenConsolePanelController::status() const
{
    // m_status may still belong to the agent shown before. After a switch from A to B it holds A's
    // value until B's read ends; the ids differ, so the result is none and the line shows
    // checking.
    if (!m_inputs.agent || m_statusAgentId != m_inputs.agent->id) {
        return std::nullopt;
    }
    return m_status;
}

CodegenBorderTone CodegenConsolePanelController::borderTone() const
{
    // A status not read yet counts as none here, so both give the neutral border.
    switch (status().value_or(CodegenStatus::none)) {
    case CodegenStatus::compiled:
        return CodegenBorderTone::compiled;
    case CodegenStatus::invalidated:
        return CodegenBorderTone::invalidated;
    case CodegenStatus::none:
        break;
    }
    return CodegenBorderTone::neutral;
}

CodegenStatusLine CodegenConsolePanelController::statusLine() const
{
    CodegenStatusLine line;
    const std::optional<CodegenStatus> read = status();
    if (!read) {
        line.text = kCheckingText;
        return line;
    }
    line.checking = false;
    line.status = *read;
    switch (*read) {
    case CodegenStatus::none:
        line.icon = u"radio_button_unchecked"_s;
        line.text = u"No compiled script yet -- this workflow runs via the LLM."_s;
        break;
    case CodegenStatus::compiled:
        line.icon = u"check_circle"_s;
        line.text = u"Compiled script is active -- runs will use it instead of the LLM."_s;
        break;
    case CodegenStatus::invalidated:
        line.icon = u"warning"_s;
        line.text = u"Workflow changed since this was generated -- regenerate to compile again."_s;
        break;
    }
    return line;
}

// Finds the action from the history, since the state has just a busy flag. With the history
// "Review Last Run" (user) followed by a tool event, the loop skips the event, meets the label and
// returns review.
std::optional<CodegenConsoleAction> CodegenConsolePanelController::runningAction() const
{
    const CodegenActivityState &state = activity();
    if (!state.busy) {
        return std::nullopt;
    }
    // The index is signed: an empty history starts at -1 and the loop body never runs.
    for (qsizetype i = state.history.size() - 1; i >= 0; --i) {
        const Message &message = state.history.at(i);
        if (!message.isUser) {
            continue;
        }
        if (message.text == kGenerateLabel) {
            return CodegenConsoleAction::generate;
        }
        if (message.text == kReviewLabel) {
            return CodegenConsoleAction::review;
        }
        if (message.text == kAgenticLabel) {
            return CodegenConsoleAction::agenticSession;
        }
        // The newest user line decides. Searching further back would find the label of an action
        // that has already ended.
        return std::nullopt;
    }
    return std::nullopt;
}

QList<CodegenConsoleActionButton> CodegenConsolePanelController::actions() const
{
    QList<CodegenConsoleActionButton> buttons;
    if (!m_inputs.agent) {
        return buttons;
    }
    const bool idle = !isBusy();
    const std::optional<CodegenConsoleAction> running = runningAction();
    const auto button = [&](CodegenConsoleAction action, const QString &label,
                            const QString &runningLabel, const QString &icon) {
        CodegenConsoleActionButton made;
        made.action = action;
        // An empty optional equals no action, so nothing is marked running when idle or during a
        // chat turn.
        made.running = running == action;
        made.label = made.running ? runningLabel : label;
        made.icon = icon;
        made.enabled = idle;
        return made;
    };

    buttons.append(
        button(CodegenConsoleAction::generate, kGenerateLabel, u"Generating…"_s, u"bolt"_s));

    CodegenConsoleActionButton review =
        button(CodegenConsoleAction::review, kReviewLabel, u"Reviewing…"_s, u"fact_check"_s);
    // Dereferencing the agent is covered by the early return above. Review needs a compiled run to
    // compare, so being idle is not enough to enable it.
    const bool hasRun = CodegenService::lastCompiledRunMessage(*m_inputs.agent).has_value();
    review.enabled = idle && hasRun;
    review.toolTip = review.enabled
                         ? u"Compare the last compiled run against the script that produced it."_s
                         : u"Run the compiled script at least once to enable review."_s;
    buttons.append(review);

    CodegenConsoleActionButton agentic = button(CodegenConsoleAction::agenticSession, kAgenticLabel,
                                                u"Checking…"_s, u"auto_fix_high"_s);
    agentic.toolTip = u"Checks whether the compiled code matches the workflow and recent runs, "
                      u"and generates or revises it if not -- verifying any change by actually "
                      u"running it before saving."_s;
    buttons.append(agentic);

    const std::optional<CodegenStatus> read = status();
    // Both states mean that a script exists to delete. An unread status matches neither, so the
    // button is absent until the read ends.
    if (read == CodegenStatus::compiled || read == CodegenStatus::invalidated) {
        // The running label can stay empty because runningAction() never returns disable.
        CodegenConsoleActionButton disable = button(
            CodegenConsoleAction::disable, u"Disable Compiled Script"_s, QString(), u"block"_s);
        disable.running = false;
        disable.toolTip = u"Delete the compiled script so runs use the LLM instead."_s;
        buttons.append(disable);
    }
    return buttons;
}

// Reads the offered models again and keeps the choice valid. With "b" chosen and "a", "c" offered,
// the choice becomes "a". An empty list leaves the choice alone, so it is still there if "b" is
// offered again later.
void CodegenConsolePanelController::refreshModels()
{
    m_offeredLlms =
        m_inputs.console ? m_inputs.console->availableLlms() : QList<EnabledLlmConfig>();
    if (m_offeredLlms.isEmpty()) {
        return;
    }
    for (const EnabledLlmConfig &llm : std::as_const(m_offeredLlms)) {
        if (llm.id == m_chosenLlmId) {
            return;
        }
    }
    m_chosenLlmId = m_offeredLlms.first().id;
}

void CodegenConsolePanelController::chooseLlm(const QString &llmId)
{
    if (llmId == m_chosenLlmId) {
        return;
    }
    m_chosenLlmId = llmId;
    // Checks the new id at once: one that is not offered is replaced by the first offered model
    // before the pane redraws.
    refreshModels();
    Q_EMIT changed();
}

std::optional<QString> CodegenConsolePanelController::chosenLlm() const
{
    if (m_chosenLlmId.isEmpty()) {
        return std::nullopt;
    }
    return m_chosenLlmId;
}

const QStringList &CodegenConsolePanelController::verbosityValues()
{
    static const QStringList values{u"minimal"_s, u"normal"_s, u"verbose"_s};
    return values;
}

int CodegenConsolePanelController::selectedVerbosity() const
{
    // indexOf() gives -1 for a stored value outside the list, the same result as without an agent;
    // "normal" gives 1.
    return m_inputs.agent ? int(verbosityValues().indexOf(m_inputs.agent->codegenVerbosity)) : -1;
}

void CodegenConsolePanelController::chooseVerbosity(const QString &value)
{
    if (!m_inputs.agent || !verbosityValues().contains(value)) {
        return;
    }
    // Set before the callback runs, because the callback saves this same agent object and would
    // otherwise store the old value.
    m_inputs.agent->codegenVerbosity = value;
    Q_EMIT changed();
    if (m_inputs.onVerbosityChanged) {
        m_inputs.onVerbosityChanged(value);
    }
}

CodegenReviewDisplay CodegenConsolePanelController::review() const
{
    CodegenReviewDisplay display;
    const CodegenActivityState &state = activity();
    if (!m_inputs.agent || !state.reviewResult) {
        return display;
    }
    const CodegenReviewResult &result = *state.reviewResult;
    // Tested before consistent, so a failed review shows its message whatever that flag holds.
    if (!result.ok) {
        display.kind = CodegenReviewDisplay::Kind::failed;
        display.text = result.message;
        return display;
    }
    if (result.consistent) {
        display.kind = CodegenReviewDisplay::Kind::consistent;
        display.text = result.diagnosis.value_or(
            u"This run's output looks consistent with what it captured."_s);
        return display;
    }
    display.kind = CodegenReviewDisplay::Kind::inconsistent;
    display.text = result.diagnosis.value_or(u"Found an inconsistency."_s);
    display.showsScript = state.showProposedScript;
    display.toggleLabel = display.showsScript ? u"Hide proposed fix"_s : u"View proposed fix"_s;
    // Filled even while the script is hidden; showsScript tells the pane whether to draw it.
    display.script = result.patchedScript.value_or(QString());
    display.showsDecisions = true;
    return display;
}

CodegenChatBody CodegenConsolePanelController::chatBody() const
{
    const CodegenActivityState &state = activity();
    if (!state.loaded) {
        return CodegenChatBody::loading;
    }
    // A busy agent gets the list even with an empty history, because the live row needs a place to
    // appear.
    return !state.history.isEmpty() || state.busy ? CodegenChatBody::list : CodegenChatBody::hint;
}

QList<Message> CodegenConsolePanelController::chatMessages() const
{
    return groupToolEventTexts<Message>(
        activity().history, [](const Message &message) { return message.isToolEvent; },
        [](const Message &message) { return message.text; },
        [](const Message &message, const QString &text) {
            Message merged = message;
            merged.text = text;
            return merged;
        });
}

CodegenLiveRow CodegenConsolePanelController::liveRow() const
{
    const CodegenActivityState &state = activity();
    CodegenLiveRow row;
    row.thinking = state.liveThinking.trimmed();
    row.text = state.liveText;
    // Blank text does not count: with no thinking and a live text of a single newline this is
    // false, and the spinner stays. The text itself is passed on untrimmed, keeping its line
    // breaks and indentation.
    row.hasText = !row.thinking.isEmpty() || !state.liveText.trimmed().isEmpty();
    return row;
}

// ---- Operations ----------------------------------------------------------------------------

QCoro::Task<> CodegenConsolePanelController::generate()
{
    if (!mayAct()) {
        co_return;
    }
    QPointer<CodegenConsoleController> console = m_console;
    std::optional<QString> llmId = chosenLlm();
    co_await console->startGenerate(m_inputs.agent, std::move(llmId));
}

QCoro::Task<> CodegenConsolePanelController::reviewLastRun()
{
    // The order matters: mayAct() proves that an agent is present before the second test
    // dereferences it.
    if (!mayAct() || !CodegenService::lastCompiledRunMessage(*m_inputs.agent)) {
        co_return;
    }
    QPointer<CodegenConsoleController> console = m_console;
    std::optional<QString> llmId = chosenLlm();
    co_await console->startReview(m_inputs.agent, std::move(llmId));
}

QCoro::Task<> CodegenConsolePanelController::runAgenticSession()
{
    if (!mayAct()) {
        co_return;
    }
    QPointer<CodegenConsoleController> console = m_console;
    std::optional<QString> llmId = chosenLlm();
    co_await console->startAgenticSession(m_inputs.agent, std::move(llmId));
}

QCoro::Task<> CodegenConsolePanelController::disable()
{
    if (!mayAct() || !m_inputs.codegenService) {
        co_return;
    }
    // Id and service are copied before the question is asked, since a repaint can replace m_inputs
    // while it is open. If A was shown when the question appeared, A's script is the one deleted,
    // even if B is selected by then.
    const QString id = m_inputs.agent->id;
    CodegenService *codegen = m_inputs.codegenService;
    const PaneGuard pane(this);
    ConfirmationRequest request;
    request.title = u"Disable compiled script?"_s;
    request.text = u"This deletes the compiled script and its generation history for this agent. "
                   u"Future runs will use the LLM instead. You can generate a new compiled "
                   u"script again at any time."_s;
    request.confirmLabel = u"Disable"_s;
    request.destructive = true;
    const bool confirmed = co_await m_prompt.confirm(std::move(request));
    if (!confirmed || !pane) {
        co_return;
    }
    // An exception here leaves the coroutine, so neither the status message nor the new status
    // read follows.
    co_await codegen->deleteCompiledArtifact(id);
    if (!pane) {
        co_return;
    }
    if (m_inputs.onStatus) {
        m_inputs.onStatus(kDisabledMessage);
    }
    co_await refreshStatus();
}

QCoro::Task<> CodegenConsolePanelController::acceptReview()
{
    if (!m_inputs.agent || !m_console) {
        co_return;
    }
    const PaneGuard pane(this);
    QPointer<CodegenConsoleController> console = m_console;
    const CodegenResult result = co_await console->acceptReview(m_inputs.agent);
    if (!pane) {
        co_return;
    }
    if (m_inputs.onStatus) {
        m_inputs.onStatus(result.message);
    }
    // Accepting may have written a new script, so the status is read again.
    co_await refreshStatus();
}

void CodegenConsolePanelController::rejectReview()
{
    if (m_inputs.agent && m_console) {
        // Nothing is emitted here; the redraw follows when the agent's notifier reports the
        // change.
        m_console->rejectReview(m_inputs.agent->id);
    }
}

void CodegenConsolePanelController::setProposedScriptVisible(bool visible)
{
    if (m_inputs.agent && m_console) {
        m_console->setProposedScriptVisible(m_inputs.agent->id, visible);
    }
}

// True means that the message was handed over, not that a reply came. A text such as "  \n" trims
// to nothing and returns false.
bool CodegenConsolePanelController::sendChatMessage(const QString &composerText)
{
    const QString text = composerText.trimmed();
    if (text.isEmpty() || !mayAct()) {
        return false;
    }
    start(u"Sending to the codegen chat"_s,
          m_console->startChatTurn(m_inputs.agent, text, chosenLlm()));
    return true;
}

// The buttons' states may be outdated by the time of the click, so the operations check for
// themselves and end without effect when they may not run.
void CodegenConsolePanelController::trigger(CodegenConsoleAction action)
{
    switch (action) {
    case CodegenConsoleAction::generate:
        start(u"Generating the compiled script"_s, generate());
        return;
    case CodegenConsoleAction::review:
        start(u"Reviewing the last compiled run"_s, reviewLastRun());
        return;
    case CodegenConsoleAction::agenticSession:
        start(u"Running the codegen agent"_s, runAgenticSession());
        return;
    case CodegenConsoleAction::disable:
        start(u"Disabling the compiled script"_s, disable());
        return;
    }
}

void CodegenConsolePanelController::start(const QString &what, QCoro::Task<> task)
{
    // Moved because a QCoro::Task cannot be copied.
    m_tasks.start(what, std::move(task));
}

} // namespace tovrin
