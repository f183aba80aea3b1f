/*
 * Carries one model turn to Groq's chat completions and back. sendGroqChatRequest converts the
 * conversation and tools once, then posts them in up to two attempts that differ only in
 * temperature. A refusal that isGroqToolUseFailure recognises leads to the second attempt; other
 * refusals end the call with an exception. The successful reply is decoded into text, tool calls,
 * raw message and usage. The usage estimate is taken over the converted messages and tools, so it
 * measures what was sent.
 */
#include "services/llm/groq_chat_exchange.h"

#include "models/conversation_message.h"
#include "models/exceptions.h"
#include "services/llm/llm_debug_log.h"
#include "services/llm/llm_http.h"
#include "services/llm/llm_logging.h"
#include "services/llm/llm_tool_conversions.h"
#include "services/llm/token_estimate.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kMissingGroqKey = u"Groq API key is missing. Configure it in Settings > LLM."_s;

// A tool-call entry of the conversation (the loop's, with decoded arguments and "index", or the
// planner's normalised one) in the form chat completions accept: arguments as text, no "index",
// "id" only when the entry has one.
Json chatToolCall(const Json &entry)
{
    // Passing through ToolCall gives both entry forms the same shape. The presence of "id" is
    // checked on the original entry, since the converted one may carry an "id" the entry never
    // had.
    Json call = ToolCall::fromJson(entry).toJson();
    if (!firstPresent(entry, {"id"})) {
        call.erase("id");
    }
    return call;
}

Json chatToolCalls(const Json &message)
{
    Json calls = Json::array();
    for (const Json &entry : objectElements(arrayOr(message, "tool_calls"))) {
        calls.push_back(chatToolCall(entry));
    }
    return calls;
}

Json chatMessage(const Json &message)
{
    const QString role = ConversationMessage::role(message, u"user"_s);
    const QString content = textFormOf(message, "content");
    Json converted = Json::object();
    // "developer" goes out as "system" with its text reworked by developerInstruction. For "tool",
    // the neutral "call_id" becomes "tool_call_id", which ties the result to the assistant's call.
    // Other roles pass unchanged, and an empty one becomes "user".
    if (role == u"developer") {
        converted["role"] = "system";
        converted["content"] = ConversationMessage::developerInstruction(content);
    } else if (role == u"tool") {
        converted["role"] = "tool";
        converted["tool_call_id"] = textFormOf(message, "call_id");
        converted["content"] = content;
    } else {
        converted["role"] = role.isEmpty() ? u"user"_s : role;
        converted["content"] = content;
        Json calls = chatToolCalls(message);
        // The key is left out rather than sent as an empty list.
        if (!calls.empty()) {
            converted["tool_calls"] = std::move(calls);
        }
    }
    return converted;
}

Json groqRequestBody(const QString &model, const Json &messages, const Json &tools,
                     std::optional<double> temperature)
{
    Json body = Json::object();
    body["model"] = model;
    body["messages"] = messages;
    body["stream"] = false;
    if (temperature) {
        body["temperature"] = *temperature;
    }
    // "tool_choice" goes out only along with tools; a request without tools carries neither key.
    if (!tools.empty()) {
        body["tools"] = tools;
        body["tool_choice"] = "auto";
    }
    return body;
}

Exception groqRefused(int status, const QString &body)
{
    return Exception(u"Groq request failed: %1 %2"_s.arg(QString::number(status), body));
}

// The first choice's "message"; an empty map when either is missing or not a map.
Json replyMessage(const Json &reply)
{
    // The emptiness test must come first, because front() on an empty array is undefined.
    const Json choices = arrayOr(reply, "choices");
    const Json choice =
        !choices.empty() && choices.front().is_object() ? choices.front() : Json::object();
    return objectOr(choice, "message");
}

} // namespace

GroqChatExchange::GroqChatExchange(QString baseUrl, std::chrono::milliseconds replyLimit)
    : m_baseUrl(std::move(baseUrl))
    , m_replyLimit(replyLimit)
{
}

QString GroqChatExchange::chatCompletionsUrl() const
{
    return m_baseUrl + u"/chat/completions"_s;
}

Json GroqChatExchange::buildOpenAiCompatibleChatMessages(const Json &conversationMessages)
{
    Json converted = Json::array();
    if (conversationMessages.is_array()) {
        for (const Json &message : conversationMessages) {
            converted.push_back(chatMessage(message));
        }
    }
    return converted;
}

