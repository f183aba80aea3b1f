/*
 * Plays the HTTP side of the OpenAI, Anthropic, Groq and Ollama model APIs with scripted turns. An
 * answer method registers a POST handler on the shared m_http; for each request a turn-based
 * handler parses the body, refuses it if that API's checks fail, picks a turn through inTurn and
 * builds the reply from it. The JSON builders know nothing of HTTP, and the response builders wrap
 * their results as a whole body or as timed chunks. What the client sent is recorded by m_http and
 * read back by path.
 */
#include "fake_model_server.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace tovrin::test {

namespace {

Json event(const char *type)
{
    return Json{{"type", type}};
}

// An event with one more top-level key: type "response.output_text.delta", key "delta" and value
// "Hi" give {"type":"response.output_text.delta","delta":"Hi"}.
Json event(const char *type, const char *key, const Json &value)
{
    Json made = event(type);
    made[key] = value;
    return made;
}

// "event: <type>" and "data: <event>" lines and the blank line that ends the event.
QByteArray eventLines(const Json &each)
{
    // The event name is repeated from the JSON's own "type", so the two cannot disagree. JSON
    // escapes line breaks inside strings and the dump is compact, which keeps the data on a single
    // line as the event format needs.
    return "event: " + QByteArray::fromStdString(each.value("type", std::string()))
           + "\ndata: " + dumpCompactUtf8(each) + "\n\n";
}

// End marker of the OpenAI streams. The Anthropic streams do not use it; they end with a
// message_stop event.
const QByteArray kDone = "data: [DONE]\n\n";

// Hands out turns for request bodies: the first unused turn that accepts the body (a turn whose
// type has no matcher, or whose matcher is empty, accepts any), the last one when none does. Turns
// without matchers are thus handed out in order, the last one repeating.
template <typename Turn> std::function<Turn(const Json &)> inTurn(std::vector<Turn> turns)
{
    // The state is held by shared pointers because std::function may be copied: a turn used up
    // through one copy is used up for all of them. It also lets the handlers, whose captures are
    // const, move on to the next turn.
    auto queue = std::make_shared<std::vector<Turn>>(std::move(turns));
    auto used = std::make_shared<std::vector<bool>>(queue->size(), false);
    return [queue, used](const Json &body) {
        const auto accepts = [&body](const Turn &turn) {
            // Decided at compile time, so turn types without a matches member can use this
            // template as well.
            if constexpr (requires { turn.matches; }) {
                return !turn.matches || turn.matches(body);
            } else {
                return true;
            }
        };
        // The fallback is the last turn, even if it was used before or its matcher rejects the
        // body. With turns A (wants "x"), B and C (no matchers), a body without "x" gets B, a
        // later one with "x" gets A, and then C answers every request. The list must hold at least
        // one turn: size() - 1 would wrap on an empty one and at() would throw.
        size_t chosen = queue->size() - 1;
        for (size_t i = 0; i < queue->size(); ++i) {
            if (!used->at(i) && accepts(queue->at(i))) {
                chosen = i;
                break;
            }
        }
        used->at(chosen) = true;
        return queue->at(chosen);
    };
}

// A whole JSON reply sent after delay (as one chunk), or cut off half-way through its body.
FakeResponse wholeReply(const Json &reply, std::chrono::milliseconds delay, bool cut = false)
{
    FakeResponse whole = FakeResponse::json(reply);
    if (cut) {
        // The cut wins over the plain delayed reply and applies with a zero delay too. A body of
        // 101 bytes sends its first 50, then the connection closes, so the client holds JSON that
        // cannot be parsed.
        whole.chunks.push_back({whole.body.left(whole.body.size() / 2), delay});
        whole.cutBeforeEnd = true;
    } else if (delay.count() > 0 && !whole.body.isEmpty()) {
        // With no delay the chunks stay empty and the reply goes out as an ordinary body.
        whole.chunks.push_back({whole.body, delay});
    }
    return whole;
}

} // namespace

