/*
 * Sends one model turn to the OpenAI Responses API and turns the answer into a ProviderReply.
 * sendOpenAiResponsesRequest builds the body, and the presence of a text callback decides the
 * path: openAiHttpPostStream collects events into a ResponsesStreamState while passing text on,
 * and openAiHttpPost fetches one JSON object that is then checked and taken apart. Both paths end
 * in responsesApiUsage, which joins the reported counts with an estimate over what was sent. The
 * input must already be in the API's form, which toOpenAiInput produces.
 */
#include "services/llm/openai_responses_exchange.h"

#include "models/exceptions.h"
#include "services/llm/llm_debug_log.h"
#include "services/llm/llm_http.h"
#include "services/llm/token_estimate.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Thrown on both paths when the key is empty after trimming, before anything is logged or sent.
const QString kMissingOpenAiKey = u"OpenAI API key is missing. Configure it in Settings > LLM."_s;

// What a streamed reply has accumulated so far; it belongs to one call.
struct ResponsesStreamState
{
    // Set by response.created and replaced by response.completed, so a stream that ends early can
    // still have an id.
    std::optional<QString> responseId;
    // Filled only by response.completed; until then it is an empty list.
    Json output = Json::array();
    Json usage;
    QString text;
    // Holds one entry per call id, in the order the calls were first seen.
    QList<ToolCall> toolCalls;
};

// Used by both paths, so a refusal reads the same either way. The three values go in with one arg
// call, so a "%1" inside the body stays untouched.
Exception responsesRefused(const QString &url, int status, const QString &body)
{
    return Exception(u"Failed API Call to %1: %2 %3"_s.arg(url, QString::number(status), body));
}

// The member at key of a stream event's map: none when missing or null. Throws for a holder that
// is not a map, so that the line is skipped.
const Json *eventMember(const Json &holder, const char *key)
{
    // A null holder is what responsesEventMap gives for an absent map, so lookups can be chained:
    // an event without "response" simply has no id.
    if (holder.is_null()) {
        return nullptr;
    }
    if (!holder.is_object()) {
        throw FormatException(u"Stream event field is not a map"_s);
    }
    const auto it = holder.find(key);
    // The pointer leads into the holder and is valid only while the event exists.
    return it == holder.end() || it->is_null() ? nullptr : &*it;
}

// Missing and null both give no value, which differs from an empty text; any other type throws and
// so drops the event.
std::optional<QString> eventText(const Json &holder, const char *key)
{
    const Json *value = eventMember(holder, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw FormatException(u"Stream event field \"%1\" is not text"_s.arg(QLatin1String(key)));
    }
    return value->get<QString>();
}

// A static null, so that responsesEventMap can return a reference even when there is no member to
// refer to.
const Json &nullJson()
{
    static const Json null;
    return null;
}

const Json &responsesEventMap(const Json &holder, const char *key)
{
    const Json *value = eventMember(holder, key);
    return value ? *value : nullJson();
}

// A call first seen when its item is added keeps its position and ends with its last arguments.
void recordToolCall(QList<ToolCall> &calls, ToolCall call)
{
    for (ToolCall &existing : calls) {
        if (existing.id == call.id) {
            // The whole call is replaced, not merged. Adding c1, adding c2 and then finishing c1
            // leaves c1, c2, with c1 holding its final arguments.
            existing = std::move(call);
            return;
        }
    }
    calls.append(std::move(call));
}

// The holder is whichever object carries "arguments": the item for output_item events, the event
// itself for function_call_arguments.done.
ToolCall callFrom(const QString &id, const QString &name, const Json &holder)
{
    ToolCall call;
    call.id = id;
    call.name = name;
    call.arguments = ToolCall::argumentsText(eventMember(holder, "arguments"));
    return call;
}

// The texts of every non-empty "output_text" part of every assistant message, joined.
QString assistantTexts(const Json &output)
{
    QString text;
    for (const Json &item : objectElements(output)) {
        if (stringOr(item, "type") != u"message" || stringOr(item, "role") != u"assistant") {
            continue;
        }
        for (const Json &part : objectElements(arrayOr(item, "content"))) {
            if (stringOr(part, "type") == u"output_text") {
                text += stringOr(part, "text");
            }
        }
    }
    return text;
}

