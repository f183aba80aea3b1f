/*
 * Runs an agent's model turns and one-shot planner turns against the configured LLM provider, and
 * holds the settings those turns depend on. Loading turns the account's config into a provider,
 * model and key kept in members; a run turn copies what it needs into a TurnModel when it starts.
 * It then opens or reuses a stored session, drives the tool loop through a bound send function and
 * writes the outcome back to that session. Failure and cancellation of a run turn are turned into
 * a response, while a planner turn makes one exchange, touches no session and lets its exceptions
 * reach the caller.
 */
#include "services/llm/llm_service.h"

#include "models/conversation_message.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "platform/build_settings.h"
#include "services/config/app_paths.h"
#include "services/config/llm_model_defaults.h"
#include "services/iim/services/iim_service.h"
#include "services/instance_holder.h"
#include "services/llm/anthropic_messages_exchange.h"
#include "services/llm/groq_chat_exchange.h"
#include "services/llm/llm_http.h"
#include "services/llm/llm_logging.h"
#include "services/llm/llm_run_turn_protocol.h"
#include "services/llm/llm_send_function.h"
#include "services/llm/llm_service_iim_adapter.h"
#include "services/llm/llm_tool_conversions.h"
#include "services/llm/openai_responses_exchange.h"
#include "services/llm/tools_service_dispatch.h"
#include "services/telemetry/telemetry_service.h"
#include "services/tools/tools_service.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The IIM's model calls come through the gateway, each a run turn of the agent. The IIM cannot
// see this area, so the gateway hands it its adapters when the program starts.
[[maybe_unused]] const bool kIimGatewayRegistered = [] {
    // This runs during static initialisation, so only a factory is handed over; no adapter is
    // built until the factory is called. It ignores its argument and gives the caller ownership of
    // a new adapter each time.
    iim::IimService::setGatewayAdapterFactory(
        [](const QString &) { return std::make_unique<iim::LlmServiceIimAdapter>(); });
    return true;
}();

// One model turn through the bound send function, as the map the loop reads.
QCoro::Task<Json> sendThrough(const LlmSendFunction *send, Json conversationMessages,
                              Json deltaMessages, std::optional<QString> previousResponseId)
{
    // Making the task in its own statement keeps the temporaries of the call out of the co_await
    // expression, the place where g++ 12 can destroy them twice (see completePlannerJson). The
    // same two steps recur below and should stay apart. The send pointer is borrowed and must stay
    // valid until the reply is in.
    QCoro::Task<ProviderReply> sending = send->send(
        std::move(conversationMessages), std::move(deltaMessages), std::move(previousResponseId));
    const ProviderReply reply = co_await std::move(sending);
    co_return reply.toJson();
}

Json message(const char *role, const QString &content)
{
    Json entry = Json::object();
    entry["role"] = role;
    entry["content"] = content;
    return entry;
}

// The waiting status keeps executeRequest from reusing a session that still has an open question;
// the completed one is what continueExecution reports when there is no session to continue.
const QString kRunStatusCompleted = QStringLiteral("completed");
const QString kRunStatusWaitingForUser = QStringLiteral("waiting_for_user");

// Both flags are needed: an entry that is enabled but has allowRuns off is left out of run
// selection, yet may still serve the planner.
bool runnable(const EnabledLlmConfig &llm)
{
    return llm.enabled && llm.allowRuns;
}

// Planner turns go only to hosted models.
bool plannerCapable(const EnabledLlmConfig &llm)
{
    // The provider is tested beside the flag, so an ollama entry whose stored allowPlanner is true
    // is still not picked.
    return llm.enabled && llm.allowPlanner && llm.providerId != u"ollama"_s;
}

