#pragma once

#include "models/json_support.h"
#include "models/provider_reply.h"
#include "services/llm/llm_callbacks.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>

namespace tovrin {

// One model turn through Anthropic's Messages API at "<base URL>/messages": the whole
// conversation is sent each time, read whole, or streamed as server-sent events when the caller
// takes text deltas. Keeps no state between calls; each call uses an HTTP client of its own.
class AnthropicMessagesExchange final
{
public:
    static constexpr std::chrono::milliseconds kReplyLimit = std::chrono::seconds(600);

    // The conversion of a conversation: the system text (system and developer parts joined by a
    // blank line) and the Anthropic messages.
    struct Conversion
    {
        QString system;
        Json messages = Json::array();
    };

    // replyLimit bounds a whole non-streamed exchange; streamed calls have no limit.
    explicit AnthropicMessagesExchange(QString baseUrl,
                                       std::chrono::milliseconds replyLimit = kReplyLimit);

    // Sends conversationMessages (the provider-neutral form) with tools in catalogue form;
    // streamed exactly when onTextDelta is given. Throws ExecutionCancelledException when
    // shouldCancel answers true before sending or after a non-streamed reply (a stream is read to
    // its end without asking); Exception for a blank key (before any request), a refused request
    // or a stream that reports an error ("Anthropic request failed: <status> <body>");
    // TimeoutException past the reply limit; FormatException for a reply that is not a JSON
    // object or a stream that is not UTF-8; transport failures as HttpExchange gives them.
    QCoro::Task<ProviderReply>
    sendAnthropicMessagesRequest(QString apiKey, Json conversationMessages, QString model,
                                 LlmCancelPredicate shouldCancel, Json tools,
                                 LlmTextDeltaCallback onTextDelta = {},
                                 LlmTextDeltaCallback onThinkingDelta = {});

    static Conversion buildAnthropicMessages(const Json &conversationMessages);
    // A map copied; a text holding a JSON object decoded; anything else an empty object.
    static Json decodeJsonObject(const Json &value);
    // Whether the trimmed, lower-cased model id contains a fragment of a model family that
    // supports extended thinking.
    static bool isAnthropicThinkingModel(const QString &model);
    // The usage of one call from the reply's usage map (anything else counts as empty), with the
    // estimate over the converted messages, tools and system text.
    static TokenUsage anthropicUsage(const Json &usage, const Json &messages, const QString &model,
                                     const QString &systemText, const Json &tools);
    // The request body, keys in the provider's documented order.
    static Json requestBody(const QString &model, const Conversion &conversion,
                            const Json &anthropicTools, bool thinking);

    QString messagesUrl() const;

private:
    // The reply without usage, and the stream's usage map as merged.
    QCoro::Task<std::pair<ProviderReply, Json>>
    anthropicHttpPostStream(QString apiKey, Json body, LlmTextDeltaCallback onTextDelta,
                            LlmTextDeltaCallback onThinkingDelta, QString url);

    QString m_baseUrl;
    std::chrono::milliseconds m_replyLimit;
};

} // namespace tovrin
