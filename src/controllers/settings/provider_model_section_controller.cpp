/*
 * Keeps the working copy of the provider and model settings, changes it on the user's edits and
 * carries it to and from the stored configuration. Composite edits store, select and repair the
 * defaults inside one update(), in that order, because the later steps read the list the earlier
 * ones wrote. The coroutines that save, reset, check or prepare take what they need before they
 * wait, and afterwards touch the state only if the controller still exists and the dialog is open.
 * One busy flag is shared by save and reset, another guards the runtime set-up.
 */
#include "controllers/settings/provider_model_section_controller.h"

#include "controllers/controllers_logging.h"
#include "controllers/settings/first_time_setup_page_rules.h"
#include "controllers/settings/settings_dialog_controller.h"
#include "models/exceptions.h"

#include <QLoggingCategory>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kOllama = u"ollama"_s;

namespace rules = provider_model;

// What the save writes, taken before its first wait.
struct RegistrySnapshot
{
    // A whole copy, because its provider and model ids also go into the configuration's single
    // llmProvider and defaultModel fields.
    EnabledLlmConfig runDefault;
    QString openAiApiKey;
    QList<LlmProviderConfig> providers;
    QList<EnabledLlmConfig> enabledLlms;
    QString runDefaultId;
    QString plannerDefaultId;
};

// Takes everything by value and knows nothing of the controller, so the coroutine frame owns what
// it uses and none of it depends on the controller while the write waits.
QCoro::Task<> writeRegistry(std::shared_ptr<SettingsConfigStore> config,
                            std::shared_ptr<SettingsModelGateway> gateway,
                            RegistrySnapshot snapshot)
{
    // The configuration is read afresh and only the registry's fields are replaced, so settings
    // kept elsewhere in it survive the save.
    AppConfig stored = co_await config->loadOrDefault();
    stored.llmProvider = snapshot.runDefault.providerId;
    stored.defaultModel = snapshot.runDefault.modelId;
    stored.openAiApiKey = snapshot.openAiApiKey;
    stored.llmProviders = snapshot.providers;
    stored.enabledLlms = snapshot.enabledLlms;
    stored.defaultRunLlmId = snapshot.runDefaultId;
    stored.defaultPlannerLlmId = snapshot.plannerDefaultId;
    co_await config->saveConfig(std::move(stored));
    // Comes after the save, so that the gateway is not asked to load before the new values are
    // stored. An exception from the load or the save skips this and reaches saveLlmRegistry.
    gateway->loadInitialSettings();
}

} // namespace

ProviderModelSectionController::ProviderModelSectionController(SettingsDialogController &dialog)
    : m_dialog(dialog)
{
}

ProviderModelSectionController::~ProviderModelSectionController() = default;

const AppConfig::FeatureFlags &ProviderModelSectionController::savedFeatureFlags() const
{
    return m_dialog.state().savedFeatureFlags;
}

TaskScope &ProviderModelSectionController::tasks()
{
    return m_dialog.tasks();
}

LlmProviderConfig ProviderModelSectionController::providerConfig(const QString &providerId) const
{
    return rules::providerConfig(m_state.providers, providerId);
}

LlmProviderConfig ProviderModelSectionController::selectedProvider() const
{
    return providerConfig(m_state.selectedProviderId);
}

QStringList ProviderModelSectionController::enabledProviderIds() const
{
    return rules::enabledProviderIds(savedFeatureFlags());
}

QList<EnabledLlmConfig> ProviderModelSectionController::visibleEnabledLlms() const
{
    return rules::visibleEnabledLlms(m_state.enabledLlms, savedFeatureFlags());
}

QList<EnabledLlmConfig> ProviderModelSectionController::runLlms() const
{
    return rules::runLlms(m_state.enabledLlms, savedFeatureFlags());
}

QList<EnabledLlmConfig> ProviderModelSectionController::plannerLlms() const
{
    return rules::plannerLlms(m_state.enabledLlms, savedFeatureFlags());
}

