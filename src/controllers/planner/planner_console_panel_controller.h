#pragma once

#include "models/agent.h"
#include "models/enabled_llm_config.h"
#include "models/planner_console_message.h"
#include "models/planner_prompt.h"
#include "models/planner_suggestion.h"
#include "services/task_scope.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class PlannerConsoleService;
class PlannerTurnController;
class PlannerWorkspaceController;

// What the home screen hands the planner console at every repaint.
struct PlannerConsoleInputs
{
    // The selected agent, shared with the runs that change it in place; read, never written.
    std::shared_ptr<Agent> agent;
    PlannerConsoleService *consoleService = nullptr;
    // Listened to; its revert snapshot enables "Revert".
    PlannerWorkspaceController *workspaceController = nullptr;
    // Runs the turns and holds every agent's console messages.
    PlannerTurnController *turnController = nullptr;
    // The target the left work pane shows: a page, a scalar, a table, or (none) the workflow.
    std::optional<QString> pageName;
    std::optional<QString> scalarName;
    std::optional<QString> tableName;
    // The feature flags "planner_review_last_run", "planner_section_actions" and
    // "planner_improve_agent".
    bool showReviewLastRun = false;
    bool showSectionActions = false;
    bool showImproveAgent = false;
};

enum class PlannerConsoleMode {
    workflow,
    page,
    scalar,
    table,
};

enum class PlannerConsoleAction {
    revert,
    reviewLastRun,
    improveGoalAndAcceptanceCriteria,
    improveSteps,
    improveAgent,
};

// One button of the console's top bar.
struct PlannerConsoleActionButton
{
    PlannerConsoleAction action = PlannerConsoleAction::revert;
    QString label;
    // The icon's ligature name in the pane icon font.
    QString icon;
    bool enabled = false;
};

// A starter chip of the empty console and the prompt it sends.
struct PlannerConsoleChip
{
    QString label;
    QString prompt;
};

// What the last line of a suggestion card holds.
struct PlannerSuggestionControls
{
    bool showsApply = false;
    bool showsDismiss = false;
    // "applied" or "dismissed" once decided; empty while pending.
    QString statusWord;
};

// The planner console's logic: what the pane shows for the agent and target it is handed (mode,
// actions, model choice, messages, empty state, composer) and the operations behind its buttons.
// It runs no model call itself: every turn, stop, suggestion decision, revert and history change
// goes through the turn controller, which keeps running work per agent, so closing the console or
// switching agents stops nothing. Each operation checks again when it starts that it may run.
// Emits changed() whenever the pane must be drawn again and scrollToBottomRequested() where the
// list follows the conversation.
class PlannerConsolePanelController final : public QObject
{
    Q_OBJECT

public:
    explicit PlannerConsolePanelController(QObject *parent = nullptr);
    ~PlannerConsolePanelController() override;
    Q_DISABLE_COPY_MOVE(PlannerConsolePanelController)

    // Every repaint of the home screen. Moves the listeners when other controllers are handed
    // over, loads the agent's history when the agent changed and applies the model fallback.
    void setInputs(PlannerConsoleInputs inputs);
    const PlannerConsoleInputs &inputs() const { return m_inputs; }
    const Agent *agent() const { return m_inputs.agent.get(); }

    PlannerConsoleMode mode() const;
    // Workflow mode: the workflow-only actions are offered.
    bool isWorkflowMode() const { return mode() == PlannerConsoleMode::workflow; }
    // Whether the shown agent's history has been loaded.
    bool isLoaded() const;
    const std::optional<QString> &loadedAgentId() const { return m_loadedAgentId; }
    // True while a turn or an Improve Agent pass of the shown agent is in flight.
    bool isRunning() const;

    // The action buttons shown, in order, with their state.
    QList<PlannerConsoleActionButton> actions() const;
    bool canClearHistory() const { return agent() && !isRunning(); }

