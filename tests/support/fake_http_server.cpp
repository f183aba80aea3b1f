#include "fake_http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <memory>

using namespace Qt::StringLiterals;

namespace tovrin::test {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Decodes a chunked body; gives false while it is incomplete.
bool decodeChunked(const QByteArray &data, QByteArray *body, qsizetype *consumed)
{
    qsizetype pos = 0;
    body->clear();
    while (true) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0) {
            return false;
        }
        bool ok = false;
        const qsizetype size =
            data.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok) {
            return false;
        }
        pos = lineEnd + 2;
        if (size == 0) {
            const qsizetype end = data.indexOf("\r\n", pos);
            if (end < 0) {
                return false;
            }
            *consumed = end + 2;
            return true;
        }
        if (data.size() < pos + size + 2) {
            return false;
        }
        body->append(data.mid(pos, size));
        pos += size + 2;
    }
}

} // namespace

Json RecordedRequest::json() const
{
    return parseJson(body);
}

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
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::acceptConnections);
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("FakeHttpServer could not listen: %s", qPrintable(m_server.errorString()));
    }
}

FakeHttpServer::~FakeHttpServer()
{
    m_server.close();
    const auto sockets = m_buffers.keys();
    for (QTcpSocket *socket : sockets) {
        socket->abort();
        delete socket;
    }
}

quint16 FakeHttpServer::port() const
{
    return m_server.serverPort();
}

QString FakeHttpServer::baseUrl() const
{
    return u"http://127.0.0.1:%1"_s.arg(port());
}

void FakeHttpServer::on(const QByteArray &method, const QString &path, Handler handler)
{
    m_routes.insert({method.toUpper(), path}, std::move(handler));
}

void FakeHttpServer::on(const QByteArray &method, const QString &path, const FakeResponse &response)
{
    on(method, path, [response](const RecordedRequest &) { return response; });
}

void FakeHttpServer::onSequence(const QByteArray &method, const QString &path,
                                std::vector<FakeResponse> responses)
{
    auto queue = std::make_shared<std::vector<FakeResponse>>(std::move(responses));
    auto next = std::make_shared<size_t>(0);
    on(method, path, [queue, next](const RecordedRequest &) {
        const size_t index = std::min(*next, queue->size() - 1);
        ++*next;
        return queue->at(index);
    });
}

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

void FakeHttpServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::readFrom(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer.append(socket->readAll());
    while (true) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() < 2) {
            socket->abort();
            return;
        }
        RecordedRequest request;
        request.method = requestLine.at(0);
        const QByteArray target = requestLine.at(1);
        const qsizetype queryStart = target.indexOf('?');
        request.path = QString::fromUtf8(queryStart < 0 ? target : target.left(queryStart));
        if (queryStart >= 0) {
            request.rawQuery = QString::fromUtf8(target.mid(queryStart + 1));
            request.query = QUrlQuery(request.rawQuery);
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                request.headers.insert(line.left(colon).trimmed().toLower(),
                                       line.mid(colon + 1).trimmed());
            }
        }
        const QByteArray rest = buffer.mid(headerEnd + 4);
        qsizetype consumed = 0;
        if (request.header("transfer-encoding").toLower().contains("chunked")) {
            if (!decodeChunked(rest, &request.body, &consumed)) {
                return;
            }
        } else {
            const qsizetype length = request.header("content-length").toLongLong();
            if (rest.size() < length) {
                return;
            }
            request.body = rest.left(length);
            consumed = length;
        }
        buffer = rest.mid(consumed);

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
        return; // one request per connection: every reply closes it
    }
}

void FakeHttpServer::respond(QTcpSocket *socket, const FakeResponse &response)
{
    if (response.hang) {
        return;
    }
    if (response.dropConnection) {
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                      + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "Connection: close\r\n";
    if (response.chunks.empty()) {
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        socket->write(head + response.body);
        socket->disconnectFromHost();
        return;
    }
    // A cut reply announces a longer body than it sends, so the client knows the body broke off.
    // (Qt's HTTP/1 client may take a chunked body cut short for a whole one.)
    const bool cut = response.cutBeforeEnd;
    if (cut) {
        qsizetype sent = 0;
        for (const FakeResponse::Chunk &chunk : response.chunks) {
            sent += chunk.data.size();
        }
        head += "Content-Length: " + QByteArray::number(sent + 1000) + "\r\n\r\n";
    } else {
        head += "Transfer-Encoding: chunked\r\n\r\n";
    }
    socket->write(head);
    socket->flush();

    QPointer<QTcpSocket> guard(socket);
    std::chrono::milliseconds at{0};
    for (const FakeResponse::Chunk &chunk : response.chunks) {
        at += chunk.delay;
        const QByteArray encoded =
            cut ? chunk.data
                : QByteArray::number(chunk.data.size(), 16) + "\r\n" + chunk.data + "\r\n";
        QTimer::singleShot(at, this, [guard, encoded] {
            if (guard) {
                guard->write(encoded);
                guard->flush();
            }
        });
    }
    QTimer::singleShot(at, this, [guard, cut] {
        if (!guard) {
            return;
        }
        if (!cut) {
            guard->write("0\r\n\r\n");
        }
        guard->disconnectFromHost();
    });
}

} // namespace tovrin::test
