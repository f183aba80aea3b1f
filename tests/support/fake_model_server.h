#pragma once

#include "fake_http_server.h"
#include "models/json_support.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <vector>

namespace tovrin::test {

// A language-model provider on loopback, speaking the providers' wire formats over a
// FakeHttpServer: scripted whole replies, event streams (whole or cut in pieces anywhere) and
// errors, with every request recorded. Point the providers' base addresses at its URLs.
class FakeModelServer final
{
public:
    // One scripted Anthropic Messages turn. Whole replies hold thinking, text and tool-use blocks
    // in that order; streams send the same blocks as events, a tool's input in fragments.
    struct AnthropicToolUse
    {
        QString id;
        QString name;
        Json input = Json::object();
    };
    struct AnthropicTurn
    {
        QString id = QStringLiteral("msg_1");
        QString thinking;
        QString text;
        std::vector<AnthropicToolUse> toolUses;
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;
        qint64 cacheCreationTokens = 0;
        qint64 cacheReadTokens = 0;
        int status = 200; // a status outside 200 to 299 answers errorBody
        QByteArray errorBody;
        std::chrono::milliseconds delay{0}; // before each chunk of a stream, or the whole reply
        bool errorPartWay = false;          // a stream sends an "error" event after its first block
        bool cutPartWay = false;            // a stream's connection closes after its first block
    };
    static inline const QString kAnthropicMessagesPath = QStringLiteral("/v1/messages");

    static inline const QString kOpenAiResponsesPath = QStringLiteral("/v1/responses");

    // One scripted OpenAI Responses turn: optional text, then function calls. A request with
    // "stream" true gets it as the event stream, any other request as one whole reply.
    struct OpenAiTurn
    {
        QString id = QStringLiteral("resp_1");
        QString text;
        // Items made by openAiFunctionCall.
        std::vector<Json> functionCalls;
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;
        int status = 200; // a status outside 200 to 299 answers errorBody
        QByteArray errorBody;
        std::chrono::milliseconds delay{0}; // before each event of a stream, or the whole reply
        bool cutPartWay = false;            // a stream's connection closes after its first event
        bool malformed = false;             // a stream of lines that are not JSON events
        // Takes the turn only for a request body it accepts; none takes the next in order.
        std::function<bool(const Json &body)> matches;
    };

    FakeHttpServer &http() { return m_http; }
    // "<server>/v1", the OpenAI API base address.
    QString openAiBaseUrl() const;

    // Answers the OpenAI responses endpoint with these replies in turn, the last one repeating.
    void answerOpenAi(std::vector<FakeResponse> replies);
    QList<RecordedRequest> openAiRequests() const;
    // Answers the OpenAI responses endpoint with these turns: the first unused turn whose
    // matcher accepts the request (a turn without one accepts any), the last one repeating.
    void answerOpenAiTurns(std::vector<OpenAiTurn> turns);
    static FakeResponse openAiTurnResponse(const OpenAiTurn &turn, bool streamed);

    // A whole Responses reply.
    static Json openAiResponse(const QString &id, const Json &output, const Json &usage = Json());
    // An output item: an assistant message holding "output_text" parts.
    static Json openAiMessage(const QStringList &texts);
    static Json openAiFunctionCall(const QString &callId, const QString &name,
                                   const QString &arguments, const QString &itemId = QString());
    static Json openAiUsage(qint64 input, qint64 output, qint64 cached = 0);

    // Stream events of the Responses API.
    static Json openAiCreated(const QString &id);
    static Json openAiTextDelta(const QString &delta);
    static Json openAiReasoningDelta(const QString &delta);
    static Json openAiItemAdded(const Json &item);
    static Json openAiItemDone(const Json &item);
    static Json openAiArgumentsDone(const QString &callId, const QString &name,
                                    const QString &arguments);
    static Json openAiCompleted(const QString &id, const Json &output, const Json &usage = Json());
    // The text of a stream: "event: <type>" and "data: <event>" lines and a blank line for each
    // event, then "data: [DONE]".
    static QByteArray openAiStreamText(const std::vector<Json> &events);
    // The stream as one reply, sent in pieces of pieceSize bytes (0: one piece per event).
    static FakeResponse
    openAiStream(const std::vector<Json> &events, qsizetype pieceSize = 0,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    // "<server>/v1", the Anthropic API base address.
    QString anthropicBaseUrl() const;
    // Answers "<base>/messages" with these turns in turn, the last one repeating: one JSON reply,
    // or the event stream for a body with "stream" true. As the provider does, a body holding a
    // text block with empty text is refused with status 400 (and takes no turn).
    void answerAnthropic(std::vector<AnthropicTurn> turns);
    QList<RecordedRequest> anthropicRequests() const;

    static Json anthropicReply(const AnthropicTurn &turn);
    // The turn's stream events in order, "ping" and "message_stop" included.
    static std::vector<Json> anthropicEvents(const AnthropicTurn &turn);
    // "event: <type>" and "data: <event>" lines and a blank line for each event.
    static QByteArray anthropicStreamText(const std::vector<Json> &events);
    // The turn as the reply to a request, streamed or whole.
    static FakeResponse anthropicResponse(const AnthropicTurn &turn, bool streamed);

private:
    FakeHttpServer m_http;
};

} // namespace tovrin::test