std::optional<EnabledLlmConfig> ProviderModelSectionController::selectedLlm() const
{
    const std::optional<EnabledLlmConfig> llm =
        rules::enabledLlmById(m_state.enabledLlms, m_state.selectedLlmId);
    // A disabled LLM counts as no selection even while selectedLlmId still names it. The methods
    // that edit the selection rely on this to do nothing in that case.
    return llm && llm->enabled ? llm : std::nullopt;
}

QList<ProviderModelChip> ProviderModelSectionController::selectedProviderChips() const
{
    return rules::modelChips(selectedProvider(), m_state.enabledLlms);
}

void ProviderModelSectionController::applyLoadedConfig(const AppConfig &config)
{
    m_state.activeProviderId = config.llmProvider;
    m_state.providers = config.llmProviders;
    m_state.enabledLlms = config.enabledLlms;
    // Without stored providers "openai" is selected although the list is empty; providerConfig
    // then builds a fresh entry for it.
    m_state.selectedProviderId =
        config.llmProviders.isEmpty() ? u"openai"_s : config.llmProviders.first().id;
    // Both defaults are taken as stored, even if their LLM can no longer serve; they are repaired
    // by the next edit that calls repairDefaults, or by a save.
    m_state.runDefaultId = config.defaultRunLlmId;
    m_state.plannerDefaultId = config.defaultPlannerLlmId;
    m_state.message.clear();
    m_state.apiKeyText = config.openAiApiKey;
    m_state.localModelText = rules::localModelFor(config.llmProvider, config.defaultModel);
    // Has to follow the assignment of enabledLlms, from which it picks. Callers with nothing to
    // exclude pass QString().
    selectNext(QString());
    Q_EMIT changed();
}

void ProviderModelSectionController::selectProvider(const QString &providerId)
{
    const LlmProviderConfig entry = providerConfig(providerId);
    // The entry's own id is selected, which can differ from providerId when the match was on the
    // provider id. Key text typed for the previous provider is dropped unless saveProvider stored
    // it first.
    update([&] {
        m_state.selectedProviderId = entry.id;
        m_state.apiKeyText = entry.apiKey;
    });
}

// Does not check the id. makeSelectedRunDefault tests the role before calling this, and the next
// repair replaces an id that cannot serve.
void ProviderModelSectionController::setRunDefaultId(const QString &llmId)
{
    update([&] { m_state.runDefaultId = llmId; });
}

void ProviderModelSectionController::setPlannerDefaultId(const QString &llmId)
{
    update([&] { m_state.plannerDefaultId = llmId; });
}

// Removes each entry of the same id, then appends, so an update moves the entry to the end. The
// argument must not refer into the list itself, because the removal happens before the copy is
// appended.
void ProviderModelSectionController::storeProvider(const LlmProviderConfig &entry)
{
    m_state.providers.removeIf([&](const LlmProviderConfig &held) { return held.id == entry.id; });
    m_state.providers.append(entry);
}

// Works like storeProvider: changing A in [A, B, C] gives [B, C, A]. The order matters, since
// selectNext and repairDefaults both take the first suitable LLM.
void ProviderModelSectionController::storeLlm(const EnabledLlmConfig &llm)
{
    m_state.enabledLlms.removeIf([&](const EnabledLlmConfig &held) { return held.id == llm.id; });
    m_state.enabledLlms.append(llm);
}

// Sets the id and the name text together, so the field never keeps the name of an LLM that is no
// longer selected; without an LLM both are cleared.
void ProviderModelSectionController::select(const std::optional<EnabledLlmConfig> &llm)
{
    m_state.selectedLlmId = llm ? llm->id : QString();
    m_state.displayNameText = llm ? llm->displayName : QString();
}

void ProviderModelSectionController::selectNext(const QString &excludedId)
{
    // Only LLMs that are enabled and whose provider the flags allow are considered, in list order;
    // if none is left, the selection is cleared.
    for (const EnabledLlmConfig &llm : visibleEnabledLlms()) {
        if (llm.id != excludedId) {
            select(llm);
            return;
        }
    }
    select(std::nullopt);
}

