#include "services/llm/llm_service.h"

#include "models/conversation_message.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "platform/build_settings.h"
#include "services/config/app_paths.h"
#include "services/config/llm_model_defaults.h"
#include "services/llm/anthropic_messages_exchange.h"
#include "services/llm/groq_chat_exchange.h"
#include "services/llm/llm_http.h"
#include "services/llm/llm_tool_conversions.h"
#include "services/llm/openai_responses_exchange.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcLlm, "tovrin.llm")

std::unique_ptr<LlmService> &holder()
{
    static std::unique_ptr<LlmService> instance;
    return instance;
}

bool runnable(const EnabledLlmConfig &llm)
{
    return llm.enabled && llm.allowRuns;
}

// Planner turns go only to hosted models.
bool plannerCapable(const EnabledLlmConfig &llm)
{
    return llm.enabled && llm.allowPlanner && llm.providerId != u"ollama"_s;
}

// The one exchange of a planner turn: the stateless providers get the prior messages too; Groq
// is sent no tools and no callbacks; OpenAI gets only the messages, chained to the previous
// response.
QCoro::Task<ProviderReply> sendPlannerTurn(LlmEndpoints endpoints, QString provider, QString model,
                                           QString apiKey, Json messages,
                                           PlannerTurnOptions options)
{
    if (provider == u"groq"_s) {
        GroqChatExchange exchange(endpoints.groqBaseUrl);
        QCoro::Task<ProviderReply> sending = exchange.sendGroqChatRequest(
            apiKey, ConversationMessage::concatenated(options.priorMessages, messages), model,
            options.shouldCancel, Json::array());
        ProviderReply reply = co_await std::move(sending);
        co_return reply;
    }
    if (provider == u"anthropic"_s) {
        AnthropicMessagesExchange exchange(endpoints.anthropicBaseUrl);
        QCoro::Task<ProviderReply> sending = exchange.sendAnthropicMessagesRequest(
            apiKey, ConversationMessage::concatenated(options.priorMessages, messages), model,
            options.shouldCancel, options.tools, options.onTextDelta, options.onThinkingDelta);
        ProviderReply reply = co_await std::move(sending);
        co_return reply;
    }
    OpenAiResponsesExchange exchange(endpoints.openAiBaseUrl);
    QCoro::Task<ProviderReply> sending = exchange.sendOpenAiResponsesRequest(
        apiKey, OpenAiResponsesExchange::toOpenAiInput(messages), model, options.onTextDelta,
        options.previousResponseId, options.shouldCancel,
        LlmToolConversions::buildOpenAiTools(options.tools), options.onThinkingDelta);
    ProviderReply reply = co_await std::move(sending);
    co_return reply;
}

// What the caller appends to its conversation before the tool results of the turn.
Json turnItems(const QString &provider, const ProviderReply &reply)
{
    Json items = Json::array();
    if (reply.toolCalls.isEmpty() || provider == u"groq"_s) {
        return items;
    }
    if (provider == u"anthropic"_s) {
        Json message = Json::object();
        message["role"] = "assistant";
        message["content"] = reply.text;
        message["tool_calls"] = toolCallsJson(reply.toolCalls);
        items.push_back(std::move(message));
        return items;
    }
    for (const Json &item : objectElements(reply.output)) {
        const QString type = textFormOf(item, "type");
        if (type == u"function_call" || type == u"reasoning") {
            items.push_back(item);
        }
    }
    return items;
}

// The legacy model file as a JSON object; none when it is missing or holds something else.
// A parse error keeps the parser's position but not its excerpt of the text, which may be a key.
std::optional<Json> readLegacyLlmConfig()
{
    const std::optional<QString> text =
        FileIo::readUtf8IfExists(AppPaths::instance().llmConfigPath());
    if (!text) {
        return std::nullopt;
    }
    Json json;
    try {
        json = parseJson(*text);
    } catch (const FormatException &error) {
        const QString message = error.message();
        throw FormatException(message.left(message.indexOf(u"; last read:"_s)));
    }
    if (!json.is_object()) {
        return std::nullopt;
    }
    return json;
}

// The trimmed value of "OPENAI_API_KEY" in the lines of a ".env" file; empty when none.
QString openAiKeyOfEnvText(const QString &text)
{
    const QStringList lines = text.split(u'\n');
    for (const QString &rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        const qsizetype separator = line.indexOf(u'=');
        if (separator <= 0) {
            continue;
        }
        if (line.left(separator).trimmed() != u"OPENAI_API_KEY"_s) {
            continue;
        }
        const QString value = line.mid(separator + 1).trimmed();
        if (!value.isEmpty()) {
            return value;
        }
    }
    return {};
}

} // namespace

