#include "services/config/app_config_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"
#include "services/config/account_config_file.h"
#include "services/config/app_bootstrap_config_service.h"
#include "services/config/app_paths.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcAppConfig, "tovrin.config")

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
    return cut > 0 ? native.left(cut) : native;
}

QString normalizeWindowsPath(const QString &path)
{
    return PathStyle::toNative(path).trimmed();
}

const QStringList kOpenAiModels{u"gpt-5.5"_s, u"gpt-5.4"_s, u"gpt-5.4-mini"_s, u"gpt-5.4-nano"_s,
                                u"gpt-5-nano"_s};

// The model used when none is given.
QString normalizeModelForProvider(const QString &providerId)
{
    if (providerId == u"ollama"_s) {
        return u"gemma4:e2b"_s;
    }
    if (providerId == u"groq"_s) {
        return u"llama-3.3-70b-versatile"_s;
    }
    if (providerId == u"anthropic"_s) {
        return u"claude-sonnet-5"_s;
    }
    return u"gpt-5.5"_s;
}

QString defaultLlmDisplayName(const QString &providerId, const QString &model)
{
    QString prefix = u"OpenAI"_s;
    if (providerId == u"ollama"_s) {
        prefix = u"Local"_s;
    } else if (providerId == u"groq"_s) {
        prefix = u"Groq"_s;
    } else if (providerId == u"anthropic"_s) {
        prefix = u"Anthropic"_s;
    }
    return prefix + u" - "_s + model;
}

// "<provider>_<slug>": the model lower-cased, every run of other characters than a-z and 0-9
// made one "-", without leading or trailing "-".
QString llmId(const QString &providerId, const QString &model)
{
    static const QRegularExpression others(u"[^a-z0-9]+"_s);
    QString slug = model.toLower();
    slug.replace(others, u"-"_s);
    while (slug.startsWith(u'-')) {
        slug.remove(0, 1);
    }
    while (slug.endsWith(u'-')) {
        slug.chop(1);
    }
    return providerId + u'_' + slug;
}

LlmProviderConfig builtInProvider(const QString &id, const QString &name, const QString &apiKey,
                                  bool enabled, const QStringList &models)
{
    LlmProviderConfig provider;
    provider.id = id;
    provider.providerId = id;
    provider.displayName = name;
    provider.apiKey = apiKey;
    provider.enabled = enabled;
    provider.discoveredModels = models;
    return provider;
}

QList<LlmProviderConfig> defaultProviderConfigs(const AppConfig &config)
{
    const QString openAiKey = config.openAiApiKey.trimmed();
    QList<LlmProviderConfig> providers{
        builtInProvider(u"ollama"_s, u"Local LLM"_s, QString(), true,
                        {u"gemma4:e2b"_s, u"qwen2.5:7b-instruct-q4_K_M"_s,
                         u"qwen2.5:14b-instruct-q4_K_M"_s, u"llama3.2:3b"_s}),
        builtInProvider(u"openai"_s, u"OpenAI"_s, openAiKey, !openAiKey.isEmpty(), kOpenAiModels),
    };
    if (AppConfig::isGroqProviderEnabled(config.featureFlags)) {
        providers.append(builtInProvider(
            u"groq"_s, u"Groq"_s, QString(), false,
            {u"llama-3.3-70b-versatile"_s, u"llama-3.1-8b-instant"_s, u"mixtral-8x7b-32768"_s}));
    }
    providers.append(builtInProvider(u"anthropic"_s, u"Anthropic"_s, QString(), false,
                                     {u"claude-sonnet-5"_s, u"claude-opus-5"_s, u"claude-fable-5"_s,
                                      u"claude-opus-4-8"_s, u"claude-opus-4-7"_s,
                                      u"claude-opus-4-6"_s, u"claude-haiku-4-5"_s}));
    return providers;
}