// The one exchange of a planner turn: the stateless providers get the prior messages too; Groq
// is sent no tools and no callbacks; OpenAI gets only the messages, chained to the previous
// response.
QCoro::Task<ProviderReply> sendPlannerTurn(LlmEndpoints endpoints, QString provider, QString model,
                                           QString apiKey, Json messages,
                                           PlannerTurnOptions options)
{
    // The exchange is a local of this coroutine, so it stays alive in the frame until its request
    // has been awaited. A provider that is neither groq nor anthropic falls through to the OpenAI
    // exchange; ollama does not get here because plannerCapable has already ruled it out.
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
    // Here previousResponseId takes the place of the prior messages, which are not sent. A caller
    // that fills only priorMessages therefore gives this provider no history. The tools are
    // converted from catalogue form at this point, while the Anthropic exchange takes them
    // unconverted.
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
    // Without tool calls no tool results will follow, so there is nothing to put before them; groq
    // was offered no tools in the first place.
    if (reply.toolCalls.isEmpty() || provider == u"groq"_s) {
        return items;
    }
    // Anthropic gets a single assistant message rebuilt from the reply, with the text and the
    // calls together, so that the tool results which follow have the calls they answer in front of
    // them.
    if (provider == u"anthropic"_s) {
        Json message = Json::object();
        message["role"] = "assistant";
        message["content"] = reply.text;
        message["tool_calls"] = toolCallsJson(reply.toolCalls);
        items.push_back(std::move(message));
        return items;
    }
    // For OpenAI the raw output items are passed on in their order, but only the two kinds that
    // belong to a tool call. An output of reasoning, message, function_call becomes reasoning,
    // function_call.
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
        // The message is cut just before the marker that introduces the excerpt: "syntax error;
        // last read: 'abc'" becomes "syntax error". If the marker is absent, indexOf gives -1 and
        // left(-1) returns the whole message.
        throw FormatException(message.left(message.indexOf(u"; last read:"_s)));
    }
    // Valid JSON of another kind, such as an array, counts as no legacy config, so the callers
    // move on without logging a warning.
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
        // Trimming also removes the carriage return that splitting on the line feed leaves at the
        // end of each line in a file with Windows line ends.
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        const qsizetype separator = line.indexOf(u'=');
        // This drops lines without an equals sign (-1) and lines that begin with one (0), which
        // have no name. Only the first sign splits the line, so "OPENAI_API_KEY = ab=c" gives the
        // value "ab=c".
        if (separator <= 0) {
            continue;
        }
        if (line.left(separator).trimmed() != u"OPENAI_API_KEY"_s) {
            continue;
        }
        const QString value = line.mid(separator + 1).trimmed();
        // An empty value does not end the search: a later line with the same name can still supply
        // the key. Among several filled lines the first wins.
        if (!value.isEmpty()) {
            return value;
        }
    }
    return {};
}

} // namespace

// Creates the service on first use and registers its reset hook at the same moment, so the hook is
// registered once for each instance made. A reference obtained here is no longer valid after
// resetInstance.
LlmService &LlmService::instance()
{
    auto &instance = instanceHolder<LlmService>();
    if (!instance) {
        instance.reset(new LlmService);
        Singletons::registerReset(&LlmService::resetInstance);
    }
    return *instance;
}

// Destroys the service; the next call of instance builds a new one, which reads the settings
// again. Turns still in progress use members of the old instance, so they must have ended before
// this is called.
void LlmService::resetInstance()
{
    instanceHolder<LlmService>().reset();
}

LlmService::LlmService()
    : m_endpoints(LlmEndpoints::fromBuildSettings(platform::BuildSettings::current()))
    , m_sessions(AppPaths::instance())
    , m_orchestrator(std::make_unique<LlmToolOrchestratorService>(
          AppPaths::instance(), std::make_unique<ToolsServiceDispatch>()))
{
    // Made first, so the paths and the tools outlive this service when the singletons are reset.
    AppPaths::instance();
    ToolsService::instance();
    // The config is read synchronously, so the service has its provider, model and key before a
    // first turn can start.
    loadInitialSettings();
}

LlmService::~LlmService() = default;

// Reads the config into the members and may be called again, for instance after a change of
// account. The order of its steps matters: the held key is dropped first if the account differs,
// and the provider list is filled before the key is looked up in it.
void LlmService::loadInitialSettings()
{
    // A key held in memory may only serve later loads of the same account.
    const QString configPath = AppPaths::instance().accountConfigPath();
    // An empty path counts as a change even when the previous path was empty too, so no key is
    // carried over while there is no account.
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
    // The lookup can return the key already held, so m_apiKeyProviderId must still name the
    // provider that key was chosen for and is updated only afterwards. Take a held anthropic key
    // and a newly selected openai with no stored key: the lookup gives an empty string, but had
    // the id been changed first, it would return the anthropic key.
    m_apiKey = apiKeyForProvider(selected.providerId, config.openAiApiKey);
    m_apiKeyProviderId = selected.providerId;
    m_model = LlmModelDefaults::normalizeModelForProvider(selected.modelId, selected.providerId);
}