// Acts on one decoded event of the stream. Any failure throws, and the line is skipped.
void handleResponsesStreamEvent(const Json &event, const QString &type, ResponsesStreamState &state,
                                const LlmTextDeltaCallback &onTextDelta,
                                const LlmTextDeltaCallback &onThinkingDelta)
{
    // Types without a branch here are ignored.
    if (type == u"response.created") {
        if (std::optional<QString> id = eventText(responsesEventMap(event, "response"), "id")) {
            state.responseId = std::move(id);
        }
    } else if (type == u"response.output_item.added" || type == u"response.output_item.done") {
        const Json &item = responsesEventMap(event, "item");
        // An item without a type compares unequal as well, so messages and other items are passed
        // over.
        if (eventText(item, "type") == u"function_call"_s) {
            recordToolCall(state.toolCalls,
                           callFrom(eventText(item, "call_id").value_or(QString()),
                                    eventText(item, "name").value_or(QString()), item));
        }
    } else if (type == u"response.function_call_arguments.done") {
        const std::optional<QString> callId = eventText(event, "call_id");
        const std::optional<QString> name = eventText(event, "name");
        // Both are required because recordToolCall replaces the whole entry: an event without a
        // name would wipe the name recorded when the item was added.
        if (callId && name) {
            recordToolCall(state.toolCalls, callFrom(*callId, *name, event));
        }
    } else if (type == u"response.output_text.delta") {
        const QString delta = eventText(event, "delta").value_or(QString());
        if (!delta.isEmpty()) {
            // Added before the callback runs, so a callback that throws does not cost the final
            // text this piece.
            state.text += delta;
            if (onTextDelta) {
                onTextDelta(delta);
            }
        }
    } else if (type == u"response.reasoning_summary_text.delta") {
        const QString delta = eventText(event, "delta").value_or(QString());
        // Reasoning summaries are only passed on; they do not become part of the reply.
        if (!delta.isEmpty() && onThinkingDelta) {
            onThinkingDelta(delta);
        }
    } else if (type == u"response.completed") {
        const Json &response = responsesEventMap(event, "response");
        if (std::optional<QString> id = eventText(response, "id")) {
            state.responseId = std::move(id);
        }
        const Json *output = eventMember(response, "output");
        state.output = output ? *output : Json::array();
        const Json *usage = eventMember(response, "usage");
        state.usage = usage ? *usage : Json();
        // Text gathered from deltas takes precedence; the final output supplies it only when no
        // delta arrived.
        if (state.text.isEmpty()) {
            state.text = assistantTexts(state.output);
        }
    }
}

} // namespace

OpenAiResponsesExchange::OpenAiResponsesExchange(QString baseUrl,
                                                 std::chrono::milliseconds replyLimit)
    : m_baseUrl(std::move(baseUrl))
    , m_replyLimit(replyLimit)
{
}

// The base address is expected without a trailing slash, as none is removed here.
QString OpenAiResponsesExchange::responsesUrl() const
{
    return m_baseUrl + u"/responses"_s;
}

Json OpenAiResponsesExchange::toOpenAiInputMessage(const Json &message)
{
    // The role is compared trimmed and in lower case, so " Tool " counts too. Every other message,
    // even one that is not an object, passes through unchanged.
    if (!message.is_object() || textFormOf(message, "role").trimmed().toLower() != u"tool") {
        return message;
    }
    Json item = Json::object();
    item["type"] = "function_call_output";
    // A tool message with call_id "c1" and content "42" becomes a function_call_output with
    // call_id "c1" and output "42". A missing member is sent as null instead of throwing.
    item["call_id"] = message.value("call_id", Json());
    item["output"] = message.value("content", Json());
    return item;
}

// Keeps the number and order of the messages; anything but a list gives an empty input.
Json OpenAiResponsesExchange::toOpenAiInput(const Json &messages)
{
    Json input = Json::array();
    if (messages.is_array()) {
        for (const Json &message : messages) {
            input.push_back(toOpenAiInputMessage(message));
        }
    }
    return input;
}

bool OpenAiResponsesExchange::isOpenAiReasoningModel(const QString &model)
{
    // Only the beginning of the name counts: "o3-mini" and " GPT-5-nano" match, while "gpt-4o"
    // does not. openAiHttpPostStream uses the answer to decide whether to ask for reasoning
    // summaries.
    const QString id = model.trimmed().toLower();
    return id.startsWith(u"o1"_s) || id.startsWith(u"o3"_s) || id.startsWith(u"o4"_s)
           || id.startsWith(u"gpt-5"_s);
}

