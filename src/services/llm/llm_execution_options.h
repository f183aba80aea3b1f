#pragma once

#include "models/tool_execution_result.h"
#include "models/tool_stream_event.h"
#include "services/llm/llm_callbacks.h"

#include <QString>

#include <functional>
#include <optional>

namespace tovrin {

// The callbacks of one run turn: streamed text (OpenAI only), tool progress and results, and the
// cancellation predicate, each optional.
struct LlmTurnCallbacks
{
    LlmTextDeltaCallback onTextDelta;
    std::function<void(const ToolStreamEvent &)> onToolEvent;
    std::function<void(const ToolExecutionResult &)> onToolResult;
    LlmCancelPredicate shouldCancel;
};

// The named options of a new run turn, with their defaults.
struct LlmExecutionOptions
{
    bool allowUserInputTool = true;
    bool suppressExtraPrompting = false;
    // An enabled-model id that overrides the run model for this turn.
    std::optional<QString> llmId;
    // The agent's active model session, to be continued by a chat turn.
    std::optional<QString> reusableSessionId;
    QString initialPromptMode = QStringLiteral("new_llm_session");
    QString triggerType = QStringLiteral("userPrompt");
    // Stored only when the turn ends waiting for the user.
    std::optional<QString> continuationPrompt;
    std::optional<QString> continuationDeveloperMessage;
    bool useCodegen = false;
    bool useWebSearch = false;
    // Called with the session id once the session exists.
    std::function<void(const QString &executionId)> onExecutionCreated;
    LlmTurnCallbacks callbacks;
};

} // namespace tovrin
