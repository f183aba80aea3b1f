/*
 * Reads and writes one enabled model entry. Reading accepts camel-case and snake-case keys and
 * derives a missing id or display name from the provider and model ids, which must therefore be
 * read first. Writing uses camel-case keys only.
 */
#include "models/enabled_llm_config.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// A boolean under the camel-case key wins; otherwise the snake-case key is read before the
// camel-case one.
bool permission(const Json &json, const char *camel, const char *snake, bool fallback)
{
    // With "allowRuns" as the text "false" and "allow_runs" as true, the camel-case value is no
    // boolean, so the snake-case one decides and the result is true.
    if (const Json *value = firstPresent(json, {camel}); value && value->is_boolean()) {
        return value->get<bool>();
    }
    return lenientBoolOf(json, {snake, camel}, fallback);
}

} // namespace

EnabledLlmConfig EnabledLlmConfig::fromJson(const Json &json)
{
    EnabledLlmConfig config;
    config.providerId = trimmedTextOf(json, {"providerId", "provider_id"}).value_or(QString());
    config.modelId = trimmedTextOf(json, {"modelId", "model_id"}).value_or(QString());
    const QString idAsRead = trimmedTextOf(json, {"id"}).value_or(QString());
    // "openai" and "m1" give "openai_m1". The underscore keeps the id from being empty even when
    // both parts are.
    config.id = idAsRead.isEmpty() ? config.providerId + u'_' + config.modelId : idAsRead;
    // Falls back to the id as read, not the built one, so an entry without either shows its model
    // id.
    config.displayName = trimmedTextOf(json, {"displayName", "display_name"}).value_or(idAsRead);
    if (config.displayName.isEmpty()) {
        config.displayName = config.modelId;
    }
    config.enabled = lenientBoolOf(json, {"enabled"}, true);
    config.allowRuns = permission(json, "allowRuns", "allow_runs", true);
    config.allowPlanner = permission(json, "allowPlanner", "allow_planner", false);
    return config;
}

Json EnabledLlmConfig::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["displayName"] = displayName;
    json["providerId"] = providerId;
    json["modelId"] = modelId;
    json["enabled"] = enabled;
    json["allowRuns"] = allowRuns;
    json["allowPlanner"] = allowPlanner;
    return json;
}

} // namespace tovrin
