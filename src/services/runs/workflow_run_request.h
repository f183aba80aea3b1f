#pragma once

#include "models/a2a/chat_message_execution_context.h"
#include "models/a2a/delegate_work_execution_context.h"
#include "models/a2a/send_message_execution_context.h"
#include "models/agent.h"
#include "models/json_support.h"
#include "models/llm_execution_response.h"
#include "models/message.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace tovrin {

// What one saved-workflow run needs to know of the entry that started it (a Run Console
// request, a schedule, incoming Work): the text to follow, the user message, its activity texts,
// telemetry, phase rules, continuation texts and the hooks of its trigger.
struct WorkflowRunRequest
{
    template <typename Context>
    using ContextFor = std::function<std::optional<Context>(const std::optional<QString> &runId)>;

    QString workflowText;
    QString content;
    // "llmRouted", "schedule" or "incomingWork".
    QString triggerType;
    QString startingLabel;
    QString startingDetail;
    QString liveLabel;
    QString liveDetail;
    // Shown between "[Execution Started]" and the placeholder.
    QList<Message> leadMessages;
    // Added to the properties of "agent_run_started".
    Json telemetryProperties = Json::object();
    // Phase texts placed ahead of the ones the run computes.
    QStringList phaseInstructions;
    std::optional<QString> continuationPrompt;
    std::optional<QString> continuationDeveloperMessage;
    bool scheduled = false;
    bool allowUserInputTool = true;
    // The run contexts of the hand-over tools, asked with no run id before the model is called
    // and with the execution id once the session exists; none stores nothing.
    ContextFor<SendMessageExecutionContext> sendMessageContextFor;
    ContextFor<DelegateWorkExecutionContext> delegateWorkContextFor;
    ContextFor<ChatMessageExecutionContext> chatMessageContextFor;
    std::function<void(const QString &executionId)> onExecutionCreated;
    // Runs inside the closing change, before the final status is set.
    std::function<void(Agent &agent, const LlmExecutionResponse &response,
                       const QString &finalText)>
        onRunFinished;
};

// The outcome of one saved-workflow run.
struct WorkflowRunResult
{
    LlmExecutionResponse response;
    QString finalText;
};

} // namespace tovrin