// Merges the configured providers into the built-in ones, keeps the models of known providers
// (adding one when none is left) and picks the run and planner defaults. requestedModel is the
// caller's trimmed model, blank when none was given.
AppConfig normalizeConfiguredLlms(AppConfig config, const QString &requestedModel)
{
    const AppConfig::FeatureFlags &flags = config.featureFlags;

    QList<LlmProviderConfig> providers = defaultProviderConfigs(config);
    for (LlmProviderConfig provider : std::as_const(config.llmProviders)) {
        if (!AppConfig::isLlmProviderEnabled(provider.providerId, flags)) {
            continue;
        }
        if (provider.providerId == u"openai"_s) {
            provider.discoveredModels = kOpenAiModels;
        }
        const auto same = std::find_if(providers.begin(), providers.end(),
                                       [&](const auto &p) { return p.id == provider.id; });
        if (same != providers.end()) {
            *same = provider;
        } else {
            providers.append(provider);
        }
    }
    const auto hasProvider = [&providers](const QString &providerId) {
        return std::any_of(providers.cbegin(), providers.cend(),
                           [&](const auto &p) { return p.providerId == providerId; });
    };

    QList<EnabledLlmConfig> models;
    for (const EnabledLlmConfig &model : std::as_const(config.enabledLlms)) {
        if (!model.id.trimmed().isEmpty() && !model.modelId.trimmed().isEmpty()
            && hasProvider(model.providerId)) {
            models.append(model);
        }
    }
    if (models.isEmpty()) {
        EnabledLlmConfig model;
        model.providerId = AppConfig::isLlmProviderEnabled(config.llmProvider, flags)
                               ? config.llmProvider
                               : u"openai"_s;
        model.modelId =
            requestedModel.isEmpty() ? normalizeModelForProvider(model.providerId) : requestedModel;
        model.id = llmId(model.providerId, model.modelId);
        model.displayName = defaultLlmDisplayName(model.providerId, model.modelId);
        model.allowPlanner = model.providerId != u"ollama"_s;
        models.append(model);
    }

    const auto runnable = [](const EnabledLlmConfig &m) { return m.enabled && m.allowRuns; };
    const auto plannable = [](const EnabledLlmConfig &m) {
        return m.enabled && m.allowPlanner && m.providerId != u"ollama"_s;
    };
    // The wanted id when a model with it qualifies, else the first qualifying model's id.
    const auto choose = [&models](const QString &wanted,
                                  const auto &qualifies) -> std::optional<QString> {
        for (const EnabledLlmConfig &m : models) {
            if (m.id == wanted && qualifies(m)) {
                return wanted;
            }
        }
        for (const EnabledLlmConfig &m : models) {
            if (qualifies(m)) {
                return m.id;
            }
        }
        return std::nullopt;
    };
    const QString runId =
        choose(config.defaultRunLlmId.trimmed(), runnable).value_or(models.first().id);
    const QString plannerId =
        choose(config.defaultPlannerLlmId.trimmed(), plannable).value_or(QString());

    const EnabledLlmConfig &selected =
        *std::find_if(models.cbegin(), models.cend(), [&](const auto &m) { return m.id == runId; });
    config.llmProvider = selected.providerId;
    config.defaultModel = selected.modelId;
    if (selected.providerId == u"openai"_s) {
        const auto openAi = std::find_if(providers.cbegin(), providers.cend(),
                                         [](const auto &p) { return p.providerId == u"openai"_s; });
        if (openAi != providers.cend()) {
            config.openAiApiKey = openAi->apiKey;
        }
    }
    config.openAiApiKey = config.openAiApiKey.trimmed();
    config.llmProviders = providers;
    config.enabledLlms = models;
    config.defaultRunLlmId = runId;
    config.defaultPlannerLlmId = plannerId;
    return config;
}

} // namespace

std::optional<AppConfig> AppConfigService::decodeToml(const QString &text)
{
    return AccountConfigFile::decode(text);
}

QString AppConfigService::encodeToml(const AppConfig &config)
{
    return AccountConfigFile::encode(config);
}