// A body that does not parse, such as an HTML error page, counts as an ordinary refusal, so the
// caller reports it instead of retrying.
bool GroqChatExchange::isGroqToolUseFailure(const QString &body)
{
    const std::optional<Json> decoded = tryParseJson(body.toUtf8());
    if (!decoded || !decoded->is_object()) {
        return false;
    }
    const auto error = decoded->find("error");
    if (error == decoded->end() || !error->is_object()) {
        return false;
    }
    // A missing key yields null, which compares unequal to the text, so either key alone is
    // enough.
    return error->value("code", Json()) == "tool_use_failed"
           || error->value("type", Json()) == "tool_use_failed";
}

TokenUsage GroqChatExchange::chatCompletionsUsage(const Json &usage, const Json &messages,
                                                  const QString &model, const Json &tools)
{
    const Json counts = usage.is_object() ? usage : Json::object();
    TokenUsage result;
    result.inputTokens = readTokenCount(counts, "prompt_tokens");
    result.outputTokens = readTokenCount(counts, "completion_tokens");
    result.provider = u"groq"_s;
    result.model = model;
    TokenEstimate::estimateTokenSplit(messages, tools).applyTo(result);
    return result;
}

Json GroqChatExchange::requestTools(const Json &tools)
{
    // Works on the converted copy, so the caller's tools stay untouched. erase does nothing for a
    // key that is absent, which lets tools without these keys pass through unchanged.
    Json converted = LlmToolConversions::buildOpenAiCompatibleTools(tools);
    for (Json &tool : converted) {
        if (!tool.is_object()) {
            continue;
        }
        const auto function = tool.find("function");
        if (function != tool.end() && function->is_object()) {
            function->erase("mcpServerName");
            function->erase("mcpServerCwd");
        }
    }
    return converted;
}

// The parameters are taken by value because the coroutine suspends while the request runs;
// references could outlive the caller's objects.
QCoro::Task<ProviderReply>
GroqChatExchange::sendGroqChatRequest(QString apiKey, Json conversationMessages, QString model,
                                      LlmCancelPredicate shouldCancel, Json tools)
{
    LlmHttp::throwIfCancelled(shouldCancel);
    const QString key = apiKey.trimmed();
    if (key.isEmpty()) {
        throw Exception(kMissingGroqKey);
    }
    const Json messages = buildOpenAiCompatibleChatMessages(conversationMessages);
    const Json sentTools = requestTools(tools);
    // Without tools there is a single attempt and no "temperature" in the body, leaving the
    // provider's default. With tools the first attempt uses 0.2 and the second 0.0.
    std::vector<std::optional<double>> temperatures{std::nullopt};
    if (!sentTools.empty()) {
        temperatures = {0.2, 0.0};
    }
    const QString url = chatCompletionsUrl();

    std::optional<HttpExchange::Reply> answer;
    for (size_t attempt = 0; attempt < temperatures.size(); ++attempt) {
        const Json body = groqRequestBody(model, messages, sentTools, temperatures[attempt]);
        // A chat body has "messages" and no "input", so this logs the whole body in one line.
        LlmDebugLog::logOpenAiRequestForDebug(body, url);
        QCoro::Task<HttpExchange::Reply> sending = LlmHttp::postJson(
            LlmHttp::request(url, LlmHttp::bearerHeaders(key)), body, m_replyLimit);
        HttpExchange::Reply reply = co_await std::move(sending);
        if (reply.ok()) {
            answer = std::move(reply);
            break;
        }
        const QString text = LlmHttp::bodyText(reply.body, reply.contentType);
        // With two temperatures, a tool-use failure at attempt 0 is retried because 1 < 2. At
        // attempt 1 the test 2 < 2 fails, and the same failure is thrown as a refusal.
        if (attempt + 1 < temperatures.size() && isGroqToolUseFailure(text)) {
            qCInfo(lcLlm)
                << "Groq generated an invalid tool call; retrying with lower temperature.";
            continue;
        }
        throw groqRefused(reply.status, text);
    }
    // The loop ends either by a throw or by the break that sets answer, so the dereference below
    // always has a value. Cancellation is asked again here because the wait may have been long.
    LlmHttp::throwIfCancelled(shouldCancel);
    const Json reply = LlmHttp::decodeObject(*answer, u"Groq"_s);
    LlmDebugLog::logOpenAiResponseForDebug(reply, false, url);

    const Json message = replyMessage(reply);

    ProviderReply result;
    for (const Json &entry : arrayOr(message, "tool_calls")) {
        result.toolCalls.append(ToolCall::fromJson(entry));
    }
    result.text = textFormOf(message, "content");
    // The provider's message is kept whole as a one-element list, next to the parsed text and tool
    // calls.
    result.output = Json::array({message});
    result.usage = chatCompletionsUsage(reply.value("usage", Json()), messages, model, sentTools);
    co_return result;
}

} // namespace tovrin
