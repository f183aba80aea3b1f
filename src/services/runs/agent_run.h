#pragma once

#include "models/agent.h"
#include "models/llm_execution_response.h"
#include "models/message.h"
#include "models/timestamp.h"
#include "models/tool_execution_result.h"
#include "models/tool_stream_event.h"
#include "services/llm/llm_execution_options.h"
#include "services/runs/agent_execution_ui_bindings.h"

#include <QHash>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json_fwd.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class LlmService;
class LocalRuntimeReadiness;
class RemoteRunConsoleSyncService;
class TaskScope;
class ToolsService;

// The collaborators a run's footprint reaches; all outlive the run.
struct AgentRunServices
{
    LlmService &llmService;
    LocalRuntimeReadiness &ollamaSetupService;
    RemoteRunConsoleSyncService &remoteRunConsoleSyncService;
    ToolsService &toolsService;
    // Where work nobody awaits runs (the companion mirror, "agent_run_started").
    TaskScope &tasks;
};

// Which kind of run leaves the footprint; the closing change differs a little between them.
enum class AgentRunKind {
    chatTurn,
    savedWorkflow,
    continuation,
    triggered,
    resume,
};

// The footprint of one run call on the shared agent and its Run Console: the start change, the
// streamed text and tool events, the closing change with its markers and final status, the run
// telemetry, the companion mirror of the final text and the final step that also runs after an
// exception. Every run kind drives one object of this class through its call; the object keeps
// the run's placeholder index, text buffer, tool-event index, token and start time.
class AgentRun final
{
public:
    AgentRun(AgentRunServices services, std::shared_ptr<Agent> agent,
             AgentExecutionUiBindings bindings, AgentRunKind kind);
    Q_DISABLE_COPY_MOVE(AgentRun)

    const std::shared_ptr<Agent> &agent() const { return m_agent; }
    const AgentExecutionUiBindings &bindings() const { return m_bindings; }
    qsizetype placeholderIndex() const { return m_placeholderIndex; }
    const QString &buffer() const { return m_buffer; }
    std::optional<int> token() const { return m_token; }
    const std::optional<Timestamp> &startTime() const { return m_startTime; }

    // The first step of every run entry: true when the configured provider is not "ollama" or
    // the local runtime is ready; otherwise the blocked message is appended (not counted as
    // unread), the agent marked blocked and persisted, and false returned.
    QCoro::Task<bool> passLocalRuntimePreflight();

    // The start change: running, the activity, the lead messages and the placeholder "...".
    void start(const QString &label, const QString &detail,
               const QList<Message> &leadMessages = {});
    // Takes the execution token and remembers the start time.
    int takeToken();
    bool isCancelled() const;
    // The streamed text, tool event, tool result and cancellation callbacks of the model call.
    LlmTurnCallbacks callbacks();
    void onTextDelta(const QString &delta);
    void onToolEvent(const ToolStreamEvent &event);
    void onToolResult(const ToolExecutionResult &result);

    // The response text, or the buffer without its status line when the response has none.
    QString finalText(const LlmExecutionResponse &response) const;
    // The closing change and its awaited save, both only while the screen is shown.
    // finishingHook runs in the change before the final status (saved-workflow runs).
    QCoro::Task<> close(LlmExecutionResponse response,
                        std::function<void(const LlmExecutionResponse &)> finishingHook = {});
    // The change once the execution session exists: both run ids set to it and the live
    // activity, then an immediate save; nothing when the screen is gone or the run cancelled.
    void markSessionLive(const QString &executionId, const QString &label, const QString &detail);
    // The change of a reply that asked for the saved workflow, and its awaited save, both only
    // while the screen is shown: the placeholder becomes "Running saved workflow." and the
    // session stays the one to continue; a superseded run shows "[Execution Dropped]". Does not
    // settle the run: the saved-workflow run that follows does.
    QCoro::Task<> markHandedToSavedWorkflow(LlmExecutionResponse response);
    // Counts the run as settled without a closing change of its own (a hand-over whose next run
    // made its start change).
    void markSettled() { m_settled = true; }

    // The final step, also after an exception: a run that threw after its start change and
    // never settled is marked failed (when its token is current or it took none, and the screen
    // is shown), then the run contexts are cleared, the token is given back and the worker of a
    // delegated pause is woken (not awaited).
    QCoro::Task<> finish(std::exception_ptr error);
    // Awaits the run's steps, then the final step, which also runs when they throw; the
    // exception then goes on to the caller.
    QCoro::Task<> finishAfter(QCoro::Task<> steps);

    // "agent_run_started" with the agent's event properties (plus extra), not awaited.
    void trackRunStarted(const Json &extraProperties);
    // "agent_run_finished", "agent_run_failed" (with "agent_run_error") or "agent_run_cancelled";
    // nothing for a pause for delegated Work.
    QCoro::Task<> trackRunOutcome(LlmExecutionResponse response, bool scheduled = false);
    // The final status by the response, then the companion mirror of the text (not awaited).
    void markRunFinished(const LlmExecutionResponse &response, const QString &finalText);
    void publishRemoteRunOutput(const LlmExecutionResponse &response, const QString &text);
    // The wait marker of a delegated pause unless already present; the worker it waits for is
    // woken by the final step, after the token is given back.
    void appendDelegatedWaitMarker(const LlmExecutionResponse &response);
    // Replaces or inserts the tool call's message; returns the new placeholder index.
    qsizetype applyToolEvent(const ToolStreamEvent &event, qsizetype placeholderIndex);
    void handleToolResult(const ToolExecutionResult &result);

    // "agent_id", then the trimmed template id and name when not blank, "llm_provider", "model".
    static Json buildAgentEventProperties(const Agent &agent, const LlmService &llmService);
    // Whole milliseconds from the start time to now; none without a start time.
    static std::optional<qint64> durationMs(const std::optional<Timestamp> &startTime);

private:
    void appendMessage(Message message);

    AgentRunServices m_services;
    std::shared_ptr<Agent> m_agent;
    AgentExecutionUiBindings m_bindings;
    AgentRunKind m_kind;

    qsizetype m_placeholderIndex = -1;
    QString m_buffer;
    // How much of the buffer the reply's message showed after the last delta; -1 before one.
    qsizetype m_shownLength = -1;
    QHash<QString, qsizetype> m_toolEventIndex;
    std::optional<int> m_token;
    std::optional<Timestamp> m_startTime;
    bool m_started = false;
    bool m_settled = false;
    std::optional<QString> m_workerToWake;
};

} // namespace tovrin
