/*
 * Reads a provider record leniently and writes it back under one fixed set of keys. Reading
 * accepts two spellings for most keys while writing uses only the camel-case one, so a record read
 * from snake-case keys changes form once saved. The order of reading matters: the id falls back to
 * the provider id, and the display name falls back to the id.
 */
#include "models/llm_provider_config.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Accepts the null pointer that firstPresent gives when neither spelling is there. Order and
// duplicates are kept: ["a ", " ", 3] gives "a" and "3".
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

} // namespace

LlmProviderConfig LlmProviderConfig::fromJson(const Json &json)
{
    LlmProviderConfig config;
    // An empty "providerId" still wins over "provider_id", as only a missing or null value lets
    // the alias be read.
    config.providerId = trimmedTextOf(json, {"providerId", "provider_id"}).value_or(QString());
    const QString idAsRead = trimmedTextOf(json, {"id"}).value_or(QString());
    config.id = idAsRead.isEmpty() ? config.providerId : idAsRead;
    config.displayName = trimmedTextOf(json, {"displayName", "display_name"}).value_or(QString());
    if (config.displayName.isEmpty()) {
        config.displayName = config.id;
    }
    config.apiKey = trimmedTextOf(json, {"apiKey", "api_key"}).value_or(QString());
    config.enabled = lenientBoolOf(json, {"enabled"}, true);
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
    json["discoveredModels"] = jsonArray(discoveredModels);
    json["manualModels"] = jsonArray(manualModels);
    return json;
}

} // namespace tovrin