void ProviderModelSectionController::repairDefaults()
{
    // A default that is still a candidate stays; otherwise the first candidate replaces it, or an
    // empty id if there is none. With candidates [B, C], a current A becomes B while C stays C.
    const auto repaired = [](const QList<EnabledLlmConfig> &candidates, const QString &current) {
        for (const EnabledLlmConfig &llm : candidates) {
            if (llm.id == current) {
                return current;
            }
        }
        return candidates.isEmpty() ? QString() : candidates.first().id;
    };
    // Runs and planner have separate candidate lists, so one change may move one default and leave
    // the other. Call this after any change to the LLM list, or a default can point at an LLM that
    // is disabled or gone.
    m_state.runDefaultId = repaired(runLlms(), m_state.runDefaultId);
    m_state.plannerDefaultId = repaired(plannerLlms(), m_state.plannerDefaultId);
}

void ProviderModelSectionController::upsertProvider(const LlmProviderConfig &entry)
{
    update([&] { storeProvider(entry); });
}

void ProviderModelSectionController::upsertLlm(const EnabledLlmConfig &llm)
{
    update([&] { storeLlm(llm); });
}

void ProviderModelSectionController::selectEnabledLlm(const EnabledLlmConfig &llm)
{
    update([&] { select(llm); });
}

void ProviderModelSectionController::selectNextVisibleLlm(const QString &excludedId)
{
    update([&] { selectNext(excludedId); });
}

void ProviderModelSectionController::repairLlmDefaults()
{
    update([&] { repairDefaults(); });
}

void ProviderModelSectionController::enableModelAsLlm(const LlmProviderConfig &entry,
                                                      const QString &model)
{
    const QString modelId = model.trimmed();
    if (modelId.isEmpty()) {
        return;
    }
    std::optional<EnabledLlmConfig> result;
    // An LLM already held for this provider and model is switched on again with its id, name and
    // roles intact, disabled or not; only without one is a new LLM built.
    for (const EnabledLlmConfig &llm : std::as_const(m_state.enabledLlms)) {
        if (llm.providerId == entry.providerId && llm.modelId == modelId) {
            result = llm;
            result->enabled = true;
            break;
        }
    }
    if (!result) {
        const bool local = entry.providerId == kOllama;
        // The values are positional and must follow the member order of EnabledLlmConfig. The last
        // two are opposites, so a new LLM starts with exactly one of them set, depending on
        // whether its provider is "ollama".
        result = EnabledLlmConfig{rules::llmIdFor(entry.providerId, modelId),
                                  entry.displayName + u" - "_s + modelId,
                                  entry.providerId,
                                  modelId,
                                  true,
                                  local,
                                  !local};
    }
    update([&] {
        // Storing comes first so that repairDefaults sees the LLM. As it then stands last in the
        // list, it becomes a default only when the current one is invalid and no earlier candidate
        // exists.
        storeLlm(*result);
        select(result);
        repairDefaults();
        m_state.manualModelText.clear();
        m_state.message = u"Enabled %1."_s.arg(result->displayName);
    });
}

void ProviderModelSectionController::enableManualModelAsLlm(const LlmProviderConfig &entry,
                                                            const QString &text)
{
    const QString model = text.trimmed();
    if (model.isEmpty()) {
        return;
    }
    LlmProviderConfig updated = entry;
    // A name that is already a base model is not added to the manual ones, since being listed
    // there would make its chip removable.
    if (!rules::mergeModelLists(rules::providerBaseModels(entry), entry.manualModels)
             .contains(model)) {
        updated.manualModels = rules::mergeModelLists(entry.manualModels, {model});
    }
    // The provider is stored in an update of its own, before the LLM is enabled, so the manual
    // name is already in the working copy when the second update runs.
    upsertProvider(updated);
    enableModelAsLlm(updated, model);
}

void ProviderModelSectionController::disableModelAsLlm(const EnabledLlmConfig &llm)
{
    EnabledLlmConfig disabled = llm;
    // The LLM stays in the list, only switched off, so that enabling the model again brings back
    // its name and roles.
    disabled.enabled = false;
    update([&] {
        storeLlm(disabled);
        // The selection moves to the first other visible LLM, whichever one was selected before.
        selectNext(llm.id);
        repairDefaults();
        m_state.message = u"Disabled %1."_s.arg(llm.displayName);
    });
}

