/*
 * Sends one JSON POST per call and waits for its reply as a coroutine, sorting the outcome into a
 * reply, a timeout or a failed request.
 */
#include "services/json_http_client.h"

#include "models/exceptions.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

using namespace Qt::StringLiterals;

namespace tovrin {

JsonHttpClient::JsonHttpClient()
    : m_network(std::make_unique<QNetworkAccessManager>())
{
}

JsonHttpClient::~JsonHttpClient() = default;

QCoro::Task<HttpReply> JsonHttpClient::postJson(QString url, Json body, Headers headers,
                                                std::chrono::milliseconds limit)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    for (const auto &[name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkReply *sent = m_network->post(request, dumpCompactUtf8(body));
    // The network manager owns its replies, so this one can be destroyed while the coroutine is
    // suspended. The guarded pointer then turns null, which both the cleanup and the check after
    // the wait rely on.
    const QPointer<QNetworkReply> reply(sent);
    const auto release = qScopeGuard([&reply] {
        if (reply) {
            reply->deleteLater();
        }
    });
    const bool finished = co_await qCoro(sent).waitForFinished(limit);
    if (!reply) {
        throw Exception(u"The request to %1 was abandoned."_s.arg(url));
    }
    if (!finished) {
        reply->abort();
        throw TimeoutException(u"No reply from %1 within %2 ms"_s.arg(url).arg(limit.count()));
    }
    // The presence of an HTTP status decides, not the reply's error code: a 404 or 500 is returned
    // with its body, while a refused connection has no status and throws.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw Exception(u"Request to %1 failed: %2"_s.arg(url, reply->errorString()));
    }
    co_return HttpReply{status.toInt(), reply->readAll()};
}

} // namespace tovrin