QString FakeModelServer::openAiBaseUrl() const
{
    return m_http.baseUrl() + u"/v1"_s;
}

// Sends ready-made replies in order, whatever the request body says. Use answerOpenAiTurns when
// the reply must depend on the request.
void FakeModelServer::answerOpenAi(std::vector<FakeResponse> replies)
{
    m_http.onSequence("POST", kOpenAiResponsesPath, std::move(replies));
}

QList<RecordedRequest> FakeModelServer::openAiRequests() const
{
    return m_http.requestsTo(kOpenAiResponsesPath);
}

void FakeModelServer::answerOpenAiTurns(std::vector<OpenAiTurn> turns)
{
    // The handler owns the turn queue, so the position in the script lives as long as the route
    // does.
    m_http.on("POST", kOpenAiResponsesPath,
              [nextTurn = inTurn(std::move(turns))](const RecordedRequest &request) {
                  const Json body = request.json();
                  // The client picks the form of the reply: the same turn is sent as an event
                  // stream if the body asks for one, else as a single JSON body.
                  return openAiTurnResponse(nextTurn(body), boolOr(body, "stream", false));
              });
}

FakeModelServer::OpenAiTurn FakeModelServer::openAiTurnMatching(const char *id, QStringList needles,
                                                                QStringList absent, QString text,
                                                                std::vector<Json> functionCalls)
{
    OpenAiTurn turn;
    turn.id = QString::fromUtf8(id);
    turn.text = std::move(text);
    turn.functionCalls = std::move(functionCalls);
    // Searches the whole request as compact JSON text, keys and earlier messages included. Needles
    // must therefore be written as they look once escaped: a quote inside a message appears as \"
    // in the dump. All needles have to occur and none of the absent strings may; with both lists
    // empty, any body matches. The lists are captured by copy because the matcher outlives this
    // call.
    turn.matches = [needles, absent](const Json &body) {
        const QString dumped = dumpCompact(body);
        return std::all_of(needles.cbegin(), needles.cend(),
                           [&dumped](const QString &needle) { return dumped.contains(needle); })
               && std::none_of(absent.cbegin(), absent.cend(),
                               [&dumped](const QString &other) { return dumped.contains(other); });
    };
    return turn;
}

FakeResponse FakeModelServer::openAiTurnResponse(const OpenAiTurn &turn, bool streamed)
{
    // A failing turn sends errorBody unchanged and at once: neither the streamed flag nor the
    // delay has an effect here.
    if (turn.status < 200 || turn.status > 299) {
        return FakeResponse::text(turn.errorBody, turn.status, "application/json");
    }
    // The finished output, text before function calls. It is the body's output in a whole reply
    // and is repeated in the closing response.completed event of a stream, so a streaming client
    // gets each item twice and must not count it twice.
    Json output = Json::array();
    if (!turn.text.isEmpty()) {
        output.push_back(openAiMessage({turn.text}));
    }
    for (const Json &call : turn.functionCalls) {
        output.push_back(call);
    }
    const Json usage = openAiUsage(turn.inputTokens, turn.outputTokens);
    if (!streamed) {
        FakeResponse whole = FakeResponse::json(openAiResponse(turn.id, output, usage));
        if (turn.delay.count() > 0 && !whole.body.isEmpty()) {
            whole.chunks.push_back({whole.body, turn.delay});
        }
        return whole;
    }
    std::vector<Json> events = {openAiCreated(turn.id)};
    if (!turn.text.isEmpty()) {
        // Split in two so that a client has to join the deltas: "Hello" becomes "He" and "llo". A
        // single character gives an empty first delta, since 1 / 2 is 0.
        const qsizetype half = turn.text.size() / 2;
        events.push_back(openAiTextDelta(turn.text.left(half)));
        events.push_back(openAiTextDelta(turn.text.mid(half)));
    }
    for (const Json &call : turn.functionCalls) {
        // Both events carry the complete item, arguments included; no argument deltas are sent in
        // between.
        events.push_back(openAiItemAdded(call));
        events.push_back(openAiItemDone(call));
    }
    events.push_back(openAiCompleted(turn.id, output, usage));
    // Called with an empty body just for the event stream's headers. The chunks are added below,
    // one for each event.
    FakeResponse response = FakeResponse::pieces({}, 1, turn.delay);
    // Replaces all the prepared events with two that are not valid JSON and ends the reply
    // normally, without the end marker. It is tested first, so it wins over cutPartWay.
    if (turn.malformed) {
        response.chunks.push_back({"data: {not json\n\ndata: [oops\n\n", turn.delay});
        return response;
    }
    for (const Json &each : events) {
        response.chunks.push_back({eventLines(each), turn.delay});
        // Breaks after the first event, so the client sees response.created and then a closed
        // connection.
        if (turn.cutPartWay) {
            response.cutBeforeEnd = true;
            break;
        }
    }
    if (!turn.cutPartWay) {
        // The delay applies before every chunk, so it adds up. A turn with text and no calls has
        // five chunks (created, two deltas, completed, end marker); at 10 ms each, the stream
        // takes at least 50 ms.
        response.chunks.push_back({kDone, turn.delay});
    }
    return response;
}