void ProviderModelSectionController::removeManualModel(const LlmProviderConfig &entry,
                                                       const QString &model)
{
    const QString modelId = model.trimmed();
    if (modelId.isEmpty()) {
        return;
    }
    LlmProviderConfig updated = entry;
    // The held names are trimmed for the comparison, so a stored name with surrounding blanks is
    // removed too.
    updated.manualModels.removeIf([&](const QString &held) { return held.trimmed() == modelId; });
    update([&] {
        storeProvider(updated);
        // Unlike disabling, this drops the LLM with its name and roles. It is also what removes
        // the chip of a model that only an LLM names, where the manual list has nothing to delete.
        m_state.enabledLlms.removeIf([&](const EnabledLlmConfig &llm) {
            return llm.providerId == entry.providerId && llm.modelId == modelId;
        });
        selectNext(QString());
        repairDefaults();
        m_state.message = u"Removed manual model %1."_s.arg(modelId);
    });
}

// Changes the working copy only; saveLlmRegistry writes it to the configuration.
void ProviderModelSectionController::saveProvider()
{
    LlmProviderConfig entry = selectedProvider();
    entry.apiKey = m_state.apiKeyText;
    // The key is kept exactly as typed and trimmed just for this test, so a text of blanks leaves
    // the provider disabled.
    entry.enabled = !m_state.apiKeyText.trimmed().isEmpty();
    update([&] {
        storeProvider(entry);
        m_state.message = u"Saved %1 provider setup."_s.arg(entry.displayName);
    });
}

void ProviderModelSectionController::refreshModels()
{
    LlmProviderConfig entry = selectedProvider();
    // Works without asking the provider: built-in names come first, then the discovered ones not
    // among them. Built-in [a, b] with discovered [b, c] gives [a, b, c].
    entry.discoveredModels = rules::mergeModelLists(
        rules::fallbackModelsForProvider(entry.providerId), entry.discoveredModels);
    update([&] {
        storeProvider(entry);
        m_state.message = u"Model list refreshed for %1."_s.arg(entry.displayName);
    });
}

void ProviderModelSectionController::editDisplayName(const QString &text)
{
    // The text is kept even when blank, so the user can empty the field while typing. The LLM
    // keeps its last non-blank name, which displayNameFieldLeft puts back when the field is left
    // empty.
    m_state.displayNameText = text;
    std::optional<EnabledLlmConfig> llm = selectedLlm();
    const QString name = text.trimmed();
    if (!llm || name.isEmpty()) {
        return;
    }
    llm->displayName = name;
    upsertLlm(*llm);
}

void ProviderModelSectionController::displayNameFieldLeft()
{
    const std::optional<EnabledLlmConfig> llm = selectedLlm();
    if (llm && m_state.displayNameText.trimmed().isEmpty()) {
        update([&] { m_state.displayNameText = llm->displayName; });
    }
}

void ProviderModelSectionController::changeSelectedLlm(
    const std::function<void(EnabledLlmConfig &)> &change, bool repair)
{
    std::optional<EnabledLlmConfig> llm = selectedLlm();
    if (!llm) {
        return;
    }
    // The change is made on a copy, which storeLlm then puts in place of the held LLM. Repair is
    // meant for changes that can cost an LLM its role: if A is the run default and loses
    // allowRuns, the first other run candidate takes over.
    change(*llm);
    update([&] {
        storeLlm(*llm);
        if (repair) {
            repairDefaults();
        }
    });
}

void ProviderModelSectionController::setAllowRuns(bool allowed)
{
    changeSelectedLlm([&](EnabledLlmConfig &llm) { llm.allowRuns = allowed; }, true);
}

void ProviderModelSectionController::setAllowPlanner(bool allowed)
{
    const std::optional<EnabledLlmConfig> llm = selectedLlm();
    // The local runtime never serves the planner.
    if (llm && llm->providerId == kOllama) {
        return;
    }
    changeSelectedLlm([&](EnabledLlmConfig &changed) { changed.allowPlanner = allowed; }, true);
}

void ProviderModelSectionController::makeSelectedRunDefault()
{
    const std::optional<EnabledLlmConfig> llm = selectedLlm();
    // Without the role the id would not last, because the next repair would replace it.
    if (llm && llm->allowRuns) {
        setRunDefaultId(llm->id);
    }
}