TokenUsage OpenAiResponsesExchange::responsesApiUsage(const Json &usage, const QString &model,
                                                      const Json &messages, const Json &tools)
{
    // Usage is null when a stream ended without reporting it; the empty object lets the reads
    // below work the same way.
    const Json counts = usage.is_object() ? usage : Json::object();
    TokenUsage result;
    result.inputTokens = readTokenCount(counts, "input_tokens");
    result.outputTokens = readTokenCount(counts, "output_tokens");
    result.cacheReadInputTokens =
        readTokenCount(objectOr(counts, "input_tokens_details"), "cached_tokens");
    result.provider = u"openai"_s;
    result.model = model;
    // The estimate comes from the messages and tools sent, so it is made even when the provider
    // reported no counts.
    TokenEstimate::estimateTokenSplit(messages, tools).applyTo(result);
    return result;
}

QCoro::Task<ProviderReply> OpenAiResponsesExchange::sendOpenAiResponsesRequest(
    QString apiKey, Json input, QString model, LlmTextDeltaCallback onTextDelta,
    std::optional<QString> previousResponseId, LlmCancelPredicate shouldCancel, Json tools,
    LlmTextDeltaCallback onThinkingDelta)
{
    LlmHttp::throwIfCancelled(shouldCancel);
    const bool hasTools = tools.is_array() && !tools.empty();
    Json body = Json::object();
    body["model"] = model;
    // Copied, not moved: the path without streaming needs the input again for its usage estimate.
    body["input"] = input;
    // An empty id names no previous response.
    body["previous_response_id"] =
        previousResponseId && !previousResponseId->isEmpty() ? Json(*previousResponseId) : Json();
    // Without tools both members are still sent, as null and "none".
    body["tools"] = hasTools ? tools : Json();
    body["tool_choice"] = hasTools ? "auto" : "none";

    // The text callback alone selects streaming; without it onThinkingDelta is never called.
    if (onTextDelta) {
        body["stream"] = true;
        QCoro::Task<ProviderReply> streaming = openAiHttpPostStream(
            std::move(apiKey), std::move(body), std::move(onTextDelta), std::move(onThinkingDelta),
            std::move(shouldCancel), responsesUrl());
        ProviderReply reply = co_await std::move(streaming);
        co_return reply;
    }

    QCoro::Task<Json> posting = openAiHttpPost(responsesUrl(), std::move(body), std::move(apiKey));
    const Json reply = co_await std::move(posting);
    // Checked before the reply is examined, so a cancelled call ends as cancelled even if its
    // reply is malformed.
    LlmHttp::throwIfCancelled(shouldCancel);
    const auto id = reply.find("id");
    if (id == reply.end() || !id->is_string()) {
        throw FormatException(u"The OpenAI response has no text \"id\"."_s);
    }
    const auto output = reply.find("output");
    if (output == reply.end() || !output->is_array()) {
        throw FormatException(u"The OpenAI response has no \"output\" list."_s);
    }

    ProviderReply result;
    result.responseId = id->get<QString>();
    result.output = *output;
    // Points into the local reply, which lives until the end of this method.
    const Json *assistant = nullptr;
    for (const Json &item : *output) {
        if (!item.is_object()) {
            continue;
        }
        const QString type = stringOr(item, "type");
        if (type == u"function_call") {
            ToolCall call;
            // "call_id" is preferred because toOpenAiInputMessage sends a tool's result back under
            // that name; "id" is the fallback.
            const Json *callId = firstPresent(item, {"call_id", "id"});
            call.id = callId ? textForm(*callId) : QString();
            call.name = textFormOf(item, "name");
            const auto arguments = item.find("arguments");
            call.arguments = ToolCall::argumentsText(
                arguments == item.end() || arguments->is_null() ? nullptr : &*arguments);
            result.toolCalls.append(call);
        } else if (!assistant && type == u"message" && stringOr(item, "role") == u"assistant") {
            assistant = &item;
        }
    }
    // Tool calls alone make a valid reply, whose text is then empty.
    if (!assistant && result.toolCalls.isEmpty()) {
        throw Exception(u"No assistant message or tool calls found in API response"_s);
    }
    if (assistant) {
        for (const Json &part : objectElements(arrayOr(*assistant, "content"))) {
            if (stringOr(part, "type") == u"output_text") {
                result.text = textFormOf(part, "text");
                // The text is the first output_text part alone, whereas assistantTexts on the
                // streamed path joins them all.
                break;
            }
        }
    }
    result.usage = responsesApiUsage(reply.value("usage", Json()), model, input, tools);
    co_return result;
}

