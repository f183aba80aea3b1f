/*
 * Carries one model turn over Anthropic's Messages API, translating the program's conversation,
 * tools and usage to and from that format. sendAnthropicMessagesRequest converts the messages,
 * builds the body and then takes one of two paths: with a text callback the reply is streamed and
 * gathered event by event in an AnthropicStreamState, otherwise it arrives whole and its blocks
 * are read in a loop. Both paths end in a ProviderReply whose usage is filled by anthropicUsage.
 * The conversion must come first, since the body and the token estimate are both made from its
 * result.
 */
#include "services/llm/anthropic_messages_exchange.h"

#include "models/conversation_message.h"
#include "models/exceptions.h"
#include "services/llm/llm_debug_log.h"
#include "services/llm/llm_http.h"
#include "services/llm/llm_tool_conversions.h"
#include "services/llm/token_estimate.h"

#include <QHash>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kMissingAnthropicKey =
    u"Anthropic API key is missing. Configure it in Settings > LLM."_s;
constexpr int kMaxTokens = 4096;
constexpr int kThinkingMaxTokens = 8192;
// The thinking budget counts towards max_tokens and has to stay below it. With 8192 in total and
// 4096 for thinking, 4096 tokens remain for the answer, as many as a request without thinking
// gets.
constexpr int kThinkingBudget = 4096;

// A content block of a stream, open from its start event to its stop event.
struct OpenBlock
{
    QString type;
    QString id;
    QString name;
    // Joined fragments of JSON text. It need not parse until the block's stop event has come.
    QString arguments;
};

// What a streamed reply has accumulated so far; it belongs to one call.
struct AnthropicStreamState
{
    QString messageId;
    Json usage = Json::object();
    QString text;
    // Keyed by the event's "index", so that a fragment finds its own block even when several are
    // open.
    QHash<qint64, OpenBlock> blocks;
    QList<ToolCall> toolCalls;
};

Json ephemeral()
{
    Json marker = Json::object();
    marker["type"] = "ephemeral";
    return marker;
}

Json textBlock(const QString &text)
{
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = text;
    return block;
}

// The message's "content" as text: missing or null is empty, other values in their text form.
QString contentText(const Json &message)
{
    return textFormOf(message, "content");
}

QNetworkRequest requestFor(const QString &url, const QString &apiKey)
{
    return LlmHttp::request(url, {{"Content-Type", "application/json"},
                                  {"x-api-key", apiKey.trimmed().toUtf8()},
                                  {"anthropic-version", "2023-06-01"}});
}

// Gives both paths the same error text: the streaming path hands this function over as its refusal
// handler, and the other one throws its result directly.
Exception anthropicRefused(int status, const QString &body)
{
    return Exception(u"Anthropic request failed: %1 %2"_s.arg(QString::number(status), body));
}

// The map at key of a stream event; throws (so that the line is skipped) when it is not one.
const Json &anthropicEventMap(const Json &holder, const char *key)
{
    const auto it = holder.find(key);
    if (it == holder.end() || !it->is_object()) {
        throw FormatException(u"Stream event field \"%1\" is not a map"_s.arg(QLatin1String(key)));
    }
    return *it;
}

qint64 eventIndex(const Json &event)
{
    const auto it = event.find("index");
    if (it == event.end() || !it->is_number_integer()) {
        throw FormatException(u"Stream event \"index\" is not an integer"_s);
    }
    return it->get<qint64>();
}

// Sets each entry of a "usage" map into the merged usage; anything else adds nothing.
void overlayUsage(Json &merged, const Json &holder)
{
    const auto usage = holder.find("usage");
    if (usage == holder.end() || !usage->is_object()) {
        return;
    }
    // Later values replace earlier ones and are not added, because the stream reports running
    // totals. If message_start gives input_tokens 20 and output_tokens 1, and message_delta gives
    // output_tokens 57, the result is 20 and 57.
    for (auto it = usage->begin(); it != usage->end(); ++it) {
        merged[it.key()] = it.value();
    }
}