void ProviderModelSectionController::makeSelectedPlannerDefault()
{
    const std::optional<EnabledLlmConfig> llm = selectedLlm();
    if (llm && llm->allowPlanner) {
        setPlannerDefaultId(llm->id);
    }
}

// Repairs the defaults, copies what is to be written, writes it and reports the outcome. Edits
// made while the write waits stay in the working copy but are not part of that save.
QCoro::Task<> ProviderModelSectionController::saveLlmRegistry()
{
    if (m_state.registryBusy) {
        co_return;
    }
    const QPointer<ProviderModelSectionController> guard(this);
    std::optional<EnabledLlmConfig> runDefault;
    update([&] {
        repairDefaults();
        // Looked up after the repair, so the id names an LLM that may run. Without one nothing is
        // written; a missing planner default does not stop the save.
        runDefault = rules::enabledLlmById(m_state.enabledLlms, m_state.runDefaultId);
        m_state.message = runDefault ? u"Saving LLM settings..."_s
                                     : u"Choose a run default before saving LLM settings."_s;
        // Set only when a save follows, since the early return below would otherwise leave it on
        // and block later saves and resets.
        m_state.registryBusy = runDefault.has_value();
    });
    if (!runDefault) {
        co_return;
    }
    const AppConfig::FeatureFlags flags = savedFeatureFlags();
    RegistrySnapshot snapshot;
    snapshot.runDefault = *runDefault;
    // Read from the working copy before the flags are applied, so the OpenAI key is written even
    // when that provider's entry is left out of the list below.
    snapshot.openAiApiKey = providerConfig(u"openai"_s).apiKey;
    for (const LlmProviderConfig &entry : std::as_const(m_state.providers)) {
        if (rules::providerEnabledByFlags(entry.providerId, flags)) {
            snapshot.providers.append(entry);
        }
    }
    for (const EnabledLlmConfig &llm : std::as_const(m_state.enabledLlms)) {
        // Only the provider's feature flag is tested here, so disabled LLMs are saved as well and
        // keep their names and roles.
        if (rules::providerEnabledByFlags(llm.providerId, flags)) {
            snapshot.enabledLlms.append(llm);
        }
    }
    snapshot.runDefaultId = m_state.runDefaultId;
    snapshot.plannerDefaultId = m_state.plannerDefaultId;

    std::optional<QString> error;
    try {
        co_await writeRegistry(m_dialog.services().config, m_dialog.services().gateway,
                               std::move(snapshot));
    } catch (...) {
        error = currentErrorText();
    }
    // The guard is tested first, because m_dialog is reached through this and must not be read
    // once the controller is destroyed.
    if (!guard || !m_dialog.isOpen()) {
        co_return;
    }
    update([&] {
        if (error) {
            m_state.message = u"Failed to save LLM settings: "_s + *error;
        } else {
            // Updated only after a successful write, as it stands for the saved run default. It
            // comes from the copy taken before the wait, since the default may have been changed
            // meanwhile.
            m_state.activeProviderId = runDefault->providerId;
            m_state.message = u"Saved LLM settings."_s;
        }
        m_state.registryBusy = false;
    });
}

QCoro::Task<> ProviderModelSectionController::reset()
{
    if (m_state.registryBusy) {
        co_return;
    }
    const QPointer<ProviderModelSectionController> guard(this);
    update([&] { m_state.registryBusy = true; });
    // Held in a local so that the store outlives the wait even if the dialog lets go of its
    // services.
    const std::shared_ptr<SettingsConfigStore> config = m_dialog.services().config;
    std::optional<AppConfig> stored;
    try {
        stored = co_await config->loadOrDefault();
    } catch (...) {
        // Not shown: the working copies stay as they are.
        qCWarning(lcControllers).noquote()
            << "Failed to read the LLM settings for a reset:" << currentErrorText();
    }
    if (!guard || !m_dialog.isOpen()) {
        co_return;
    }
    update([&] {
        if (stored) {
            m_state.providers = stored->llmProviders;
            m_state.enabledLlms = stored->enabledLlms;
            m_state.runDefaultId = stored->defaultRunLlmId;
            m_state.plannerDefaultId = stored->defaultPlannerLlmId;
            selectNext(QString());
            m_state.message = u"Reset to saved LLM settings."_s;
        }
        // Stands outside the condition so that a failed read also frees save and reset.
        m_state.registryBusy = false;
    });
}

