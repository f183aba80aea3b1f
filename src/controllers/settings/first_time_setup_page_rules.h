#pragma once

#include "models/app_config.h"
#include "models/ollama_setup_status.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// What the first-run setup page holds while it is shown.
struct FirstTimeSetupPageState
{
    // The default model text of the local provider.
    QString localModel;
    // The model text of the chosen remote provider (one field serves them all).
    QString openAiModel;
    // The API key text of the chosen remote provider (one field serves them all).
    QString openAiApiKey;
    bool saving = false;
    bool loading = true;
    bool preparingModel = false;
    bool checkingOpenAiModels = false;
    QString provider = QStringLiteral("ollama");
    QString statusMessage;
    QString openAiModelMessage;
    QStringList openAiModels;
    AppConfig::FeatureFlags featureFlags;
    std::optional<OllamaSetupStatus> runtimeStatus;

    FirstTimeSetupPageState();
};

// The first-run page's rules: derived values, card texts and badges, each computed from the
// state alone.
namespace first_time_setup {

const QStringList &recommendedOpenAiModels();
const QStringList &supportedLocalModels();
// The trimmed text when it is a supported local model, else "gemma4:e2b".
QString normalizeLocalModel(const QString &model);
// "llama-3.3-70b-versatile" for "groq", "claude-sonnet-5" for "anthropic", else "gpt-5.5".
QString defaultRemoteModel(const QString &provider);
// "OpenAI", "Groq", "Anthropic", else "Remote LLM".
QString providerDisplayName(const QString &provider);
// How the provider choice names a provider: "Ollama (Local)" for "ollama".
QString providerChoiceLabel(const QString &provider);
// The beginning of the provider's keys followed by "...".
QString apiKeyHint(const QString &provider);
// The trimmed key of the first provider entry of that id; for "openai" the configuration's
// OpenAI key when that entry is missing or blank.
QString apiKeyForProvider(const AppConfig &config, const QString &provider);
// The runtime status shown while a check runs.
OllamaSetupStatus checkingPlaceholder(const QString &model);
// The state's lower-camel name, as the trace writes it.
QString stateName(OllamaSetupState state);

QString selectedLocalModel(const FirstTimeSetupPageState &state);
QString selectedOpenAiModel(const FirstTimeSetupPageState &state);
QStringList enabledProviders(const FirstTimeSetupPageState &state);
QStringList enabledRemoteProviders(const FirstTimeSetupPageState &state);
bool isRemoteProvider(const FirstTimeSetupPageState &state);
bool usesLocalProvider(const FirstTimeSetupPageState &state);
bool canConfigureModel(const FirstTimeSetupPageState &state);
bool canFinishSetup(const FirstTimeSetupPageState &state);
// Neither a save, a load nor a download runs.
bool idle(const FirstTimeSetupPageState &state);

// The note under the provider choice.
QString providerNote(const FirstTimeSetupPageState &state);

// Card "2. Ollama Installation".
bool installationDone(const FirstTimeSetupPageState &state);
QString installationBadge(const FirstTimeSetupPageState &state);
QString installationHeadline(const FirstTimeSetupPageState &state);
QString installationLine(const FirstTimeSetupPageState &state);
bool offersInstallButton(const FirstTimeSetupPageState &state);

// Card "3. Default Ollama Model".
bool modelDone(const FirstTimeSetupPageState &state);
QString modelBadge(const FirstTimeSetupPageState &state);
QString modelButtonLabel(const FirstTimeSetupPageState &state);
QString modelDetail(const FirstTimeSetupPageState &state);
QString supportedModelsLine();
bool canDownloadModel(const FirstTimeSetupPageState &state);

// Whether the status line is shown in the error colour: it starts with "failed" or contains
// "cannot", ignoring case.
bool statusIsError(const QString &statusMessage);

} // namespace first_time_setup

} // namespace tovrin
