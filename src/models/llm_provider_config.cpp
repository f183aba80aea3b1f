#include "models/llm_provider_config.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

QString trimmedText(const Json *value)
{
    return value ? textForm(*value).trimmed() : QString();
}

QStringList modelList(const Json *value)
{
    QStringList models;
    if (!value || !value->is_array()) {
        return models;
    }
    for (const Json &element : *value) {
        const QString model = textForm(element).trimmed();
        if (!model.isEmpty()) {
            models.append(model);
        }
    }
    return models;
}

Json toJsonArray(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &item : list) {
        array.push_back(item);
    }
    return array;
}

} // namespace

LlmProviderConfig LlmProviderConfig::fromJson(const Json &json)
{
    LlmProviderConfig config;
    config.providerId = trimmedText(firstPresent(json, {"providerId", "provider_id"}));
    const QString idAsRead = trimmedText(firstPresent(json, {"id"}));
    config.id = idAsRead.isEmpty() ? config.providerId : idAsRead;
    config.displayName = trimmedText(firstPresent(json, {"displayName", "display_name"}));
    if (config.displayName.isEmpty()) {
        config.displayName = config.id;
    }
    config.apiKey = trimmedText(firstPresent(json, {"apiKey", "api_key"}));
    if (const Json *enabled = firstPresent(json, {"enabled"})) {
        config.enabled = lenientBool(*enabled, true);
    }
    config.discoveredModels =
        modelList(firstPresent(json, {"discoveredModels", "discovered_models"}));
    config.manualModels = modelList(firstPresent(json, {"manualModels", "manual_models"}));
    return config;
}

Json LlmProviderConfig::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["providerId"] = providerId;
    json["displayName"] = displayName;
    json["apiKey"] = apiKey;
    json["enabled"] = enabled;
    json["discoveredModels"] = toJsonArray(discoveredModels);
    json["manualModels"] = toJsonArray(manualModels);
    return json;
}

} // namespace tovrin
