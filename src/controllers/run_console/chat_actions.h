#pragma once

#include "models/agent.h"
#include "models/json_support.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class ChatPageState;
class ConfirmationPrompt;
struct ConfirmationRequest;
class RuntimeOptionTextPrompt;
struct RunConsoleInputs;

// What the window lends the chat actions: the "Local Runtime Required" confirmation, the
// free-text "Response" dialog and the settings form. Each may stay empty: a missing dialog
// answers as cancelled and a missing settings form opens nothing. The dialogs must outlive the
// actions.
struct ChatActionDialogs
{
    ConfirmationPrompt *confirmation = nullptr;
    RuntimeOptionTextPrompt *optionText = nullptr;
    std::function<QCoro::Task<>()> showSettingsForm;
};

// What the home screen does when the user sends a message, stops or clears a run, or answers a
// run that paused for them (a choice, a free-text answer, a file-access decision, a proposed
// workflow update). Answers are shown in the chat, saved with the agent and handed to the paused
// run as a compact JSON reply. Every flow stops silently once the screen is no longer shown;
// work nobody awaits runs in the state's task scope. The state must outlive the actions.
class ChatActions final : public QObject
{
    Q_OBJECT

public:
    static inline const QString kBuiltinFileAccessToolName = QStringLiteral("builtin_file_access");

    ChatActions(ChatPageState &state, ChatActionDialogs dialogs, QObject *parent = nullptr);
    ~ChatActions() override;
    Q_DISABLE_COPY_MOVE(ChatActions)

    // Puts the Run Console's five actions into its inputs; each acts on the agent selected when
    // it is called and does nothing while none is.
    void bindRunConsole(RunConsoleInputs &inputs);

    // Sends the typed text (and the file the Run Console copied into the workspace): shows it,
    // saves the agent and starts or continues a run, neither awaited.
    QCoro::Task<> handleSendMessage(std::shared_ptr<Agent> agent, QString text,
                                    std::optional<QString> attachmentFileName,
                                    std::optional<QString> attachmentRelativePath);
    // Whether a run of the agent may start: false after telling the user that the local runtime
    // is not ready.
    QCoro::Task<bool> ensureInteractiveOllamaPreflight(std::shared_ptr<Agent> agent);
    // The runtime's operations with fresh bindings; the first two complete when the run has
    // ended or paused, stop and clear are not awaited.
    QCoro::Task<> startNewConversation(std::shared_ptr<Agent> agent, QString prompt);
    QCoro::Task<> continuePlanExecution(std::shared_ptr<Agent> agent, QString reply);
    void requestStopExecution(const std::shared_ptr<Agent> &agent);
    void clearChatHistory(const std::shared_ptr<Agent> &agent);

    // The answers to a paused run; each completes when the continued run has ended or paused.
    QCoro::Task<> handleRuntimeInputOptionSelected(std::shared_ptr<Agent> agent, Json request,
                                                   Json option);
    QCoro::Task<> handleFileAccessDecision(std::shared_ptr<Agent> agent, Json request,
                                           QString decision, std::optional<Json> selectedOption);
    QCoro::Task<> handleWorkflowUpdateDecision(std::shared_ptr<Agent> agent, Json action,
                                               Json option);
    // Replaces the newest user-input request offering the decision's option by its answered
    // form; nothing when none does. No repaint, no save.
    static void markRuntimeInputOptionSelected(Agent &agent, const Json &decision);
    // The free-text answer of an option, none when cancelled.
    QCoro::Task<std::optional<QString>> promptForRuntimeOptionText(QString description,
                                                                   QString label);
    // The folder a directory grant for the path covers: the trimmed path when it names an existing
    // folder that is not a workbook, else its parent folder; empty stays empty.
    static QString containingFolderForAccessPath(const QString &path);
    // The "Local Runtime Required" confirmation for a readiness status message.
    static ConfirmationRequest localRuntimeRequest(const QString &statusMessage);

private:
    bool isShown() const;
    std::shared_ptr<Agent> currentAgent() const;
    void persistUnawaited(const std::shared_ptr<Agent> &agent);
    void reportDecisionFailure();
    QCoro::Task<> answerPausedRun(std::shared_ptr<Agent> agent, Json reply);

    QPointer<ChatPageState> m_state;
    ChatActionDialogs m_dialogs;
};

} // namespace tovrin
