/*
 * Receives the browser's redirect at the end of an OAuth sign-in through a small HTTP listener on
 * the local machine. Each connection is read until its headers are complete, answered once and
 * closed. The first request to the callback path with a "code" or "error" parameter becomes the
 * result. The signal ended wakes waitForResult, both for a result and when the listener closes, so
 * state is set before the signal is emitted.
 */
#include "services/mcp/mcp_oauth_callback.h"

#include "models/exceptions.h"
#include "services/mcp/mcp_logging.h"
#include "services/signal_wait.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QPointer>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QByteArray kCompletePage = "<html><body><h1>Sign-in complete</h1><p>You can return to "
                                 "TovrinAI.</p></body></html>";
const QByteArray kWaitingPage =
    "<html><body><h1>Waiting for sign-in</h1><p>You can close this tab if another sign-in tab "
    "is still open.</p></body></html>";
const QByteArray kHtml = "text/html; charset=utf-8";
const QByteArray kText = "text/plain; charset=utf-8";

void trace(const QString &line)
{
    qCInfo(lcMcp).noquote() << line;
}

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

// A form-encoded query component: "+" is a space, then percent-decoding.
QString formDecoded(QByteArray component)
{
    // Must come before the decoding, or an encoded plus would turn into a space as well: "a+b%2Bc"
    // gives "a b+c".
    component.replace('+', ' ');
    return QUrl::fromPercentEncoding(component);
}

// The request target's path and query parameters, in the order sent.
struct Target
{
    QString path;
    QList<QPair<QString, QString>> parameters;
};

// Reads the request line, such as "GET /callback?code=abc HTTP/1.1", and gives nothing unless it
// has three parts and a target that begins with "/". The method is not looked at.
std::optional<Target> targetOf(const QByteArray &head)
{
    const qsizetype lineEnd = head.indexOf('\n');
    const QList<QByteArray> parts = head.left(lineEnd).trimmed().split(' ');
    if (parts.size() != 3 || !parts[1].startsWith('/')) {
        return std::nullopt;
    }
    QByteArray target = parts[1];
    if (const qsizetype hash = target.indexOf('#'); hash >= 0) {
        target.truncate(hash);
    }
    const qsizetype question = target.indexOf('?');
    Target result;
    // Decoded only after the split at "?", so an encoded question mark stays part of the path.
    result.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
    // Makes "/callback/" equal to "/callback"; the root path "/" is kept.
    if (result.path.size() > 1 && result.path.endsWith(u'/')) {
        result.path.chop(1);
    }
    if (question >= 0) {
        // Split before decoding for the same reason: an encoded "&" or "=" belongs to its name or
        // value.
        for (const QByteArray &pair : target.mid(question + 1).split('&')) {
            if (pair.isEmpty()) {
                continue;
            }
            const qsizetype equals = pair.indexOf('=');
            result.parameters.append({formDecoded(equals < 0 ? pair : pair.left(equals)),
                                      equals < 0 ? QString() : formDecoded(pair.mid(equals + 1))});
        }
    }
    return result;
}

// Where a request's line and headers end, or -1 while they are incomplete.
qsizetype headEnd(const QByteArray &buffer)
{
    // Accepts both line endings, and the earlier blank line wins. For "GET / HTTP/1.1" followed by
    // CR LF CR LF the match is at 14 and the result is 18, just past the blank line.
    const qsizetype crlf = buffer.indexOf("\r\n\r\n");
    const qsizetype lf = buffer.indexOf("\n\n");
    if (crlf < 0) {
        return lf < 0 ? -1 : lf + 2;
    }
    return lf < 0 || crlf < lf ? crlf + 4 : lf + 2;
}

} // namespace

std::unique_ptr<McpOAuthCallback> McpOAuthCallback::listen(Limits limits)
{
    std::unique_ptr<McpOAuthCallback> callback(new McpOAuthCallback(limits));
    // Port 0 lets the system choose a free port, so the redirect address can be built only after
    // listening has begun. The loopback address keeps other machines out.
    if (!callback->m_server.listen(QHostAddress::LocalHost, 0)) {
        throw Exception(u"Could not open the MCP OAuth callback listener: %1"_s.arg(
            callback->m_server.errorString()));
    }
    callback->m_redirectUri =
        u"http://127.0.0.1:%1/callback"_s.arg(callback->m_server.serverPort());
    return callback;
}

McpOAuthCallback::McpOAuthCallback(Limits limits)
    : m_limits(limits)
{
    connect(&m_server, &QTcpServer::newConnection, this, &McpOAuthCallback::acceptConnections);
    // The server stops accepting after an error it cannot recover from: no request can come.
    connect(&m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        m_server.close();
        endStream();
    });
}

McpOAuthCallback::~McpOAuthCallback()
{
    close();
}