// Builds the config the service works with. Values taken over from the legacy files live only in
// the returned copy; nothing is written to disk here.
AppConfig LlmService::loadAndMigrateAppConfig() const
{
    const AppPaths &paths = AppPaths::instance();
    const QString configPath = paths.accountConfigPath();
    // Without an account path the defaults are returned at once, so neither the legacy files nor
    // the feature flag filter are applied to them.
    if (configPath.isEmpty()) {
        return AppConfig::freeLocalDefaults(paths.agentsRoot());
    }

    std::optional<AppConfig> stored;
    // A missing file, a read error and a decode error all leave stored empty and lead to the
    // defaults; only the two errors are logged. The migration steps below run in each of these
    // cases.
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
    // A stored value wins, and the legacy sources are opened only when it is blank. A stored key
    // of two spaces trims to nothing and so counts as blank.
    migrated.openAiApiKey = storedKey.isEmpty() ? loadLegacyApiKey() : storedKey;
    if (!storedModel.isEmpty()) {
        migrated.defaultModel = storedModel;
    } else {
        const QString legacyModel = loadLegacyModel();
        migrated.defaultModel = legacyModel.isEmpty() ? u"gpt-5.5"_s : legacyModel;
    }
    // The filter comes last, so it works on the config after the legacy values have been filled
    // in.
    return sanitizeConfigForFeatureFlags(std::move(migrated));
}

// Looks in the legacy model file first and in the ".env" file of the app root second. Each source
// has its own try block, so an unreadable model file is logged and the second source is still
// tried. An empty result means neither held a key.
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

// Unlike the key, the model has no second source in ".env". An empty result covers a missing file,
// a blank value and a logged error alike, and the caller then picks the default.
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
    // This reference, and the lambda that captures it, point into the by-value config. They hold
    // because featureFlags is not changed here and config is returned only after their last use.
    const AppConfig::FeatureFlags &flags = config.featureFlags;
    const auto hidden = [&flags](const QString &providerId) {
        return !AppConfig::isLlmProviderEnabled(providerId, flags);
    };
    config.llmProviders.removeIf(
        [&hidden](const LlmProviderConfig &provider) { return hidden(provider.providerId); });
    config.enabledLlms.removeIf(
        [&hidden](const EnabledLlmConfig &llm) { return hidden(llm.providerId); });
    if (hidden(config.llmProvider)) {
        // A hidden provider cannot stay selected, so the choice falls back to openai.
        config.llmProvider = u"openai"_s;
    }
    const auto kept = [&config](const QString &id) {
        return std::any_of(config.enabledLlms.cbegin(), config.enabledLlms.cend(),
                           [&id](const EnabledLlmConfig &llm) { return llm.id == id; });
    };
    // The default ids are checked after the lists have been filtered, so an id whose entry was
    // just removed is cleared. With entries a and b, default a and a's provider hidden, the list
    // becomes b and the default empty; resolveRunLlm then looks for the first runnable entry.
    if (!kept(config.defaultRunLlmId)) {
        config.defaultRunLlmId.clear();
    }
    if (!kept(config.defaultPlannerLlmId)) {
        config.defaultPlannerLlmId.clear();
    }
    return config;
}

// Picks the LLM for run turns: the configured default if it is runnable, otherwise the first
// runnable entry in config order, otherwise the first entry. With a as a disabled default, b
// enabled without runs and c enabled with runs, the result is c.
EnabledLlmConfig LlmService::resolveRunLlm(const AppConfig &config)
{
    QList<EnabledLlmConfig> candidates = config.enabledLlms;
    // A config without a list of enabled LLMs is read through its single provider and model
    // fields, from which one entry is made. This also guarantees that the list is not empty
    // further down.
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
    // Nothing is runnable, yet an entry is still returned so that the service has a provider and
    // model to show. The first() call needs the non-empty list ensured above.
    return candidates.first();
}