QCoro::Task<Json> OpenAiResponsesExchange::openAiHttpPost(QString url, Json body, QString apiKey)
{
    const QString key = apiKey.trimmed();
    if (key.isEmpty()) {
        throw Exception(kMissingOpenAiKey);
    }
    LlmDebugLog::logOpenAiRequestForDebug(body, url);
    // The reply limit covers this request only; openAiHttpPostStream does not pass it on.
    QCoro::Task<HttpExchange::Reply> sending =
        LlmHttp::postJson(LlmHttp::request(url, LlmHttp::bearerHeaders(key)), body, m_replyLimit);
    const HttpExchange::Reply reply = co_await std::move(sending);
    if (!reply.ok()) {
        throw responsesRefused(url, reply.status, LlmHttp::bodyText(reply.body, reply.contentType));
    }
    Json decoded = LlmHttp::decodeObject(reply, u"OpenAI"_s);
    LlmDebugLog::logOpenAiResponseForDebug(decoded, false, url);
    co_return decoded;
}

QCoro::Task<ProviderReply> OpenAiResponsesExchange::openAiHttpPostStream(
    QString apiKey, Json body, LlmTextDeltaCallback onTextDelta,
    LlmTextDeltaCallback onThinkingDelta, LlmCancelPredicate shouldCancel, QString url)
{
    const QString key = apiKey.trimmed();
    if (key.isEmpty()) {
        throw Exception(kMissingOpenAiKey);
    }
    // Read back from the body, since the model is not a parameter here.
    const QString model = textFormOf(body, "model");
    // A summary is requested only when someone listens for it and the model's name marks it as a
    // reasoning model.
    if (onThinkingDelta && isOpenAiReasoningModel(model)) {
        body["reasoning"] = Json{{"summary", "auto"}};
    }
    LlmDebugLog::logOpenAiRequestForDebug(body, url);

    // The event callback holds references to this state and to the two callbacks. All of them live
    // in this coroutine, which waits for the stream to end before using or releasing them.
    ResponsesStreamState state;
    LlmHttp::EventReading reading;
    reading.provider = u"OpenAI"_s;
    reading.shouldCancel = std::move(shouldCancel);
    // These types are given to the reader as failures; handleResponsesStreamEvent has no branch
    // for them.
    reading.failureTypes = {u"response.failed"_s, u"error"_s};
    reading.refusal = [url](int status, const QString &text) {
        return responsesRefused(url, status, text);
    };
    reading.onEvent = [&state, &onTextDelta, &onThinkingDelta](const Json &event,
                                                               const QString &type) {
        handleResponsesStreamEvent(event, type, state, onTextDelta, onThinkingDelta);
    };
    QCoro::Task<> streaming = LlmHttp::streamEvents(
        LlmHttp::request(url, LlmHttp::bearerHeaders(key)), body, std::move(reading));
    co_await std::move(streaming);

    ProviderReply reply;
    // Parts that never arrived stay empty here, where the path without streaming would throw.
    reply.responseId = state.responseId.value_or(QString());
    reply.text = state.text;
    reply.output = state.output;
    reply.toolCalls = state.toolCalls;
    // A stream has no single reply body to log, so a record is put together from what was
    // collected.
    Json logged = Json::object();
    logged["response_id"] = reply.responseId;
    logged["text"] = reply.text;
    logged["output"] = reply.output;
    logged["tool_calls"] = toolCallsJson(reply.toolCalls);
    LlmDebugLog::logOpenAiResponseForDebug(logged, true, url);
    // The body was moved into this method, so input and tools for the estimate are taken from it.
    const Json *input = firstPresent(body, {"input"});
    const Json *tools = firstPresent(body, {"tools"});
    reply.usage = responsesApiUsage(state.usage, model, input ? *input : Json::array(),
                                    tools ? *tools : Json::array());
    co_return reply;
}

} // namespace tovrin