// Gives nothing when the time limit passes, empty parameters when the listener ended without a
// result, and the request's parameters otherwise.
QCoro::Task<std::optional<McpOAuthCallback::Parameters>>
McpOAuthCallback::waitForResult(std::chrono::milliseconds limit)
{
    // A result or an end that came before this call has already emitted its signal, so waiting for
    // another would only run into the limit.
    if (!m_result && !m_streamEnded) {
        const QPointer<McpOAuthCallback> self(this);
        auto ending = waitForSignal(this, &McpOAuthCallback::ended, limit);
        const auto outcome = co_await std::move(ending);
        // The object may be destroyed during the wait, so its members are read only after this
        // test.
        if (!self) {
            co_return Parameters(); // the listener went with its stream
        }
        if (outcome.outcome == SignalWaitOutcome::TimedOut) {
            co_return std::nullopt;
        }
    }
    Parameters result = m_result.value_or(Parameters());
    co_return result;
}

void McpOAuthCallback::close()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    // Happens when an accept error closed the server earlier; the server's error text is logged
    // then.
    if (!m_server.isListening()) {
        trace(u"MCP OAuth callback listener was already closed: %1"_s.arg(
            m_server.errorString().isEmpty() ? u"not listening"_s : m_server.errorString()));
    }
    m_server.close();
    // Answered connections still flushing are children of the server too.
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>()) {
        drop(socket);
    }
    m_connections.clear();
    // Comes last, because a waiter woken by the signal may destroy this object.
    endStream();
}

void McpOAuthCallback::acceptConnections()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_result || m_closed) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        Connection &connection = m_connections[socket];
        // A child of the socket, so the timer goes when the socket does. A client that does not
        // complete its headers in time is dropped without an answer.
        connection.deadline = new QTimer(socket);
        connection.deadline->setSingleShot(true);
        connect(connection.deadline, &QTimer::timeout, this, [this, socket] { drop(socket); });
        connection.deadline->start(m_limits.requestTime);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
        // Bytes that arrived before readyRead was connected may not be signalled again, so they
        // are read now.
        readFrom(socket);
    }
}

void McpOAuthCallback::readFrom(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end()) {
        return;
    }
    found->buffer += socket->readAll();
    const qsizetype end = headEnd(found->buffer);
    // Goes on once the headers are complete or the buffer has outgrown its limit; until then the
    // next readyRead continues.
    if (end < 0 && found->buffer.size() <= m_limits.maxRequestBytes) {
        return;
    }
    // Copied out now, since erasing the entry destroys the buffer.
    const QByteArray head = found->buffer.left(end);
    // Otherwise the deadline could drop the socket while its answer is still being written.
    found->deadline->stop();
    m_connections.erase(found);
    // The connection is done reading: later bytes (a body) are not looked at.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    // Two cases end here: too many bytes without an end of the headers, and complete headers that
    // are longer than the limit.
    if (end < 0 || end > m_limits.maxRequestBytes) {
        answer(socket, 431, kText, "Request too large.");
        return;
    }
    serve(socket, head);
}

void McpOAuthCallback::serve(QTcpSocket *socket, const QByteArray &head)
{
    // Another connection may have brought the result while this one was still being read.
    if (m_result || m_closed) {
        drop(socket);
        return;
    }
    const std::optional<Target> target = targetOf(head);
    if (!target) {
        answer(socket, 400, kText, "Bad request.");
        return;
    }
    QStringList names;
    Parameters parameters;
    for (const auto &[name, value] : target->parameters) {
        names.append(name);
        // The first value of a repeated parameter counts.
        if (!parameters.contains(name)) {
            parameters.insert(name, value);
        }
    }
    // Logs the names of the parameters without their values, which can include the authorization
    // code.
    trace(u"MCP OAuth loopback request: path=%1 keys=%2"_s.arg(target->path, names.join(u", "_s)));
    if (target->path != u"/callback"_s) {
        answer(socket, 404, kText, "OAuth callback not found.");
        return;
    }
    // A visit without an outcome, such as a reopened tab, gets a page and leaves the listener
    // waiting.
    if (!parameters.contains(u"code"_s) && !parameters.contains(u"error"_s)) {
        answer(socket, 200, kHtml, kWaitingPage);
        return;
    }
    answer(socket, 200, kHtml, kCompletePage);
    // Stored before the signal, because a waiter reads it as soon as it wakes.
    m_result = parameters;
    Q_EMIT ended();
}

void McpOAuthCallback::answer(QTcpSocket *socket, int status, const QByteArray &contentType,
                              const QByteArray &body)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status)
                          + "\r\nContent-Type: " + contentType
                          + "\r\nContent-Length: " + QByteArray::number(body.size())
                          + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    socket->write(response);
    // Closes once the answer is written; the socket goes with its disconnection.
    socket->disconnectFromHost();
}

void McpOAuthCallback::drop(QTcpSocket *socket)
{
    m_connections.remove(socket);
    // Cut off before abort, which can emit disconnected at once and would run this object's
    // handler for a socket that is already being dropped.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void McpOAuthCallback::endStream()
{
    if (m_streamEnded) {
        return;
    }
    // Set before the signal, so a second call that arrives through a slot returns at once. After a
    // result, closing still emits ended one more time.
    m_streamEnded = true;
    Q_EMIT ended();
}

} // namespace tovrin
