/*
 * Runs the first-run checks in a fixed order and stops at the first one that fails: a saved
 * configuration, an enabled provider, then either an API key or the local runtime's readiness.
 * evaluate() does the loading and passes the configuration to decide(), which moves it on into the
 * decision, so the caller gets back the same values that were judged.
 */
#include "services/config/first_time_setup_service.h"

#include "services/config/llm_model_defaults.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The key of the first provider entry for the provider; for "openai" a missing entry or a blank
// key falls back to the configuration's own OpenAI key.
QString apiKeyFor(const AppConfig &config, const QString &providerId)
{
    QString key;
    for (const LlmProviderConfig &entry : config.llmProviders) {
        if (entry.providerId == providerId) {
            key = entry.apiKey.trimmed();
            // Stops at the first match even when its key is blank; a later entry for the same
            // provider is not consulted.
            break;
        }
    }
    if (key.isEmpty() && providerId == u"openai"_s) {
        key = config.openAiApiKey.trimmed();
    }
    return key;
}

FirstTimeSetupDecision required(QString message, AppConfig config)
{
    return {true, std::move(message), std::move(config), std::nullopt};
}

} // namespace

const QStringList &FirstTimeSetupService::supportedLocalModels()
{
    return LlmModelDefaults::defaultModels(u"ollama"_s);
}

FirstTimeSetupService::FirstTimeSetupService(AppConfigService configService,
                                             std::unique_ptr<LocalRuntimeReadiness> runtime)
    : m_configService(std::move(configService))
    , m_runtime(std::move(runtime))
{
}

QCoro::Task<FirstTimeSetupDecision> FirstTimeSetupService::evaluate()
{
    const bool exists = co_await m_configService.configExists();
    AppConfig config = co_await m_configService.loadOrDefault();
    if (!exists) {
        // The loaded configuration still travels in the decision, but decide() is not run on it.
        co_return required(u"No saved startup configuration exists for this account yet."_s,
                           std::move(config));
    }
    FirstTimeSetupDecision decision = co_await decide(std::move(config));
    co_return decision;
}

QCoro::Task<FirstTimeSetupDecision> FirstTimeSetupService::decide(AppConfig config)
{
    // A string of its own, so it stays usable after config has been moved into a result.
    const QString provider = config.llmProvider.trimmed();
    if (!AppConfig::isLlmProviderEnabled(provider, config.featureFlags)) {
        co_return required(u"Choose a supported provider before continuing."_s, std::move(config));
    }
    if (AppConfig::enabledRemoteLlmProviders(config.featureFlags).contains(provider)) {
        // The key comes back trimmed, so one made only of spaces counts as missing.
        if (apiKeyFor(config, provider).isEmpty()) {
            co_return required(u"Add a %1 API key before continuing."_s.arg(
                                   LlmModelDefaults::providerDisplayName(provider)),
                               std::move(config));
        }
        co_return FirstTimeSetupDecision{false, {}, std::move(config), std::nullopt};
    }
    // Only the local provider is left.
    OllamaSetupStatus status = co_await m_runtime->checkReadiness(resolveLocalModel(config));
    const bool ready = status.state == OllamaSetupState::ready;
    // Copied out here because the return below moves status into the decision.
    QString message = ready ? QString() : status.message;
    co_return FirstTimeSetupDecision{!ready, std::move(message), std::move(config),
                                     std::move(status)};
}

QString FirstTimeSetupService::resolveLocalModel(const AppConfig &config)
{
    const QString model = config.defaultModel.trimmed();
    // The match is exact after trimming: " llama3.2:3b " gives "llama3.2:3b", while "LLAMA3.2:3b"
    // gives the first entry, "gemma4:e2b". The list must stay non-empty for first().
    return supportedLocalModels().contains(model) ? model : supportedLocalModels().first();
}

} // namespace tovrin