Json FakeModelServer::openAiResponse(const QString &id, const Json &output, const Json &usage)
{
    Json response{{"id", id}, {"object", "response"}, {"status", "completed"}};
    response["output"] = output;
    // Passing null leaves the key out altogether, for a reply that reports no token counts.
    if (!usage.is_null()) {
        response["usage"] = usage;
    }
    return response;
}

Json FakeModelServer::openAiMessage(const QStringList &texts)
{
    // Each text becomes a part of its own within one message, so a client must join several parts.
    // An empty list gives a message with empty content.
    Json content = Json::array();
    for (const QString &text : texts) {
        content.push_back(
            Json{{"type", "output_text"}, {"text", text}, {"annotations", Json::array()}});
    }
    return Json{{"type", "message"},
                {"id", "msg_1"},
                {"role", "assistant"},
                {"status", "completed"},
                {"content", content}};
}

Json FakeModelServer::openAiFunctionCall(const QString &callId, const QString &name,
                                         const QString &arguments, const QString &itemId)
{
    Json item{{"type", "function_call"}};
    // An empty item id or call id leaves out its key instead of sending an empty string, so a test
    // can script items that lack one.
    if (!itemId.isEmpty()) {
        item["id"] = itemId;
    }
    if (!callId.isEmpty()) {
        item["call_id"] = callId;
    }
    item["name"] = name;
    // The arguments travel as a string that holds JSON, not as a nested object.
    item["arguments"] = arguments;
    return item;
}

// Cached tokens are a share of the input and are not added to the total: input 100, output 20 and
// cached 80 give a total of 120.
Json FakeModelServer::openAiUsage(qint64 input, qint64 output, qint64 cached)
{
    return Json{{"input_tokens", input},
                {"input_tokens_details", {{"cached_tokens", cached}}},
                {"output_tokens", output},
                {"total_tokens", input + output}};
}

Json FakeModelServer::openAiCreated(const QString &id)
{
    return event("response.created", "response", Json{{"id", id}, {"status", "in_progress"}});
}

Json FakeModelServer::openAiTextDelta(const QString &delta)
{
    return event("response.output_text.delta", "delta", delta);
}

Json FakeModelServer::openAiReasoningDelta(const QString &delta)
{
    return event("response.reasoning_summary_text.delta", "delta", delta);
}

Json FakeModelServer::openAiItemAdded(const Json &item)
{
    return event("response.output_item.added", "item", item);
}

Json FakeModelServer::openAiItemDone(const Json &item)
{
    return event("response.output_item.done", "item", item);
}

Json FakeModelServer::openAiArgumentsDone(const QString &callId, const QString &name,
                                          const QString &arguments)
{
    // Here the call's fields sit at the top level of the event, not under "item" as in the item
    // events.
    Json done = event("response.function_call_arguments.done");
    done["call_id"] = callId;
    done["name"] = name;
    done["arguments"] = arguments;
    return done;
}

