#include "controllers/settings/first_time_setup_page_rules.h"

#include "services/config/llm_model_defaults.h"

using namespace Qt::StringLiterals;

namespace tovrin {

FirstTimeSetupPageState::FirstTimeSetupPageState()
    : openAiModels(first_time_setup::recommendedOpenAiModels())
{
}

namespace first_time_setup {

namespace {

bool installedAndReachable(const FirstTimeSetupPageState &state)
{
    return state.runtimeStatus && state.runtimeStatus->installed && state.runtimeStatus->reachable;
}

bool modelAvailable(const FirstTimeSetupPageState &state)
{
    return state.runtimeStatus && state.runtimeStatus->modelAvailable;
}

} // namespace

const QStringList &recommendedOpenAiModels()
{
    return LlmModelDefaults::defaultModels(u"openai"_s);
}

const QStringList &supportedLocalModels()
{
    return LlmModelDefaults::defaultModels(u"ollama"_s);
}

QString normalizeLocalModel(const QString &model)
{
    const QString trimmed = model.trimmed();
    return supportedLocalModels().contains(trimmed) ? trimmed : supportedLocalModels().first();
}

QString defaultRemoteModel(const QString &provider)
{
    if (provider == u"groq"_s || provider == u"anthropic"_s) {
        return LlmModelDefaults::defaultModels(provider).first();
    }
    return recommendedOpenAiModels().first();
}

QString providerDisplayName(const QString &provider)
{
    if (provider == u"openai"_s) {
        return u"OpenAI"_s;
    }
    if (provider == u"groq"_s) {
        return u"Groq"_s;
    }
    if (provider == u"anthropic"_s) {
        return u"Anthropic"_s;
    }
    return u"Remote LLM"_s;
}

QString providerChoiceLabel(const QString &provider)
{
    return provider == u"ollama"_s ? u"Ollama (Local)"_s : providerDisplayName(provider);
}

QString apiKeyHint(const QString &provider)
{
    if (provider == u"groq"_s) {
        return u"gsk_..."_s;
    }
    if (provider == u"anthropic"_s) {
        return u"sk-ant-..."_s;
    }
    return u"sk-..."_s;
}

QString apiKeyForProvider(const AppConfig &config, const QString &provider)
{
    for (const LlmProviderConfig &entry : config.llmProviders) {
        if (entry.providerId != provider) {
            continue;
        }
        const QString key = entry.apiKey.trimmed();
        if (provider == u"openai"_s && key.isEmpty()) {
            break;
        }
        return key;
    }
    return provider == u"openai"_s ? config.openAiApiKey.trimmed() : QString();
}

OllamaSetupStatus checkingPlaceholder(const QString &model)
{
    OllamaSetupStatus status;
    status.model = model;
    status.state = OllamaSetupState::checking;
    status.message = u"Checking the local Ollama runtime on this machine."_s;
    return status;
}

QString stateName(OllamaSetupState state)
{
    switch (state) {
    case OllamaSetupState::checking:
        return u"checking"_s;
    case OllamaSetupState::notInstalled:
        return u"notInstalled"_s;
    case OllamaSetupState::installedNotRunning:
        return u"installedNotRunning"_s;
    case OllamaSetupState::modelMissing:
        return u"modelMissing"_s;
    case OllamaSetupState::installing:
        return u"installing"_s;
    case OllamaSetupState::starting:
        return u"starting"_s;
    case OllamaSetupState::pullingModel:
        return u"pullingModel"_s;
    case OllamaSetupState::ready:
        return u"ready"_s;
    case OllamaSetupState::failed:
        return u"failed"_s;
    }
    return u"checking"_s;
}

QString selectedLocalModel(const FirstTimeSetupPageState &state)
{
    return normalizeLocalModel(state.localModel);
}

QString selectedOpenAiModel(const FirstTimeSetupPageState &state)
{
    const QString trimmed = state.openAiModel.trimmed();
    return trimmed.isEmpty() ? defaultRemoteModel(state.provider) : trimmed;
}

QStringList enabledProviders(const FirstTimeSetupPageState &state)
{
    return AppConfig::enabledLlmProviders(state.featureFlags);
}

QStringList enabledRemoteProviders(const FirstTimeSetupPageState &state)
{
    return AppConfig::enabledRemoteLlmProviders(state.featureFlags);
}

bool isRemoteProvider(const FirstTimeSetupPageState &state)
{
    return enabledRemoteProviders(state).contains(state.provider);
}

bool usesLocalProvider(const FirstTimeSetupPageState &state)
{
    return state.provider == u"ollama"_s;
}

bool canConfigureModel(const FirstTimeSetupPageState &state)
{
    return installedAndReachable(state);
}

bool canFinishSetup(const FirstTimeSetupPageState &state)
{
    if (isRemoteProvider(state)) {
        if (state.openAiApiKey.trimmed().isEmpty()) {
            return false;
        }
        return state.provider != u"openai"_s
               || state.openAiModels.contains(selectedOpenAiModel(state));
    }
    return state.runtimeStatus && state.runtimeStatus->state == OllamaSetupState::ready;
}

bool idle(const FirstTimeSetupPageState &state)
{
    return !state.saving && !state.loading && !state.preparingModel;
}

QString providerNote(const FirstTimeSetupPageState &state)
{
    if (isRemoteProvider(state)) {
        return providerDisplayName(state.provider)
               + u" uses your own API key. Free usage limits still apply."_s;
    }
    return u"Ollama runs locally on this machine."_s;
}

bool installationDone(const FirstTimeSetupPageState &state)
{
    return installedAndReachable(state);
}

QString installationBadge(const FirstTimeSetupPageState &state)
{
    if (!state.runtimeStatus) {
        return u"Checking"_s;
    }
    const bool reachable = state.runtimeStatus->reachable;
    switch (state.runtimeStatus->state) {
    case OllamaSetupState::checking:
        return u"Checking"_s;
    case OllamaSetupState::notInstalled:
        return u"Not installed"_s;
    case OllamaSetupState::installedNotRunning:
        return u"Installed, not running"_s;
    case OllamaSetupState::modelMissing:
    case OllamaSetupState::pullingModel:
        return reachable ? u"Ready to continue"_s : u"Starting"_s;
    case OllamaSetupState::installing:
        return u"Installing"_s;
    case OllamaSetupState::starting:
        return u"Starting"_s;
    case OllamaSetupState::ready:
        return u"Complete"_s;
    case OllamaSetupState::failed:
        return reachable ? u"Ready to continue"_s : u"Needs Setup"_s;
    }
    return u"Checking"_s;
}

QString installationHeadline(const FirstTimeSetupPageState &state)
{
    return installedAndReachable(state) ? u"Ollama is already set up for this machine."_s
                                        : u"Ollama powers local runs on this machine."_s;
}

QString installationLine(const FirstTimeSetupPageState &state)
{
    if (!state.runtimeStatus) {
        return u"Checking whether Ollama is installed and reachable on this machine."_s;
    }
    if (!state.runtimeStatus->installed) {
        return u"Install Ollama first. After installation, open the Ollama app on this machine."_s;
    }
    if (state.runtimeStatus->reachable) {
        return u"Ollama is installed and already running. Nothing else is needed for step 1."_s;
    }
    return u"Ollama is installed, but the app is not running yet. Open the Ollama app, then "
           u"retry the check."_s;
}

bool offersInstallButton(const FirstTimeSetupPageState &state)
{
    return !state.runtimeStatus || !state.runtimeStatus->installed;
}

bool modelDone(const FirstTimeSetupPageState &state)
{
    return modelAvailable(state);
}

QString modelBadge(const FirstTimeSetupPageState &state)
{
    if (!state.runtimeStatus) {
        return u"Checking"_s;
    }
    switch (state.runtimeStatus->state) {
    case OllamaSetupState::checking:
        return u"Checking"_s;
    case OllamaSetupState::modelMissing:
        return u"Needs Setup"_s;
    case OllamaSetupState::pullingModel:
        return u"Pulling"_s;
    case OllamaSetupState::ready:
        return u"Complete"_s;
    default:
        return state.runtimeStatus->modelAvailable ? u"Complete"_s : u"Waiting for Ollama"_s;
    }
}

QString modelButtonLabel(const FirstTimeSetupPageState &state)
{
    if (state.preparingModel) {
        const bool pulling =
            state.runtimeStatus && state.runtimeStatus->state == OllamaSetupState::pullingModel;
        return pulling ? u"Downloading Model..."_s : u"Preparing Model..."_s;
    }
    return modelAvailable(state) ? u"Model Ready"_s : u"Download Model"_s;
}

QString modelDetail(const FirstTimeSetupPageState &state)
{
    if (!canConfigureModel(state)) {
        return u"Install and start Ollama before selecting or downloading a default model."_s;
    }
    if (!modelAvailable(state)) {
        return state.runtimeStatus->message;
    }
    return selectedLocalModel(state) + u" is available locally and ready for new runs."_s;
}

QString supportedModelsLine()
{
    return u"Supported local models: "_s + supportedLocalModels().join(u", "_s) + u"."_s;
}

bool canDownloadModel(const FirstTimeSetupPageState &state)
{
    return canConfigureModel(state) && !modelAvailable(state) && idle(state);
}

bool statusIsError(const QString &statusMessage)
{
    return statusMessage.startsWith(u"failed"_s, Qt::CaseInsensitive)
           || statusMessage.contains(u"cannot"_s, Qt::CaseInsensitive);
}

} // namespace first_time_setup

} // namespace tovrin
