#pragma once

#include "models/json_support.h"
#include "models/token_usage.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tovrin {

// The outcome of one agent run turn through the gateway: the reply as shown to the user, whether
// the run now waits (for the user or for delegated work), and what the turn cost.
struct LlmExecutionResponse
{
    QString text;
    bool awaitingUserInput = false;
    // "completed", "waiting_for_user", "waiting_for_delegated_work", "failed" or "cancelled".
    QString status;
    // The turn's execution session; none on cancellation, on failure and when a continuation
    // found no session.
    std::optional<QString> activePlanExecutionId;
    // The runtime action that ended the turn, when there was one.
    std::optional<Json> runtimeAction;
    std::optional<TokenUsage> usage;
};

} // namespace tovrin
