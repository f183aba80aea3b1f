#pragma once

#include "models/json_support.h"
#include "models/provider_reply.h"
#include "services/llm/llm_callbacks.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace tovrin {

// One model turn through OpenAI's Responses API at "<base URL>/responses": read whole, or
// streamed as server-sent events when the caller takes text deltas. Keeps no state between calls;
// each call uses an HTTP client of its own.
class OpenAiResponsesExchange final
{
public:
    static constexpr std::chrono::milliseconds kReplyLimit = std::chrono::seconds(600);

    // replyLimit bounds a whole non-streamed exchange; streamed calls have no limit.
    explicit OpenAiResponsesExchange(QString baseUrl,
                                     std::chrono::milliseconds replyLimit = kReplyLimit);

    // Sends input (items already in OpenAI's input form) with tools already converted for
    // OpenAI. Throws ExecutionCancelledException when shouldCancel answers true before sending,
    // after a non-streamed reply or before any line of a stream; Exception for a blank key
    // (before any request), a refused request ("Failed API Call to <url>: <status> <body>"), a
    // stream that reports a failure, or a reply with neither a message nor a tool call;
    // TimeoutException past the reply limit; FormatException for a malformed reply or a stream
    // that is not UTF-8; transport failures as HttpExchange gives them.
    QCoro::Task<ProviderReply> sendOpenAiResponsesRequest(
        QString apiKey, Json input, QString model, LlmTextDeltaCallback onTextDelta,
        std::optional<QString> previousResponseId, LlmCancelPredicate shouldCancel, Json tools,
        LlmTextDeltaCallback onThinkingDelta = {});

    // A "tool" message (role compared trimmed, in any case) becomes {"type":
    // "function_call_output", "call_id", "output"}; every other entry passes unchanged.
    static Json toOpenAiInputMessage(const Json &message);
    // Each message of the list mapped by toOpenAiInputMessage; not a list: no items.
    static Json toOpenAiInput(const Json &messages);
    // Whether the trimmed, lower-cased model id begins "o1", "o3", "o4" or "gpt-5".
    static bool isOpenAiReasoningModel(const QString &model);
    // The usage of one call from the reply's usage object, with the estimate over the input
    // items and converted tools sent.
    static TokenUsage responsesApiUsage(const Json &usage, const QString &model,
                                        const Json &messages = Json::array(),
                                        const Json &tools = Json::array());

    QString responsesUrl() const;

private:
    QCoro::Task<Json> openAiHttpPost(QString url, Json body, QString apiKey);
    QCoro::Task<ProviderReply> openAiHttpPostStream(QString apiKey, Json body,
                                                    LlmTextDeltaCallback onTextDelta,
                                                    LlmTextDeltaCallback onThinkingDelta,
                                                    LlmCancelPredicate shouldCancel, QString url);

    QString m_baseUrl;
    std::chrono::milliseconds m_replyLimit;
};

} // namespace tovrin
