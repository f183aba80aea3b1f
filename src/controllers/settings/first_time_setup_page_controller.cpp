#include "controllers/settings/first_time_setup_page_controller.h"

#include "models/exceptions.h"
#include "platform/path_style.h"
#include "services/config/app_config_service.h"
#include "services/config/first_time_setup_service.h"
#include "services/llm/llm_model_catalog_service.h"
#include "services/llm/llm_service.h"
#include "services/llm/ollama_setup_service.h"
#include "services/telemetry/telemetry_service.h"

#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace rules = first_time_setup;

namespace {

const QString kTracePrefix = u"[first-time-page] "_s;

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

} // namespace

FirstTimeSetupPageController::RuntimeCalls
FirstTimeSetupPageController::RuntimeCalls::through(OllamaSetupService &service)
{
    RuntimeCalls calls;
    calls.checkReadiness = [&service](QString model) {
        return service.checkReadiness(std::move(model));
    };
    calls.ensureReady = [&service](QString model, StatusCallback onStatus) {
        return service.ensureReady(std::move(model), std::move(onStatus));
    };
    calls.openManualInstall = [&service] { return service.openManualInstall(); };
    return calls;
}

FirstTimeSetupPageController::TraceSink FirstTimeSetupPageController::standardOutputTrace()
{
    return [](const QString &line) {
        std::fputs((line + u'\n').toUtf8().constData(), stdout);
        std::fflush(stdout);
    };
}

