/*
 * Reads, writes and filters one account's configuration, with the feature flags deciding which
 * language-model providers count. fromJson reads the flags first, because the chosen provider and
 * both lists are then checked against them through isLlmProviderEnabled. Entries of a provider
 * that is off are dropped while reading, so a later toJson writes the configuration without them.
 * The provider lists for the settings screens spell out the same ids again and must stay in step
 * with that check.
 */
#include "models/app_config.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

AppConfig AppConfig::freeLocalDefaults(const QString &agentsRootPath)
{
    // Sets only what differs from the member initialisers; telemetry and timestamps keep their
    // defaults from there.
    AppConfig config;
    config.agentsRootPath = agentsRootPath;
    config.llmProvider = u"ollama"_s;
    config.defaultModel = u"gemma4:e2b"_s;
    return config;
}

bool AppConfig::isGroqProviderEnabled(const FeatureFlags &flags)
{
    // An absent flag counts as false, so the provider stays off until a true value is stored.
    return flags.value(u"groq_provider"_s, false);
}

bool AppConfig::isLlmProviderEnabled(const QString &providerId, const FeatureFlags &flags)
{
    // The comparison is exact, so "OpenAI" or " openai" is refused; callers pass trimmed ids in
    // lower case.
    if (providerId == u"openai"_s || providerId == u"ollama"_s || providerId == u"anthropic"_s) {
        return true;
    }
    return providerId == u"groq"_s && isGroqProviderEnabled(flags);
}

QStringList AppConfig::enabledLlmProviders(const FeatureFlags &flags)
{
    if (isGroqProviderEnabled(flags)) {
        return {u"openai"_s, u"ollama"_s, u"groq"_s, u"anthropic"_s};
    }
    return {u"openai"_s, u"ollama"_s, u"anthropic"_s};
}

QStringList AppConfig::enabledRemoteLlmProviders(const FeatureFlags &flags)
{
    if (isGroqProviderEnabled(flags)) {
        // Both branches leave out "ollama". A new remote provider has to be added here, in
        // enabledLlmProviders and in isLlmProviderEnabled.
        return {u"openai"_s, u"groq"_s, u"anthropic"_s};
    }
    return {u"openai"_s, u"anthropic"_s};
}

AppConfig::FeatureFlags AppConfig::featureFlagsFromJson(const Json &json)
{
    FeatureFlags flags;
    if (!json.is_object()) {
        return flags;
    }
    for (auto it = json.begin(); it != json.end(); ++it) {
        // Two keys can become equal by trimming, such as "a" and " a"; the one visited later then
        // replaces the earlier value.
        const QString key = QString::fromStdString(it.key()).trimmed();
        if (key.isEmpty()) {
            continue;
        }
        if (it->is_boolean()) {
            flags.insert(key, it->get<bool>());
        } else if (it->is_string()) {
            // For example " TRUE " is stored as true, while "yes" adds no entry, which later reads
            // the same as an absent flag.
            const QString text = it->get<QString>().trimmed().toLower();
            if (text == u"true"_s || text == u"false"_s) {
                flags.insert(key, text == u"true"_s);
            }
        }
    }
    return flags;
}

QList<LlmProviderConfig> AppConfig::llmProvidersFromJson(const Json &json,
                                                         const FeatureFlags &flags)
{
    QList<LlmProviderConfig> providers;
    if (!json.is_array()) {
        return providers;
    }
    for (const Json &element : json) {
        if (!element.is_object()) {
            continue;
        }
        LlmProviderConfig provider = LlmProviderConfig::fromJson(element);
        // The id alone is not enough: an entry for "groq" is dropped here unless its flag is on.
        if (!provider.id.isEmpty() && isLlmProviderEnabled(provider.providerId, flags)) {
            providers.append(std::move(provider));
        }
    }
    return providers;
}

