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

} // namespace tovrin::test
