/*
 * Asks a cloud function whether the signed-in account is excluded from telemetry and stores the
 * answer in the account's configuration. A refresh goes from token check to POST request to reply
 * parsing, and saves the flag last. A failed request or unusable reply throws before that save, so
 * the stored flag keeps its earlier value. Clearing the flag and refreshing without a token both
 * store false without any request.
 */
#include "services/telemetry/telemetry_account_service.h"

#include "models/exceptions.h"
#include "models/json_support.h"
#include "platform/build_settings.h"
#include "services/config/app_paths.h"
#include "services/http_exchange.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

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
    // A missing or blank token counts as signed out, which resets the flag and is not an error.
    if (!idToken || idToken->trimmed().isEmpty()) {
        co_await persistExcludeFlag(false);
        co_return false;
    }

    const QString url = platform::BuildSettings::cloudFunctionUrl(
        platform::BuildSettings::current().functionsBaseUrl, kStatusFunction);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    request.setRawHeader("Authorization", "Bearer " + idToken->toUtf8());
    QCoro::Task<HttpExchange::Reply> sending =
        HttpExchange::send(*m_network, request, "POST", QByteArray("{}"));
    HttpExchange::Reply reply;
    try {
        // Transport failures arrive as NetworkException and are reworded below; other exceptions
        // pass through as they are. An HTTP error status is handled separately by the ok() check.
        reply = co_await std::move(sending);
    } catch (const NetworkException &failure) {
        throw Exception(u"Failed to refresh telemetry account status: "_s + failure.networkError());
    }
    const QByteArray &body = reply.body;
    if (!reply.ok()) {
        throw Exception(u"Failed to refresh telemetry account status: %1 %2"_s.arg(
            QString::number(reply.status), QString::fromUtf8(body)));
    }
    const Json answer = parseJson(body);
    if (!answer.is_object()) {
        throw FormatException(u"Telemetry account status reply is not a JSON object."_s);
    }
    const Json *flag = firstPresent(answer, {"excludeFromTelemetry"});
    // The null test comes first because the field may be absent; an absent field means not
    // excluded, and so does a value that lenientBool cannot read, through its false default.
    const bool excluded = flag && lenientBool(*flag, false);

    // Saved before returning, so a caller that receives a result knows the save step did not
    // throw.
    co_await persistExcludeFlag(excluded);
    co_return excluded;
}

QCoro::Task<> TelemetryAccountService::clearCachedExcludeFlag()
{
    co_await persistExcludeFlag(false);
}

QCoro::Task<> TelemetryAccountService::persistExcludeFlag(bool excluded)
{
    // Without an account configuration path there is nowhere to store the flag, so the step is
    // skipped silently and a refresh still returns its answer.
    if (AppPaths::instance().accountConfigPath().trimmed().isEmpty()) {
        co_return;
    }
    // The whole configuration is loaded and one field changed, so the save writes the other
    // settings back as they were loaded.
    AppConfig config = co_await m_configService.loadOrDefault();
    config.excludeFromTelemetry = excluded;
    co_await m_configService.saveConfig(std::move(config));
}

} // namespace tovrin