// Acts on one decoded event of the stream. Any failure throws, and the line is skipped.
void handleAnthropicStreamEvent(const Json &event, const QString &type, AnthropicStreamState &state,
                                const LlmTextDeltaCallback &onTextDelta,
                                const LlmTextDeltaCallback &onThinkingDelta)
{
    if (type == u"message_start") {
        const Json &message = anthropicEventMap(event, "message");
        state.messageId = textFormOf(message, "id");
        overlayUsage(state.usage, message);
    } else if (type == u"content_block_start") {
        const qint64 index = eventIndex(event);
        const Json &block = anthropicEventMap(event, "content_block");
        state.blocks.insert(index, OpenBlock{textFormOf(block, "type"), textFormOf(block, "id"),
                                             textFormOf(block, "name"), QString()});
    } else if (type == u"content_block_delta") {
        // Read before the kind of delta is known, so a text or thinking delta without an integer
        // index is skipped as well, although only input_json_delta uses the value.
        const qint64 index = eventIndex(event);
        const Json &delta = anthropicEventMap(event, "delta");
        const QString deltaType = textFormOf(delta, "type");
        if (deltaType == u"text_delta") {
            const QString text = textFormOf(delta, "text");
            if (!text.isEmpty()) {
                state.text += text;
                if (onTextDelta) {
                    onTextDelta(text);
                }
            }
        } else if (deltaType == u"thinking_delta") {
            // Thinking goes to the callback and is not stored in the state, so it appears neither
            // in the reply's text nor in the logged response.
            const QString thinking = textFormOf(delta, "thinking");
            if (!thinking.isEmpty() && onThinkingDelta) {
                onThinkingDelta(thinking);
            }
        } else if (deltaType == u"input_json_delta") {
            // A fragment whose block was never opened is dropped, as there is no id or name to
            // attach it to.
            const auto open = state.blocks.find(index);
            if (open != state.blocks.end()) {
                open->arguments += textFormOf(delta, "partial_json");
            }
        }
    } else if (type == u"content_block_stop") {
        const auto open = state.blocks.constFind(eventIndex(event));
        // Text and thinking blocks also stop here but need nothing more, since their deltas were
        // handled on arrival. A tool call is complete only now: fragments {"a": and 1} have become
        // {"a":1}.
        if (open != state.blocks.cend() && open->type == u"tool_use") {
            ToolCall call;
            call.id = open->id;
            call.name = open->name;
            // A tool called without arguments may send no fragments at all; "{}" keeps the
            // arguments readable as a JSON object.
            call.arguments = open->arguments.trimmed().isEmpty() ? u"{}"_s : open->arguments;
            state.toolCalls.append(std::move(call));
        }
    } else if (type == u"message_delta") {
        overlayUsage(state.usage, event);
    }
}

// Puts the text block first and then one tool_use block per named call, in order. With no text and
// no named call the content stays an empty array, which the caller tests for.
Json assistantMessage(const Json &message)
{
    Json blocks = Json::array();
    const QString text = contentText(message);
    if (!text.isEmpty()) {
        blocks.push_back(textBlock(text));
    }
    for (const Json &entry : objectElements(arrayOr(message, "tool_calls"))) {
        const Json function = objectOr(entry, "function");
        const QString name = textFormOf(function, "name");
        if (name.isEmpty()) {
            continue;
        }
        const Json *id = firstPresent(entry, {"id"});
        Json block = Json::object();
        block["type"] = "tool_use";
        // The name stands in when the call carries no id, so the block still has an identifier.
        block["id"] = id ? textForm(*id) : name;
        block["name"] = name;
        // The API wants "input" as a JSON object, whereas a stored call may hold its arguments as
        // JSON text. Unusable arguments become {} and the call itself is kept.
        block["input"] =
            AnthropicMessagesExchange::decodeJsonObject(function.value("arguments", Json()));
        blocks.push_back(std::move(block));
    }
    Json converted = Json::object();
    converted["role"] = "assistant";
    converted["content"] = std::move(blocks);
    return converted;
}

