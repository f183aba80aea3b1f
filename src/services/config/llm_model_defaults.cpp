/*
 * Holds the fixed model lists and derives default models, entry ids and labels from them. Provider
 * ids are compared exactly, with letter case. An unknown id raises no error: it gets an empty
 * list, and the OpenAI values wherever a default model or a display name is needed.
 */
#include "services/config/llm_model_defaults.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin {

const QStringList &LlmModelDefaults::defaultModels(const QString &providerId)
{
    // Order matters in these lists: normalizeModelForProvider() takes the first entry for a blank
    // model, and the first entry here also serves unknown providers.
    static const QStringList openAi{u"gpt-5.5"_s, u"gpt-5.4"_s, u"gpt-5.4-mini"_s,
                                    u"gpt-5.4-nano"_s, u"gpt-5-nano"_s};
    static const QStringList anthropic{
        u"claude-sonnet-5"_s, u"claude-opus-5"_s,   u"claude-fable-5"_s,  u"claude-opus-4-8"_s,
        u"claude-opus-4-7"_s, u"claude-opus-4-6"_s, u"claude-haiku-4-5"_s};
    static const QStringList groq{u"llama-3.3-70b-versatile"_s, u"llama-3.1-8b-instant"_s,
                                  u"mixtral-8x7b-32768"_s};
    static const QStringList ollama{u"gemma4:e2b"_s, u"qwen2.5:7b-instruct-q4_K_M"_s,
                                    u"qwen2.5:14b-instruct-q4_K_M"_s, u"llama3.2:3b"_s};
    // Static like the others because the function returns a reference, which must outlive the
    // call.
    static const QStringList none;
    if (providerId == u"openai"_s) {
        return openAi;
    }
    if (providerId == u"anthropic"_s) {
        return anthropic;
    }
    if (providerId == u"groq"_s) {
        return groq;
    }
    if (providerId == u"ollama"_s) {
        return ollama;
    }
    return none;
}

QString LlmModelDefaults::normalizeModelForProvider(const QString &model, const QString &providerId)
{
    const QString trimmed = model.trimmed();
    if (!trimmed.isEmpty()) {
        return trimmed;
    }
    const QStringList &models = defaultModels(providerId);
    // first() needs a non-empty list, so an unknown provider is sent to the OpenAI list instead.
    return models.isEmpty() ? defaultModels(u"openai"_s).first() : models.first();
}

QString LlmModelDefaults::llmId(const QString &providerId, const QString &model)
{
    static const QRegularExpression others(u"[^a-z0-9]+"_s);
    QString slug = model.toLower();
    // For "ollama" and "qwen2.5:7b-instruct-q4_K_M" the slug becomes "qwen2-5-7b-instruct-q4-k-m"
    // and the id "ollama_qwen2-5-7b-instruct-q4-k-m". Lower-casing has to come first, or capitals
    // would be replaced by "-" too.
    slug.replace(others, u"-"_s);
    while (slug.startsWith(u'-')) {
        slug.remove(0, 1);
    }
    while (slug.endsWith(u'-')) {
        slug.chop(1);
    }
    return providerId + u'_' + slug;
}

QString LlmModelDefaults::defaultLlmDisplayName(const QString &providerId, const QString &model)
{
    // Only "ollama" departs from providerDisplayName(): the label reads "Local - gemma4:e2b", not
    // "Local LLM - gemma4:e2b".
    const QString prefix = providerId == u"ollama"_s ? u"Local"_s : providerDisplayName(providerId);
    return prefix + u" - "_s + model;
}

QString LlmModelDefaults::providerDisplayName(const QString &providerId)
{
    if (providerId == u"ollama"_s) {
        return u"Local LLM"_s;
    }
    if (providerId == u"groq"_s) {
        return u"Groq"_s;
    }
    if (providerId == u"anthropic"_s) {
        return u"Anthropic"_s;
    }
    return u"OpenAI"_s;
}

} // namespace tovrin
