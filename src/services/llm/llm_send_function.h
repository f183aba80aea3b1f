#pragma once

#include "models/json_support.h"
#include "models/provider_reply.h"
#include "services/llm/llm_callbacks.h"
#include "services/llm/llm_endpoints.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace tovrin {

// The send function of one run turn: a provider exchange bound to the turn's provider, model,
// API key, tools (in catalogue form), stored conversation and callbacks. The model/tool-call loop
// calls send once per model turn. The caller keeps this object alive while a send is awaited.
struct LlmSendFunction
{
    QString provider;
    QString model;
    QString apiKey;
    Json tools = Json::array();
    // The messages of the reused or continued execution session as read before the turn; the
    // stateless providers send them before the conversation.
    Json storedMessages = Json::array();
    LlmEndpoints endpoints;
    LlmTextDeltaCallback onTextDelta;
    LlmCancelPredicate shouldCancel;

    // One model turn. OpenAI ("openai" and any provider not named otherwise) gets deltaMessages
    // as input items and previousResponseId; "anthropic", "groq" and "ollama" get the stored
    // messages followed by conversationMessages, read whole, and no response id. The
    // exchange's failures reach the caller unchanged.
    QCoro::Task<ProviderReply> send(Json conversationMessages, Json deltaMessages,
                                    std::optional<QString> previousResponseId) const;
};

} // namespace tovrin
