#pragma once

#include "models/json_support.h"
#include "services/llm/llm_callbacks.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tovrin {

// The choices a caller makes for one planner or code-generation model turn.
struct PlannerTurnOptions
{
    // The enabled-model id the caller picked; absent or blank takes the default planner model.
    std::optional<QString> llmId;
    // Earlier conversation, sent before the messages to the stateless providers (never to OpenAI).
    Json priorMessages = Json::array();
    // The OpenAI response id to chain to.
    std::optional<QString> previousResponseId;
    // Tool schemas in catalogue form (a Groq model is never sent any).
    Json tools = Json::array();
    LlmTextDeltaCallback onTextDelta;
    LlmTextDeltaCallback onThinkingDelta;
    LlmCancelPredicate shouldCancel;
};

} // namespace tovrin