FirstTimeSetupPageController::FirstTimeSetupPageController(Services services, TraceSink trace,
                                                           QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_trace(trace ? std::move(trace) : standardOutputTrace())
    , m_debounce(new QTimer(this))
{
    m_debounce->setSingleShot(true);
    connect(m_debounce, &QTimer::timeout, this, &FirstTimeSetupPageController::onDebounceFired);
}

FirstTimeSetupPageController::~FirstTimeSetupPageController() = default;

void FirstTimeSetupPageController::trace(const QString &line) const
{
    QString text = kTracePrefix + line;
    for (const QString &secret : m_secrets) {
        text.replace(secret, u"[redacted]"_s);
    }
    if (m_typedSecret.size() >= kShortestTypedSecret) {
        text.replace(m_typedSecret, u"[redacted]"_s);
    }
    m_trace(text);
}

void FirstTimeSetupPageController::rememberSecret(const QString &key)
{
    const QString trimmed = key.trimmed();
    if (!trimmed.isEmpty() && !m_secrets.contains(trimmed)) {
        m_secrets.append(trimmed);
    }
}

void FirstTimeSetupPageController::open()
{
    if (m_shown) {
        return;
    }
    m_shown = true;
    trace(u"open"_s);
    m_tasks.start(u"Loading startup settings"_s, loadInitialValues());
}

void FirstTimeSetupPageController::close(bool result)
{
    if (!m_shown) {
        return;
    }
    m_shown = false;
    m_result = result;
    m_debounce->stop();
    trace(u"close result="_s + boolText(result));
    // The texts go with the page.
    m_state.openAiApiKey.clear();
    m_state.openAiModel.clear();
    m_state.localModel.clear();
    Q_EMIT changed();
    Q_EMIT closed();
}

bool FirstTimeSetupPageController::canCancel() const
{
    return m_shown && !m_state.saving && !m_state.preparingModel;
}

bool FirstTimeSetupPageController::offersCloseControl() const
{
    return canCancel();
}

void FirstTimeSetupPageController::cancel()
{
    if (canCancel()) {
        close(false);
    }
}

bool FirstTimeSetupPageController::isDebouncePending() const
{
    return m_debounce->isActive();
}

void FirstTimeSetupPageController::changeProvider(const QString &provider)
{
    if (!m_shown || provider.isEmpty()) {
        return;
    }
    m_state.provider = provider;
    if (rules::enabledRemoteProviders(m_state).contains(provider)) {
        m_state.openAiModel = rules::defaultRemoteModel(provider);
    }
    if (provider == u"openai"_s) {
        m_state.openAiModels = rules::recommendedOpenAiModels();
    } else {
        m_state.openAiModels.clear();
        m_state.openAiModelMessage.clear();
    }
    m_state.statusMessage.clear();
    Q_EMIT changed();
    if (provider == u"openai"_s && !m_state.openAiApiKey.trimmed().isEmpty()) {
        m_tasks.start(u"Checking OpenAI models"_s, refreshOpenAiModels());
    }
}

void FirstTimeSetupPageController::setApiKeyText(const QString &text)
{
    if (!m_shown || text == m_state.openAiApiKey) {
        return;
    }
    m_state.openAiApiKey = text;
    // Only the key as typed last is kept: remembering every partial key on the way would hide
    // single letters and words from every later trace line.
    m_typedSecret = text.trimmed();
    if (m_state.provider == u"openai"_s) {
        scheduleOpenAiModelsRefresh();
        return;
    }
    m_state.statusMessage.clear();
    Q_EMIT changed();
}

void FirstTimeSetupPageController::setRemoteModelText(const QString &text)
{
    if (!m_shown) {
        return;
    }
    m_state.openAiModel = text;
    m_state.statusMessage.clear();
    Q_EMIT changed();
}

void FirstTimeSetupPageController::chooseOpenAiModel(const QString &model)
{
    setRemoteModelText(model);
}

void FirstTimeSetupPageController::chooseLocalModel(const QString &model)
{
    if (!m_shown) {
        return;
    }
    m_state.localModel = model;
    m_state.statusMessage.clear();
    Q_EMIT changed();
    m_tasks.start(u"Checking the local runtime"_s, refreshRuntimeStatus());
}

void FirstTimeSetupPageController::scheduleOpenAiModelsRefresh()
{
    trace(u"scheduleOpenAiModelsRefresh:start"_s);
    m_debounce->stop();
    if (!m_shown) {
        return;
    }
    const bool keyEmpty = m_state.openAiApiKey.trimmed().isEmpty();
    m_state.openAiModels = rules::recommendedOpenAiModels();
    m_state.openAiModelMessage = keyEmpty
                                     ? u"Enter an OpenAI API key to check model availability."_s
                                     : u"OpenAI model availability will be checked for your "
                                       u"account."_s;
    m_state.statusMessage.clear();
    Q_EMIT changed();
    if (m_state.provider == u"openai"_s && !keyEmpty) {
        m_debounce->start(m_debounceMs);
        trace(u"scheduleOpenAiModelsRefresh:timer:set"_s);
        return;
    }
    trace(u"scheduleOpenAiModelsRefresh:skip provider="_s + m_state.provider + u" apiKeyEmpty="_s
          + boolText(keyEmpty));
}

void FirstTimeSetupPageController::onDebounceFired()
{
    trace(u"scheduleOpenAiModelsRefresh:timer:fired"_s);
    m_tasks.start(u"Checking OpenAI models"_s, refreshOpenAiModels());
}

QCoro::Task<> FirstTimeSetupPageController::loadInitialValues()
{
    const QPointer<FirstTimeSetupPageController> self(this);
    trace(u"loadInitialValues:start"_s);
    try {
        trace(u"loadInitialValues:reloadSettings"_s);
        m_services.llmService.loadInitialSettings();
        trace(u"loadInitialValues:evaluate:start"_s);
        const FirstTimeSetupDecision decision =
            co_await m_services.firstTimeSetupService.evaluate();
        if (!self) {
            co_return;
        }
        const AppConfig &config = decision.config;
        const QString provider =
            AppConfig::isLlmProviderEnabled(config.llmProvider, config.featureFlags)
                ? config.llmProvider
                : u"ollama"_s;
        trace(u"loadInitialValues:evaluate:done provider="_s + provider + u" model="_s
              + config.defaultModel);
        if (m_shown) {
            m_state.featureFlags = config.featureFlags;
            m_state.provider = provider;
            m_state.localModel = rules::normalizeLocalModel(config.defaultModel);
            const bool remote = rules::enabledRemoteProviders(m_state).contains(provider);
            const QString storedModel = config.defaultModel.trimmed();
            m_state.openAiModel = remote && !storedModel.isEmpty()
                                      ? storedModel
                                      : rules::defaultRemoteModel(provider);
            m_state.openAiApiKey = rules::apiKeyForProvider(config, provider);
            rememberSecret(m_state.openAiApiKey);
            m_state.runtimeStatus = decision.runtimeStatus;
            m_state.statusMessage = decision.message.trimmed();
            Q_EMIT changed();

            if (provider == u"openai"_s && !m_state.openAiApiKey.trimmed().isEmpty()) {
                trace(u"loadInitialValues:refreshOpenAiModels:start"_s);
                co_await refreshOpenAiModels();
                if (!self) {
                    co_return;
                }
                trace(u"loadInitialValues:refreshOpenAiModels:done"_s);
            }
            trace(u"loadInitialValues:refreshRuntimeStatus:start"_s);
            co_await refreshRuntimeStatus();
            if (!self) {
                co_return;
            }
            trace(u"loadInitialValues:refreshRuntimeStatus:done"_s);
        }
    } catch (const std::exception &error) {
        if (!self) {
            co_return;
        }
        const QString text = errorText(error);
        trace(u"loadInitialValues:error "_s + text);
        if (m_shown) {
            m_state.statusMessage = u"Failed to load startup settings: "_s + text;
        }
    }
    trace(u"loadInitialValues:finally mounted="_s + boolText(m_shown));
    if (m_shown) {
        m_state.loading = false;
        Q_EMIT changed();
    }
}

QCoro::Task<> FirstTimeSetupPageController::refreshOpenAiModels()
{
    const QPointer<FirstTimeSetupPageController> self(this);
    trace(u"refreshOpenAiModels:start provider="_s + m_state.provider);
    const QString key = m_state.openAiApiKey.trimmed();
    if (m_state.provider != u"openai"_s || key.isEmpty()) {
        trace(u"refreshOpenAiModels:skip provider="_s + m_state.provider + u" apiKeyEmpty="_s
              + boolText(key.isEmpty()));
        if (m_shown) {
            m_state.openAiModels = rules::recommendedOpenAiModels();
            m_state.openAiModelMessage = u"Enter an OpenAI API key to check models."_s;
            Q_EMIT changed();
        }
        co_return;
    }
    const quint64 run = ++m_openAiCheck;
    m_state.checkingOpenAiModels = true;
    m_state.openAiModelMessage = u"Checking OpenAI model availability..."_s;
    Q_EMIT changed();

    trace(u"refreshOpenAiModels:fetch:start"_s);
    std::optional<QStringList> models;
    QString error;
    try {
        models = co_await m_services.llmModelCatalogService.fetchOpenAiModels(key);
    } catch (const std::exception &failure) {
        error = errorText(failure);
    }
    if (!self) {
        co_return;
    }
    // A newer run owns the list and the message; this one only leaves its trace.
    const bool current = m_shown && run == m_openAiCheck;
    if (models) {
        trace(u"refreshOpenAiModels:fetch:done count="_s + QString::number(models->size()));
        if (current) {
            m_state.openAiModels = models->isEmpty() ? rules::recommendedOpenAiModels() : *models;
            const QString model = m_state.openAiModel.trimmed();
            if (model.isEmpty() || !m_state.openAiModels.contains(model)) {
                m_state.openAiModel = m_state.openAiModels.contains(u"gpt-5.5"_s)
                                          ? u"gpt-5.5"_s
                                          : m_state.openAiModels.constFirst();
            }
            m_state.openAiModelMessage =
                models->isEmpty()
                    ? u"OpenAI returned no curated models for this key; showing recommended "
                      u"models."_s
                    : u"Available curated OpenAI models: %1."_s.arg(models->size());
        }
    } else {
        trace(u"refreshOpenAiModels:error "_s + error);
        if (current) {
            m_state.openAiModels = rules::recommendedOpenAiModels();
            m_state.openAiModelMessage =
                u"Failed to check OpenAI models: "_s + error + u". Showing recommended models."_s;
        }
    }
    trace(u"refreshOpenAiModels:finally mounted="_s + boolText(m_shown));
    if (current) {
        m_state.checkingOpenAiModels = false;
        Q_EMIT changed();
    }
}

QCoro::Task<> FirstTimeSetupPageController::refreshRuntimeStatus()
{
    const QPointer<FirstTimeSetupPageController> self(this);
    const QString model = rules::selectedLocalModel(m_state);
    const quint64 run = ++m_runtimeCheck;
    trace(u"refreshRuntimeStatus:start model="_s + model);
    if (m_shown) {
        m_state.runtimeStatus = rules::checkingPlaceholder(model);
        Q_EMIT changed();
    }
    const OllamaSetupStatus status = co_await m_services.runtime.checkReadiness(model);
    if (!self) {
        co_return;
    }
    trace(u"refreshRuntimeStatus:checkReadiness:done state="_s + rules::stateName(status.state)
          + u" ready="_s + boolText(status.state == OllamaSetupState::ready));
    if (m_shown && run == m_runtimeCheck) {
        m_state.runtimeStatus = status;
        Q_EMIT changed();
    }
}

QCoro::Task<> FirstTimeSetupPageController::downloadSelectedModel()
{
    if (!m_shown || !rules::idle(m_state)) {
        co_return;
    }
    if (!rules::canConfigureModel(m_state)) {
        m_state.statusMessage = u"Start the Ollama app before downloading a model."_s;
        Q_EMIT changed();
        co_return;
    }
    const QPointer<FirstTimeSetupPageController> self(this);
    const QString model = rules::selectedLocalModel(m_state);
    // Checks still running would overwrite what the download reports.
    const quint64 run = ++m_runtimeCheck;
    m_state.preparingModel = true;
    m_state.statusMessage = u"Preparing the default model..."_s;
    m_state.runtimeStatus = rules::checkingPlaceholder(model);
    Q_EMIT changed();

    const auto report = [self, run](const OllamaSetupStatus &status) {
        if (self && self->m_shown && run == self->m_runtimeCheck) {
            self->m_state.runtimeStatus = status;
            Q_EMIT self->changed();
        }
    };
    std::optional<OllamaSetupStatus> result;
    QString error;
    try {
        result = co_await m_services.runtime.ensureReady(model, report);
    } catch (const std::exception &failure) {
        error = errorText(failure);
    }
    if (!self || !m_shown) {
        co_return;
    }
    if (result) {
        if (run == m_runtimeCheck) {
            m_state.runtimeStatus = result;
        }
        m_state.statusMessage = result->state == OllamaSetupState::ready
                                    ? u"Default model is ready."_s
                                    : result->message;
    } else {
        m_state.statusMessage = u"Failed to prepare the default model: "_s + error;
    }
    m_state.preparingModel = false;
    Q_EMIT changed();
}

QCoro::Task<> FirstTimeSetupPageController::saveAndContinue()
{
    if (!m_shown || m_state.saving || m_state.loading) {
        co_return;
    }
    const QString provider = m_state.provider;
    trace(u"saveAndContinue:start provider="_s + provider);
    const bool remote = rules::isRemoteProvider(m_state);
    const QString keyText = m_state.openAiApiKey.trimmed();
    if (remote && keyText.isEmpty()) {
        m_state.statusMessage =
            rules::providerDisplayName(provider) + u" API key cannot be empty."_s;
        Q_EMIT changed();
        co_return;
    }
    if (rules::usesLocalProvider(m_state)
        && !(m_state.runtimeStatus && m_state.runtimeStatus->state == OllamaSetupState::ready)) {
        m_state.statusMessage = u"Finish local runtime setup before continuing."_s;
        Q_EMIT changed();
        co_return;
    }
    const QPointer<FirstTimeSetupPageController> self(this);
    // The values as the user confirmed them.
    const QString key = remote ? keyText : QString();
    const QString model =
        remote ? rules::selectedOpenAiModel(m_state) : rules::selectedLocalModel(m_state);
    const QStringList discoveredModels = m_state.openAiModels;
    m_state.saving = true;
    m_state.statusMessage = u"Saving startup settings..."_s;
    Q_EMIT changed();

    try {
        trace(u"saveAndContinue:loadExisting:start"_s);
        const AppConfig stored = co_await m_services.appConfigService.loadOrDefault();
        if (!self) {
            co_return;
        }
        trace(u"saveAndContinue:loadExisting:done provider="_s + stored.llmProvider + u" model="_s
              + stored.defaultModel);
        const QString agentsRoot = stored.agentsRootPath.trimmed().isEmpty()
                                       ? m_services.appConfigService.defaultAgentsRootPath()
                                       : stored.agentsRootPath;
        if (!AppConfig::isLlmProviderEnabled(provider, stored.featureFlags)) {
            throw Exception(rules::providerDisplayName(provider) + u" is not enabled."_s);
        }
        AppConfig updated = stored;
        if (provider == u"openai"_s) {
            updated.llmProviders.clear();
            for (const LlmProviderConfig &entry : stored.llmProviders) {
                if (entry.providerId != u"openai"_s) {
                    updated.llmProviders.append(entry);
                }
            }
            LlmProviderConfig openAi;
            openAi.id = u"openai"_s;
            openAi.providerId = u"openai"_s;
            openAi.displayName = u"OpenAI"_s;
            openAi.apiKey = key;
            openAi.enabled = true;
            openAi.discoveredModels = discoveredModels;
            openAi.manualModels = {};
            updated.llmProviders.append(openAi);
            updated.openAiApiKey = key;
        }
        updated.agentsRootPath = platform::PathStyle::toNative(agentsRoot);
        updated.llmProvider = provider;
        updated.defaultModel = model;

        trace(u"saveAndContinue:saveConfig:start"_s);
        co_await m_services.appConfigService.saveConfig(updated);
        if (!self) {
            co_return;
        }
        trace(u"saveAndContinue:saveConfig:done"_s);
        trace(u"saveAndContinue:llmSaveSettings:start"_s);
        co_await m_services.llmService.saveSettings(key, model, provider);
        if (!self) {
            co_return;
        }
        trace(u"saveAndContinue:llmSaveSettings:done"_s);
        trace(u"saveAndContinue:appPathsInitialize:start"_s);
        co_await m_services.reinitializeAppPaths();
        if (!self) {
            co_return;
        }
        trace(u"saveAndContinue:appPathsInitialize:done"_s);

        Json properties = Json::object();
        properties["llm_provider"] = provider;
        properties["model"] = model;
        m_services.backgroundTasks.start(
            u"Recording the first-time setup"_s,
            TelemetryService::instance().track(u"first_time_setup_completed"_s, properties));
        trace(u"saveAndContinue:telemetry:queued"_s);
        if (m_shown) {
            trace(u"saveAndContinue:closing"_s);
            close(true);
        }
    } catch (const std::exception &error) {
        if (!self) {
            co_return;
        }
        const QString text = errorText(error);
        trace(u"saveAndContinue:error "_s + text);
        if (m_shown) {
            m_state.statusMessage = u"Failed to save startup settings: "_s + text;
        }
    }
    trace(u"saveAndContinue:finally mounted="_s + boolText(m_shown));
    if (m_shown) {
        m_state.saving = false;
        Q_EMIT changed();
    }
}

QCoro::Task<> FirstTimeSetupPageController::openInstallPage()
{
    co_await openDownloadPage(u"Failed to open Ollama install page: "_s);
}

QCoro::Task<> FirstTimeSetupPageController::openManualInstall()
{
    co_await openDownloadPage(u"Failed to open manual install: "_s);
}

QCoro::Task<> FirstTimeSetupPageController::openDownloadPage(QString failurePrefix)
{
    if (!m_shown || !rules::idle(m_state)) {
        co_return;
    }
    const QPointer<FirstTimeSetupPageController> self(this);
    QString error;
    bool failed = false;
    try {
        co_await m_services.runtime.openManualInstall();
    } catch (const std::exception &failure) {
        failed = true;
        error = errorText(failure);
    }
    if (failed && self && m_shown) {
        m_state.statusMessage = failurePrefix + error;
        Q_EMIT changed();
    }
}

} // namespace tovrin