Json FakeModelServer::openAiCompleted(const QString &id, const Json &output, const Json &usage)
{
    // Wraps the same object that a request without streaming gets as its whole body.
    return event("response.completed", "response", openAiResponse(id, output, usage));
}

QByteArray FakeModelServer::openAiStreamText(const std::vector<Json> &events)
{
    QByteArray text;
    for (const Json &each : events) {
        text += eventLines(each);
    }
    return text + kDone;
}

// With a positive pieceSize the encoded stream is cut by bytes, without regard to lines: size 7
// starts with "event: ", then "respons". This tests a client's buffering. With zero or less, each
// event is one chunk, and the end marker is the last.
FakeResponse FakeModelServer::openAiStream(const std::vector<Json> &events, qsizetype pieceSize,
                                           std::chrono::milliseconds delay)
{
    if (pieceSize > 0) {
        return FakeResponse::pieces(openAiStreamText(events), pieceSize, delay);
    }
    FakeResponse response = FakeResponse::pieces({}, 1, delay);
    for (const Json &each : events) {
        response.chunks.push_back({eventLines(each), delay});
    }
    response.chunks.push_back({kDone, delay});
    return response;
}

QString FakeModelServer::anthropicBaseUrl() const
{
    return m_http.baseUrl() + u"/v1"_s;
}

namespace {

// Whether a request body holds a text block with empty text, which the provider refuses.
bool hasEmptyTextBlock(const Json &body)
{
    // Looks only at blocks directly in a message's content list; the system prompt and blocks
    // nested in other blocks are not checked.
    for (const Json &message : objectElements(arrayOr(body, "messages"))) {
        for (const Json &block : objectElements(arrayOr(message, "content"))) {
            if (stringOr(block, "type") == u"text" && stringOr(block, "text").isEmpty()) {
                return true;
            }
        }
    }
    return false;
}

Json anthropicUsageOf(const FakeModelServer::AnthropicTurn &turn)
{
    return Json{{"input_tokens", turn.inputTokens},
                {"cache_creation_input_tokens", turn.cacheCreationTokens},
                {"cache_read_input_tokens", turn.cacheReadTokens},
                {"output_tokens", turn.outputTokens}};
}

Json blockEvent(const char *type, qsizetype index)
{
    Json made = event(type);
    made["index"] = index;
    return made;
}

Json deltaEvent(qsizetype index, const Json &delta)
{
    Json made = blockEvent("content_block_delta", index);
    made["delta"] = delta;
    return made;
}

Json startEvent(qsizetype index, const Json &block)
{
    Json made = blockEvent("content_block_start", index);
    made["content_block"] = block;
    return made;
}

} // namespace

void FakeModelServer::answerAnthropic(std::vector<AnthropicTurn> turns)
{
    m_http.on("POST", kAnthropicMessagesPath,
              [nextTurn = inTurn(std::move(turns))](const RecordedRequest &request) {
                  const Json body = request.json();
                  // Checked before nextTurn is called, so a refused request uses up no turn and a
                  // corrected retry still gets the turn meant for it.
                  if (hasEmptyTextBlock(body)) {
                      const Json refusal{
                          {"type", "error"},
                          {"error",
                           {{"type", "invalid_request_error"},
                            {"message", "messages: text content blocks must be non-empty"}}}};
                      return FakeResponse::json(refusal, 400);
                  }
                  return anthropicResponse(nextTurn(body), boolOr(body, "stream", false));
              });
}

QList<RecordedRequest> FakeModelServer::anthropicRequests() const
{
    return m_http.requestsTo(kAnthropicMessagesPath);
}

