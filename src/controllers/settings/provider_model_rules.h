#pragma once

#include "models/app_config.h"
#include "models/ollama_setup_status.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// The working copy of the "Provider & Model" section while the settings dialog is open. Nothing
// of it reaches the account configuration before the section saves.
struct ProviderModelState
{
    // The provider of the saved run default; only the local runtime check reads it.
    QString activeProviderId;
    QList<LlmProviderConfig> providers;
    // In list order, disabled ones included.
    QList<EnabledLlmConfig> enabledLlms;
    QString selectedProviderId = QStringLiteral("openai");
    // Empty for none.
    QString selectedLlmId;
    QString runDefaultId;
    QString plannerDefaultId;
    QString message;
    std::optional<OllamaSetupStatus> runtimeStatus;
    bool runtimeBusy = false;
    // A save or a reset of the registry runs.
    bool registryBusy = false;
    QString apiKeyText;
    QString manualModelText;
    QString displayNameText;
    // The model of the local runtime check and set-up; never shown.
    QString localModelText;
};

// One chip of the selected provider's models.
struct ProviderModelChip
{
    QString model;
    // The first enabled LLM of this provider and model, whatever its flag.
    std::optional<EnabledLlmConfig> llm;
    // A manual model, or one only an enabled LLM names: it has a delete control.
    bool removable = false;

    // The chip offers "Disable <model>".
    bool disables() const { return llm && llm->enabled; }
    bool operator==(const ProviderModelChip &) const = default;
};

// The section's fixed and derived values, each computed from its arguments alone.
namespace provider_model {

// The built-in models of "ollama", "groq" and "anthropic"; the recommended OpenAI models for any
// other id.
const QStringList &fallbackModelsForProvider(const QString &providerId);
// "Local LLM", "Groq", "Anthropic", or "OpenAI" for any other id.
QString providerDisplayName(const QString &providerId);
// The beginning of the provider's keys followed by "...".
QString apiKeyHint(const QString &providerId);
// The trimmed local model text, or "gemma4:e2b" when it is blank.
QString selectedOllamaModel(const ProviderModelState &state);
// The local model text at loading: for "ollama" a blank model or "gpt-5.5" becomes
// "gemma4:e2b"; otherwise the trimmed model.
QString localModelFor(const QString &llmProvider, const QString &defaultModel);

// The first entry whose id or provider id is providerId, else a fresh entry of the built-in
// values (enabled only for "ollama").
LlmProviderConfig providerConfig(const QList<LlmProviderConfig> &providers,
                                 const QString &providerId);
bool providerEnabledByFlags(const QString &providerId, const AppConfig::FeatureFlags &flags);
QStringList enabledProviderIds(const AppConfig::FeatureFlags &flags);
// The discovered models, or the built-in ones when there are none.
QStringList providerBaseModels(const LlmProviderConfig &entry);
// first then second, each trimmed, blank and repeated names dropped, in order of first
// occurrence.
QStringList mergeModelLists(const QStringList &first, const QStringList &second);
QString llmIdFor(const QString &providerId, const QString &model);

QList<EnabledLlmConfig> visibleEnabledLlms(const QList<EnabledLlmConfig> &llms,
                                           const AppConfig::FeatureFlags &flags);
QList<EnabledLlmConfig> runLlms(const QList<EnabledLlmConfig> &llms,
                                const AppConfig::FeatureFlags &flags);
// Never "ollama".
QList<EnabledLlmConfig> plannerLlms(const QList<EnabledLlmConfig> &llms,
                                    const AppConfig::FeatureFlags &flags);
// The first LLM of that id, whatever its flags.
std::optional<EnabledLlmConfig> enabledLlmById(const QList<EnabledLlmConfig> &llms,
                                               const QString &id);

// The chips of a provider entry: its base models, then its manual models, then the models only
// its enabled LLMs name.
QList<ProviderModelChip> modelChips(const LlmProviderConfig &entry,
                                    const QList<EnabledLlmConfig> &llms);
// How a routing choice names an LLM: "<displayName> / <modelId>".
QString llmChoiceLabel(const EnabledLlmConfig &llm);
// The second line of a row of "Enabled LLMs": provider and model, then its roles and defaults.
QString enabledLlmLine(const EnabledLlmConfig &llm, const QString &runDefaultId,
                       const QString &plannerDefaultId);

} // namespace provider_model

} // namespace tovrin
