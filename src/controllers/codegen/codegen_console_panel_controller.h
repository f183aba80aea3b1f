#pragma once

#include "controllers/codegen/codegen_activity_state.h"
#include "models/agent.h"
#include "models/codegen_status.h"
#include "models/enabled_llm_config.h"
#include "models/message.h"
#include "services/task_scope.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CodegenActivityNotifier;
class CodegenConsoleController;
class CodegenService;
class ConfirmationPrompt;

// What the home screen hands the codegen console at every repaint.
struct CodegenConsoleInputs
{
    // The selected agent, shared with the runs that change it in place. The console writes only
    // its "codegenVerbosity", in place, and then asks for it to be saved.
    std::shared_ptr<Agent> agent;
    // The screen's code generator (status, deletion) and the console logic that keeps every
    // agent's activity.
    CodegenService *codegenService = nullptr;
    CodegenConsoleController *console = nullptr;
    // Shows a success-tone message in the status bar.
    std::function<void(const QString &message)> onStatus;
    // Called once after the run-detail choice changed, with the new value; empty for none.
    std::function<void(const QString &value)> onVerbosityChanged;
};

enum class CodegenConsoleAction {
    generate,
    review,
    agenticSession,
    disable,
};

// One action button as the console shows it now.
struct CodegenConsoleActionButton
{
    CodegenConsoleAction action = CodegenConsoleAction::generate;
    // The label, or while its action runs the running label ("Generating…").
    QString label;
    // The icon's ligature name in the pane icon font.
    QString icon;
    QString toolTip;
    bool enabled = false;
    // Its action runs: the button shows a spinner beside the running label.
    bool running = false;
};

// The card's border.
enum class CodegenBorderTone {
    neutral,
    compiled,
    invalidated,
};

// The status line under the header.
struct CodegenStatusLine
{
    // The status has not been read for the shown agent yet: a spinner and "Checking status…".
    bool checking = true;
    CodegenStatus status = CodegenStatus::none;
    QString icon;
    QString text;
};

// The pending review's part of the card.
struct CodegenReviewDisplay
{
    enum class Kind {
        none,
        inconsistent,
        consistent,
        failed,
    };
    Kind kind = Kind::none;
    QString text;
    // Inconsistent only: the toggle's label, the proposed script when shown, and the decisions.
    QString toggleLabel;
    bool showsScript = false;
    QString script;
    bool showsDecisions = false;
};

// What the chat box holds.
enum class CodegenChatBody {
    loading,
    list,
    hint,
};

// The live row that ends the list while an action runs.
struct CodegenLiveRow
{
    // Either text is not blank: the thinking text (italic) above the live text in a bubble.
    // Otherwise a spinner with "Thinking…".
    bool hasText = false;
    QString thinking;
    QString text;
};

// The codegen console's logic: what the pane shows for the agent it is handed (status and border,
// actions with their running labels, model choice, run detail, the pending review and the chat)
// and the operations behind its controls. It runs no model call and writes no file itself: every
// action goes through CodegenConsoleController, which keeps each agent's activity, so closing the
// console or switching agents stops nothing. Each operation checks again when it starts that an
// agent is shown and the console is not busy. Emits changed() whenever the pane must be drawn
// again and scrollToEndRequested() after each activity change.
class CodegenConsolePanelController final : public QObject
{
    Q_OBJECT

public:
    static inline const QString kCheckingText = QStringLiteral("Checking status…");
    static inline const QString kHint =
        QStringLiteral("Ask about this workflow, the compiled script, or its last run.");
    static inline const QString kDisabledMessage = QStringLiteral("Compiled script disabled.");

    // prompt asks the disable question; it outlives the controller.
    explicit CodegenConsolePanelController(ConfirmationPrompt &prompt, QObject *parent = nullptr);
    ~CodegenConsolePanelController() override;
    Q_DISABLE_COPY_MOVE(CodegenConsolePanelController)

    // Every repaint of the home screen. The first inputs and every change of agent id (or of the
    // console logic) attach to the agent's activity and read its status again.
    void setInputs(CodegenConsoleInputs inputs);
    const CodegenConsoleInputs &inputs() const { return m_inputs; }
    const Agent *agent() const { return m_inputs.agent.get(); }

    // The shown agent's activity, or the initial state without one.
    const CodegenActivityState &activity() const;
    bool isBusy() const { return activity().busy; }

    // The status read for the shown agent; none until it has been read.
    std::optional<CodegenStatus> status() const;
    CodegenBorderTone borderTone() const;
    CodegenStatusLine statusLine() const;

    // The action that runs while busy, named by the newest user message of the history; none
    // when idle or when a chat turn runs.
    std::optional<CodegenConsoleAction> runningAction() const;
    QList<CodegenConsoleActionButton> actions() const;

    // Model picker: offered while models are; usable while busy.
    const QList<EnabledLlmConfig> &offeredLlms() const { return m_offeredLlms; }
    const QString &chosenLlmId() const { return m_chosenLlmId; }
    void chooseLlm(const QString &llmId);

    // Run detail: the values in segment order, the selected index (-1 for none).
    static const QStringList &verbosityValues();
    int selectedVerbosity() const;
    // Sets the shown agent's "codegenVerbosity" in place and reports it once.
    void chooseVerbosity(const QString &value);

    CodegenReviewDisplay review() const;

    CodegenChatBody chatBody() const;
    // The history with neighbouring tool events of one call merged.
    QList<Message> chatMessages() const;
    // Shown at the end of the list while busy.
    CodegenLiveRow liveRow() const;
    bool canCompose() const { return agent() && !isBusy(); }

    // The operations. Failures of the console logic's writes reach the caller.
    QCoro::Task<> generate();
    QCoro::Task<> reviewLastRun();
    QCoro::Task<> runAgenticSession();
    QCoro::Task<> disable();
    QCoro::Task<> acceptReview();
    void rejectReview();
    void setProposedScriptVisible(bool visible);
    // Sends the trimmed text; false (nothing sent) when it is blank, no agent is shown or the
    // console is busy, in which case the composer keeps its text.
    bool sendChatMessage(const QString &composerText);
    QCoro::Task<> refreshStatus();

    // The operation of an action button, started in the console's task scope.
    void trigger(CodegenConsoleAction action);
    void start(const QString &what, QCoro::Task<> task);
    TaskScope &tasks() { return m_tasks; }

Q_SIGNALS:
    void changed();
    void scrollToEndRequested();

private:
    QString agentId() const;
    bool shows(const QString &id) const;
    bool mayAct() const { return m_inputs.agent && m_inputs.console && !isBusy(); }
    void attachActivity();
    void onActivityChanged();
    // The model list read again and the chosen id checked against it.
    void refreshModels();
    void startStatusRefresh();
    // The chosen model id; none when there is none, so the service's default applies.
    std::optional<QString> chosenLlm() const;

    ConfirmationPrompt &m_prompt;
    CodegenConsoleInputs m_inputs;
    QPointer<CodegenConsoleController> m_console;
    QPointer<CodegenActivityNotifier> m_notifier;
    QMetaObject::Connection m_notifierConnection;
    bool m_wasBusy = false;
    std::optional<CodegenStatus> m_status;
    std::optional<QString> m_statusAgentId;
    QString m_chosenLlmId;
    QList<EnabledLlmConfig> m_offeredLlms;
    bool m_hadInputs = false;
    TaskScope m_tasks;
};

} // namespace tovrin
