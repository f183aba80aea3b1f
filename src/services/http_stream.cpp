/*
 * Opens an HTTP request and lets the caller read its body while it is still arriving. Both open()
 * forms start the request and pass the stream to awaitStatus(), which hands it over once a status
 * is known; the body is then read with next() or readRest(). Their waits go through ReplyActivity,
 * and after each wake the loops examine the reply again instead of relying on which signal fired.
 * m_timedOut and m_aborted keep an expired deadline, which throws, apart from a deliberate abort,
 * which ends reading quietly.
 */
#include "services/http_stream.h"

#include "models/exceptions.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <coroutine>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Resumes the awaiting coroutine at the reply's next sign of progress: headers, body bytes, the
// end of the transfer or the reply's destruction.
class ReplyActivity final
{
public:
    explicit ReplyActivity(QNetworkReply *reply)
        : m_reply(reply)
    {
    }

    // A coroutine destroyed while suspended takes this awaiter with it, and the connected lambdas
    // hold a pointer to it.
    ~ReplyActivity() { disconnectAll(); }

    bool await_ready() const
    {
        // Skips the suspension when there is already something to act on; bytes that arrived
        // earlier might not be signalled again.
        return !m_reply || m_reply->isFinished() || m_reply->bytesAvailable() > 0;
    }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_awaiting = awaiting;
        QNetworkReply *reply = m_reply.data();
        const auto wake = [this] { resume(); };
        m_connections[0] = QObject::connect(reply, &QNetworkReply::metaDataChanged, wake);
        m_connections[1] = QObject::connect(reply, &QNetworkReply::readyRead, wake);
        m_connections[2] = QObject::connect(reply, &QNetworkReply::finished, wake);
        // Qt clears every QPointer to an object before it emits destroyed, so the resumed
        // coroutine finds a null reply, not a dying one.
        m_connections[3] = QObject::connect(reply, &QObject::destroyed, wake);
    }

    void await_resume() const {}

private:
    void disconnectAll()
    {
        for (const QMetaObject::Connection &connection : m_connections) {
            QObject::disconnect(connection);
        }
    }

    void resume()
    {
        disconnectAll();
        // The signals that fired together must not resume twice.
        if (const std::coroutine_handle<> awaiting = std::exchange(m_awaiting, {})) {
            // The coroutine may run past its await and destroy this object, so no member may be
            // touched after this call.
            awaiting.resume();
        }
    }

    QPointer<QNetworkReply> m_reply;
    // Set only while a coroutine is suspended here; resume() empties it.
    std::coroutine_handle<> m_awaiting;
    QMetaObject::Connection m_connections[4];
};

} // namespace

HttpStream::HttpStream(std::unique_ptr<QNetworkAccessManager> network, QNetworkReply *reply,
                       QString url)
    : m_network(std::move(network))
    , m_reply(reply)
    , m_url(std::move(url))
{
}

