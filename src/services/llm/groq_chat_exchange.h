#pragma once

#include "models/json_support.h"
#include "models/provider_reply.h"
#include "services/llm/llm_callbacks.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace tovrin {

// One model turn through Groq's chat completions at "<base URL>/chat/completions": the whole
// conversation each time, read whole, never streamed. A turn with tools that the provider
// refuses as a malformed tool call is tried once more at a lower temperature. Keeps no state
// between calls; each call uses an HTTP client of its own.
class GroqChatExchange final
{
public:
    static constexpr std::chrono::milliseconds kReplyLimit = std::chrono::seconds(600);

    // replyLimit bounds each attempt's whole exchange.
    explicit GroqChatExchange(QString baseUrl, std::chrono::milliseconds replyLimit = kReplyLimit);

    // Sends conversationMessages (the provider-neutral form) with tools in catalogue form or
    // already converted. Throws ExecutionCancelledException when shouldCancel answers true
    // before sending or after a reply with a success status; Exception for a blank key (before
    // any request) or a refused request ("Groq request failed: <status> <body>");
    // TimeoutException when an attempt passes the reply limit (no further attempt);
    // FormatException for a reply that is not a JSON object; transport failures as
    // HttpExchange gives them.
    QCoro::Task<ProviderReply> sendGroqChatRequest(QString apiKey, Json conversationMessages,
                                                   QString model, LlmCancelPredicate shouldCancel,
                                                   Json tools);

    // One chat message per conversation message. Assistant tool calls go out in the
    // chat-completions form: {"id" (when present), "type": "function", "function": {"name",
    // "arguments" as text}}; entries that are not maps are left out.
    static Json buildOpenAiCompatibleChatMessages(const Json &conversationMessages);
    // Whether a refused reply's body is a JSON object whose "error" object has "code" or "type"
    // "tool_use_failed".
    static bool isGroqToolUseFailure(const QString &body);
    // The usage of one call from the reply's usage map (anything else counts as empty), with the
    // estimate over the converted messages and the tools sent.
    static TokenUsage chatCompletionsUsage(const Json &usage, const Json &messages,
                                           const QString &model, const Json &tools);
    // The tools as the request carries them: converted for chat completions, without the keys
    // that only this program reads ("mcpServerName", "mcpServerCwd"), which the provider refuses.
    static Json requestTools(const Json &tools);

    QString chatCompletionsUrl() const;

private:
    QString m_baseUrl;
    std::chrono::milliseconds m_replyLimit;
};

} // namespace tovrin