// Tries the provider's own entry, then the fallback passed in, then the key held in memory; the
// last two serve openai alone. An empty result means that no key is known and is not treated as an
// error here.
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
        // An entry with a blank key does not end the lookup, so an openai entry without a key can
        // still use the fallbacks below.
        const QString key = entry->apiKey.trimmed();
        if (!key.isEmpty()) {
            return key;
        }
    }
    // From here on the keys are OpenAI's, so another provider without a key of its own gets an
    // empty string.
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

// Chooses the model of a run turn that has no override. The two flags count only when no model is
// set: with a blank model and both flags true, the web search model is returned because that flag
// is tested first. A configured model is used whatever the flags say.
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

// Gives no value for a blank id, an unknown id and an entry that is not runnable alike. turnModel
// then uses the loaded settings, so such an id does not make the turn fail.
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

// Filters with the same test as resolveRunLlmOverride, which keeps the choices offered in step
// with the overrides accepted. The config order is kept.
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
    // The provider is checked before a member is touched, so a refused save leaves both the
    // service and the stored config as they were.
    if (!AppConfig::isLlmProviderEnabled(providerId, stored.featureFlags)) {
        const QString name = providerId == u"groq"_s ? u"Groq"_s : providerId;
        throw Exception(u"%1 is not available yet."_s.arg(name));
    }

    const QString key = apiKey.trimmed();
    const QString normalizedModel = LlmModelDefaults::normalizeModelForProvider(model, providerId);
    // The members change before the write below is awaited, so a turn that starts in the meantime
    // already uses the new choice. The key and the id of its provider are set together, since
    // apiKeyForProvider relies on the pair matching.
    m_llmProvider = providerId;
    m_apiKey = key;
    m_apiKeyProviderId = providerId;
    m_model = normalizedModel;

    // The iterator points into stored, which must therefore stay unchanged; the edits below are
    // made on a copy.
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
    // Models discovered earlier are kept, as are the manual ones below, because the new entry
    // replaces the old one whole and would otherwise lose them. The built-in list is used only
    // when nothing has been discovered.
    provider.discoveredModels = hasExisting && !existing->discoveredModels.isEmpty()
                                    ? existing->discoveredModels
                                    : LlmModelDefaults::defaultModels(providerId);
    if (hasExisting) {
        provider.manualModels = existing->manualModels;
    }

    AppConfig updated = stored;
    // Replacing means removing and appending, so no second entry with the same id remains and the
    // saved one moves to the end: saving b into a, b, c gives a, c, b. The enabled LLMs are
    // handled in the same way.
    updated.llmProviders.removeIf(
        [&providerId](const LlmProviderConfig &entry) { return entry.id == providerId; });
    updated.llmProviders.append(provider);
    updated.enabledLlms.removeIf(
        [&enabled](const EnabledLlmConfig &entry) { return entry.id == enabled.id; });
    updated.enabledLlms.append(enabled);
    updated.llmProvider = providerId;
    // Saving another provider leaves the stored OpenAI key in place, so it is still there when the
    // user switches back.
    if (providerId == u"openai"_s) {
        updated.openAiApiKey = key;
    }
    updated.defaultModel = normalizedModel;
    updated.defaultRunLlmId = enabled.id;
    // An ollama entry cannot serve the planner, so saving one keeps the previous planner default.
    if (providerId != u"ollama"_s) {
        updated.defaultPlannerLlmId = enabled.id;
    }
    co_await m_configService.saveConfig(std::move(updated));
}

// Tries the requested id, then the planner default, then the first qualifying entry. A requested
// id that is unknown or does not qualify falls through to the next step, and no value comes back
// only when no entry qualifies at all.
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
    // Cancellation is tested before anything is sent and again after the reply, so a reply that
    // arrives after the user has cancelled is dropped instead of returned.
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

    // The caller carries on from this map itself: it appends turn_items and then its tool results,
    // and can hand response_id back as previousResponseId to chain the next OpenAI turn.
    Json result = Json::object();
    result["text"] = reply.text;
    result["tool_calls"] = toolCallsJson(reply.toolCalls);
    result["turn_items"] = turnItems(provider, reply);
    result["response_id"] = reply.responseId;
    co_return result;
}

// ---- Run turns -------------------------------------------------------------------------------

