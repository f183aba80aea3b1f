#pragma once

#include "models/agent.h"
#include "models/enabled_llm_config.h"
#include "models/json_support.h"
#include "models/timestamp.h"
#include "services/runs/schedule_expression_service.h"
#include "services/task_scope.h"
#include "services/workspace/agent_workspace_service.h"

#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class AppPaths;
class AttachmentFileChooser;
class ConfirmationPrompt;
class PaneGuard;

namespace platform {
class Trash;
}

// What the home screen hands the Run Console at every repaint.
struct RunConsoleInputs
{
    // The selected agent, shared with the runs that change it in place; read, never written.
    std::shared_ptr<Agent> agent;
    bool isExecuting = false;
    bool showMessageTimestamps = false;
    bool autoExpandToolEvents = false;
    QList<EnabledLlmConfig> availableRunLlms;
    QString selectedRunLlmId;

    std::function<void(const QString &text, const std::optional<QString> &attachmentFileName,
                       const std::optional<QString> &attachmentRelativePath)>
        onSendMessage;
    std::function<void()> onClearChatHistory;
    std::function<void()> onStopExecution;
    std::function<void(const Json &payload, const QString &optionId)> onFileAccessDecision;
    std::function<void(const Json &payload, const Json &option)> onRuntimeInputOptionSelected;
    std::function<void(const QString &llmId)> onRunLlmChanged;
};

// The colour a status chip is drawn in.
enum class StatusTone {
    primary,
    orange,
    green,
    neutral,
    error,
};

struct StatusChip
{
    QString label;
    StatusTone tone = StatusTone::neutral;
};

// A file copied into the agent's files folder and waiting to go with the next message.
struct PendingAttachment
{
    // "files/<name>".
    QString relativePath;
    QString fileName;
};

// The logic of the Run Console panel around its transcript: the header's chips and run-model
// choice, the Quick Start card, the composer's labels and states, sending, attaching a file
// (copied into the agent's files folder without blocking the window) and the confirmation of
// clearing the history. The inputs are replaced at every repaint; the pending attachment and
// the picking flag belong to the panel and survive a change of agent.
class ChatPanelController final : public QObject
{
    Q_OBJECT

public:
    static inline const QString kDefaultDelegatedWaitLabel =
        QStringLiteral("Waiting for delegated Work");

    ChatPanelController(AppPaths &paths, AttachmentFileChooser &chooser, ConfirmationPrompt &prompt,
                        QObject *parent = nullptr);
    ~ChatPanelController() override;
    Q_DISABLE_COPY_MOVE(ChatPanelController)

    void setInputs(RunConsoleInputs inputs);
    const RunConsoleInputs &inputs() const { return m_inputs; }
    const Agent *agent() const { return m_inputs.agent.get(); }

    // Header.
    StatusChip statusChip() const;
    // The schedule chip's text; none when the agent is not scheduled or its cron is blank.
    std::optional<QString> scheduleLabel() const;
    // "Last run " and the relative time; none before the first run.
    std::optional<QString> lastRunLabel() const;
    // The run model the picker shows; none when no model is offered.
    std::optional<QString> runLlmValue() const;
    bool canChooseRunLlm() const { return !m_inputs.isExecuting; }
    // A choice in the picker.
    void chooseRunLlm(const QString &llmId);
    bool showsQuickStart() const;

    // Composer.
    bool isWaitingForDelegatedWork() const;
    QString placeholder() const;
    QString actionLabel() const;
    bool canEditText() const { return !isWaitingForDelegatedWork(); }
    bool canSend() const { return !isWaitingForDelegatedWork(); }
    bool canAttach() const { return agent() && !isWaitingForDelegatedWork() && !m_picking; }
    bool showsStop() const { return m_inputs.isExecuting || isWaitingForDelegatedWork(); }
    QString stopTooltip() const;
    void stop();

    const std::optional<PendingAttachment> &pendingAttachment() const { return m_pending; }
    bool isPicking() const { return m_picking; }

    // Sends the trimmed text with the pending attachment; true when onSendMessage was called,
    // after which the caller empties the field. Nothing while the agent waits for delegated
    // work, or for a blank text without attachment.
    bool handleSend(const QString &composerText);
    // Asks for a file and copies it into the agent's files folder; a failure clears the picking
    // flag, leaves no pending attachment and is thrown.
    QCoro::Task<> handlePickAttachment();
    // handlePickAttachment in the panel's task scope, whose failures take the error route.
    void startPickAttachment();
    void clearPendingAttachment();
    // Asks "Clear Chat History?"; only a confirmation calls onClearChatHistory.
    QCoro::Task<> confirmClearChat();
    void startConfirmClearChat();

    TaskScope &tasks() { return m_tasks; }

    // The rules, as pure functions.
    // "running" while a run is in progress, else the agent's stored status.
    static QString normalizeStatus(const Agent &agent, bool isExecuting);
    static bool isWaitingForDelegatedWork(const Agent &agent);
    static QString delegatedWaitLabel(const Agent &agent);
    static StatusChip statusChipFor(const QString &status, const Agent &agent);
    // The cron's English description, or the trimmed text when it cannot be described.
    static QString formatScheduleLabel(const ScheduleExpressionService &schedules,
                                       const QString &cron);
    // "just now", "<m>m ago", "<h>h ago" or "<d>d ago" before the clock's now.
    static QString formatRelative(const Timestamp &time);
    static QString composerPlaceholder(const Agent *agent);
    static QString composerActionLabel(const Agent *agent);
    static bool showsQuickStart(const Agent &agent);
    // The last segment of a chosen path, "attachment" when it has none.
    static QString attachmentName(const QString &chosenPath);

Q_SIGNALS:
    void changed();

private:
    // The chosen file copied into the agent's files folder; none on cancel or once the pane
    // is gone.
    QCoro::Task<std::optional<PendingAttachment>> chooseAndCopy(QString agentId,
                                                                const PaneGuard &guard);
    // Stops without a trace once the pane is gone.
    static QCoro::Task<> copyAttachment(QString source, QString target,
                                        std::shared_ptr<platform::Trash> trash,
                                        const PaneGuard &guard);

    AgentWorkspaceService m_workspace;
    ScheduleExpressionService m_schedules;
    AttachmentFileChooser &m_chooser;
    ConfirmationPrompt &m_prompt;
    std::shared_ptr<platform::Trash> m_trash;
    TaskScope m_tasks;
    RunConsoleInputs m_inputs;
    std::optional<PendingAttachment> m_pending;
    bool m_picking = false;
};

} // namespace tovrin