Json FakeModelServer::anthropicReply(const AnthropicTurn &turn)
{
    // The block order of thinking, text, tool uses is the same as in anthropicEvents, so both
    // forms of a turn describe the same message. Empty parts are left out.
    Json content = Json::array();
    if (!turn.thinking.isEmpty()) {
        content.push_back(
            Json{{"type", "thinking"}, {"thinking", turn.thinking}, {"signature", "sig"}});
    }
    if (!turn.text.isEmpty()) {
        content.push_back(Json{{"type", "text"}, {"text", turn.text}});
    }
    for (const AnthropicToolUse &use : turn.toolUses) {
        content.push_back(
            Json{{"type", "tool_use"}, {"id", use.id}, {"name", use.name}, {"input", use.input}});
    }
    Json reply{{"id", turn.id}, {"type", "message"}, {"role", "assistant"}};
    reply["content"] = content;
    // Derived from the turn, so the stop reason cannot contradict the content: one or more tool
    // uses give "tool_use".
    reply["stop_reason"] = turn.toolUses.empty() ? "end_turn" : "tool_use";
    reply["usage"] = anthropicUsageOf(turn);
    return reply;
}

std::vector<Json> FakeModelServer::anthropicEvents(const AnthropicTurn &turn)
{
    std::vector<Json> events;
    Json usage = anthropicUsageOf(turn);
    // The opening event reports a provisional single output token. The real count comes in the
    // message_delta near the end, so a client has to take the later value and not add the two.
    usage["output_tokens"] = 1;
    events.push_back(event("message_start", "message",
                           Json{{"id", turn.id},
                                {"type", "message"},
                                {"role", "assistant"},
                                {"content", Json::array()},
                                {"usage", usage}}));
    // Numbers only the blocks that are really sent. A turn with thinking and one tool use but no
    // text has thinking at 0 and the tool at 1.
    qsizetype index = 0;
    if (!turn.thinking.isEmpty()) {
        events.push_back(startEvent(index, Json{{"type", "thinking"}, {"thinking", ""}}));
        events.push_back(
            deltaEvent(index, Json{{"type", "thinking_delta"}, {"thinking", turn.thinking}}));
        // The increment comes after use: the stop event still names the block being closed, and
        // the next block gets the following number.
        events.push_back(blockEvent("content_block_stop", index++));
    }
    // Belongs to no block and carries no index; a client has to skip it. It is sent even when the
    // turn has no content.
    events.push_back(event("ping"));
    if (!turn.text.isEmpty()) {
        events.push_back(startEvent(index, Json{{"type", "text"}, {"text", ""}}));
        // Two deltas, so that a reader must join them.
        const qsizetype half = turn.text.size() / 2;
        for (const QString &part : {turn.text.left(half), turn.text.mid(half)}) {
            // A one-character text halves into an empty part and the character, so only one delta
            // goes out.
            if (!part.isEmpty()) {
                events.push_back(deltaEvent(index, Json{{"type", "text_delta"}, {"text", part}}));
            }
        }
        events.push_back(blockEvent("content_block_stop", index++));
    }
    for (const AnthropicToolUse &use : turn.toolUses) {
        // The block opens with an empty input object; the real input follows as pieces of JSON
        // text.
        events.push_back(startEvent(index, Json{{"type", "tool_use"},
                                                {"id", use.id},
                                                {"name", use.name},
                                                {"input", Json::object()}}));
        // An empty input sends no delta at all, so the client must fall back on the empty object
        // from the start event.
        const QString input = use.input.empty() ? QString() : dumpCompact(use.input);
        // The input in fragments of at most five characters.
        for (qsizetype at = 0; at < input.size(); at += 5) {
            // The input {"path":"a"} has 12 characters and arrives as {"pat then h":"a then "}. No
            // piece is valid JSON alone; a client must join them up to the stop event before
            // parsing.
            events.push_back(deltaEvent(
                index, Json{{"type", "input_json_delta"}, {"partial_json", input.mid(at, 5)}}));
        }
        events.push_back(blockEvent("content_block_stop", index++));
    }
    events.push_back(event("message_delta", "usage", Json{{"output_tokens", turn.outputTokens}}));
    // The helper sets just one extra key, so the second is added to the event in place. This has
    // to happen before message_stop is appended, as back() would then be that event.
    events.back()["delta"] = Json{{"stop_reason", turn.toolUses.empty() ? "end_turn" : "tool_use"}};
    events.push_back(event("message_stop"));
    return events;
}