// Also wraps tool results, because the Messages API has no "tool" role and expects them inside
// user messages.
Json userMessage(Json block)
{
    Json converted = Json::object();
    converted["role"] = "user";
    converted["content"] = Json::array({std::move(block)});
    return converted;
}

} // namespace

AnthropicMessagesExchange::AnthropicMessagesExchange(QString baseUrl,
                                                     std::chrono::milliseconds replyLimit)
    : m_baseUrl(std::move(baseUrl))
    , m_replyLimit(replyLimit)
{
}

// Joins by plain concatenation, so the base URL must come without a trailing slash.
QString AnthropicMessagesExchange::messagesUrl() const
{
    return m_baseUrl + u"/messages"_s;
}

// Splits the conversation in two, because the Messages API takes system text outside the message
// list. System and developer texts are collected in order wherever they stand, and the rest keeps
// its order. For system "A", user "hi", developer "B", the messages hold just "hi", and the system
// text is "A", a blank line, then the instruction made from "B". Input that is not an array gives
// an empty conversion.
AnthropicMessagesExchange::Conversion
AnthropicMessagesExchange::buildAnthropicMessages(const Json &conversationMessages)
{
    QStringList systemParts;
    Conversion conversion;
    if (conversationMessages.is_array()) {
        for (const Json &message : conversationMessages) {
            const QString role = ConversationMessage::role(message, u"user"_s);
            const QString content = message.is_object() ? contentText(message) : QString();
            if (role == u"system") {
                if (!content.trimmed().isEmpty()) {
                    systemParts.append(content);
                }
            } else if (role == u"developer") {
                if (!content.trimmed().isEmpty()) {
                    systemParts.append(ConversationMessage::developerInstruction(content));
                }
            } else if (role == u"tool") {
                Json block = Json::object();
                block["type"] = "tool_result";
                block["tool_use_id"] = textFormOf(message, "call_id");
                block["content"] = content;
                conversion.messages.push_back(userMessage(std::move(block)));
            } else if (role == u"assistant") {
                Json converted = assistantMessage(message);
                // A message without a block would be anthropicRefused by the provider (an empty
                // text block is invalid) and with it every later turn of the session: leave it out.
                if (!converted["content"].empty()) {
                    conversion.messages.push_back(std::move(converted));
                }
            } else {
                // Catches "user" and also unknown roles, so such a message is sent as user text
                // and not lost.
                conversion.messages.push_back(userMessage(textBlock(content)));
            }
        }
    }
    if (!conversion.messages.empty()) {
        Json &last = conversion.messages.back()["content"];
        if (last.is_array() && !last.empty()) {
            // A cache mark covers the whole prompt up to its block, so marking the last block of
            // the last message lets the next turn reuse everything before it. This has to follow
            // the loop, when the last message is known.
            last.back()["cache_control"] = ephemeral();
        }
    }
    conversion.system = systemParts.join(u"\n\n"_s);
    return conversion;
}

// Never fails: an object is returned as it is, a string is parsed, and whatever does not end up as
// an object becomes {}. The text {"a":1} gives that object, while "[1]", broken JSON and null give
// {}.
Json AnthropicMessagesExchange::decodeJsonObject(const Json &value)
{
    if (value.is_object()) {
        return value;
    }
    if (value.is_string()) {
        std::optional<Json> decoded =
            tryParseJson(QByteArray::fromStdString(value.get<std::string>()));
        if (decoded && decoded->is_object()) {
            return *std::move(decoded);
        }
    }
    return Json::object();
}

// Matches fragments anywhere in the lower-cased id, so prefixes and date suffixes don't matter:
// "Claude-Sonnet-4-20250514" contains "sonnet-4". A new model family needs a fragment here before
// thinking is requested for it.
bool AnthropicMessagesExchange::isAnthropicThinkingModel(const QString &model)
{
    static const QStringList fragments{u"opus-4"_s,   u"opus-5"_s,     u"sonnet-4"_s,
                                       u"sonnet-5"_s, u"sonnet-3-7"_s, u"haiku-4-5"_s,
                                       u"haiku-5"_s,  u"fable-5"_s};
    const QString id = model.trimmed().toLower();
    return std::any_of(fragments.cbegin(), fragments.cend(),
                       [&id](const QString &fragment) { return id.contains(fragment); });
}

