/*
 * Sends one JSON POST under the signed-in account's ID token. The token comes first, because
 * without one nothing is built or sent; the URL, headers and body follow. Callers must keep auth
 * and network alive until the task ends, since both are held by reference across the suspensions.
 */
#include "services/account/id_token_post.h"

#include "models/exceptions.h"
#include "platform/build_settings.h"
#include "services/account/account_auth_service.h"

#include <QNetworkRequest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tovrin {

QCoro::Task<std::optional<HttpExchange::Reply>> postWithIdToken(AccountAuthService &auth,
                                                                QNetworkAccessManager &network,
                                                                QString functionName, Json body,
                                                                std::chrono::milliseconds limit)
{
    const std::optional<QString> token = co_await auth.ensureValidIdToken();
    if (!token || token->trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    const QString url = platform::BuildSettings::cloudFunctionUrl(
        platform::BuildSettings::current().functionsBaseUrl, functionName);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    std::optional<HttpExchange::Reply> reply = co_await HttpExchange::send(
        network, std::move(request), "POST", dumpCompactUtf8(body), limit);
    // An empty reply here means the limit passed. Returned as it is, it would look to callers like
    // "no account signed in".
    if (!reply) {
        throw TimeoutException(u"No reply from %1 within %2 ms"_s.arg(url).arg(limit.count()));
    }
    co_return reply;
}

} // namespace tovrin
