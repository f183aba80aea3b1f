#pragma once

#include "models/enabled_llm_config.h"
#include "models/json_support.h"
#include "models/llm_provider_config.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tovrin {

// The configuration of one account ("account_config.toml"): agents root, language-model
// providers and models, defaults, stored feature-flag values, telemetry and display switches.
// API keys are plain in memory.
struct AppConfig
{
    using FeatureFlags = QMap<QString, bool>;

    QString agentsRootPath;
    QString llmProvider = QStringLiteral("openai");
    QString openAiApiKey;
    QString defaultModel = QStringLiteral("gpt-5.5");
    FeatureFlags featureFlags;
    bool telemetryEnabled = true;
    bool excludeFromTelemetry = false;
    bool showMessageTimestamps = true;
    bool autoExpandToolEvents = false;
    QList<LlmProviderConfig> llmProviders;
    QList<EnabledLlmConfig> enabledLlms;
    QString defaultRunLlmId;
    QString defaultPlannerLlmId;

    // The configuration of an account that has none yet: local provider "ollama" with
    // "gemma4:e2b", telemetry on, timestamps shown, everything else empty.
    static AppConfig freeLocalDefaults(const QString &agentsRootPath);

    // "openai", "ollama" and "anthropic" always; "groq" only while the stored flag
    // "groq_provider" is true; nothing else (exact comparison).
    static bool isLlmProviderEnabled(const QString &providerId, const FeatureFlags &flags);
    static bool isGroqProviderEnabled(const FeatureFlags &flags);
    // The provider choices of the settings screens, and those among them that need an API key.
    static QStringList enabledLlmProviders(const FeatureFlags &flags);
    static QStringList enabledRemoteLlmProviders(const FeatureFlags &flags);

    // Reads the camel-case object of the legacy "account_config.json" with the rules of the
    // configuration file. API keys are taken as stored; unprotecting them is the caller's task.
    static AppConfig fromJson(const Json &json);
    Json toJson() const;

    // The stored flag values of a JSON object: keys trimmed (empty ones dropped), booleans and
    // the texts "true"/"false" in any case kept, anything else dropped. A non-object gives none.
    static FeatureFlags featureFlagsFromJson(const Json &json);
    // The entries of a JSON array that the flags allow: objects only, a provider with a
    // non-blank id, a model with non-blank id and model id, each of an enabled provider.
    static QList<LlmProviderConfig> llmProvidersFromJson(const Json &json,
                                                         const FeatureFlags &flags);
    static QList<EnabledLlmConfig> enabledLlmsFromJson(const Json &json, const FeatureFlags &flags);

    bool operator==(const AppConfig &) const = default;
};

} // namespace tovrin
