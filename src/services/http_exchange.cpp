#include "services/http_exchange.h"

#include "models/exceptions.h"
#include "models/file_io.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>

#include <coroutine>
#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The "charset" parameter of a content type, without quotation marks; empty when none.
QByteArray charsetOf(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    QByteArray charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        if (parameter.toLower().startsWith("charset=")) {
            charset = parameter.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"')) {
                charset = charset.mid(1, charset.size() - 2);
            }
        }
    }
    return charset;
}

// Waits until a reply ends, is destroyed, or the limit passes, and resumes the waiting coroutine
// once, from the event loop. (QCoro's own wait with a limit can be resumed by its timer while the
// reply's end is still queued for it; the queued call then reaches the finished wait.)
class ReplyWait final
{
public:
    ReplyWait(QNetworkReply *reply, std::optional<std::chrono::milliseconds> limit)
        : m_state(std::make_unique<State>())
    {
        m_state->reply = reply;
        m_state->limit = limit;
    }

    bool await_ready() const noexcept { return !m_state->reply || m_state->reply->isFinished(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        State *state = m_state.get();
        state->handle = handle;
        state->connections.append(QObject::connect(state->reply, &QNetworkReply::finished,
                                                   [state] { state->resume(false); }));
        state->connections.append(
            QObject::connect(state->reply, &QObject::destroyed, [state] { state->resume(false); }));
        if (state->limit) {
            state->timer.setSingleShot(true);
            state->connections.append(QObject::connect(&state->timer, &QTimer::timeout,
                                                       [state] { state->resume(true); }));
            state->timer.start(*state->limit);
        }
    }

    // Whether the reply ended (or went away) before the limit.
    bool await_resume() const noexcept { return !m_state->timedOut; }

private:
    struct State
    {
        ~State() { disconnectAll(); }

        void resume(bool limitPassed)
        {
            if (!handle) {
                return;
            }
            timedOut = limitPassed;
            disconnectAll();
            timer.stop();
            QTimer::singleShot(0, [waiting = std::exchange(handle, {})] { waiting.resume(); });
        }

        void disconnectAll()
        {
            for (const QMetaObject::Connection &connection : std::as_const(connections)) {
                QObject::disconnect(connection);
            }
            connections.clear();
        }

        QPointer<QNetworkReply> reply;
        std::optional<std::chrono::milliseconds> limit;
        QTimer timer;
        QList<QMetaObject::Connection> connections;
        std::coroutine_handle<> handle;
        bool timedOut = false;
    };

    std::unique_ptr<State> m_state;
};

} // namespace

QByteArray HttpExchange::Reply::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool HttpExchange::isSecureTransport(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https"_s) {
        return !url.host().isEmpty();
    }
    if (scheme != u"http"_s) {
        return false;
    }
    const QString host = url.host();
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QCoro::Task<HttpExchange::Reply> HttpExchange::send(QNetworkAccessManager &network,
                                                    QNetworkRequest request, QByteArray verb,
                                                    QByteArray body)
{
    QCoro::Task<std::optional<Reply>> sending =
        send(network, std::move(request), std::move(verb), std::move(body), std::nullopt);
    std::optional<Reply> reply = co_await std::move(sending);
    co_return std::move(*reply);
}

QCoro::Task<std::optional<HttpExchange::Reply>>
HttpExchange::send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb,
                   QByteArray body, std::optional<std::chrono::milliseconds> limit)
{
    const QString url = request.url().toString(QUrl::FullyEncoded);
    QNetworkReply *sent = network.sendCustomRequest(request, verb, body);
    // The reply may be deleted under us (its manager destroyed) while we wait.
    const QPointer<QNetworkReply> reply(sent);
    const auto release = qScopeGuard([&reply] {
        if (reply) {
            reply->deleteLater();
        }
    });
    const bool finished = co_await ReplyWait(sent, limit);
    if (!finished) {
        if (reply) {
            reply->abort();
        }
        co_return std::nullopt;
    }
    if (!reply) {
        throw Exception(u"The request to %1 was abandoned."_s.arg(url));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A connection lost after the status (a body cut short) is as broken as one lost before it:
    // network-layer errors are the codes below the proxy range.
    const QNetworkReply::NetworkError error = reply->error();
    const bool brokenTransfer =
        error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
    if (!status.isValid() || brokenTransfer) {
        throw NetworkException(url, reply->errorString());
    }
    co_return Reply{status.toInt(), reply->readAll(), reply->rawHeader("Content-Type"),
                    reply->rawHeaderPairs()};
}

QString HttpExchange::decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray mediaType = contentType.split(';').first().trimmed().toLower();
    const bool jsonWithoutCharset =
        mediaType == "application/json" && charsetOf(contentType).isEmpty();
    return decodeBody(body, contentType,
                      jsonWithoutCharset ? QStringConverter::Utf8 : QStringConverter::Latin1);
}

QString HttpExchange::decodeBody(const QByteArray &body, const QByteArray &contentType,
                                 QStringConverter::Encoding fallback)
{
    const QByteArray charset = charsetOf(contentType);
    const std::optional<QStringConverter::Encoding> named =
        charset.isEmpty() ? std::nullopt : QStringConverter::encodingForName(charset.constData());
    const QStringConverter::Encoding encoding = named.value_or(fallback);
    if (encoding == QStringConverter::Utf8) {
        return FileIo::decodeUtf8Strict(body);
    }
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    return decoder.decode(body);
}

} // namespace tovrin
