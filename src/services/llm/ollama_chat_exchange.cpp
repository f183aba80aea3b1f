/*
 * Carries one model turn to an Ollama server: it converts the conversation into Ollama's message
 * form, posts it as a single non-streamed chat request and turns the answer into a ProviderReply.
 * The converted messages and the tools go into both the request body and the token estimate, so
 * the usage describes what was sent. The object holds just the address and the reply limit, and
 * nothing carries over between calls.
 */
#include "services/llm/ollama_chat_exchange.h"

#include "models/conversation_message.h"
#include "models/exceptions.h"
#include "services/llm/llm_debug_log.h"
#include "services/llm/llm_http.h"
#include "services/llm/token_estimate.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Roles other than developer, assistant and tool pass through unchanged, with user as the fallback
// role.
Json ollamaMessage(const Json &message)
{
    const QString role = ConversationMessage::role(message, u"user"_s);
    const QString content = textFormOf(message, "content");
    Json converted = Json::object();
    if (role == u"developer") {
        converted["role"] = "system";
        converted["content"] = ConversationMessage::developerInstruction(content);
    } else if (role == u"assistant") {
        converted["role"] = "assistant";
        // An assistant turn may consist of tool calls alone; its content key is then left out,
        // whereas the other roles send their content even when empty.
        if (!content.isEmpty()) {
            converted["content"] = content;
        }
        // The loop's own form (decoded arguments) is the one the local server expects.
        const Json calls = arrayOr(message, "tool_calls");
        if (!calls.empty()) {
            converted["tool_calls"] = calls;
        }
    } else if (role == u"tool") {
        converted["role"] = "tool";
        // The result is tied to its call by the tool's name; the call id is not sent.
        converted["tool_name"] = textFormOf(message, "tool_name");
        converted["content"] = content;
    } else {
        converted["role"] = role;
        converted["content"] = content;
    }
    return converted;
}

Json ollamaRequestBody(const QString &model, const Json &messages, const Json &tools)
{
    Json body = Json::object();
    body["model"] = model;
    body["messages"] = messages;
    // Makes the server answer with one JSON object, which is what the reply decoding below relies
    // on.
    body["stream"] = false;
    if (tools.is_array() && !tools.empty()) {
        body["tools"] = tools;
    }
    return body;
}

// A call without an id is named after its function (or "tool") and its position.
ToolCall normalisedCall(const Json &entry, qsizetype position)
{
    ToolCall call = ToolCall::fromJson(entry);
    // Two read_file calls without ids at positions 0 and 1 become read_file_0 and read_file_1, and
    // a nameless one at position 2 becomes tool_2. The position keeps repeated calls of one
    // function apart.
    if (call.id.isEmpty()) {
        call.id = (call.name.isEmpty() ? u"tool"_s : call.name) + u'_' + QString::number(position);
    }
    return call;
}

} // namespace

OllamaChatExchange::OllamaChatExchange(QString chatUrl, std::chrono::milliseconds replyLimit)
    : m_chatUrl(std::move(chatUrl))
    , m_replyLimit(replyLimit)
{
}

Json OllamaChatExchange::buildOllamaMessages(const Json &conversationMessages)
{
    Json converted = Json::array();
    if (conversationMessages.is_array()) {
        for (const Json &message : conversationMessages) {
            converted.push_back(ollamaMessage(message));
        }
    }
    return converted;
}

// Input and output totals are the server's own counts; the split into instructions, tools and
// conversation is estimated from the messages and tools passed in.
TokenUsage OllamaChatExchange::ollamaUsage(const Json &reply, const Json &messages,
                                           const QString &model, const Json &tools)
{
    TokenUsage result;
    result.inputTokens = readTokenCount(reply, "prompt_eval_count");
    result.outputTokens = readTokenCount(reply, "eval_count");
    result.provider = u"ollama"_s;
    result.model = model;
    TokenEstimate::estimateTokenSplit(messages, tools).applyTo(result);
    return result;
}

QCoro::Task<ProviderReply>
OllamaChatExchange::sendOllamaChatRequest(Json conversationMessages, QString model,
                                          LlmCancelPredicate shouldCancel, Json tools)
{
    LlmHttp::throwIfCancelled(shouldCancel);
    const Json messages = buildOllamaMessages(conversationMessages);
    // Anything but an array counts as no tools, for the request and for the estimate alike.
    const Json sentTools = tools.is_array() ? tools : Json::array();
    const Json body = ollamaRequestBody(model, messages, sentTools);
    LlmDebugLog::logOllamaRequestForDebug(body);

    QCoro::Task<HttpExchange::Reply> sending = LlmHttp::postJson(
        LlmHttp::request(m_chatUrl, {{"Content-Type", "application/json"}}), body, m_replyLimit);
    std::optional<HttpExchange::Reply> answer;
    try {
        // Just network failures are reworded into the hint to start Ollama; other exceptions pass
        // through unchanged.
        answer = co_await std::move(sending);
    } catch (const NetworkException &failure) {
        throw Exception(u"Could not reach Ollama at %1. Start Ollama locally and ensure the "
                        u"service is running. %2"_s.arg(m_chatUrl, failure.networkError()));
    }
    if (!answer->ok()) {
        // The three-argument form of arg fills all places in one pass, so a %1 inside the server's
        // text is left as it is.
        throw Exception(u"Failed Ollama call to %1: %2 %3"_s.arg(
            m_chatUrl, QString::number(answer->status),
            LlmHttp::bodyText(answer->body, answer->contentType)));
    }
    // A stop requested during the wait is noticed here, and the finished reply is dropped. A
    // failed status has already been raised by then and takes precedence.
    LlmHttp::throwIfCancelled(shouldCancel);
    const Json reply = LlmHttp::decodeObject(*answer, u"Ollama"_s);
    const Json message = objectOr(reply, "message");
    LlmDebugLog::logOllamaResponseForDebug(reply, message);

    ProviderReply result;
    const Json calls = arrayOr(message, "tool_calls");
    for (size_t position = 0; position < calls.size(); ++position) {
        result.toolCalls.append(normalisedCall(calls[position], qsizetype(position)));
    }
    result.text = textFormOf(message, "content");
    // The message goes in as received, so ids generated above appear in toolCalls but not here.
    result.output = Json::array({message});
    result.usage = ollamaUsage(reply, messages, model, sentTools);
    co_return result;
}

} // namespace tovrin