LlmService &LlmService::instance()
{
    auto &instance = holder();
    if (!instance) {
        instance.reset(new LlmService);
        Singletons::registerReset(&LlmService::resetInstance);
    }
    return *instance;
}

void LlmService::resetInstance()
{
    holder().reset();
}

LlmService::LlmService()
    : m_endpoints(LlmEndpoints::fromBuildSettings(platform::BuildSettings::current()))
{
    // Made first, so the paths outlive this service when the singletons are reset.
    AppPaths::instance();
    loadInitialSettings();
}

LlmService::~LlmService() = default;

void LlmService::loadInitialSettings()
{
    // A key held in memory may only serve later loads of the same account.
    const QString configPath = AppPaths::instance().accountConfigPath();
    if (configPath.isEmpty() || configPath != m_loadedConfigPath) {
        m_apiKey.clear();
        m_apiKeyProviderId.clear();
    }
    m_loadedConfigPath = configPath;

    const AppConfig config = loadAndMigrateAppConfig();
    m_llmProviders = config.llmProviders;
    m_enabledLlms = config.enabledLlms;
    m_defaultRunLlmId = config.defaultRunLlmId;
    m_defaultPlannerLlmId = config.defaultPlannerLlmId;

    const EnabledLlmConfig selected = resolveRunLlm(config);
    m_llmProvider = selected.providerId;
    m_apiKey = apiKeyForProvider(selected.providerId, config.openAiApiKey);
    m_apiKeyProviderId = selected.providerId;
    m_model = LlmModelDefaults::normalizeModelForProvider(selected.modelId, selected.providerId);
}

AppConfig LlmService::loadAndMigrateAppConfig() const
{
    const AppPaths &paths = AppPaths::instance();
    const QString configPath = paths.accountConfigPath();
    if (configPath.isEmpty()) {
        return AppConfig::freeLocalDefaults(paths.agentsRoot());
    }

    std::optional<AppConfig> stored;
    try {
        if (const std::optional<QString> text = FileIo::readUtf8IfExists(configPath)) {
            stored = AppConfigService::decodeToml(*text);
        }
    } catch (const std::exception &error) {
        qCWarning(lcLlm).noquote()
            << u"Failed to read app config for API key: "_s + errorText(error);
    }
    const AppConfig config = stored.value_or(AppConfig::freeLocalDefaults(paths.agentsRoot()));

    const QString storedKey = config.openAiApiKey.trimmed();
    const QString storedModel = config.defaultModel.trimmed();
    AppConfig migrated = config;
    migrated.openAiApiKey = storedKey.isEmpty() ? loadLegacyApiKey() : storedKey;
    if (!storedModel.isEmpty()) {
        migrated.defaultModel = storedModel;
    } else {
        const QString legacyModel = loadLegacyModel();
        migrated.defaultModel = legacyModel.isEmpty() ? u"gpt-5.5"_s : legacyModel;
    }
    return sanitizeConfigForFeatureFlags(std::move(migrated));
}

QString LlmService::loadLegacyApiKey() const
{
    try {
        if (const std::optional<Json> legacy = readLegacyLlmConfig()) {
            const QString key = textFormOf(*legacy, "apiKey").trimmed();
            if (!key.isEmpty()) {
                return key;
            }
        }
    } catch (const std::exception &error) {
        qCWarning(lcLlm).noquote()
            << u"Failed to read legacy LLM config for API key migration: "_s + errorText(error);
    }

    try {
        const QString envPath = AppPaths::join(AppPaths::instance().appRoot(), u".env"_s);
        if (const std::optional<QString> text = FileIo::readUtf8IfExists(envPath)) {
            return openAiKeyOfEnvText(*text);
        }
    } catch (const std::exception &error) {
        qCWarning(lcLlm).noquote()
            << u"Failed to read .env for API key migration: "_s + errorText(error);
    }
    return {};
}

QString LlmService::loadLegacyModel() const
{
    try {
        if (const std::optional<Json> legacy = readLegacyLlmConfig()) {
            return textFormOf(*legacy, "model").trimmed();
        }
    } catch (const std::exception &error) {
        qCWarning(lcLlm).noquote()
            << u"Failed to read legacy LLM config for model migration: "_s + errorText(error);
    }
    return {};
}

