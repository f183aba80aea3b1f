/*
 * Each accepted socket gets an entry in m_connections, and its readyRead signal leads to
 * readFrom(). While a request is incomplete its bytes collect in the entry's buffer and are parsed
 * again from the start at the next signal; once it is complete, answer() marks the entry and
 * passes request and socket to the handler. The handler has to end the connection, as
 * writeResponse() does, because answer() does not. The disconnected signal then removes the entry
 * and frees the socket.
 */
#include "devcloud/loopback_http_server.h"

#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// A request line and headers longer than this are not HTTP this server answers.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
// Up to this much of a body over the limit is read and dropped before the answer; a client
// announcing more gets the answer at once.
constexpr qint64 kMaxDroppedBytes = 64 * 1024 * 1024;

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
    case 405:
        return "Method Not Allowed";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // Clients go by the number, so an unlisted code still makes a usable status line: 302 gives
    // "302 Status".
    default:
        return "Status";
    }
}

// Decodes a chunked body; gives false while it is incomplete.
bool decodeChunked(const QByteArray &data, QByteArray *body, qsizetype *consumed)
{
    // For "4\r\nWiki\r\n0\r\n\r\n" the first size line moves pos to 3, the four bytes and their
    // line end move it to 9, and the zero size there ends the body with 14 bytes consumed.
    qsizetype pos = 0;
    body->clear();
    while (true) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0) {
            return false;
        }
        bool ok = false;
        // The size is hexadecimal, and what follows a semicolon is an extension that is ignored:
        // "1a;x=1" means 26 bytes.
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
        // The 2 stands for the line end after the data; a chunk is taken only once that has
        // arrived too.
        if (data.size() < pos + size + 2) {
            return false;
        }
        body->append(data.mid(pos, size));
        pos += size + 2;
    }
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler)
    : LoopbackHttpServer(std::move(handler), Options{})
{
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, Options options)
    : m_handler(std::move(handler))
    , m_options(options)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::acceptConnections);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    m_server.close();
    const auto sockets = m_connections.keys();
    for (QTcpSocket *socket : sockets) {
        // abort() can emit disconnected, whose handler would change m_connections and schedule a
        // deletion of a socket that is deleted right here. Cutting the connections first prevents
        // both.
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

bool LoopbackHttpServer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

QString LoopbackHttpServer::errorString() const
{
    return m_server.errorString();
}

quint16 LoopbackHttpServer::port() const
{
    // After listen(0) this is the port the system chose; it is 0 while the server is not
    // listening, so baseUrl() is of use only after listen().
    return m_server.serverPort();
}

QString LoopbackHttpServer::baseUrl() const
{
    return u"http://127.0.0.1:%1"_s.arg(port());
}

QByteArray LoopbackHttpServer::statusLine(int status)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
}

void LoopbackHttpServer::writeResponse(QTcpSocket *socket, int status,
                                       const QList<QPair<QByteArray, QByteArray>> &headers,
                                       const QByteArray &body)
{
    QByteArray head = statusLine(status);
    for (const auto &[name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    // These two headers are added to whatever the caller gives, so a caller that passes them as
    // well would send them twice.
    head += "Connection: close\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    socket->write(head + body);
    // disconnectFromHost() waits until the pending bytes are written; abort() would discard them
    // and cut the reply short.
    socket->disconnectFromHost();
}

void LoopbackHttpServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_connections.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            // The signal comes from the socket itself, whose code is still running, so the
            // deletion must wait for the event loop.
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::readFrom(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end() || found->answered) {
        socket->readAll(); // one request per connection: whatever follows is not read
        return;
    }
    if (found->tooLarge) {
        found->bytesToDrop -= socket->readAll().size();
        if (found->bytesToDrop <= 0) {
            // A copy is needed: answer() resets tooLarge before it calls the handler, so a
            // reference into it would be left dangling.
            const HttpRequest request = *found->tooLarge;
            answer(*found, request, socket);
        }
        return;
    }
    QByteArray &buffer = found->buffer;
    buffer.append(socket->readAll());
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (buffer.size() > kMaxHeaderBytes) {
            socket->abort();
        }
        return;
    }
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // Method and target are enough; the protocol version is not looked at.
    if (requestLine.size() < 2) {
        socket->abort();
        return;
    }
    HttpRequest request;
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
    const qint64 limit = m_options.maxBodyBytes;
    // Chunked coding is checked first, so "Content-Length" is ignored when both are present.
    if (request.header("transfer-encoding").toLower().contains("chunked")) {
        qsizetype consumed = 0;
        if (!decodeChunked(rest, &request.body, &consumed)) {
            // The raw bytes include size lines, hence the allowance above the limit: with a limit
            // of 64 KiB, an unfinished body is given up beyond 128 KiB.
            if (limit > 0 && rest.size() > limit + kMaxHeaderBytes) {
                request.bodyTooLarge = true;
            } else {
                return;
            }
        } else if (limit > 0 && request.body.size() > limit) {
            request.body.clear();
            request.bodyTooLarge = true;
        }
    } else {
        // A missing header reads as 0, so a request without a body is answered as soon as its
        // headers are complete.
        const qint64 length = request.header("content-length").toLongLong();
        if (limit > 0 && length > limit) {
            request.bodyTooLarge = true;
            // With a limit of 65536, a length of 100000 and 1000 bytes already here, 99000 are
            // still to be dropped. A body that has arrived in full is answered at once.
            if (length > rest.size() && length <= kMaxDroppedBytes) {
                found->tooLarge = request;
                found->bytesToDrop = length - rest.size();
                buffer.clear();
                return;
            }
        } else if (rest.size() < length) {
            return;
        } else {
            request.body = rest.left(length);
        }
    }
    answer(*found, request, socket);
}

void LoopbackHttpServer::answer(Connection &connection, const HttpRequest &request,
                                QTcpSocket *socket)
{
    // One request per connection: every reply closes it.
    connection.answered = true;
    connection.buffer.clear();
    connection.tooLarge.reset();
    // The entry is touched only before this call: a handler that aborts the socket sets off
    // disconnected, which removes the entry that connection refers to.
    m_handler(request, socket);
}

} // namespace tovrin
