#pragma once

#include "models/json_support.h"
#include "models/provider_reply.h"
#include "services/llm/llm_callbacks.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace tovrin {

// One model turn through the local Ollama server's chat at its chat address: the whole
// conversation each time, no key, read whole, never streamed. Keeps no state between calls; each
// call uses an HTTP client of its own.
class OllamaChatExchange final
{
public:
    static constexpr std::chrono::milliseconds kReplyLimit = std::chrono::seconds(600);

    // replyLimit bounds the whole exchange.
    explicit OllamaChatExchange(QString chatUrl,
                                std::chrono::milliseconds replyLimit = kReplyLimit);

    // Sends conversationMessages (the provider-neutral form) with tools already converted for
    // the local server. Throws ExecutionCancelledException when shouldCancel answers true before
    // sending or after a reply with a success status; Exception "Could not reach Ollama at
    // <chat URL>. Start Ollama locally and ensure the service is running. <error>" when the
    // connection fails before or during the reply, "Failed Ollama call to <chat URL>: <status>
    // <body>" for a refused request; TimeoutException past the reply limit; FormatException for
    // a reply that is not a JSON object.
    QCoro::Task<ProviderReply> sendOllamaChatRequest(Json conversationMessages, QString model,
                                                     LlmCancelPredicate shouldCancel, Json tools);

    // One message per conversation message; assistant tool calls keep the conversation's form.
    static Json buildOllamaMessages(const Json &conversationMessages);
    // The usage of one call from the reply's "prompt_eval_count" and "eval_count", with the
    // estimate over the converted messages and the tools sent.
    static TokenUsage ollamaUsage(const Json &reply, const Json &messages, const QString &model,
                                  const Json &tools);

    const QString &chatUrl() const { return m_chatUrl; }

private:
    QString m_chatUrl;
    std::chrono::milliseconds m_replyLimit;
};

} // namespace tovrin