    // Model picker.
    const QList<EnabledLlmConfig> &offeredLlms() const { return m_offeredLlms; }
    // The id the picker shows: the chosen one when offered, else the first; none without models.
    std::optional<QString> llmValue() const;
    const QString &chosenLlmId() const { return m_chosenLlmId; }
    bool showsNoLlmWarning() const { return m_offeredLlms.isEmpty(); }
    bool canChooseLlm() const { return !isRunning(); }
    void chooseLlm(const QString &llmId);

    // The agent's messages with neighbouring tool events of one call merged.
    QList<PlannerConsoleMessage> messages() const;
    bool showsEmptyState() const;
    bool showsThinking() const { return isRunning(); }
    QString emptyStateTitle() const;
    QList<PlannerConsoleChip> chips() const;
    QString placeholder() const;
    // The composer, the chips, the send button and the suggestion buttons.
    bool canCompose() const { return agent() && !isRunning(); }

    // The pure rules of the cards and the composer.
    static QString pillLabel(const PlannerSuggestion &suggestion);
    static bool isWarningPill(const PlannerSuggestion &suggestion);
    static PlannerSuggestionControls controlsFor(const PlannerSuggestion &suggestion);
    // A workflow patch with both its texts shows them in a preview box.
    static bool showsPreview(const PlannerSuggestion &suggestion);
    // The trimmed composer text to send; none for a blank one.
    static std::optional<QString> submittedText(const QString &composerText);
    // The text to send after an edit of the composer that ended with the caret after a line
    // break: the edit must have inserted text (charsAdded > 0), the inserted text must end at the
    // caret with a line break, and that break is removed. Deletions never send.
    static std::optional<QString> lineBreakSubmission(const QString &text, int caret,
                                                      int insertedFrom, int charsAdded);

    // The operations. Failures of the turn controller's writes reach the caller.
    QCoro::Task<> runPlannerTurn(PlannerPromptKind kind, bool addUserMessage,
                                 std::optional<QString> lastRunSummary,
                                 std::optional<PlannerSuggestion> selectedSuggestion,
                                 std::optional<QString> userText);
    QCoro::Task<> sendFreeform(QString text);
    // A freeform turn with the trimmed text and the user message; nothing for a blank text.
    QCoro::Task<> handleSubmit(QString composerText);
    QCoro::Task<> stopPlannerTurn();
    QCoro::Task<> applySuggestion(PlannerSuggestion suggestion);
    QCoro::Task<> dismissSuggestion(PlannerSuggestion suggestion);
    QCoro::Task<> revert();
    QCoro::Task<> reviewLastRun();
    QCoro::Task<> improveGoalAndAcceptanceCriteria();
    QCoro::Task<> improveSteps();
    QCoro::Task<> improveAgent();
    QCoro::Task<> clearHistory();
    QCoro::Task<> ensureLoaded();

    // The operation of a top-bar button, started in the console's task scope.
    void trigger(PlannerConsoleAction action);
    // Starts an operation in the console's task scope, whose failures are logged.
    void start(const QString &what, QCoro::Task<> task);
    TaskScope &tasks() { return m_tasks; }

Q_SIGNALS:
    void changed();
    void scrollToBottomRequested();

private:
    QString agentId() const;
    // Whether the agent with this id is still the one shown.
    bool shows(const QString &id) const;
    void listen();
    // The model list read again and the chosen id checked against it.
    void refreshModels();
    QString defaultChoice() const;
    std::optional<QString> lastRunSummary() const;
    bool canRevert() const;
    QCoro::Task<> runSectionTurn(PlannerPromptKind kind);

    PlannerConsoleInputs m_inputs;
    QPointer<PlannerTurnController> m_turn;
    QPointer<PlannerWorkspaceController> m_workspace;
    QMetaObject::Connection m_turnConnection;
    QMetaObject::Connection m_workspaceConnection;
    std::optional<QString> m_loadedAgentId;
    QString m_chosenLlmId;
    QList<EnabledLlmConfig> m_offeredLlms;
    bool m_hadInputs = false;
    TaskScope m_tasks;
};

} // namespace tovrin
