/*
 * Turns the account's TOML config text into an AppConfig and falls back to local defaults when
 * that yields nothing usable. loadOrDefault takes the path from AppPaths, loadConfigFile reads the
 * file, and decodeToml looks each setting up under several spellings, decodes the lists kept as
 * JSON text and decrypts the keys last. A missing file, a logged read failure, an empty document
 * and a blank agents root lead to the same defaults.
 */
#include "services/app_config_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"
#include "services/app_paths.h"
#include "services/credential_cipher_service.h"
#include "services/toml_lines.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

Q_LOGGING_CATEGORY(lcAppConfig, "tovrin.config")

namespace tovrin {

namespace {

// Stored API keys become plain text here and nowhere else.
QString unprotectSecret(const QString &stored)
{
    return CredentialCipherService().decrypt(stored);
}

void unprotectKeys(AppConfig &config)
{
    // textOf has already trimmed the stored form; this second trim removes whitespace that was
    // inside the encrypted text. Provider keys are kept exactly as decrypted.
    config.openAiApiKey = unprotectSecret(config.openAiApiKey).trimmed();
    for (LlmProviderConfig &provider : config.llmProviders) {
        provider.apiKey = unprotectSecret(provider.apiKey);
    }
}

// The JSON held by a "_json" line: the trimmed text decoded; blank or malformed text gives none.
Json jsonOfText(const std::optional<Json> &value)
{
    // An absent line, a blank one and malformed JSON all come out as null, so the AppConfig
    // readers that receive the result cannot tell them apart.
    if (!value) {
        return nullptr;
    }
    const QString text = textForm(*value).trimmed();
    if (text.isEmpty()) {
        return nullptr;
    }
    return tryParseJson(text.toUtf8()).value_or(Json());
}

// Folder of a path: trailing separators dropped, the text before the last separator unless
// that separator is the first character.
QString parentPath(const QString &path)
{
    QString native = PathStyle::toNative(path).trimmed();
    const QChar separator = PathStyle::separator();
    while (native.endsWith(separator)) {
        native.chop(1);
    }
    const qsizetype cut = native.lastIndexOf(separator);
    // With "/" as separator, "/home/u/app.toml" gives "/home/u". "/app.toml" (cut 0) and a bare
    // "app.toml" (cut -1) come back whole, so the result is not emptied by the cut.
    return cut > 0 ? native.left(cut) : native;
}

} // namespace

AppConfigService::AppConfigService(AppBootstrapConfigService bootstrap)
    : m_bootstrap(bootstrap)
{
}

std::optional<AppConfig> AppConfigService::decodeToml(const QString &text)
{
    const TomlLines::Values values = TomlLines::decode(text, false);
    // Text without a single value counts as no config at all, not as a config full of defaults.
    if (values.isEmpty()) {
        return std::nullopt;
    }
    const auto value = [&values](const QStringList &keys) {
        return TomlLines::firstPresent(values, keys);
    };
    // Keeps absent and blank apart: value_or below replaces only an absent setting, while a blank
    // one stays an empty string.
    const auto textOf = [&value](const QStringList &keys) {
        const std::optional<Json> found = value(keys);
        return found ? std::optional(textForm(*found).trimmed()) : std::nullopt;
    };
    const auto flag = [&value](const QStringList &keys, bool fallback) {
        const std::optional<Json> found = value(keys);
        return found ? lenientBool(*found, fallback) : fallback;
    };

    AppConfig config;
    // The flags come first because the provider check and both JSON lists below are read against
    // them.
    config.featureFlags = AppConfig::featureFlagsFromJson(jsonOfText(value(
        {u"feature_flags_json"_s, u"featureFlagsJson"_s, u"feature_flags"_s, u"featureFlags"_s})));
    config.llmProvider = textOf({u"llm_provider"_s, u"llmProvider"_s}).value_or(u"openai"_s);
    // Also covers a named provider that the flags leave disabled: the choice drops back to
    // "openai" and the rest of the file still counts.
    if (!AppConfig::isLlmProviderEnabled(config.llmProvider, config.featureFlags)) {
        config.llmProvider = u"openai"_s;
    }
    config.agentsRootPath =
        textOf({u"agents_root_path"_s, u"agentsRootPath"_s}).value_or(QString());
    config.openAiApiKey =
        textOf({u"openai_api_key"_s, u"openAiApiKey"_s, u"openaiApiKey"_s}).value_or(QString());
    const QString model = textOf({u"default_model"_s, u"defaultModel"_s}).value_or(QString());
    // An absent or blank model leaves the default that AppConfig itself starts with.
    if (!model.isEmpty()) {
        config.defaultModel = model;
    }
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
    // Runs once the provider list is filled, since it decrypts in place; until here the config
    // holds the keys in their stored form.
    unprotectKeys(config);
    return config;
}

QString AppConfigService::configPath() const
{
    return AppPaths::instance().accountConfigPath();
}

QString AppConfigService::legacyConfigPath() const
{
    // The older file is looked for beside the current one, so without a current path there is no
    // folder to derive and the result is empty.
    const QString path = configPath();
    if (path.trimmed().isEmpty()) {
        return {};
    }
    return AppPaths::join(parentPath(path), u"account_config.json"_s);
}

QString AppConfigService::defaultAgentsRootPath() const
{
    return AppPaths::defaultAgentsRootPath();
}

QString AppConfigService::appDataRootPath() const
{
    return m_bootstrap.resolveAppDataRootPath();
}

QCoro::Task<bool> AppConfigService::configExists()
{
    const QString path = configPath();
    co_return !path.trimmed().isEmpty() && FileIo::exists(path);
}

std::optional<AppConfig> AppConfigService::loadConfigFile(const QString &path) const
{
    try {
        const std::optional<QString> text = FileIo::readUtf8IfExists(path);
        if (!text) {
            return std::nullopt;
        }
        std::optional<AppConfig> config = decodeToml(*text);
        // A file without an agents root is rejected as a whole: its other settings, keys included,
        // are dropped and the caller moves on to the defaults.
        if (config && !config->agentsRootPath.trimmed().isEmpty()) {
            return config;
        }
    } catch (const std::exception &error) {
        // A failure while reading, decoding or decrypting is logged and then treated like a
        // missing file, which itself leaves no log line.
        qCWarning(lcAppConfig).noquote()
            << u"Failed to load app config from %1: %2"_s.arg(path, errorText(error));
    }
    return std::nullopt;
}

QCoro::Task<AppConfig> AppConfigService::loadOrDefault()
{
    const QString path = configPath();
    if (!path.trimmed().isEmpty()) {
        if (std::optional<AppConfig> config = loadConfigFile(path)) {
            co_return *config;
        }
    }
    // The defaults are only returned; nothing is written to disk here, so the next call looks for
    // the file again.
    co_return AppConfig::freeLocalDefaults(defaultAgentsRootPath());
}

} // namespace tovrin
