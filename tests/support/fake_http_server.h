#pragma once

#include "devcloud/loopback_http_server.h"
#include "models/json_support.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;

namespace tovrin::test {

// One request as the fake server received it.
using RecordedRequest = HttpRequest;

// A scripted reply: a whole body, or chunks sent one after another with delays
// (chunked transfer encoding), or no reply at all.
struct FakeResponse
{
    struct Chunk
    {
        QByteArray data;
        std::chrono::milliseconds delay{0};
    };

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::vector<Chunk> chunks;
    bool hang = false;           // keep the connection open and never answer
    bool dropConnection = false; // close the connection without answering
    bool cutBeforeEnd = false;   // close the connection after the chunks, short of the body's end

    static FakeResponse json(const Json &value, int status = 200);
    static FakeResponse text(const QByteArray &body, int status = 200,
                             const QByteArray &contentType = "text/plain; charset=utf-8");
    // A server-sent event stream: each event's data is sent as "data: <event>\n\n" after delay.
    static FakeResponse eventStream(const std::vector<QByteArray> &events,
                                    std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // A chunked reply of body cut into pieces of pieceSize bytes (wherever that falls: inside a
    // line or a character), each sent after delay.
    static FakeResponse pieces(const QByteArray &body, qsizetype pieceSize,
                               std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                               const QByteArray &contentType = "text/event-stream");
};

// An HTTP/1.1 server on 127.0.0.1 with an operating-system-chosen port, answering scripted routes
// and recording every request it receives. Unknown routes get 404.
class FakeHttpServer final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<FakeResponse(const RecordedRequest &)>;

    FakeHttpServer();
    ~FakeHttpServer() override;

    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    void on(const QByteArray &method, const QString &path, Handler handler);
    void on(const QByteArray &method, const QString &path, const FakeResponse &response);
    // Answers the listed responses in turn; the last one repeats.
    void onSequence(const QByteArray &method, const QString &path,
                    std::vector<FakeResponse> responses);
    // Answers any request no route matches.
    void onAny(Handler handler);

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }

private:
    // A chunked reply being sent: the encoded chunks with their delays, and the next to send.
    struct ChunkSender
    {
        QPointer<QTcpSocket> socket;
        QList<FakeResponse::Chunk> chunks;
        bool cut = false;
        qsizetype next = 0;
    };

    void answer(const RecordedRequest &request, QTcpSocket *socket);
    void respond(QTcpSocket *socket, const FakeResponse &response);
    void sendNextChunk(const std::shared_ptr<ChunkSender> &sender);

    QMap<QPair<QByteArray, QString>, Handler> m_routes;
    Handler m_fallback;
    QList<RecordedRequest> m_requests;
    LoopbackHttpServer m_server;
};

} // namespace tovrin::test
