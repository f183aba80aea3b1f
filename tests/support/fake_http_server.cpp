/*
 * Answers loopback HTTP requests with scripted replies and keeps a record of each request. A
 * request is recorded, matched to a handler by method and path, and its reply is then sent whole,
 * in timed chunks, or not at all. Chunked replies are driven by a chain of single-shot timers that
 * share one sender object, so the event loop must be running for them to progress. Tests register
 * routes first and read the recorded requests afterwards.
 */
#include "fake_http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <memory>

using namespace Qt::StringLiterals;

namespace tovrin::test {

FakeResponse FakeResponse::json(const Json &value, int status)
{
    FakeResponse response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    response.body = dumpCompactUtf8(value);
    return response;
}

FakeResponse FakeResponse::text(const QByteArray &body, int status, const QByteArray &contentType)
{
    FakeResponse response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray(contentType)));
    response.body = body;
    return response;
}

// Frames each event as a "data: " line closed by a blank line, so {"a":1} is sent as data: {"a":1}
// and two newlines. An event must therefore hold no line break of its own.
FakeResponse FakeResponse::eventStream(const std::vector<QByteArray> &events,
                                       std::chrono::milliseconds delay)
{
    FakeResponse response;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
    response.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache")));
    for (const QByteArray &event : events) {
        response.chunks.push_back({"data: " + event + "\n\n", delay});
    }
    return response;
}

// Cuts without regard to content, so a piece may end inside a line or a multi-byte character: 10
// bytes with a pieceSize of 4 give pieces of 4, 4 and 2. pieceSize must be above zero, as the loop
// advances by it.
FakeResponse FakeResponse::pieces(const QByteArray &body, qsizetype pieceSize,
                                  std::chrono::milliseconds delay, const QByteArray &contentType)
{
    FakeResponse response;
    response.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    for (qsizetype at = 0; at < body.size(); at += pieceSize) {
        response.chunks.push_back({body.mid(at, pieceSize), delay});
    }
    return response;
}

FakeHttpServer::FakeHttpServer()
    : m_server(
        [this](const RecordedRequest &request, QTcpSocket *socket) { answer(request, socket); })
{
    if (!m_server.listen()) {
        // qFatal ends the process, as no test could go on without a port.
        qFatal("FakeHttpServer could not listen: %s", qPrintable(m_server.errorString()));
    }
}

FakeHttpServer::~FakeHttpServer() = default;

quint16 FakeHttpServer::port() const
{
    return m_server.port();
}

QString FakeHttpServer::baseUrl() const
{
    return m_server.baseUrl();
}

void FakeHttpServer::on(const QByteArray &method, const QString &path, Handler handler)
{
    // The method is upper-cased here and again on lookup, so its case does not matter, while the
    // path must match exactly. Registering the same pair again replaces the earlier handler.
    m_routes.insert({method.toUpper(), path}, std::move(handler));
}

void FakeHttpServer::on(const QByteArray &method, const QString &path, const FakeResponse &response)
{
    on(method, path, [response](const RecordedRequest &) { return response; });
}

// Gives the responses in turn and then repeats the last one: with two responses, three requests
// get the first, the second and the second. The list must hold at least one response, since the
// last index is its size minus one.
void FakeHttpServer::onSequence(const QByteArray &method, const QString &path,
                                std::vector<FakeResponse> responses)
{
    // The list and the counter are shared, so copies of the handler continue one sequence instead
    // of each starting anew.
    auto queue = std::make_shared<std::vector<FakeResponse>>(std::move(responses));
    auto next = std::make_shared<size_t>(0);
    on(method, path, [queue, next](const RecordedRequest &) {
        const size_t index = std::min(*next, queue->size() - 1);
        ++*next;
        return queue->at(index);
    });
}

// Used only for requests that match no route, whatever the order of registration; without it they
// get a 404.
void FakeHttpServer::onAny(Handler handler)
{
    m_fallback = std::move(handler);
}

QList<RecordedRequest> FakeHttpServer::requestsTo(const QString &path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : m_requests) {
        if (request.path == path) {
            matching.append(request);
        }
    }
    return matching;
}

