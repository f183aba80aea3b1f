#include "fake_model_server.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::test {

namespace {

Json event(const char *type)
{
    return Json{{"type", type}};
}

Json event(const char *type, const char *key, const Json &value)
{
    Json made = event(type);
    made[key] = value;
    return made;
}

// "event: <type>" and "data: <event>" lines and the blank line that ends the event.
QByteArray eventLines(const Json &each)
{
    return "event: " + QByteArray::fromStdString(each.value("type", std::string()))
           + "\ndata: " + dumpCompactUtf8(each) + "\n\n";
}

const QByteArray kDone = "data: [DONE]\n\n";

} // namespace

QString FakeModelServer::openAiBaseUrl() const
{
    return m_http.baseUrl() + u"/v1"_s;
}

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
    auto queue = std::make_shared<std::vector<OpenAiTurn>>(std::move(turns));
    auto used = std::make_shared<std::vector<bool>>(queue->size(), false);
    m_http.on("POST", kOpenAiResponsesPath, [queue, used](const RecordedRequest &request) {
        const Json body = request.json();
        size_t chosen = queue->size() - 1;
        for (size_t i = 0; i < queue->size(); ++i) {
            const OpenAiTurn &turn = queue->at(i);
            if (!used->at(i) && (!turn.matches || turn.matches(body))) {
                chosen = i;
                break;
            }
        }
        used->at(chosen) = true;
        return openAiTurnResponse(queue->at(chosen), boolOr(body, "stream", false));
    });
}

FakeResponse FakeModelServer::openAiTurnResponse(const OpenAiTurn &turn, bool streamed)
{
    if (turn.status < 200 || turn.status > 299) {
        return FakeResponse::text(turn.errorBody, turn.status, "application/json");
    }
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
        const qsizetype half = turn.text.size() / 2;
        events.push_back(openAiTextDelta(turn.text.left(half)));
        events.push_back(openAiTextDelta(turn.text.mid(half)));
    }
    for (const Json &call : turn.functionCalls) {
        events.push_back(openAiItemAdded(call));
        events.push_back(openAiItemDone(call));
    }
    events.push_back(openAiCompleted(turn.id, output, usage));
    FakeResponse response = FakeResponse::pieces({}, 1, turn.delay);
    if (turn.malformed) {
        response.chunks.push_back({"data: {not json\n\ndata: [oops\n\n", turn.delay});
        return response;
    }
    for (const Json &each : events) {
        response.chunks.push_back({eventLines(each), turn.delay});
        if (turn.cutPartWay) {
            response.cutBeforeEnd = true;
            break;
        }
    }
    if (!turn.cutPartWay) {
        response.chunks.push_back({kDone, turn.delay});
    }
    return response;
}

Json FakeModelServer::openAiResponse(const QString &id, const Json &output, const Json &usage)
{
    Json response{{"id", id}, {"object", "response"}, {"status", "completed"}};
    response["output"] = output;
    if (!usage.is_null()) {
        response["usage"] = usage;
    }
    return response;
}

Json FakeModelServer::openAiMessage(const QStringList &texts)
{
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
    if (!itemId.isEmpty()) {
        item["id"] = itemId;
    }
    if (!callId.isEmpty()) {
        item["call_id"] = callId;
    }
    item["name"] = name;
    item["arguments"] = arguments;
    return item;
}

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
    Json done = event("response.function_call_arguments.done");
    done["call_id"] = callId;
    done["name"] = name;
    done["arguments"] = arguments;
    return done;
}

Json FakeModelServer::openAiCompleted(const QString &id, const Json &output, const Json &usage)
{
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
    auto queue = std::make_shared<std::vector<AnthropicTurn>>(std::move(turns));
    auto next = std::make_shared<size_t>(0);
    m_http.on("POST", kAnthropicMessagesPath, [queue, next](const RecordedRequest &request) {
        const Json body = request.json();
        if (hasEmptyTextBlock(body)) {
            const Json refusal{{"type", "error"},
                               {"error",
                                {{"type", "invalid_request_error"},
                                 {"message", "messages: text content blocks must be non-empty"}}}};
            return FakeResponse::json(refusal, 400);
        }
        const size_t index = std::min(*next, queue->size() - 1);
        ++*next;
        return anthropicResponse(queue->at(index), boolOr(body, "stream", false));
    });
}

