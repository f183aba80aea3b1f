/*
 * Asks OpenAI which models a key can use and narrows the answer to the recommended ones. The fetch
 * checks the key before any traffic, then the status, then the shape of the JSON, and a failed
 * check throws with its own message. The service owns the network manager that the awaited request
 * runs on, so it must stay alive until the fetch ends.
 */
#include "services/llm/llm_model_catalog_service.h"

#include "models/exceptions.h"
#include "models/json_support.h"
#include "platform/build_settings.h"
#include "services/config/llm_model_defaults.h"
#include "services/http_exchange.h"
#include "services/llm/llm_endpoints.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The trimmed "error"."message" of a refusal's body; empty when the body holds no such object.
QString refusalMessage(const QByteArray &body)
{
    // Parsed without throwing, so an odd error body cannot replace the HTTP status error that the
    // caller is about to raise.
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

// Defined here because the header only forward-declares QNetworkAccessManager, and unique_ptr
// needs the full type to delete it.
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
    QCoro::Task<HttpExchange::Reply> sending = HttpExchange::send(*m_network, request, "GET");
    const HttpExchange::Reply reply = co_await std::move(sending);
    if (!reply.ok()) {
        const QString message = refusalMessage(reply.body);
        // The two-argument arg fills both places in one pass, so a "%1" inside the server's
        // message stays as text. Status 401 with "Bad key" reads "OpenAI returned HTTP 401: Bad
        // key".
        throw StateError(message.isEmpty() ? u"OpenAI returned HTTP %1."_s.arg(reply.status)
                                           : u"OpenAI returned HTTP %1: %2"_s.arg(
                                               QString::number(reply.status), message));
    }

    const Json json = parseJson(reply.body);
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
    // Walking the recommended list, not the reply, fixes the order and drops the reply's
    // duplicates: recommended A, B, C against a reply of C, X, A, A gives A, C.
    for (const QString &model : recommended) {
        if (listed.contains(model)) {
            models.append(model);
        }
    }
    co_return models;
}

} // namespace tovrin