LlmService::TurnModel LlmService::turnModel(const std::optional<QString> &llmId, bool useCodegen,
                                            bool useWebSearch) const
{
    // The result is a copy of provider, model and key, so settings saved while a turn runs do not
    // alter it. An override brings its own model, and the codegen and web search flags have no
    // effect on it.
    TurnModel turn;
    if (const std::optional<EnabledLlmConfig> entry =
            resolveRunLlmOverride(llmId.value_or(QString()))) {
        turn.provider = entry->providerId;
        turn.model = LlmModelDefaults::normalizeModelForProvider(entry->modelId, turn.provider);
        turn.apiKey = apiKeyForProvider(turn.provider);
        return turn;
    }
    // Provider and key are taken straight from the members because loadInitialSettings and
    // saveSettings set them as a pair.
    turn.provider = m_llmProvider;
    turn.model = resolveModel(useCodegen, useWebSearch);
    turn.apiKey = m_apiKey;
    return turn;
}

// Starts a run from a new prompt: it prepares the opening messages, opens or reuses a session,
// runs the tool loop and stores the outcome. The parameters are values because the coroutine may
// still need them after the caller's own arguments are gone.
QCoro::Task<LlmExecutionResponse> LlmService::executeRequest(QString agentId, QString instructions,
                                                             QStringList mcpServers, QString prompt,
                                                             std::optional<std::vector<Json>> tools,
                                                             LlmExecutionOptions options)
{
    // These three live outside the try block so that the failure path can see how far the turn
    // got. An empty sessionId tells it that there is no session to mark.
    TurnModel turn;
    std::optional<QString> sessionId;
    std::exception_ptr failure;
    try {
        turn = turnModel(options.llmId, options.useCodegen, options.useWebSearch);
        JsonObjectList opening;
        opening.push_back(message("system", instructions));
        opening.push_back(
            message("developer", LlmRunTurnProtocol::developerMessage(
                                     options.allowUserInputTool, options.suppressExtraPrompting)));
        opening.push_back(message("user", prompt));
        const std::vector<Json> catalogue = tools.value_or(std::vector<Json>());
        const Json providerTools =
            LlmRunTurnProtocol::providerTools(turn.provider, jsonArray(catalogue));
        // The snapshot records the provider, model and tools of this turn. A reused session keeps
        // its earlier snapshots and gets this one at the end.
        const Json snapshot = LlmRunTurnProtocol::remoteToolSnapshot(u"initial"_s, turn.provider,
                                                                     turn.model, providerTools);

        std::optional<ExecutionSession> reusable;
        const QString reusableId = options.reusableSessionId.value_or(QString()).trimmed();
        if (!reusableId.isEmpty()) {
            std::optional<ExecutionSession> stored =
                co_await m_sessions.readSession(agentId, reusableId);
            // A waiting session is not reused, since its question is answered through
            // continueExecution. A blank id, an unknown one and a waiting session all lead to a
            // new session.
            if (stored && stored->status != kRunStatusWaitingForUser) {
                reusable = std::move(stored);
            }
        }
        ExecutionSession session;
        JsonObjectList storedMessages;
        std::optional<QString> previousResponseId;
        if (reusable) {
            // Both forms of history are picked up because the provider decides which one counts:
            // OpenAI continues from the response id, the stateless providers are sent the stored
            // messages.
            storedMessages = reusable->messages;
            previousResponseId = reusable->lastResponseId;
            JsonObjectList snapshots = reusable->remoteToolSnapshots;
            snapshots.push_back(snapshot);
            ExecutionSession::Changes running;
            running.status = u"running"_s;
            running.triggerType = options.triggerType;
            running.initialPromptMode = options.initialPromptMode;
            running.remoteToolSnapshots = std::move(snapshots);
            running.awaitingUserInput = false;
            running.clearLastError = true;
            const ExecutionSession next = reusable->copyWith(running);
            session = co_await m_sessions.updateSession(next);
        } else {
            // The agent's waiting sessions are cancelled only when a new session is started;
            // reusing one skips this step.
            co_await m_sessions.cancelWaitingSessions(agentId);
            JsonObjectList snapshots;
            snapshots.push_back(snapshot);
            session = co_await m_sessions.createSession(agentId, options.initialPromptMode, opening,
                                                        std::move(snapshots), options.triggerType);
        }
        // Set before the callback and the loop, so that an exception from either still marks this
        // session as failed or cancelled. The callback comes ahead of the first model call, which
        // lets the caller refer to the execution while it runs.
        sessionId = session.id;
        if (options.onExecutionCreated) {
            options.onExecutionCreated(session.id);
        }

        // For a new session storedMessages stays empty on purpose: its messages already contain
        // the opening ones, and passing them here as well would send those twice to the stateless
        // providers.
        QCoro::Task<Json> looping =
            runLoop(agentId, session.id, jsonArray(opening), previousResponseId, mcpServers,
                    options.callbacks, catalogue, turn, storedMessages);
        const Json result = co_await std::move(looping);
        qCDebug(lcLlm).noquote() << u"Final API result: "_s + textForm(result);

        LlmRunTurnProtocol::TurnOutcome outcome =
            LlmRunTurnProtocol::readLoopResult(result, turn.provider, session.id);
        const QString finalText = outcome.response.text;
        // A new session was created with the opening messages, so only a reused one needs them
        // appended; the answer follows in both cases. A reused session with 5 messages ends with 5
        // + 3 + 1 = 9, a new one with 3 + 1 = 4.
        JsonObjectList messages =
            reusable ? ExecutionSessionService::appendMessages(session.messages, opening)
                     : session.messages;
        messages.push_back(message("assistant", finalText));
        outcome.changes.messages = std::move(messages);
        // The continuation texts are stored only when the turn ends with a question, for use when
        // the user's reply comes in.
        if (outcome.response.awaitingUserInput) {
            outcome.changes.continuationPrompt = options.continuationPrompt;
            outcome.changes.continuationDeveloperMessage = options.continuationDeveloperMessage;
        }
        // The session is written before the response is returned. The write is inside the try
        // block, so if it fails, the caller gets a failed response instead of the answer.
        co_await writeTurnEnd(session, outcome.changes);
        co_return outcome.response;
    } catch (...) {
        // A coroutine may not await inside a catch handler, so the exception is only kept here and
        // dealt with after the block.
        failure = std::current_exception();
    }
    LlmExecutionResponse response =
        co_await unfinishedResponse(failure, u"executeRequest"_s, agentId, turn, sessionId);
    co_return response;
}

