#include "services/telemetry/telemetry_account_service.h"

#include "models/exceptions.h"
#include "models/json_support.h"
#include "platform/build_settings.h"
#include "services/config/app_paths.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kStatusFunction = u"getTelemetryAccountStatus"_s;

} // namespace

TelemetryAccountService::TelemetryAccountService()
    : m_network(std::make_unique<QNetworkAccessManager>())
{
}

TelemetryAccountService::~TelemetryAccountService() = default;

QCoro::Task<bool>
TelemetryAccountService::refreshAndPersistExcludeFlag(std::optional<QString> idToken)
{
    if (!idToken || idToken->trimmed().isEmpty()) {
        co_await persistExcludeFlag(false);
        co_return false;
    }

    const QString url = platform::BuildSettings::cloudFunctionUrl(
        platform::BuildSettings::current().functionsBaseUrl, kStatusFunction);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    request.setRawHeader("Authorization", "Bearer " + idToken->toUtf8());
    QNetworkReply *sent = m_network->post(request, QByteArray("{}"));
    const QPointer<QNetworkReply> reply(sent);
    const auto release = qScopeGuard([&reply] {
        if (reply) {
            reply->deleteLater();
        }
    });
    co_await sent;
    if (!reply) {
        throw StateError(u"The telemetry account status request was abandoned."_s);
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw Exception(u"Failed to refresh telemetry account status: "_s + reply->errorString());
    }
    const QByteArray body = reply->readAll();
    const int code = status.toInt();
    if (code < 200 || code > 299) {
        throw Exception(u"Failed to refresh telemetry account status: %1 %2"_s.arg(code).arg(
            QString::fromUtf8(body)));
    }
    const Json answer = parseJson(body);
    if (!answer.is_object()) {
        throw FormatException(u"Telemetry account status reply is not a JSON object."_s);
    }
    const Json *flag = firstPresent(answer, {"excludeFromTelemetry"});
    const bool excluded = flag && lenientBool(*flag, false);

    co_await persistExcludeFlag(excluded);
    co_return excluded;
}

QCoro::Task<> TelemetryAccountService::clearCachedExcludeFlag()
{
    co_await persistExcludeFlag(false);
}

QCoro::Task<> TelemetryAccountService::persistExcludeFlag(bool excluded)
{
    if (AppPaths::instance().accountConfigPath().trimmed().isEmpty()) {
        co_return;
    }
    AppConfig config = co_await m_configService.loadOrDefault();
    config.excludeFromTelemetry = excluded;
    co_await m_configService.saveConfig(std::move(config));
}

} // namespace tovrin