AppConfig LlmService::sanitizeConfigForFeatureFlags(AppConfig config)
{
    const AppConfig::FeatureFlags &flags = config.featureFlags;
    const auto hidden = [&flags](const QString &providerId) {
        return !AppConfig::isLlmProviderEnabled(providerId, flags);
    };
    config.llmProviders.removeIf(
        [&hidden](const LlmProviderConfig &provider) { return hidden(provider.providerId); });
    config.enabledLlms.removeIf(
        [&hidden](const EnabledLlmConfig &llm) { return hidden(llm.providerId); });
    if (hidden(config.llmProvider)) {
        config.llmProvider = u"openai"_s;
    }
    const auto kept = [&config](const QString &id) {
        return std::any_of(config.enabledLlms.cbegin(), config.enabledLlms.cend(),
                           [&id](const EnabledLlmConfig &llm) { return llm.id == id; });
    };
    if (!kept(config.defaultRunLlmId)) {
        config.defaultRunLlmId.clear();
    }
    if (!kept(config.defaultPlannerLlmId)) {
        config.defaultPlannerLlmId.clear();
    }
    return config;
}

EnabledLlmConfig LlmService::resolveRunLlm(const AppConfig &config)
{
    QList<EnabledLlmConfig> candidates = config.enabledLlms;
    if (candidates.isEmpty()) {
        EnabledLlmConfig fallback;
        fallback.providerId = config.llmProvider;
        fallback.modelId = config.defaultModel;
        fallback.id = LlmModelDefaults::llmId(config.llmProvider, config.defaultModel);
        fallback.displayName =
            LlmModelDefaults::defaultLlmDisplayName(config.llmProvider, config.defaultModel);
        fallback.allowPlanner = config.llmProvider != u"ollama"_s;
        candidates.append(fallback);
    }
    for (const EnabledLlmConfig &candidate : std::as_const(candidates)) {
        if (candidate.id == config.defaultRunLlmId && runnable(candidate)) {
            return candidate;
        }
    }
    for (const EnabledLlmConfig &candidate : std::as_const(candidates)) {
        if (runnable(candidate)) {
            return candidate;
        }
    }
    return candidates.first();
}

QString LlmService::apiKeyForProvider(const QString &providerId,
                                      const QString &fallbackOpenAiKey) const
{
    if (providerId == u"ollama"_s) {
        return {};
    }
    const auto entry = std::find_if(m_llmProviders.cbegin(), m_llmProviders.cend(),
                                    [&providerId](const LlmProviderConfig &provider) {
                                        return provider.providerId == providerId;
                                    });
    if (entry != m_llmProviders.cend()) {
        const QString key = entry->apiKey.trimmed();
        if (!key.isEmpty()) {
            return key;
        }
    }
    if (providerId != u"openai"_s) {
        return {};
    }
    const QString fallback = fallbackOpenAiKey.trimmed();
    if (!fallback.isEmpty()) {
        return fallback;
    }
    // The held key belongs to the provider it was chosen for: another provider's key must never
    // reach OpenAI.
    return m_apiKeyProviderId == u"openai"_s ? m_apiKey.trimmed() : QString();
}

QString LlmService::resolveModel(bool useCodegen, bool useWebSearch) const
{
    if (usesOllama()) {
        return LlmModelDefaults::normalizeModelForProvider(m_model, u"ollama"_s);
    }
    const QString current = m_model.trimmed();
    if (!current.isEmpty()) {
        return current;
    }
    if (useWebSearch) {
        return u"gpt-5-turbo-preview"_s;
    }
    if (useCodegen) {
        return u"gpt-5-codegen"_s;
    }
    return u"gpt-5.5"_s;
}

std::optional<EnabledLlmConfig> LlmService::resolveRunLlmOverride(const QString &llmId) const
{
    const QString wanted = llmId.trimmed();
    if (wanted.isEmpty()) {
        return std::nullopt;
    }
    for (const EnabledLlmConfig &llm : m_enabledLlms) {
        if (llm.id == wanted && runnable(llm)) {
            return llm;
        }
    }
    return std::nullopt;
}

QList<EnabledLlmConfig> LlmService::availableRunLlms() const
{
    QList<EnabledLlmConfig> available;
    std::copy_if(m_enabledLlms.cbegin(), m_enabledLlms.cend(), std::back_inserter(available),
                 runnable);
    return available;
}

bool LlmService::usesOllama() const
{
    return m_llmProvider == u"ollama"_s;
}