// Resumes a stored session with the user's reply. It follows the steps of executeRequest, but the
// session must exist already and the messages sent are built from it and the reply.
QCoro::Task<LlmExecutionResponse>
LlmService::continueExecution(QString agentId, QString executionId, std::optional<QString> llmId,
                              QStringList mcpServers, LlmTurnCallbacks callbacks,
                              std::optional<std::vector<Json>> tools, QString replyText)
{
    TurnModel turn;
    std::optional<QString> sessionId;
    std::exception_ptr failure;
    try {
        const std::optional<ExecutionSession> stored =
            co_await m_sessions.readSession(agentId, executionId);
        // An unknown id is answered with a plain text and a completed status; it is neither logged
        // nor reported as an error.
        if (!stored) {
            LlmExecutionResponse notFound;
            notFound.text = u"Execution session not found. Please start a new request."_s;
            notFound.status = kRunStatusCompleted;
            co_return notFound;
        }
        // The provider must be known before the continuation messages are built, since their form
        // depends on it. Continuations have no codegen or web search flag, hence the two false
        // values.
        turn = turnModel(llmId, false, false);
        const JsonObjectList continuation =
            LlmRunTurnProtocol::buildContinuationMessages(*stored, replyText, turn.provider);
        // Until this point a failure leaves the status of the stored session alone, because the
        // failure path has no id to mark.
        sessionId = stored->id;

        const std::vector<Json> catalogue = tools.value_or(std::vector<Json>());
        const Json providerTools =
            LlmRunTurnProtocol::providerTools(turn.provider, jsonArray(catalogue));
        JsonObjectList snapshots = stored->remoteToolSnapshots;
        snapshots.push_back(LlmRunTurnProtocol::remoteToolSnapshot(u"continuation"_s, turn.provider,
                                                                   turn.model, providerTools));
        ExecutionSession::Changes running;
        running.status = u"running"_s;
        running.remoteToolSnapshots = std::move(snapshots);
        running.awaitingUserInput = false;
        running.clearLastError = true;
        // Grants approved while the session waited were written after the read above.
        const std::optional<ExecutionSession> current =
            co_await m_sessions.readSession(agentId, executionId);
        // Only the grants come from the second read; the rest of the session is still the first
        // one. If the session can no longer be read, the grants of the first read are used.
        running.mcpAccessGrants = current ? current->mcpAccessGrants : stored->mcpAccessGrants;
        const ExecutionSession next = stored->copyWith(running);
        const ExecutionSession session = co_await m_sessions.updateSession(next);

        QCoro::Task<Json> looping =
            runLoop(agentId, session.id, jsonArray(continuation), stored->lastResponseId,
                    mcpServers, callbacks, catalogue, turn, stored->messages);
        const Json result = co_await std::move(looping);
        qCDebug(lcLlm).noquote() << u"Final API result: "_s + textForm(result);

        LlmRunTurnProtocol::TurnOutcome outcome =
            LlmRunTurnProtocol::readLoopResult(result, turn.provider, session.id);
        // The continuation messages are not yet part of the session, so they are appended here in
        // every case, followed by the answer.
        JsonObjectList messages =
            ExecutionSessionService::appendMessages(session.messages, continuation);
        messages.push_back(message("assistant", outcome.response.text));
        outcome.changes.messages = std::move(messages);
        co_await writeTurnEnd(session, outcome.changes);
        co_return outcome.response;
    } catch (...) {
        failure = std::current_exception();
    }
    LlmExecutionResponse response =
        co_await unfinishedResponse(failure, u"continueExecution"_s, agentId, turn, sessionId);
    co_return response;
}