HttpStream::~HttpStream()
{
    if (m_deadline) {
        // Not deleted here: the stream may be dropped from inside the timer's own signal.
        m_deadline->stop();
        // The timeout handler holds a raw pointer to this stream, and the timer lives on until the
        // event loop deletes it.
        m_deadline->disconnect();
        m_deadline.release()->deleteLater();
    }
    // Stops a transfer still under way now, not when the deferred deletion takes place.
    abort();
    if (m_reply) {
        m_reply->deleteLater();
    }
    // A stream can be dropped while its reply is still emitting (an awaiting coroutine resumed
    // from a reply signal ends and destroys it), so the manager goes later, never from inside
    // its own signal.
    if (m_network) {
        m_network.release()->deleteLater();
    }
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpStream::open(QNetworkRequest request, QByteArray verb,
                                                          QByteArray body)
{
    auto network = std::make_unique<QNetworkAccessManager>();
    const QString url = request.url().toString(QUrl::FullyEncoded);
    QNetworkReply *reply = network->sendCustomRequest(request, verb, body);
    std::unique_ptr<HttpStream> stream(new HttpStream(std::move(network), reply, url));
    // This function is not a coroutine itself: the request is sent during the call, and only the
    // wait for the status is left to the returned task.
    return awaitStatus(std::move(stream));
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpStream::open(QNetworkAccessManager &network,
                                                          QNetworkRequest request, QByteArray verb,
                                                          QByteArray body,
                                                          std::chrono::milliseconds limit)
{
    const QString url = request.url().toString(QUrl::FullyEncoded);
    QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
    // No manager is handed over, so the caller's one is neither kept nor deleted by the stream.
    std::unique_ptr<HttpStream> stream(new HttpStream(nullptr, reply, url));
    stream->m_deadline = std::make_unique<QTimer>();
    stream->m_deadline->setSingleShot(true);
    // Moving the unique_ptr does not move the stream, so this pointer holds until the destructor,
    // which disconnects the timer.
    HttpStream *raw = stream.get();
    QObject::connect(stream->m_deadline.get(), &QTimer::timeout, [raw] {
        // A deadline that passes after the transfer has ended changes nothing, and the bytes still
        // buffered can be read.
        if (raw->m_reply && !raw->m_reply->isFinished()) {
            // Set before the abort, which can emit finished at once: a coroutine woken by it must
            // already see the timeout. HttpStream::abort() is not used because it would also set
            // m_aborted, and next() would then end quietly instead of throwing.
            raw->m_timedOut = true;
            raw->m_reply->abort();
        }
    });
    // Started once and not renewed, so the limit spans the whole exchange from connecting to the
    // last byte, not each single wait.
    stream->m_deadline->start(limit);
    return awaitStatus(std::move(stream));
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpStream::awaitStatus(std::unique_ptr<HttpStream> stream)
{
    // Ends when the status arrives, the reply finishes without one, or the reply is destroyed.
    while (stream->m_reply && !stream->m_reply->isFinished()
           && !stream->m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        co_await stream->waitForActivity();
    }
    // Comes before the status check, or an expired deadline would be reported as a cancelled
    // network request.
    stream->throwIfTimedOut();
    const QVariant status =
        stream->m_reply ? stream->m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                        : QVariant();
    if (!status.isValid()) {
        throw NetworkException(stream->m_url, stream->m_reply ? stream->m_reply->errorString()
                                                              : u"the reply was abandoned"_s);
    }
    stream->m_status = status.toInt();
    co_return stream;
}

QByteArray HttpStream::contentType() const
{
    return m_reply ? m_reply->rawHeader("Content-Type") : QByteArray();
}

QList<QPair<QByteArray, QByteArray>> HttpStream::headers() const
{
    return m_reply ? m_reply->rawHeaderPairs() : QList<QPair<QByteArray, QByteArray>>{};
}

void HttpStream::throwIfTimedOut() const
{
    if (m_timedOut) {
        throw TimeoutException(u"The request to %1 ran out of time."_s.arg(m_url));
    }
}

QCoro::Task<> HttpStream::waitForActivity()
{
    co_await ReplyActivity(m_reply.data());
}

QCoro::Task<std::optional<QByteArray>> HttpStream::next()
{
    while (m_reply && !m_aborted) {
        throwIfTimedOut();
        // Buffered bytes are handed out before the end is looked at, so a last piece that arrives
        // together with the end is not lost.
        if (m_reply->bytesAvailable() > 0) {
            co_return m_reply->readAll();
        }
        if (m_reply->isFinished()) {
            const QNetworkReply::NetworkError error = m_reply->error();
            // Qt also reports an HTTP status such as 404 as a reply error, so errors count only
            // where ok() holds. A cancelled operation is treated as the plain end of the body.
            if (ok() && error != QNetworkReply::NoError
                && error != QNetworkReply::OperationCanceledError) {
                throw NetworkException(m_url, m_reply->errorString());
            }
            co_return std::nullopt;
        }
        // A wake may bring only headers and no bytes; the loop then waits again.
        co_await waitForActivity();
    }
    // An aborted stream and a destroyed reply both end here without an exception.
    co_return std::nullopt;
}

QCoro::Task<QByteArray> HttpStream::readRest()
{
    QByteArray rest;
    while (m_reply && !m_aborted) {
        throwIfTimedOut();
        // Read before the finished check so that the final bytes are included. Unlike next(), this
        // loop does not look at the reply's error, so a transfer cut short yields the bytes that
        // arrived.
        rest += m_reply->readAll();
        if (m_reply->isFinished()) {
            break;
        }
        co_await waitForActivity();
    }
    // Repeated because a loop left through a vanished reply has not passed the check at its top
    // again.
    throwIfTimedOut();
    co_return rest;
}

void HttpStream::abort()
{
    // A finished reply is left alone and not marked as aborted, so its unread bytes stay available
    // to next().
    if (m_reply && !m_reply->isFinished()) {
        // Set first because aborting can wake a waiting next() at once, and its loop must see the
        // flag.
        m_aborted = true;
        m_reply->abort();
    }
}

} // namespace tovrin
