#pragma once

#include "models/json_support.h"
#include "models/planner_llm_response.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

// What the planner model has seen of an agent's console conversation: the provider's id of its
// last reply (for providers that keep the conversation on their side) and the messages to send
// before the next turn's (each with "role" and "content", provider turn items with their own
// keys).
struct PlannerConversationState
{
    std::optional<QString> lastResponseId;
    std::vector<Json> rawMessages;

    bool isEmpty() const { return !lastResponseId && rawMessages.empty(); }
};

// One finished planner turn: the parsed reply and the conversation state to save if the caller
// accepts the turn.
struct PlannerTurnResult
{
    PlannerLlmResponse response;
    PlannerConversationState conversationState;
};

// The stop flag of one planner turn. Copies share the flag, so the turn keeps reading the one
// the caller sets.
class PlannerCancellationToken final
{
public:
    bool cancelled() const { return m_flag->load(); }
    void cancel() { m_flag->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> m_flag = std::make_shared<std::atomic<bool>>(false);
};

} // namespace tovrin