QCoro::Task<> AppConfigService::saveConfig(AppConfig config)
{
    const QString path = configPath();
    if (path.trimmed().isEmpty()) {
        throw StateError(u"Cannot save account config before a user is signed in."_s);
    }
    const QString requestedModel = config.defaultModel.trimmed();
    config.agentsRootPath = normalizeWindowsPath(config.agentsRootPath);
    if (!AppConfig::isLlmProviderEnabled(config.llmProvider, config.featureFlags)) {
        config.llmProvider = u"openai"_s;
    }
    config.openAiApiKey = config.openAiApiKey.trimmed();
    config.defaultModel = requestedModel.isEmpty() ? u"gpt-5.5"_s : requestedModel;
    const AppConfig normalized = normalizeConfiguredLlms(std::move(config), requestedModel);

    // Encoding protects the keys; when that fails nothing has been created or written yet.
    const QString text = encodeToml(normalized);
    keepUndecodableFileAside(path);
    FileIo::ensureDirectory(parentPath(path));
    if (!normalized.agentsRootPath.isEmpty()) {
        FileIo::ensureDirectory(normalized.agentsRootPath);
    }
    FileIo::writeTextAtomic(path, text);
    co_return;
}

QString AppConfigService::configPath() const
{
    return AppPaths::instance().accountConfigPath();
}

QString AppConfigService::legacyConfigPath() const
{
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
    return AppBootstrapConfigService::resolveAppDataRootPath();
}

QCoro::Task<bool> AppConfigService::configExists()
{
    const QString path = configPath();
    co_return !path.trimmed().isEmpty() && FileIo::exists(path);
}

std::optional<AppConfig> AppConfigService::decodeConfigFile(const QByteArray &bytes,
                                                            const QString &path)
{
    std::optional<AppConfig> config = decodeToml(FileIo::decodeUtf8Strict(bytes, path));
    if (config && !config->agentsRootPath.trimmed().isEmpty()) {
        return config;
    }
    return std::nullopt;
}

std::optional<AppConfig> AppConfigService::loadConfigFile(const QString &path) const
{
    try {
        if (!FileIo::exists(path)) {
            return std::nullopt;
        }
        return decodeConfigFile(FileIo::readBytes(path), path);
    } catch (const std::exception &error) {
        qCWarning(lcAppConfig).noquote()
            << u"Failed to load app config from %1: %2"_s.arg(path, errorText(error));
    }
    return std::nullopt;
}

void AppConfigService::keepUndecodableFileAside(const QString &path)
{
    if (!FileIo::isFile(path)) {
        return;
    }
    // A file that cannot be read at all cannot be kept either: the save fails with that error.
    const QByteArray bytes = FileIo::readBytes(path);
    try {
        if (decodeToml(FileIo::decodeUtf8Strict(bytes, path))) {
            return;
        }
    } catch (const std::exception &) {
        // Not valid UTF-8: kept below like a file without a single readable line.
    }
    const QString copyPath = FileIo::keepCorruptCopy(path, bytes);
    qCWarning(lcAppConfig).noquote()
        << u"Kept undecodable app config %1 as %2 before saving"_s.arg(path, copyPath);
}

AppConfig AppConfigService::decodeLegacyJson(const QString &text)
{
    const QString trimmed = text.trimmed();
    const Json json = trimmed.isEmpty() ? Json::object() : parseJson(trimmed);
    if (!json.is_object()) {
        throw FormatException(u"The legacy configuration is not a JSON object"_s);
    }
    AppConfig config = AppConfig::fromJson(json);
    AccountConfigFile::unprotectKeys(config);
    return config;
}

QCoro::Task<AppConfig> AppConfigService::loadOrDefault()
{
    const QString path = configPath();
    if (!path.trimmed().isEmpty()) {
        if (std::optional<AppConfig> config = loadConfigFile(path)) {
            co_return *config;
        }
        const QString legacyPath = legacyConfigPath();
        try {
            if (const std::optional<QString> text = FileIo::readUtf8IfExists(legacyPath)) {
                const AppConfig legacy = decodeLegacyJson(*text);
                if (!legacy.agentsRootPath.trimmed().isEmpty()) {
                    co_await saveConfig(legacy);
                    co_return legacy;
                }
            }
        } catch (const std::exception &error) {
            qCWarning(lcAppConfig).noquote()
                << u"Failed to migrate legacy app config from %1: %2"_s.arg(legacyPath,
                                                                            errorText(error));
        }
    }
    co_return AppConfig::freeLocalDefaults(defaultAgentsRootPath());
}

} // namespace tovrin