QCoro::Task<> ProviderModelSectionController::checkLocalRuntime()
{
    if (m_state.activeProviderId != kOllama) {
        // Clears the result of an earlier check, which would otherwise stay after the saved run
        // default has moved to a remote provider.
        update([&] { m_state.runtimeStatus.reset(); });
        co_return;
    }
    const QPointer<ProviderModelSectionController> guard(this);
    const QString model = rules::selectedOllamaModel(m_state);
    // Set before the wait, so the section has a status for this model while the check runs.
    update([&] { m_state.runtimeStatus = first_time_setup::checkingPlaceholder(model); });
    const std::shared_ptr<SettingsLocalRuntime> runtime = m_dialog.services().localRuntime;
    OllamaSetupStatus result;
    try {
        result = co_await runtime->checkReadiness(model);
    } catch (...) {
        // The check promises a status; a stand-in that throws still shows as a failed check.
        const QString error = currentErrorText();
        result = OllamaSetupStatus{model,
                                   false,
                                   false,
                                   false,
                                   OllamaSetupState::failed,
                                   u"The local runtime check failed."_s,
                                   error};
    }
    if (!guard || !m_dialog.isOpen()) {
        co_return;
    }
    update([&] { m_state.runtimeStatus = result; });
}

QCoro::Task<> ProviderModelSectionController::prepareLocalRuntime()
{
    // Unlike checkLocalRuntime this does not ask for "ollama" as the active provider, so the
    // runtime can be set up before a local run default is saved.
    if (m_state.runtimeBusy) {
        co_return;
    }
    const QPointer<ProviderModelSectionController> guard(this);
    const QString model = rules::selectedOllamaModel(m_state);
    update([&] {
        m_state.runtimeBusy = true;
        m_state.message = u"Preparing the local runtime..."_s;
        m_state.runtimeStatus = first_time_setup::checkingPlaceholder(model);
    });
    const std::shared_ptr<SettingsLocalRuntime> runtime = m_dialog.services().localRuntime;
    // The runtime receives this callback and may call it after the controller is gone, so it
    // carries its own guard and tests it before using this.
    SettingsLocalRuntime::StatusCallback onStatus = [this, guard](const OllamaSetupStatus &status) {
        if (guard && m_dialog.isOpen()) {
            update([&] { m_state.runtimeStatus = status; });
        }
    };
    std::optional<OllamaSetupStatus> result;
    std::optional<QString> error;
    try {
        result = co_await runtime->ensureReady(model, std::move(onStatus));
    } catch (...) {
        error = currentErrorText();
    }
    if (!guard || !m_dialog.isOpen()) {
        co_return;
    }
    update([&] {
        // Exactly one of result and error is set: either ensureReady returned or the handler
        // stored the text, so reading *error in the other branch is valid.
        if (result) {
            m_state.runtimeStatus = *result;
            // Returning normally does not mean ready: for any other state the status's own message
            // is shown.
            m_state.message = result->state == OllamaSetupState::ready
                                  ? u"Local runtime is ready."_s
                                  : result->message;
        } else {
            m_state.message = u"Failed to prepare the local runtime: "_s + *error;
        }
        m_state.runtimeBusy = false;
    });
}

// Sets no busy flag and leaves the section's message as it was on success; only a failure changes
// the state.
QCoro::Task<> ProviderModelSectionController::openManualInstall()
{
    const QPointer<ProviderModelSectionController> guard(this);
    const std::shared_ptr<SettingsLocalRuntime> runtime = m_dialog.services().localRuntime;
    std::optional<QString> error;
    try {
        co_await runtime->openManualInstall();
    } catch (const Exception &failure) {
        // Its text says the browser could not be opened and gives the address.
        error = failure.message();
    } catch (...) {
        error = currentErrorText();
    }
    // Shown in the section, the only place the user can read the address from.
    if (error && guard && m_dialog.isOpen()) {
        update([&] { m_state.message = *error; });
    }
}

} // namespace tovrin
