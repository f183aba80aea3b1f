#pragma once

#include "fake_http_server.h"
#include "models/json_support.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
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
    // A turn taken only by a request whose compact body holds every needle and none of the
    // absent texts.
    static OpenAiTurn openAiTurnMatching(const char *id, QStringList needles, QStringList absent,
                                         QString text, std::vector<Json> functionCalls = {});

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

    // One scripted Groq chat-completions turn, answered as one JSON reply in the provider's form
    // (tool-call arguments as text), or refused.
    struct GroqToolCall
    {
        QString id;
        QString name;
        QString arguments = QStringLiteral("{}");
    };
    struct GroqTurn
    {
        std::optional<QString> content; // none: "content" null
        std::vector<GroqToolCall> toolCalls;
        qint64 promptTokens = 0;
        qint64 completionTokens = 0;
        bool toolUseFailure = false; // the provider's refusal of a malformed tool call (400)
        int status = 200;            // a status outside 200 to 299 answers errorBody
        QByteArray errorBody;
    };
    static inline const QString kGroqChatPath = QStringLiteral("/openai/v1/chat/completions");

    // "<server>/openai/v1", the Groq API base address.
    QString groqBaseUrl() const;
    // Answers "<base>/chat/completions" with these turns in turn, the last one repeating. As the
    // provider does, a request with a property it does not know (in the body, a message, a tool
    // call or a tool's function) or tool-call arguments that are not text is refused with status
    // 400 (and takes no turn).
    void answerGroq(std::vector<GroqTurn> turns);
    QList<RecordedRequest> groqRequests() const;
    static Json groqReply(const GroqTurn &turn);
    // The provider's refusal of a malformed tool call (sent with status 400).
    static Json groqToolUseRefusal();
    // The provider's refusal of a request body in its own words; empty for a valid body.
    static QString groqRequestError(const Json &body);

    // One scripted turn of the local server's chat, answered as one JSON reply: tool calls
    // without ids, their arguments as objects.
    struct OllamaToolCall
    {
        QString name;
        Json arguments = Json::object();
    };
    struct OllamaTurn
    {
        QString content;
        std::vector<OllamaToolCall> toolCalls;
        qint64 promptEvalCount = 0;
        qint64 evalCount = 0;
        int status = 200; // a status outside 200 to 299 answers {"error": error}
        QString error;
        std::chrono::milliseconds delay{0}; // before the reply's body
        bool cutPartWay = false;            // the connection closes half-way through the body
    };
    static inline const QString kOllamaChatPath = QStringLiteral("/api/chat");

    // "<server>", the local server's base address; its chat is at "<base>/api/chat".
    QString ollamaBaseUrl() const;
    // Answers "/api/chat" with these turns in turn, the last one repeating. A body whose
    // "stream" is not false is refused with status 400, since the server would stream the reply.
    void answerOllama(std::vector<OllamaTurn> turns);
    QList<RecordedRequest> ollamaRequests() const;
    static Json ollamaReply(const OllamaTurn &turn);

private:
    FakeHttpServer m_http;
};

} // namespace tovrin::test