QByteArray FakeModelServer::anthropicStreamText(const std::vector<Json> &events)
{
    QByteArray text;
    for (const Json &each : events) {
        text += eventLines(each);
    }
    return text;
}

FakeResponse FakeModelServer::anthropicResponse(const AnthropicTurn &turn, bool streamed)
{
    if (turn.status < 200 || turn.status > 299) {
        return FakeResponse::text(turn.errorBody, turn.status, "application/json");
    }
    if (!streamed) {
        // The settings for an error or a cut part-way are not used here; they shape streamed
        // replies only.
        return wholeReply(anthropicReply(turn), turn.delay);
    }
    FakeResponse response = FakeResponse::pieces({}, 1, turn.delay);
    const std::vector<Json> events = anthropicEvents(turn);
    for (const Json &each : events) {
        response.chunks.push_back({eventLines(each), turn.delay});
        // The default of -1 keeps an event without an index from passing for block 0. A turn with
        // no content has no such event, so it streams to its end whatever the flags say.
        const bool firstBlockDone =
            stringOr(each, "type") == u"content_block_stop" && intOr(each, "index", -1) == 0;
        // The error is slipped in after the first block and the remaining events still follow,
        // unless cutPartWay is set too; then the error is the last thing sent.
        if (firstBlockDone && turn.errorPartWay) {
            const Json error{{"type", "error"},
                             {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}};
            response.chunks.push_back({eventLines(error), turn.delay});
        }
        // A turn with thinking and text is cut after four events: message_start, then the start,
        // delta and stop of the thinking block.
        if (firstBlockDone && turn.cutPartWay) {
            response.cutBeforeEnd = true;
            break;
        }
    }
    return response;
}

namespace {

// The key of map outside allowed, as a path below prefix; empty when every key is allowed.
QString unknownKey(const Json &map, std::initializer_list<const char *> allowed,
                   const QString &prefix)
{
    // Stops at the first unknown key. An unknown "id" under the prefix "messages.1" gives
    // "messages.1.id"; with an empty prefix it is just "id".
    for (auto it = map.begin(); it != map.end(); ++it) {
        const bool known = std::any_of(allowed.begin(), allowed.end(),
                                       [&it](const char *key) { return it.key() == key; });
        if (!known) {
            const QString key = QString::fromStdString(it.key());
            return prefix.isEmpty() ? key : prefix + u'.' + key;
        }
    }
    return {};
}

QString unsupported(const QString &path)
{
    return u"property '%1' is unsupported"_s.arg(path);
}

QString notA(const QString &path, const char *kind)
{
    return u"'%1' : value must be %2"_s.arg(path, QLatin1String(kind));
}

// Returns the first problem found as the text of a refusal, or an empty string if the message
// passes. Keys that are missing are not reported.
QString groqMessageError(const Json &message, const QString &path)
{
    if (!message.is_object()) {
        return notA(path, "an object");
    }
    const QString role = stringOr(message, "role");
    const QString bad =
        unknownKey(message, {"role", "content", "name", "tool_calls", "tool_call_id"}, path);
    if (!bad.isEmpty()) {
        // The nested text names the key by its full path, such as property 'messages.1.id' is
        // unsupported. The three values are filled in by one arg call, so a percent sign within
        // the role or path is not taken for a placeholder.
        return u"'%1' : for 'role:%2' the following must be satisfied[(%3)]"_s.arg(
            path, role, unsupported(bad));
    }
    const Json calls = message.value("tool_calls", Json::array());
    for (size_t index = 0; index < calls.size(); ++index) {
        const QString callPath = u"%1.tool_calls.%2"_s.arg(path).arg(index);
        const Json &call = calls[index];
        if (!call.is_object()) {
            return notA(callPath, "an object");
        }
        QString badKey = unknownKey(call, {"id", "type", "function"}, callPath);
        const Json function = objectOr(call, "function");
        if (badKey.isEmpty()) {
            // Looked at only when the call's own keys are fine, so that the outer problem is the
            // one reported.
            badKey = unknownKey(function, {"name", "arguments"}, callPath + u".function"_s);
        }
        if (!badKey.isEmpty()) {
            return unsupported(badKey);
        }
        // Absent arguments count as an empty string and pass. Arguments sent as an object are
        // refused, which catches a client that forgot to encode them as text.
        if (!function.value("arguments", Json("")).is_string()) {
            return notA(callPath + u".function.arguments"_s, "a string");
        }
    }
    return {};
}

} // namespace

