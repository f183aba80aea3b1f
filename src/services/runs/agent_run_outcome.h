#pragma once

#include "models/agent.h"
#include "models/llm_execution_response.h"
#include "models/ollama_setup_status.h"
#include "models/tool_stream_event.h"

#include <QString>

#include <optional>

namespace tovrin {

// The changes every kind of run makes to the shared agent and its Run Console messages, free of
// screens, files and telemetry: run fields, summaries, the status line of a streamed reply and
// the messages of pausing actions. The caller makes each change inside its bindings' updateUi.
class AgentRunOutcome final
{
public:
    AgentRunOutcome() = delete;

    // Marker texts of a run.
    static constexpr QStringView kPlaceholder = u"...";
    static constexpr QStringView kExecutionStarted = u"[Execution Started]";
    static constexpr QStringView kExecutionFinished = u"[Execution Finished]";
    static constexpr QStringView kExecutionStopped = u"[Execution Stopped]";
    static constexpr QStringView kExecutionDropped = u"[Execution Dropped]";
    static constexpr QStringView kRunningSavedWorkflow = u"Running saved workflow.";

    // An assistant text message stamped now.
    static Message assistantMessage(const QString &text);

    // "running", no error, started now.
    static void markRunStarting(Agent &agent);
    static void setRunActivity(Agent &agent, const QString &detail, const QString &label);
    // White space collapsed and trimmed; "No summary captured." when empty; cut to 220
    // characters with "..." when longer.
    static QString summarize(const QString &text);
    // The event's summary line for the activity detail, cut to 180 characters.
    static QString summarizeToolEvent(const ToolStreamEvent &event);
    // The text without a trailing execution-status marker (any letter case) and trailing
    // white space. Looks at the end of the text only.
    static QString stripStatusLine(const QString &text);
    // The length of text without that status line and the white space around it.
    static qsizetype shownLength(QStringView text);
    // Replaces message index with the answerable request of a file-access or user-input pause;
    // anything else, or an index out of range, changes nothing.
    static void applyRuntimeActionMessage(Agent &agent, qsizetype index,
                                          const LlmExecutionResponse &response);
    // The marker of a pause for delegated Work or a chat reply; none for any other response.
    static std::optional<QString> delegatedWaitMarker(const LlmExecutionResponse &response);
    // The trimmed "workerAgentId" of the response's runtime action; empty without one.
    static QString waitedWorkerAgentId(const LlmExecutionResponse &response);
    // The final status fields by the response, without the companion publish.
    static void markRunFinished(Agent &agent, const LlmExecutionResponse &response,
                                const QString &finalText);
    static void markRunStopped(Agent &agent);
    static void markRunBlocked(Agent &agent, const QString &message);
    // Marks a run that ended by an exception after its start change as failed, with the error's
    // text in the placeholder when it is still in range.
    static void markRunFailedByException(Agent &agent, qsizetype placeholderIndex,
                                         const QString &errorText);
    static QString buildRuntimeBlockedMessage(const OllamaSetupStatus &status);
};

} // namespace tovrin