// Combines the provider's counts with a local estimate of how the tokens are split. The estimate
// needs the converted messages, system text and tools that were sent, not the original
// conversation. Usage that is not an object is read as an empty one.
TokenUsage AnthropicMessagesExchange::anthropicUsage(const Json &usage, const Json &messages,
                                                     const QString &model,
                                                     const QString &systemText, const Json &tools)
{
    const Json counts = usage.is_object() ? usage : Json::object();
    TokenUsage result;
    result.inputTokens = readTokenCount(counts, "input_tokens");
    result.outputTokens = readTokenCount(counts, "output_tokens");
    result.cacheCreationInputTokens = readTokenCount(counts, "cache_creation_input_tokens");
    result.cacheReadInputTokens = readTokenCount(counts, "cache_read_input_tokens");
    result.provider = u"anthropic"_s;
    result.model = model;
    TokenEstimate::estimateTokenSplit(messages, tools, systemText).applyTo(result);
    return result;
}

Json AnthropicMessagesExchange::requestBody(const QString &model, const Conversion &conversion,
                                            const Json &anthropicTools, bool thinking)
{
    Json body = Json::object();
    body["model"] = model;
    body["max_tokens"] = thinking ? kThinkingMaxTokens : kMaxTokens;
    body["messages"] = conversion.messages;
    const QString system = conversion.system.trimmed();
    if (!system.isEmpty()) {
        // Sent as an array with one block because a cache mark can be attached to a block but not
        // to a plain string.
        Json block = textBlock(system);
        block["cache_control"] = ephemeral();
        body["system"] = Json::array({std::move(block)});
    }
    // The key is left out when there are no tools, so the body never carries an empty list.
    if (anthropicTools.is_array() && !anthropicTools.empty()) {
        body["tools"] = anthropicTools;
    }
    if (thinking) {
        Json settings = Json::object();
        settings["type"] = "enabled";
        settings["budget_tokens"] = kThinkingBudget;
        body["thinking"] = std::move(settings);
    }
    return body;
}