QCoro::Task<> LlmService::saveSettings(QString apiKey, QString model, QString providerId)
{
    const AppConfig stored = co_await m_configService.loadOrDefault();
    if (!AppConfig::isLlmProviderEnabled(providerId, stored.featureFlags)) {
        const QString name = providerId == u"groq"_s ? u"Groq"_s : providerId;
        throw Exception(u"%1 is not available yet."_s.arg(name));
    }

    const QString key = apiKey.trimmed();
    const QString normalizedModel = LlmModelDefaults::normalizeModelForProvider(model, providerId);
    m_llmProvider = providerId;
    m_apiKey = key;
    m_apiKeyProviderId = providerId;
    m_model = normalizedModel;

    const auto existing = std::find_if(stored.llmProviders.cbegin(), stored.llmProviders.cend(),
                                       [&providerId](const LlmProviderConfig &provider) {
                                           return provider.providerId == providerId;
                                       });

    EnabledLlmConfig enabled;
    enabled.id = LlmModelDefaults::llmId(providerId, normalizedModel);
    enabled.displayName = LlmModelDefaults::defaultLlmDisplayName(providerId, normalizedModel);
    enabled.providerId = providerId;
    enabled.modelId = normalizedModel;
    enabled.allowPlanner = providerId != u"ollama"_s;

    LlmProviderConfig provider;
    provider.id = providerId;
    provider.providerId = providerId;
    provider.displayName = LlmModelDefaults::providerDisplayName(providerId);
    provider.apiKey = providerId == u"ollama"_s ? QString() : key;
    const bool hasExisting = existing != stored.llmProviders.cend();
    provider.discoveredModels = hasExisting && !existing->discoveredModels.isEmpty()
                                    ? existing->discoveredModels
                                    : LlmModelDefaults::defaultModels(providerId);
    if (hasExisting) {
        provider.manualModels = existing->manualModels;
    }

    AppConfig updated = stored;
    updated.llmProviders.removeIf(
        [&providerId](const LlmProviderConfig &entry) { return entry.id == providerId; });
    updated.llmProviders.append(provider);
    updated.enabledLlms.removeIf(
        [&enabled](const EnabledLlmConfig &entry) { return entry.id == enabled.id; });
    updated.enabledLlms.append(enabled);
    updated.llmProvider = providerId;
    if (providerId == u"openai"_s) {
        updated.openAiApiKey = key;
    }
    updated.defaultModel = normalizedModel;
    updated.defaultRunLlmId = enabled.id;
    if (providerId != u"ollama"_s) {
        updated.defaultPlannerLlmId = enabled.id;
    }
    co_await m_configService.saveConfig(std::move(updated));
}

std::optional<EnabledLlmConfig> LlmService::resolvePlannerLlm(const QString &llmId) const
{
    QList<EnabledLlmConfig> qualifying;
    std::copy_if(m_enabledLlms.cbegin(), m_enabledLlms.cend(), std::back_inserter(qualifying),
                 plannerCapable);
    const auto withId = [&qualifying](const QString &id) -> std::optional<EnabledLlmConfig> {
        const auto found =
            std::find_if(qualifying.cbegin(), qualifying.cend(),
                         [&id](const EnabledLlmConfig &llm) { return llm.id == id; });
        return found == qualifying.cend() ? std::nullopt : std::make_optional(*found);
    };
    const QString wanted = llmId.trimmed();
    if (!wanted.isEmpty()) {
        if (std::optional<EnabledLlmConfig> picked = withId(wanted)) {
            return picked;
        }
    }
    if (std::optional<EnabledLlmConfig> fallback = withId(m_defaultPlannerLlmId)) {
        return fallback;
    }
    return qualifying.isEmpty() ? std::nullopt : std::make_optional(qualifying.first());
}

QCoro::Task<Json> LlmService::completePlannerJson(Json messages)
{
    // The options are made here, never in the caller's co_await expression, where g++ 12 would
    // destroy their JSON members twice.
    return completePlannerJson(std::move(messages), PlannerTurnOptions());
}

QCoro::Task<Json> LlmService::completePlannerJson(Json messages, PlannerTurnOptions options)
{
    LlmHttp::throwIfCancelled(options.shouldCancel);
    const std::optional<EnabledLlmConfig> llm =
        resolvePlannerLlm(options.llmId.value_or(QString()));
    if (!llm) {
        throw Exception(u"No remote Planner LLM is available. Configure one in Settings > LLM."_s);
    }
    const QString provider = llm->providerId;
    const QString model = LlmModelDefaults::normalizeModelForProvider(llm->modelId, provider);
    // Everything the turn needs of this service is read before it waits.
    QCoro::Task<ProviderReply> sending = sendPlannerTurn(
        m_endpoints, provider, model, apiKeyForProvider(provider), std::move(messages), options);
    const ProviderReply reply = co_await std::move(sending);
    LlmHttp::throwIfCancelled(options.shouldCancel);

    Json result = Json::object();
    result["text"] = reply.text;
    result["tool_calls"] = toolCallsJson(reply.toolCalls);
    result["turn_items"] = turnItems(provider, reply);
    result["response_id"] = reply.responseId;
    co_return result;
}

} // namespace tovrin