// Replaces the orchestrator together with the dispatch it owns. The old one is destroyed at once,
// so no tool loop may be running when this is called.
void LlmService::setToolDispatch(std::unique_ptr<LlmToolDispatch> tools)
{
    m_orchestrator =
        std::make_unique<LlmToolOrchestratorService>(AppPaths::instance(), std::move(tools));
}

// This tells only the session store. A turn in progress learns of a cancellation through the
// shouldCancel predicate in its callbacks.
QCoro::Task<> LlmService::cancelExecution(QString agentId, QString executionId)
{
    co_await m_sessions.markCancelled(std::move(agentId), std::move(executionId));
}

QCoro::Task<Json> LlmService::runLoop(QString agentId, QString executionId, Json messages,
                                      std::optional<QString> previousResponseId,
                                      QStringList mcpServers, LlmTurnCallbacks callbacks,
                                      std::vector<Json> tools, TurnModel turn,
                                      JsonObjectList storedMessages)
{
    // Kept in this frame while the loop runs; the loop's send function points at it.
    LlmSendFunction send;
    send.provider = turn.provider;
    send.model = turn.model;
    send.apiKey = turn.apiKey;
    // The tools are copied into the send function before the same list is moved into the loop
    // request below, so this line has to come first.
    send.tools = jsonArray(tools);
    // The stored messages go to the send function and not into the loop request, so the
    // conversation the loop builds up holds only what is new in this turn.
    send.storedMessages = jsonArray(storedMessages);
    send.endpoints = m_endpoints;
    send.onTextDelta = callbacks.onTextDelta;
    send.shouldCancel = callbacks.shouldCancel;
    const LlmSendFunction *bound = &send;

    LlmToolOrchestratorService::LoopRequest request;
    request.agentId = std::move(agentId);
    request.executionId = std::move(executionId);
    request.messages = std::move(messages);
    request.previousResponseId = std::move(previousResponseId);
    request.mcpServerIds = std::move(mcpServers);
    request.onToolEvent = callbacks.onToolEvent;
    request.onToolResult = callbacks.onToolResult;
    request.sendTurn = [bound](Json conversation, Json delta, std::optional<QString> previousId) {
        return sendThrough(bound, std::move(conversation), std::move(delta), std::move(previousId));
    };
    // The predicate is given to both the send function and the loop, so cancellation can be
    // noticed during an exchange as well as between the steps of the loop.
    request.shouldCancel = callbacks.shouldCancel;
    request.tools = std::move(tools);
    QCoro::Task<Json> looping = m_orchestrator->runToolLoop(std::move(request));
    // The loop must be awaited in this function: returning its task to the caller would end this
    // frame, and the send function that the loop points at would go with it.
    Json result = co_await std::move(looping);
    co_return result;
}