QCoro::Task<ProviderReply> AnthropicMessagesExchange::sendAnthropicMessagesRequest(
    QString apiKey, Json conversationMessages, QString model, LlmCancelPredicate shouldCancel,
    Json tools, LlmTextDeltaCallback onTextDelta, LlmTextDeltaCallback onThinkingDelta)
{
    LlmHttp::throwIfCancelled(shouldCancel);
    const QString key = apiKey.trimmed();
    if (key.isEmpty()) {
        throw Exception(kMissingAnthropicKey);
    }
    const Conversion conversion = buildAnthropicMessages(conversationMessages);
    const Json anthropicTools = LlmToolConversions::buildAnthropicTools(tools);
    // Three conditions must hold: someone listens for thinking, no tools are sent, and the model
    // supports it. With tools, the API expects earlier thinking blocks to be returned along with
    // the tool results, and assistantMessage writes only text and tool_use blocks. This must be
    // worked out before the callbacks are moved away below.
    const bool thinking =
        onThinkingDelta && anthropicTools.empty() && isAnthropicThinkingModel(model);
    Json body = requestBody(model, conversion, anthropicTools, thinking);
    const QString url = messagesUrl();

    if (onTextDelta) {
        body["stream"] = true;
        QCoro::Task<std::pair<ProviderReply, Json>> streaming = anthropicHttpPostStream(
            key, std::move(body), std::move(onTextDelta), std::move(onThinkingDelta), url);
        std::pair<ProviderReply, Json> streamed = co_await std::move(streaming);
        // The streaming call returns the merged usage separately, because the messages, system
        // text and tools needed for the estimate are known only here.
        streamed.first.usage = anthropicUsage(streamed.second, conversion.messages, model,
                                              conversion.system, anthropicTools);
        co_return streamed.first;
    }

    LlmDebugLog::logOpenAiRequestForDebug(body, url);
    QCoro::Task<HttpExchange::Reply> sending =
        LlmHttp::postJson(requestFor(url, key), body, m_replyLimit);
    const HttpExchange::Reply answer = co_await std::move(sending);
    if (!answer.ok()) {
        throw anthropicRefused(answer.status, LlmHttp::bodyText(answer.body, answer.contentType));
    }
    // A cancel that came in during the wait takes effect here, before the reply is decoded or its
    // tool calls can be returned.
    LlmHttp::throwIfCancelled(shouldCancel);
    const Json reply = LlmHttp::decodeObject(answer, u"Anthropic"_s);
    LlmDebugLog::logOpenAiResponseForDebug(reply, false, url);

    const auto content = reply.find("content");
    // A missing "content" is accepted and gives a reply without text or calls; one that is present
    // but not a list is refused.
    if (content != reply.end() && !content->is_array()) {
        throw FormatException(u"The Anthropic response's \"content\" is not a list."_s);
    }
    ProviderReply result;
    QStringList texts;
    for (const Json &block : objectElements(reply.value("content", Json::array()))) {
        const QString type = textFormOf(block, "type");
        if (type == u"text") {
            const QString text = textFormOf(block, "text");
            if (!text.isEmpty()) {
                texts.append(text);
            }
        } else if (type == u"tool_use") {
            ToolCall call;
            call.id = textFormOf(block, "id");
            call.name = textFormOf(block, "name");
            const auto input = block.find("input");
            // ToolCall keeps its arguments as JSON text, so the decoded object is written back
            // out, matching what the streaming path gathers from fragments.
            call.arguments = input == block.end() ? u"{}"_s : dumpCompact(*input);
            result.toolCalls.append(std::move(call));
        }
    }
    result.responseId = textFormOf(reply, "id");
    // Text blocks "A" and "B" become two lines. Empty blocks were left out above, so they add no
    // blank lines.
    result.text = texts.join(u'\n');
    result.usage = anthropicUsage(reply.value("usage", Json()), conversion.messages, model,
                                  conversion.system, anthropicTools);
    co_return result;
}

QCoro::Task<std::pair<ProviderReply, Json>> AnthropicMessagesExchange::anthropicHttpPostStream(
    QString apiKey, Json body, LlmTextDeltaCallback onTextDelta,
    LlmTextDeltaCallback onThinkingDelta, QString url)
{
    LlmDebugLog::logOpenAiRequestForDebug(body, url);
    AnthropicStreamState state;
    LlmHttp::EventReading reading;
    reading.provider = u"Anthropic"_s;
    reading.failureTypes = {u"error"_s};
    reading.refusal = anthropicRefused;
    // The handler refers to locals of this coroutine. That holds because the stream is awaited to
    // its end before the state is read or the coroutine returns.
    reading.onEvent = [&state, &onTextDelta, &onThinkingDelta](const Json &event,
                                                               const QString &type) {
        handleAnthropicStreamEvent(event, type, state, onTextDelta, onThinkingDelta);
    };
    QCoro::Task<> streaming =
        LlmHttp::streamEvents(requestFor(url, apiKey), body, std::move(reading));
    co_await std::move(streaming);

    ProviderReply reply;
    reply.responseId = state.messageId;
    reply.text = state.text;
    reply.toolCalls = state.toolCalls;
    // A stream has no single response document to log, so a summary is built from what was
    // gathered.
    Json logged = Json::object();
    logged["response_id"] = reply.responseId;
    logged["text"] = reply.text;
    logged["tool_calls"] = toolCallsJson(reply.toolCalls);
    LlmDebugLog::logOpenAiResponseForDebug(logged, true, url);
    co_return std::pair<ProviderReply, Json>(std::move(reply), std::move(state.usage));
}

} // namespace tovrin
