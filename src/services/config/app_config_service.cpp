/*
 * Turns the active account's settings file into an AppConfig and back, repairing the provider and
 * model lists before each write. Loading tries the TOML file, then the legacy JSON file, then
 * built-in defaults, and a legacy record that is usable goes through saveConfig() to become the
 * TOML file. Saving normalises first, encodes next and touches the disk last, so a failure in the
 * early steps leaves the old file alone. Paths come from AppPaths, and a blank configuration path
 * stands for no active account throughout.
 */
#include "services/config/app_config_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"
#include "services/config/account_config_file.h"
#include "services/config/app_bootstrap_config_service.h"
#include "services/config/app_paths.h"
#include "services/config/llm_model_defaults.h"

#include <QLoggingCategory>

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
    // A path made of separators alone ends as empty text here.
    while (native.endsWith(separator)) {
        native.chop(1);
    }
    // With "/" as separator, "/a/b/" gives "/a", while "/a" (cut is 0) and a bare "a" (cut is -1)
    // come back whole.
    const qsizetype cut = native.lastIndexOf(separator);
    return cut > 0 ? native.left(cut) : native;
}

QString normalizeWindowsPath(const QString &path)
{
    return PathStyle::toNative(path).trimmed();
}

// The built-in entry uses one text as both its own id and its provider id, so a configured
// provider whose id is "openai" replaces the built-in one in the merge instead of joining it.
LlmProviderConfig builtInProvider(const QString &id, const QString &apiKey, bool enabled)
{
    LlmProviderConfig provider;
    provider.id = id;
    provider.providerId = id;
    provider.displayName = LlmModelDefaults::providerDisplayName(id);
    provider.apiKey = apiKey;
    provider.enabled = enabled;
    provider.discoveredModels = LlmModelDefaults::defaultModels(id);
    return provider;
}

// The built-in providers in their fixed order, each with its recommended models; Groq only while
// its flag is on.
QList<LlmProviderConfig> defaultProviderConfigs(const AppConfig &config)
{
    const QString openAiKey = config.openAiApiKey.trimmed();
    // Ollama starts enabled without a key, and OpenAI is enabled exactly when the account has a
    // non-blank key. The other built-in entries start disabled and become usable through a
    // configured provider that replaces them.
    QList<LlmProviderConfig> providers{
        builtInProvider(u"ollama"_s, QString(), true),
        builtInProvider(u"openai"_s, openAiKey, !openAiKey.isEmpty()),
    };
    if (AppConfig::isGroqProviderEnabled(config.featureFlags)) {
        providers.append(builtInProvider(u"groq"_s, QString(), false));
    }
    providers.append(builtInProvider(u"anthropic"_s, QString(), false));
    return providers;
}