void FakeHttpServer::answer(const RecordedRequest &request, QTcpSocket *socket)
{
    // Recorded before the handler runs, so requests that are left hanging, dropped or answered
    // with 404 are listed too.
    m_requests.append(request);
    const Handler *handler = nullptr;
    const auto it = m_routes.constFind({request.method.toUpper(), request.path});
    if (it != m_routes.cend()) {
        handler = &it.value();
    } else if (m_fallback) {
        handler = &m_fallback;
    }
    const FakeResponse response =
        handler ? (*handler)(request) : FakeResponse::text("not found", 404);
    respond(socket, response);
}

void FakeHttpServer::respond(QTcpSocket *socket, const FakeResponse &response)
{
    // The socket stays open and silent, so the client has to end the wait. This is tested first
    // and wins over dropConnection.
    if (response.hang) {
        return;
    }
    if (response.dropConnection) {
        // Closes at once without a status line, so the client sees a broken connection and not an
        // HTTP error.
        socket->abort();
        return;
    }
    // The body counts only when there are no chunks; otherwise the chunks alone are sent.
    if (response.chunks.empty()) {
        LoopbackHttpServer::writeResponse(socket, response.status, response.headers, response.body);
        return;
    }
    QByteArray head = LoopbackHttpServer::statusLine(response.status);
    for (const auto &[name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "Connection: close\r\n";
    // A cut reply announces a longer body than it sends, so the client knows the body broke off.
    // (Qt's HTTP/1 client may take a chunked body cut short for a whole one.)
    const bool cut = response.cutBeforeEnd;
    if (cut) {
        qsizetype sent = 0;
        for (const FakeResponse::Chunk &chunk : response.chunks) {
            sent += chunk.data.size();
        }
        // Chunks of 300 and 200 bytes announce 1500 bytes and deliver 500.
        head += "Content-Length: " + QByteArray::number(sent + 1000) + "\r\n\r\n";
    } else {
        head += "Transfer-Encoding: chunked\r\n\r\n";
    }
    socket->write(head);
    // Pushes the head out before the first chunk's delay, so the client can see the status while
    // the body is still to come.
    socket->flush();

    // One timer waits at a time: a reply of many thousands of chunks does not fill the event
    // loop's timer list, which would slow every other timer of the process.
    auto sender = std::make_shared<ChunkSender>();
    sender->socket = socket;
    sender->cut = cut;
    // A chunked body needs each chunk's size in hexadecimal before it: "hello" is framed with 5,
    // and 26 bytes with 1a. A chunk needs at least one byte here, because size 0 marks the end of
    // the body. A cut reply sends the plain bytes, as its head gave a length.
    for (const FakeResponse::Chunk &chunk : response.chunks) {
        sender->chunks.append(
            {cut ? chunk.data
                 : QByteArray::number(chunk.data.size(), 16) + "\r\n" + chunk.data + "\r\n",
             chunk.delay});
    }
    sendNextChunk(sender);
}

// Sends one chunk per timer and then calls itself for the next. The lambdas hold the sender, so it
// lives until the chain ends, and the server is the timers' context, so destroying it stops the
// chain.
void FakeHttpServer::sendNextChunk(const std::shared_ptr<ChunkSender> &sender)
{
    if (sender->next == sender->chunks.size()) {
        QTimer::singleShot(0, this, [sender] {
            if (!sender->socket) {
                return;
            }
            // The zero-size chunk completes the body; a cut reply just closes, short of its
            // announced length.
            if (!sender->cut) {
                sender->socket->write("0\r\n\r\n");
            }
            sender->socket->disconnectFromHost();
        });
        return;
    }
    const FakeResponse::Chunk &chunk = sender->chunks.at(sender->next);
    QTimer::singleShot(chunk.delay, this, [this, sender] {
        // The client may have gone during the delay, and then the chain ends here.
        if (!sender->socket) {
            return;
        }
        sender->socket->write(sender->chunks.at(sender->next).data);
        sender->socket->flush();
        ++sender->next;
        sendNextChunk(sender);
    });
}

} // namespace tovrin::test
