/*
 * Sends one request through the caller's network manager, waits for the reply to end and returns
 * its status, body and headers together. The send() without a limit delegates to the one with a
 * limit, so both follow the same error rules. An HTTP error status is an ordinary result, a failed
 * transfer is an exception and an expired limit is an empty optional. The remaining functions keep
 * no state: they check a URL's transport, decode bodies and encode forms.
 */
#include "services/http_exchange.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "services/signal_wait.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringList>
#include <QTimer>

#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The "charset" parameter of a content type, without quotation marks; empty when none.
QByteArray charsetOf(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    QByteArray charset;
    // Part 0 is the media type itself, so the parameters start at 1. The name is matched without
    // letter case but the value is kept as sent: "text/html; Charset="UTF-8"" gives "UTF-8". If
    // the parameter is repeated, the last one counts.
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
    // Only an expired limit yields an empty optional, and no limit was passed, so there is a reply
    // to take.
    co_return std::move(*reply);
}

QCoro::Task<std::optional<HttpExchange::Reply>>
HttpExchange::send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb,
                   QByteArray body, std::optional<std::chrono::milliseconds> limit)
{
    // Taken before sending because the error messages need it even when the reply no longer
    // exists.
    const QString url = request.url().toString(QUrl::FullyEncoded);
    QNetworkReply *sent = network.sendCustomRequest(request, verb, body);
    // The reply may be deleted under us (its manager destroyed) while we wait.
    const QPointer<QNetworkReply> reply(sent);
    // Runs on every way out, exceptions included. The deletion is deferred because this coroutine
    // may have been resumed from inside the reply's own finished signal.
    const auto release = qScopeGuard([&reply] {
        if (reply) {
            reply->deleteLater();
        }
    });
    // A reply that has already ended may not signal again, so it skips the wait.
    bool finished = sent->isFinished();
    if (!finished) {
        // A reply destroyed under us counts as ended: it is reported as abandoned below.
        auto ending = waitForSignal(sent, &QNetworkReply::finished, limit);
        const auto ended = co_await std::move(ending);
        finished = ended.outcome != SignalWaitOutcome::TimedOut;
    }
    if (!finished) {
        if (reply) {
            reply->abort();
        }
        co_return std::nullopt;
    }
    // Past this check the reply has ended and still exists, so its attributes and body can be
    // read.
    if (!reply) {
        throw Exception(u"The request to %1 was abandoned."_s.arg(url));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A connection lost after the status (a body cut short) is as broken as one lost before it:
    // network-layer errors are the codes below the proxy range.
    const QNetworkReply::NetworkError error = reply->error();
    // A connection closed by the server after a 200 status (RemoteHostClosedError, 2) counts as
    // broken. A 404 (ContentNotFoundError, 203) lies above the limit of 101 and is returned as a
    // reply.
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
    // Only a JSON type with no charset at all defaults to UTF-8. "application/json; charset=bogus"
    // names one, so the unknown name falls back to Latin-1.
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
    // Holds for a UTF-8 that was named as well as for one that came from fallback.
    if (encoding == QStringConverter::Utf8) {
        return FileIo::decodeUtf8Strict(body);
    }
    // The body is complete, so no partial character has to be carried over to a later call.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    return decoder.decode(body);
}

QString HttpExchange::formValue(const QString &text)
{
    // Spaces are left alone at first and turned into "+" last. A literal "+" has become "%2B" by
    // then, so the two stay distinct: "a b+c" gives "a+b%2Bc". The characters !*'() stay as they
    // are.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, " !*'()")).replace(u' ', u'+');
}

QByteArray HttpExchange::formEncode(const QList<QPair<QString, QString>> &fields)
{
    QStringList parts;
    for (const auto &[name, value] : fields) {
        parts.append(formValue(name) + u'=' + formValue(value));
    }
    // Names and values are percent-encoded by now, so a "&" or "=" inside them cannot split a
    // pair, and the conversion to Latin-1 loses nothing.
    return parts.join(u'&').toLatin1();
}

} // namespace tovrin