// Merges the configured providers into the built-in ones, keeps the models of known providers
// (adding one when none is left) and picks the run and planner defaults. requestedModel is the
// caller's trimmed model, blank when none was given.
AppConfig normalizeConfiguredLlms(AppConfig config, const QString &requestedModel)
{
    const AppConfig::FeatureFlags &flags = config.featureFlags;

    // Starting from the built-in list means that a configuration without providers still ends up
    // with a full set.
    QList<LlmProviderConfig> providers = defaultProviderConfigs(config);
    for (LlmProviderConfig provider : std::as_const(config.llmProviders)) {
        // A provider the feature flags rule out is left out here; its models are then dropped
        // below too, unless a remaining entry has the same provider id.
        if (!AppConfig::isLlmProviderEnabled(provider.providerId, flags)) {
            continue;
        }
        // The model list saved for OpenAI is discarded in favour of the built-in one, whereas
        // other providers keep the list they came with.
        if (provider.providerId == u"openai"_s) {
            provider.discoveredModels = LlmModelDefaults::defaultModels(u"openai"_s);
        }
        // The match is on the entry's id, not its provider id, so two entries for one provider can
        // stand side by side. When an id repeats, the last entry wins but keeps the place of the
        // first.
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
    // Presence of the provider is enough: models of a disabled provider are kept. A model with a
    // blank id or model id is dropped.
    for (const EnabledLlmConfig &model : std::as_const(config.enabledLlms)) {
        if (!model.id.trimmed().isEmpty() && !model.modelId.trimmed().isEmpty()
            && hasProvider(model.providerId)) {
            models.append(model);
        }
    }
    // From here on the list has at least one model, which models.first() and the lookup of the
    // selected model below rely on.
    if (models.isEmpty()) {
        EnabledLlmConfig model;
        model.providerId = AppConfig::isLlmProviderEnabled(config.llmProvider, flags)
                               ? config.llmProvider
                               : u"openai"_s;
        model.modelId =
            LlmModelDefaults::normalizeModelForProvider(requestedModel, model.providerId);
        model.id = LlmModelDefaults::llmId(model.providerId, model.modelId);
        model.displayName =
            LlmModelDefaults::defaultLlmDisplayName(model.providerId, model.modelId);
        // Ollama models are not used for planning, so a list holding just this fallback for Ollama
        // leaves the default planner id empty.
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
        // The whole list is searched for the wanted id before falling back. With qualifying models
        // a and b, wanting b gives b although a comes first, and wanting an unknown c gives a.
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
    // When no model may run, the first one is taken all the same, so the run default is never
    // missing from the list; the planner default may be blank.
    const QString runId =
        choose(config.defaultRunLlmId.trimmed(), runnable).value_or(models.first().id);
    const QString plannerId =
        choose(config.defaultPlannerLlmId.trimmed(), plannable).value_or(QString());

    // runId was taken from this list, so the search finds an entry and the result can be
    // dereferenced without an end check.
    const EnabledLlmConfig &selected =
        *std::find_if(models.cbegin(), models.cend(), [&](const auto &m) { return m.id == runId; });
    // The single provider and model fields are derived from the chosen run model, so values the
    // caller put there do not survive when the run default points elsewhere.
    config.llmProvider = selected.providerId;
    config.defaultModel = selected.modelId;
    // The built-in OpenAI entry was seeded with the account's own key, so this changes the key
    // just when a configured provider has taken that entry's place.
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
    // Taken before the default model is filled in below, so that normalizeConfiguredLlms() can
    // still tell a blank request from a chosen model.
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
    // Has to run before the write that replaces the old bytes. An exception from it ends the save
    // with the old file still in place.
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
    // The blank test comes first, so without an active account the disk is not asked at all.
    co_return !path.trimmed().isEmpty() && FileIo::exists(path);
}

std::optional<AppConfig> AppConfigService::decodeConfigFile(const QByteArray &bytes,
                                                            const QString &path)
{
    std::optional<AppConfig> config = decodeToml(FileIo::decodeUtf8Strict(bytes, path));
    // A file that decodes but names no agents root counts as no configuration, which sends
    // loadOrDefault() on to the legacy file and then to the defaults.
    if (config && !config->agentsRootPath.trimmed().isEmpty()) {
        return config;
    }
    return std::nullopt;
}

// A missing file, an unusable one and a failed read all look alike to the caller; the failed read
// differs by its log line.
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
        // Decoding alone decides here, without the agents root test of decodeConfigFile(): a file
        // with one readable value is replaced without a copy.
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
    // The legacy file holds protected keys as well. They must be plain text by now, because
    // saveConfig() protects them on the way out and would otherwise do so twice.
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
        // Reached while the TOML file gives no configuration. Once the migration has saved one
        // with an agents root, later loads return before this point.
        try {
            if (const std::optional<QString> text = FileIo::readUtf8IfExists(legacyPath)) {
                const AppConfig legacy = decodeLegacyJson(*text);
                if (!legacy.agentsRootPath.trimmed().isEmpty()) {
                    // The save comes before the return, so when it fails the catch below logs it
                    // and the caller gets the defaults, not the legacy record.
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
    // These defaults are handed out without being written, so loading on a new account creates no
    // file.
    co_return AppConfig::freeLocalDefaults(defaultAgentsRootPath());
}

} // namespace tovrin