QList<EnabledLlmConfig> AppConfig::enabledLlmsFromJson(const Json &json, const FeatureFlags &flags)
{
    QList<EnabledLlmConfig> models;
    if (!json.is_array()) {
        return models;
    }
    for (const Json &element : json) {
        if (!element.is_object()) {
            continue;
        }
        EnabledLlmConfig model = EnabledLlmConfig::fromJson(element);
        // EnabledLlmConfig::fromJson fills in a blank id, so the model id needs its own test. An
        // entry with provider "openai" and no model arrives with the id "openai_", passes the
        // first test and is dropped by the second.
        if (!model.id.isEmpty() && !model.modelId.isEmpty()
            && isLlmProviderEnabled(model.providerId, flags)) {
            models.append(std::move(model));
        }
    }
    return models;
}

AppConfig AppConfig::fromJson(const Json &json)
{
    AppConfig config;
    config.featureFlags = featureFlagsFromJson(objectOr(json, "featureFlags"));
    if (const std::optional<QString> provider = trimmedTextOf(json, {"llmProvider"})) {
        config.llmProvider = *provider;
    }
    // Catches an unknown provider as well as one switched off: "groq" without its flag becomes
    // "openai". It must run after the flags are read.
    if (!isLlmProviderEnabled(config.llmProvider, config.featureFlags)) {
        config.llmProvider = u"openai"_s;
    }
    config.agentsRootPath = trimmedTextOf(json, {"agentsRootPath"}).value_or(QString());
    config.openAiApiKey = trimmedTextOf(json, {"openAiApiKey"}).value_or(QString());
    const QString model = trimmedTextOf(json, {"defaultModel"}).value_or(QString());
    // An empty model leaves the member initialiser in place instead of overwriting it.
    if (!model.isEmpty()) {
        config.defaultModel = model;
    }
    // These fallbacks repeat the member initialisers. Keep the two in step, so that an empty
    // object reads like a default-constructed configuration.
    config.telemetryEnabled = lenientBoolOf(json, {"telemetryEnabled"}, true);
    config.excludeFromTelemetry = lenientBoolOf(json, {"excludeFromTelemetry"}, false);
    config.showMessageTimestamps = lenientBoolOf(json, {"showMessageTimestamps"}, true);
    config.autoExpandToolEvents = lenientBoolOf(json, {"autoExpandToolEvents"}, false);
    config.llmProviders = llmProvidersFromJson(arrayOr(json, "llmProviders"), config.featureFlags);
    config.enabledLlms = enabledLlmsFromJson(arrayOr(json, "enabledLlms"), config.featureFlags);
    config.defaultRunLlmId = trimmedTextOf(json, {"defaultRunLlmId"}).value_or(QString());
    config.defaultPlannerLlmId = trimmedTextOf(json, {"defaultPlannerLlmId"}).value_or(QString());
    return config;
}

Json AppConfig::toJson() const
{
    Json flags = Json::object();
    for (auto it = featureFlags.cbegin(); it != featureFlags.cend(); ++it) {
        // Flags go out as booleans, so one that was read from the text "true" is written back as a
        // boolean.
        flags[it.key().toStdString()] = it.value();
    }
    Json providers = Json::array();
    for (const LlmProviderConfig &provider : llmProviders) {
        providers.push_back(provider.toJson());
    }
    Json models = Json::array();
    for (const EnabledLlmConfig &model : enabledLlms) {
        models.push_back(model.toJson());
    }
    Json json = Json::object();
    json["agentsRootPath"] = agentsRootPath;
    json["llmProvider"] = llmProvider;
    // Written as held in memory, in plain form; protecting it before storage is left to the
    // caller.
    json["openAiApiKey"] = openAiApiKey;
    json["defaultModel"] = defaultModel;
    json["featureFlags"] = std::move(flags);
    json["telemetryEnabled"] = telemetryEnabled;
    json["excludeFromTelemetry"] = excludeFromTelemetry;
    json["showMessageTimestamps"] = showMessageTimestamps;
    json["autoExpandToolEvents"] = autoExpandToolEvents;
    json["llmProviders"] = std::move(providers);
    json["enabledLlms"] = std::move(models);
    json["defaultRunLlmId"] = defaultRunLlmId;
    json["defaultPlannerLlmId"] = defaultPlannerLlmId;
    return json;
}

} // namespace tovrin
