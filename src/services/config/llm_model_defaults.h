#pragma once

#include <QString>
#include <QStringList>

namespace tovrin {

// The account configuration's rules for language models, shared by the configuration and the
// provider gateway: the recommended models of each provider and how a model's default, entry id
// and display name are formed.
class LlmModelDefaults final
{
public:
    // The recommended models of "openai", "anthropic", "groq" or "ollama" in their fixed order;
    // none for any other id. The first of each list is that provider's default model.
    static const QStringList &defaultModels(const QString &providerId);
    // The trimmed model when it is not blank; else "gemma4:e2b" for "ollama",
    // "llama-3.3-70b-versatile" for "groq", "claude-sonnet-5" for "anthropic" and "gpt-5.5" for
    // anything else.
    static QString normalizeModelForProvider(const QString &model, const QString &providerId);
    // "<provider>_<slug>": the model lower-cased, every run of other characters than a-z and 0-9
    // made one "-", without leading or trailing "-".
    static QString llmId(const QString &providerId, const QString &model);
    // "Local", "Groq", "Anthropic" or "OpenAI" (for any other id), " - " and the model.
    static QString defaultLlmDisplayName(const QString &providerId, const QString &model);
    // The name of a provider entry: "Local LLM", "Groq", "Anthropic" or "OpenAI" (any other id).
    static QString providerDisplayName(const QString &providerId);
};

} // namespace tovrin