QList<RecordedRequest> FakeModelServer::anthropicRequests() const
{
    return m_http.requestsTo(kAnthropicMessagesPath);
}

Json FakeModelServer::anthropicReply(const AnthropicTurn &turn)
{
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
    reply["stop_reason"] = turn.toolUses.empty() ? "end_turn" : "tool_use";
    reply["usage"] = anthropicUsageOf(turn);
    return reply;
}

std::vector<Json> FakeModelServer::anthropicEvents(const AnthropicTurn &turn)
{
    std::vector<Json> events;
    Json usage = anthropicUsageOf(turn);
    usage["output_tokens"] = 1;
    events.push_back(event("message_start", "message",
                           Json{{"id", turn.id},
                                {"type", "message"},
                                {"role", "assistant"},
                                {"content", Json::array()},
                                {"usage", usage}}));
    qsizetype index = 0;
    if (!turn.thinking.isEmpty()) {
        events.push_back(startEvent(index, Json{{"type", "thinking"}, {"thinking", ""}}));
        events.push_back(
            deltaEvent(index, Json{{"type", "thinking_delta"}, {"thinking", turn.thinking}}));
        events.push_back(blockEvent("content_block_stop", index++));
    }
    events.push_back(event("ping"));
    if (!turn.text.isEmpty()) {
        events.push_back(startEvent(index, Json{{"type", "text"}, {"text", ""}}));
        // Two deltas, so that a reader must join them.
        const qsizetype half = turn.text.size() / 2;
        for (const QString &part : {turn.text.left(half), turn.text.mid(half)}) {
            if (!part.isEmpty()) {
                events.push_back(deltaEvent(index, Json{{"type", "text_delta"}, {"text", part}}));
            }
        }
        events.push_back(blockEvent("content_block_stop", index++));
    }
    for (const AnthropicToolUse &use : turn.toolUses) {
        events.push_back(startEvent(index, Json{{"type", "tool_use"},
                                                {"id", use.id},
                                                {"name", use.name},
                                                {"input", Json::object()}}));
        const QString input = use.input.empty() ? QString() : dumpCompact(use.input);
        // The input in fragments of at most five characters.
        for (qsizetype at = 0; at < input.size(); at += 5) {
            events.push_back(deltaEvent(
                index, Json{{"type", "input_json_delta"}, {"partial_json", input.mid(at, 5)}}));
        }
        events.push_back(blockEvent("content_block_stop", index++));
    }
    events.push_back(event("message_delta", "usage", Json{{"output_tokens", turn.outputTokens}}));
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
        FakeResponse whole = FakeResponse::json(anthropicReply(turn));
        if (turn.delay.count() > 0 && !whole.body.isEmpty()) {
            whole.chunks.push_back({whole.body, turn.delay});
        }
        return whole;
    }
    FakeResponse response = FakeResponse::pieces({}, 1, turn.delay);
    const std::vector<Json> events = anthropicEvents(turn);
    for (const Json &each : events) {
        response.chunks.push_back({eventLines(each), turn.delay});
        const bool firstBlockDone =
            stringOr(each, "type") == u"content_block_stop" && intOr(each, "index", -1) == 0;
        if (firstBlockDone && turn.errorPartWay) {
            const Json error{{"type", "error"},
                             {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}};
            response.chunks.push_back({eventLines(error), turn.delay});
        }
        if (firstBlockDone && turn.cutPartWay) {
            response.cutBeforeEnd = true;
            break;
        }
    }
    return response;
}

} // namespace tovrin::test