QCoro::Task<> LlmService::writeTurnEnd(ExecutionSession base, ExecutionSession::Changes changes)
{
    // Grants recorded into the session during the turn (a tool's once-per-run read grant) are
    // taken from disk right before the write, so the rebuilt session does not drop them.
    const std::optional<ExecutionSession> current =
        co_await m_sessions.readSession(base.agentId, base.id);
    // If the turn began with grant a and a tool recorded b meanwhile, the disk holds a and b while
    // base holds only a; the value from disk is the one written. The grants of base serve only
    // when the session can no longer be read.
    changes.mcpAccessGrants = current ? current->mcpAccessGrants : base.mcpAccessGrants;
    const ExecutionSession next = base.copyWith(changes);
    co_await m_sessions.updateSession(next);
}

// Sorts the failure of a run turn into cancelled or failed. The error must not be null, which
// holds because both callers set it in a catch handler.
QCoro::Task<LlmExecutionResponse> LlmService::unfinishedResponse(std::exception_ptr error,
                                                                 QString operation, QString agentId,
                                                                 TurnModel turn,
                                                                 std::optional<QString> sessionId)
{
    bool cancelled = false;
    try {
        // Rethrowing is how the type of a stored exception is found. The handler sets only a flag,
        // since the await that follows is not allowed inside it.
        std::rethrow_exception(error);
    } catch (const ExecutionCancelledException &) {
        cancelled = true;
    } catch (...) {
        // Any other failure: reported below.
    }
    if (cancelled) {
        LlmExecutionResponse response = co_await cancelledResponse(agentId, sessionId);
        co_return response;
    }
    LlmExecutionResponse response =
        co_await failedResponse(error, operation, agentId, turn, sessionId);
    co_return response;
}

QCoro::Task<LlmExecutionResponse> LlmService::cancelledResponse(QString agentId,
                                                                std::optional<QString> sessionId)
{
    // A turn cancelled before it had a session has nothing to mark. An error while marking is
    // logged and goes no further, so the caller still gets the cancelled response.
    if (sessionId) {
        try {
            co_await m_sessions.markCancelled(agentId, *sessionId);
        } catch (...) {
            qCWarning(lcLlm).noquote() << u"Could not mark execution %1 cancelled: %2"_s.arg(
                *sessionId, currentErrorText());
        }
    }
    LlmExecutionResponse response;
    response.status = u"cancelled"_s;
    co_return response;
}

// Logs the failure, reports it to telemetry, marks the session and builds the response, in that
// order.
QCoro::Task<LlmExecutionResponse> LlmService::failedResponse(std::exception_ptr error,
                                                             QString operation, QString agentId,
                                                             TurnModel turn,
                                                             std::optional<QString> sessionId)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (...) {
        text = currentErrorText();
    }
    qCWarning(lcLlm).noquote() << u"LlmService Error in %1: %2"_s.arg(operation, text);
    // The operation name selects the telemetry source, whether the model is reported, and the
    // prefix of the text. A name other than executeRequest is treated as a continuation.
    const bool execute = operation == u"executeRequest"_s;
    Json properties = Json::object();
    properties["source"] = execute ? "llm_execute_request" : "llm_continue_execution";
    properties["agent_id"] = agentId;
    properties["llm_provider"] = turn.provider;
    if (execute) {
        properties["model"] = turn.model;
    }
    QCoro::Task<> tracking =
        TelemetryService::instance().trackError(u"app_error"_s, error, std::move(properties));
    co_await std::move(tracking);
    if (sessionId) {
        try {
            // The session stores the bare error text, without the prefix added to the response
            // below. As with cancellation, an error while marking is only logged, so it does not
            // replace the original failure.
            co_await m_sessions.markFailed(agentId, text, *sessionId);
        } catch (...) {
            qCWarning(lcLlm).noquote()
                << u"Could not mark execution %1 failed: %2"_s.arg(*sessionId, currentErrorText());
        }
    }
    LlmExecutionResponse response;
    // An error text of "timeout" gives "Failed to execute request: timeout" for a new request and
    // "Failed to continue execution: timeout" for a continuation.
    response.text =
        (execute ? u"Failed to execute request: "_s : u"Failed to continue execution: "_s) + text;
    response.status = u"failed"_s;
    co_return response;
}

} // namespace tovrin