QString FakeModelServer::groqBaseUrl() const
{
    return m_http.baseUrl() + u"/openai/v1"_s;
}

// Checks from the outside in: the body's type, its top-level keys, the messages, then the tools.
// The first error ends the check, and an empty result means that the request is accepted.
QString FakeModelServer::groqRequestError(const Json &body)
{
    if (!body.is_object()) {
        return u"request body must be a JSON object"_s;
    }
    const QString bad = unknownKey(
        body, {"model", "messages", "stream", "temperature", "tools", "tool_choice"}, QString());
    if (!bad.isEmpty()) {
        return unsupported(bad);
    }
    const Json messages = arrayOr(body, "messages");
    for (size_t index = 0; index < messages.size(); ++index) {
        const QString error = groqMessageError(messages[index], u"messages.%1"_s.arg(index));
        if (!error.isEmpty()) {
            return error;
        }
    }
    const Json tools = arrayOr(body, "tools");
    for (size_t index = 0; index < tools.size(); ++index) {
        // Paths count from zero, so an unknown key "x" in the second tool is reported as
        // tools.1.x.
        const QString path = u"tools.%1"_s.arg(index);
        QString badKey = unknownKey(tools[index], {"type", "function"}, path);
        if (badKey.isEmpty()) {
            badKey =
                unknownKey(objectOr(tools[index], "function"),
                           {"name", "description", "parameters", "strict"}, path + u".function"_s);
        }
        if (!badKey.isEmpty()) {
            return unsupported(badKey);
        }
    }
    return {};
}

void FakeModelServer::answerGroq(std::vector<GroqTurn> turns)
{
    m_http.on("POST", kGroqChatPath,
              [nextTurn = inTurn(std::move(turns))](const RecordedRequest &request) {
                  const Json body = request.json();
                  // Validation comes before a turn is taken, so a refused request does not advance
                  // the script.
                  const QString invalid = groqRequestError(body);
                  if (!invalid.isEmpty()) {
                      const Json refusal{
                          {"error", {{"message", invalid}, {"type", "invalid_request_error"}}}};
                      return FakeResponse::json(refusal, 400);
                  }
                  const GroqTurn turn = nextTurn(body);
                  // Tested before the status, so the turn's own status and error body do not
                  // matter when this flag is set.
                  if (turn.toolUseFailure) {
                      return FakeResponse::json(groqToolUseRefusal(), 400);
                  }
                  if (turn.status < 200 || turn.status > 299) {
                      return FakeResponse::text(turn.errorBody, turn.status, "application/json");
                  }
                  Json reply = groqReply(turn);
                  // Echoes the model the client asked for; groqReply cannot know it and leaves it
                  // empty.
                  reply["model"] = body.value("model", Json(""));
                  return FakeResponse::json(reply);
              });
}

QList<RecordedRequest> FakeModelServer::groqRequests() const
{
    return m_http.requestsTo(kGroqChatPath);
}

