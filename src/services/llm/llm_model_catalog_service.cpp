#include "services/llm/llm_model_catalog_service.h"

#include "models/exceptions.h"
#include "models/json_support.h"
#include "platform/build_settings.h"
#include "services/config/llm_model_defaults.h"
#include "services/llm/llm_endpoints.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <qcoro/qcoronetworkreply.h>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The trimmed "error"."message" of a refusal's body; empty when the body holds no such object.
QString refusalMessage(const QByteArray &body)
{
    const std::optional<Json> json = tryParseJson(body);
    if (!json || !json->is_object()) {
        return {};
    }
    const auto error = json->find("error");
    if (error == json->end() || !error->is_object()) {
        return {};
    }
    return textFormOf(*error, "message").trimmed();
}

} // namespace

LlmModelCatalogService::LlmModelCatalogService(std::unique_ptr<QNetworkAccessManager> network)
    : m_network(std::move(network))
{
}

LlmModelCatalogService::~LlmModelCatalogService() = default;

QCoro::Task<QStringList> LlmModelCatalogService::fetchOpenAiModels(QString apiKey)
{
    const QString key = apiKey.trimmed();
    if (key.isEmpty()) {
        throw ArgumentError(u"OpenAI API key cannot be empty."_s);
    }
    const QString url =
        LlmEndpoints::fromBuildSettings(platform::BuildSettings::current()).openAiBaseUrl
        + u"/models"_s;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Authorization", (u"Bearer "_s + key).toUtf8());
    QNetworkReply *sent = m_network->get(request);
    const QPointer<QNetworkReply> reply(sent);
    const auto release = qScopeGuard([&reply] {
        if (reply) {
            reply->deleteLater();
        }
    });
    co_await sent;
    if (!reply) {
        throw Exception(u"The request to %1 was abandoned."_s.arg(url));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw Exception(u"Request to %1 failed: %2"_s.arg(url, reply->errorString()));
    }
    const QByteArray body = reply->readAll();
    const int code = status.toInt();
    if (code < 200 || code > 299) {
        const QString message = refusalMessage(body);
        throw StateError(message.isEmpty()
                             ? u"OpenAI returned HTTP %1."_s.arg(code)
                             : u"OpenAI returned HTTP %1: %2"_s.arg(code).arg(message));
    }

    const Json json = parseJson(body);
    if (!json.is_object()) {
        throw FormatException(u"OpenAI models response was not an object."_s);
    }
    const auto data = json.find("data");
    if (data == json.end() || !data->is_array()) {
        throw FormatException(u"OpenAI models response did not include data."_s);
    }
    const QStringList &recommended = LlmModelDefaults::defaultModels(u"openai"_s);
    QStringList listed;
    for (const Json &entry : *data) {
        if (entry.is_object()) {
            listed.append(textFormOf(entry, "id").trimmed());
        }
    }
    QStringList models;
    for (const QString &model : recommended) {
        if (listed.contains(model)) {
            models.append(model);
        }
    }
    co_return models;
}

} // namespace tovrin
