/*
 * Converts the account settings between an AppConfig and flat text with one "key = value" line per
 * setting. decode accepts snake_case and camelCase names, while encode writes only the snake_case
 * ones. Lists and feature flags travel as JSON text inside a quoted value. API keys are encrypted
 * in the text and plain in the AppConfig, so decode ends by decrypting them and encode encrypts
 * them on the way out.
 */
#include "services/config/account_config_file.h"

#include "services/config/toml_lines.h"
#include "services/system/credential_cipher_service.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Stored API keys become plain text here and nowhere else.
QString unprotectSecret(const QString &stored)
{
    return CredentialCipherService().decrypt(stored);
}

// Works in place. A config that comes from decode has already been through here and holds plain
// keys.
void unprotectKeysOf(AppConfig &config)
{
    config.openAiApiKey = unprotectSecret(config.openAiApiKey).trimmed();
    for (LlmProviderConfig &provider : config.llmProviders) {
        provider.apiKey = unprotectSecret(provider.apiKey);
    }
}

// The JSON held by a "_json" line: the trimmed text decoded; blank or malformed text gives none.
Json jsonOfText(const std::optional<Json> &value)
{
    if (!value) {
        return nullptr;
    }
    const QString text = textForm(*value).trimmed();
    if (text.isEmpty()) {
        return nullptr;
    }
    return tryParseJson(text.toUtf8()).value_or(Json());
}

// API keys are protected here and nowhere else; a failure throws and nothing may be stored.
QString protectSecret(const QString &plain)
{
    return CredentialCipherService().encrypt(plain);
}

QString line(const char *key, const QString &value)
{
    return QString::fromLatin1(key) + u" = "_s + TomlLines::quote(value) + u'\n';
}

// String values must be passed as QString: a plain character literal converts to bool before
// QString, so line("default_model", "x") would pick this overload and write default_model = true.
QString line(const char *key, bool value)
{
    return QString::fromLatin1(key) + u" = "_s + (value ? u"true"_s : u"false"_s) + u'\n';
}

} // namespace

void AccountConfigFile::unprotectKeys(AppConfig &config)
{
    unprotectKeysOf(config);
}

std::optional<AppConfig> AccountConfigFile::decode(const QString &text)
{
    const TomlLines::Values values = TomlLines::decode(text, false);
    // Text without a single setting gives no config at all, which lets the caller tell it from a
    // config filled with defaults.
    if (values.isEmpty()) {
        return std::nullopt;
    }
    const auto value = [&values](const QStringList &keys) {
        return TomlLines::firstPresent(values, keys);
    };
    // Gives none only when the key is absent. A key that is present but blank gives an empty
    // string, so the value_or defaults below do not replace it.
    const auto textOf = [&value](const QStringList &keys) {
        const std::optional<Json> found = value(keys);
        return found ? std::optional(textForm(*found).trimmed()) : std::nullopt;
    };
    const auto flag = [&value](const QStringList &keys, bool fallback) {
        const std::optional<Json> found = value(keys);
        return found ? lenientBool(*found, fallback) : fallback;
    };

    AppConfig config;
    // The feature flags have to be decoded first, because the provider check and both list readers
    // below depend on them.
    config.featureFlags = AppConfig::featureFlagsFromJson(jsonOfText(value(
        {u"feature_flags_json"_s, u"featureFlagsJson"_s, u"feature_flags"_s, u"featureFlags"_s})));
    config.llmProvider = textOf({u"llm_provider"_s, u"llmProvider"_s}).value_or(u"openai"_s);
    // A provider that the flags do not enable is replaced without an error, so the rest of the
    // settings still load.
    if (!AppConfig::isLlmProviderEnabled(config.llmProvider, config.featureFlags)) {
        config.llmProvider = u"openai"_s;
    }
    config.agentsRootPath =
        textOf({u"agents_root_path"_s, u"agentsRootPath"_s}).value_or(QString());
    config.openAiApiKey =
        textOf({u"openai_api_key"_s, u"openAiApiKey"_s, u"openaiApiKey"_s}).value_or(QString());
    const QString model = textOf({u"default_model"_s, u"defaultModel"_s}).value_or(QString());
    // A blank or absent model keeps the default that AppConfig starts with, whereas the other
    // plain text settings become empty.
    if (!model.isEmpty()) {
        config.defaultModel = model;
    }
    // The fallbacks differ by setting: text without these lines gives telemetry and timestamps on,
    // exclusion and automatic expansion off.
    config.telemetryEnabled = flag({u"telemetry_enabled"_s, u"telemetryEnabled"_s}, true);
    config.excludeFromTelemetry =
        flag({u"exclude_from_telemetry"_s, u"excludeFromTelemetry"_s}, false);
    config.showMessageTimestamps =
        flag({u"show_message_timestamps"_s, u"showMessageTimestamps"_s}, true);
    config.autoExpandToolEvents =
        flag({u"auto_expand_tool_events"_s, u"autoExpandToolEvents"_s}, false);
    config.llmProviders = AppConfig::llmProvidersFromJson(
        jsonOfText(value({u"llm_providers_json"_s, u"llmProvidersJson"_s})), config.featureFlags);
    config.enabledLlms = AppConfig::enabledLlmsFromJson(
        jsonOfText(value({u"enabled_llms_json"_s, u"enabledLlmsJson"_s})), config.featureFlags);
    config.defaultRunLlmId =
        textOf({u"default_run_llm_id"_s, u"defaultRunLlmId"_s}).value_or(QString());
    config.defaultPlannerLlmId =
        textOf({u"default_planner_llm_id"_s, u"defaultPlannerLlmId"_s}).value_or(QString());
    // Runs after both the single key and the provider list are filled in; until here they hold the
    // stored form.
    unprotectKeysOf(config);
    return config;
}

QString AccountConfigFile::encode(const AppConfig &config)
{
    const Json json = config.toJson();
    Json providers = Json::array();
    // The loop variable is a copy on purpose: the key is encrypted in the copy, and the caller's
    // config keeps its plain key.
    for (LlmProviderConfig provider : config.llmProviders) {
        provider.apiKey = protectSecret(provider.apiKey);
        providers.push_back(provider.toJson());
    }
    // Each name here must stay among the names decode looks up, or the setting is lost on the next
    // load. If encrypting a key throws, no text is returned, so the caller never gets a partial
    // one.
    return line("agents_root_path", config.agentsRootPath)
           + line("llm_provider", config.llmProvider)
           + line("openai_api_key", protectSecret(config.openAiApiKey))
           + line("default_model", config.defaultModel)
           + line("llm_providers_json", dumpCompact(providers))
           + line("enabled_llms_json", dumpCompact(json.at("enabledLlms")))
           + line("default_run_llm_id", config.defaultRunLlmId)
           + line("default_planner_llm_id", config.defaultPlannerLlmId)
           + line("feature_flags_json", dumpCompact(json.at("featureFlags")))
           + line("telemetry_enabled", config.telemetryEnabled)
           + line("exclude_from_telemetry", config.excludeFromTelemetry)
           + line("show_message_timestamps", config.showMessageTimestamps)
           + line("auto_expand_tool_events", config.autoExpandToolEvents);
}

} // namespace tovrin
