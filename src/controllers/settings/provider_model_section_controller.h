#pragma once

#include "controllers/settings/provider_model_rules.h"
#include "models/app_config.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tovrin {

class SettingsDialogController;
class TaskScope;

// The "Provider & Model" section of the settings dialog: working copies of the account's
// provider entries, enabled LLMs and defaults, edited here and written only by saveLlmRegistry,
// and the local runtime's status. Which providers show follows the dialog's saved feature flags,
// read at every use. Every change is one update followed by one changed signal (which the
// dialog passes on as its own); results arriving after the dialog has closed are dropped.
class ProviderModelSectionController final : public QObject
{
    Q_OBJECT

public:
    explicit ProviderModelSectionController(SettingsDialogController &dialog);
    ~ProviderModelSectionController() override;
    Q_DISABLE_COPY_MOVE(ProviderModelSectionController)

    const ProviderModelState &state() const { return m_state; }
    // The dialog's feature flags as last loaded or saved by the General section.
    const AppConfig::FeatureFlags &savedFeatureFlags() const;
    // Where the view starts the work it does not await: the dialog's scope.
    TaskScope &tasks();

    // The derived values over the working state and the saved flags.
    LlmProviderConfig providerConfig(const QString &providerId) const;
    LlmProviderConfig selectedProvider() const;
    QStringList enabledProviderIds() const;
    QList<EnabledLlmConfig> visibleEnabledLlms() const;
    QList<EnabledLlmConfig> runLlms() const;
    QList<EnabledLlmConfig> plannerLlms() const;
    // The LLM under "Selected LLM": the selected one while it exists and is enabled.
    std::optional<EnabledLlmConfig> selectedLlm() const;
    QList<ProviderModelChip> selectedProviderChips() const;

    // One update: takes the provider part of the configuration read at opening and selects the
    // first visible LLM.
    void applyLoadedConfig(const AppConfig &config);

    // The field texts are the widget's; setting them is no update.
    void setApiKeyText(const QString &text) { m_state.apiKeyText = text; }
    void setManualModelText(const QString &text) { m_state.manualModelText = text; }

    // A provider card was tapped: its entry's id is selected and its key goes into the field.
    void selectProvider(const QString &providerId);
    void setRunDefaultId(const QString &llmId);
    void setPlannerDefaultId(const QString &llmId);

    void upsertProvider(const LlmProviderConfig &entry);
    // The entry goes to the end of the list.
    void upsertLlm(const EnabledLlmConfig &llm);
    void selectEnabledLlm(const EnabledLlmConfig &llm);
    void selectNextVisibleLlm(const QString &excludedId = QString());
    void repairLlmDefaults();

    void enableModelAsLlm(const LlmProviderConfig &entry, const QString &model);
    void enableManualModelAsLlm(const LlmProviderConfig &entry, const QString &text);
    void disableModelAsLlm(const EnabledLlmConfig &llm);
    void removeManualModel(const LlmProviderConfig &entry, const QString &model);
    // "Save provider" and "Refresh models" of the selected provider: working copy only.
    void saveProvider();
    void refreshModels();

    // The "Selected LLM" card. A display name whose trimmed text is not empty is stored at
    // once; an empty field is filled again when it loses the focus.
    void editDisplayName(const QString &text);
    void displayNameFieldLeft();
    void setAllowRuns(bool allowed);
    void setAllowPlanner(bool allowed);
    void makeSelectedRunDefault();
    void makeSelectedPlannerDefault();

    // Writes the working copies into the account configuration and reloads the gateway; refuses
    // without a run default.
    QCoro::Task<> saveLlmRegistry();
    // Replaces the working copies by the stored ones.
    QCoro::Task<> reset();
    // Only while the saved provider is "ollama"; otherwise the runtime status goes.
    QCoro::Task<> checkLocalRuntime();
    QCoro::Task<> prepareLocalRuntime();
    // Opens the Ollama download page; a browser that cannot be opened becomes the section
    // message, with the address to open by hand.
    QCoro::Task<> openManualInstall();

Q_SIGNALS:
    void changed();

private:
    template <typename Change> void update(Change &&change)
    {
        change();
        Q_EMIT changed();
    }
    // No signal: the callers update.
    void storeProvider(const LlmProviderConfig &entry);
    void storeLlm(const EnabledLlmConfig &llm);
    void select(const std::optional<EnabledLlmConfig> &llm);
    void selectNext(const QString &excludedId);
    void repairDefaults();
    void changeSelectedLlm(const std::function<void(EnabledLlmConfig &)> &change, bool repair);

    SettingsDialogController &m_dialog;
    ProviderModelState m_state;
};

} // namespace tovrin
