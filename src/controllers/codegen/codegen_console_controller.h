#pragma once

#include "controllers/codegen/codegen_activity_notifier.h"
#include "models/agent.h"
#include "models/codegen_result.h"
#include "models/enabled_llm_config.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class CodegenService;

// The codegen console's logic for every agent: one activity state per agent (its notifier made
// on first use and kept for the controller's life) and the console's actions over
// CodegenService. Each long action (chat message, agent session, generate, review) records what
// the person did as a user line in "chat.json", marks the agent busy while it runs, streams the
// model's text into the state and stores its outcome. Busy is for the panel: a second action
// started meanwhile is run as well.
class CodegenConsoleController final : public QObject
{
    Q_OBJECT

public:
    // codegen outlives the controller.
    explicit CodegenConsoleController(CodegenService &codegen, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(CodegenConsoleController)

    // The agent's notifier, made with the initial state on first use.
    CodegenActivityNotifier &activityFor(const QString &agentId);
    // Reads the chat from disk unless it is loaded; an action begun meanwhile wins.
    QCoro::Task<> ensureActivityLoaded(QString agentId);

    // The person's chat message. A failed message keeps the user line and the tool events shown
    // and adds no reply. Writing the user line to "chat.json" can throw; the state is then
    // unchanged.
    QCoro::Task<> startChatTurn(std::shared_ptr<Agent> agent, QString text,
                                std::optional<QString> llmId);
    // The console's own agent session: a chat message with a fixed instruction, shown as
    // "Run Codegen Agent".
    QCoro::Task<> startAgenticSession(std::shared_ptr<Agent> agent, std::optional<QString> llmId);
    // Compiles the workflow (dropping a pending review first) and adds the outcome to the chat.
    // A failed write of "chat.json" reaches the caller after the end state is stored.
    QCoro::Task<> startGenerate(std::shared_ptr<Agent> agent, std::optional<QString> llmId);
    // Reviews the last compiled run, adds its outcome to the chat and keeps the result as the
    // pending review. A failed write of "chat.json" reaches the caller after the end state is
    // stored.
    QCoro::Task<> startReview(std::shared_ptr<Agent> agent, std::optional<QString> llmId);

    // Writes the pending review's proposed script; then the review is no longer pending, also
    // when the write failed. Never throws.
    QCoro::Task<CodegenResult> acceptReview(std::shared_ptr<Agent> agent);
    void rejectReview(const QString &agentId);
    void setProposedScriptVisible(const QString &agentId, bool visible);

    // The configured planner models the console offers (enabled, allowed for the planner, not
    // local), in configuration order.
    QList<EnabledLlmConfig> availableLlms() const;
    // The default planner model id; none when unset.
    std::optional<QString> defaultLlmId() const;

    // What the agent session sends the model while the chat shows "Run Codegen Agent".
    static const QString &agenticSessionInstruction();

private:
    CodegenActivityNotifier &activityNotifier(const QString &agentId);
    // Appends the visible user line to "chat.json" and marks the agent busy with the new
    // history and empty live texts. File errors reach the caller, the state untouched.
    QCoro::Task<> beginTurn(QString agentId, QString visibleText, bool clearReviewResult = false);
    // A chat message (the person's or the agent session's) run to its end state.
    QCoro::Task<> runChat(std::shared_ptr<Agent> agent, QString visibleText, QString userText,
                          std::optional<QString> llmId);
    // Adds the outcome of generate or review to the chat and stores the end state, also when
    // writing "chat.json" fails (the error then reaches the caller).
    QCoro::Task<> finishWithOutcome(QString agentId, QString outcome,
                                    std::optional<CodegenReviewResult> review);

    CodegenService &m_codegen;
    QHash<QString, CodegenActivityNotifier *> m_activities;
};

} // namespace tovrin