Json FakeModelServer::groqReply(const GroqTurn &turn)
{
    Json message{{"role", "assistant"}};
    // Content that is not set is sent as an explicit null, which differs from an empty string: the
    // key is there in both cases.
    message["content"] = turn.content ? Json(*turn.content) : Json();
    // Without calls the key is left out, not sent as an empty list.
    if (!turn.toolCalls.empty()) {
        Json calls = Json::array();
        for (const GroqToolCall &call : turn.toolCalls) {
            calls.push_back(
                Json{{"id", call.id},
                     {"type", "function"},
                     {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
        }
        message["tool_calls"] = calls;
    }
    Json choice{{"index", 0}};
    choice["message"] = message;
    choice["logprobs"] = Json();
    choice["finish_reason"] = turn.toolCalls.empty() ? "stop" : "tool_calls";
    Json reply{{"id", "chatcmpl-1"}, {"object", "chat.completion"}, {"created", 1765951200}};
    reply["model"] = "";
    reply["choices"] = Json::array({choice});
    reply["usage"] =
        Json{{"queue_time", 0.01},      {"prompt_tokens", turn.promptTokens},
             {"prompt_time", 0.002},    {"completion_tokens", turn.completionTokens},
             {"completion_time", 0.03}, {"total_tokens", turn.promptTokens + turn.completionTokens},
             {"total_time", 0.032}};
    return reply;
}

// Has the same error type as the refusal of an invalid request; a client can tell them apart by
// the code "tool_use_failed", which only this one carries.
Json FakeModelServer::groqToolUseRefusal()
{
    return Json{{"error",
                 {{"message", "Failed to call a function. Please adjust your prompt. See "
                              "'failed_generation' for more details."},
                  {"type", "invalid_request_error"},
                  {"code", "tool_use_failed"},
                  {"failed_generation", "<function=read_file>{\"path\": 1}</function>"}}}};
}

QString FakeModelServer::ollamaBaseUrl() const
{
    return m_http.baseUrl();
}

void FakeModelServer::answerOllama(std::vector<OllamaTurn> turns)
{
    m_http.on("POST", kOllamaChatPath,
              [nextTurn = inTurn(std::move(turns))](const RecordedRequest &request) {
                  const Json body = request.json();
                  // The request must say "stream": false outright. A missing key yields null,
                  // which is not equal to false, so it is refused just like true, and no turn is
                  // used up.
                  if (body.value("stream", Json()) != false) {
                      return FakeResponse::json(
                          Json{{"error", "this server only answers requests with stream false"}},
                          400);
                  }
                  const OllamaTurn turn = nextTurn(body);
                  if (turn.status < 200 || turn.status > 299) {
                      // The turn's error text is wrapped in an object here, while the other APIs
                      // send their error body as it stands.
                      return FakeResponse::json(Json{{"error", turn.error}}, turn.status);
                  }
                  Json reply = ollamaReply(turn);
                  // Has to be set before wholeReply, which turns the reply into bytes and may cut
                  // or delay them.
                  reply["model"] = body.value("model", Json(""));
                  return wholeReply(reply, turn.delay, turn.cutPartWay);
              });
}

QList<RecordedRequest> FakeModelServer::ollamaRequests() const
{
    return m_http.requestsTo(kOllamaChatPath);
}

Json FakeModelServer::ollamaReply(const OllamaTurn &turn)
{
    Json message{{"role", "assistant"}};
    message["content"] = turn.content;
    if (!turn.toolCalls.empty()) {
        Json calls = Json::array();
        for (const OllamaToolCall &call : turn.toolCalls) {
            // These calls carry neither an id nor a type, so a client has to match results to
            // calls by other means.
            calls.push_back(
                Json{{"function", {{"name", call.name}, {"arguments", call.arguments}}}});
        }
        message["tool_calls"] = calls;
    }
    Json reply{{"model", ""}, {"created_at", "2026-12-17T06:00:00.000000Z"}};
    reply["message"] = message;
    // Stays "stop" even when there are tool calls; a client has to look at tool_calls itself to
    // notice them.
    reply["done_reason"] = "stop";
    reply["done"] = true;
    reply["total_duration"] = 1200000;
    reply["prompt_eval_count"] = turn.promptEvalCount;
    reply["eval_count"] = turn.evalCount;
    return reply;
}

} // namespace tovrin::test
