/*
 * Computes the values that the provider and model section shows and saves: fallbacks for missing
 * entries, filtered LLM lists, model chips and text lines. The functions change none of their
 * arguments, so a caller has to store a result back for it to count. Built-in models, names and
 * ids come from LlmModelDefaults, and decisions on feature flags come from AppConfig. The three
 * list filters share one helper, and the chips rest on the same base list and merge that the
 * controller uses when it adds a manual model.
 */
#include "controllers/settings/provider_model_rules.h"

#include "controllers/settings/first_time_setup_page_rules.h"
#include "services/config/llm_model_defaults.h"

#include <QSet>

#include <functional>

using namespace Qt::StringLiterals;

namespace tovrin::provider_model {

namespace {

const QString kOllama = u"ollama"_s;
const QString kLocalDefaultModel = u"gemma4:e2b"_s;

// Keeps the list order. An LLM passes when its own flag, its provider's feature flag and the
// caller's test all hold; the test comes last, so it does not run for disabled entries.
QList<EnabledLlmConfig> filtered(const QList<EnabledLlmConfig> &llms,
                                 const AppConfig::FeatureFlags &flags,
                                 const std::function<bool(const EnabledLlmConfig &)> &keep)
{
    QList<EnabledLlmConfig> kept;
    for (const EnabledLlmConfig &llm : llms) {
        if (llm.enabled && providerEnabledByFlags(llm.providerId, flags) && keep(llm)) {
            kept.append(llm);
        }
    }
    return kept;
}

} // namespace

const QStringList &fallbackModelsForProvider(const QString &providerId)
{
    const QStringList &models = LlmModelDefaults::defaultModels(providerId);
    return models.isEmpty() ? LlmModelDefaults::defaultModels(u"openai"_s) : models;
}

QString providerDisplayName(const QString &providerId)
{
    return LlmModelDefaults::providerDisplayName(providerId);
}

QString apiKeyHint(const QString &providerId)
{
    return first_time_setup::apiKeyHint(providerId);
}

QString selectedOllamaModel(const ProviderModelState &state)
{
    const QString model = state.localModelText.trimmed();
    return model.isEmpty() ? kLocalDefaultModel : model;
}

QString localModelFor(const QString &llmProvider, const QString &defaultModel)
{
    const QString model = defaultModel.trimmed();
    // The replacement is limited to "ollama": for "openai" a blank model stays empty here, and
    // selectedOllamaModel later turns that into "gemma4:e2b".
    if (llmProvider == kOllama && (model.isEmpty() || model == u"gpt-5.5"_s)) {
        return kLocalDefaultModel;
    }
    return model;
}

LlmProviderConfig providerConfig(const QList<LlmProviderConfig> &providers,
                                 const QString &providerId)
{
    for (const LlmProviderConfig &entry : providers) {
        // Either id may match and list order decides, so an earlier entry matching on one id wins
        // over a later one matching on both.
        if (entry.id == providerId || entry.providerId == providerId) {
            return entry;
        }
    }
    // The fresh entry is only returned, not added to the list; it stays temporary until a caller
    // stores it.
    LlmProviderConfig fresh;
    fresh.id = providerId;
    fresh.providerId = providerId;
    fresh.displayName = providerDisplayName(providerId);
    fresh.enabled = providerId == kOllama;
    fresh.discoveredModels = fallbackModelsForProvider(providerId);
    return fresh;
}

bool providerEnabledByFlags(const QString &providerId, const AppConfig::FeatureFlags &flags)
{
    return AppConfig::isLlmProviderEnabled(providerId, flags);
}

QStringList enabledProviderIds(const AppConfig::FeatureFlags &flags)
{
    return AppConfig::enabledLlmProviders(flags);
}

QStringList providerBaseModels(const LlmProviderConfig &entry)
{
    // A non-empty discovered list replaces the built-in one rather than adding to it;
    // refreshModels is where the two are merged.
    return entry.discoveredModels.isEmpty() ? fallbackModelsForProvider(entry.providerId)
                                            : entry.discoveredModels;
}

QStringList mergeModelLists(const QStringList &first, const QStringList &second)
{
    QStringList merged;
    QSet<QString> seen;
    // One set covers both lists, so second adds only what first lacks: {" a", "b"} and {"b ", "c"}
    // give a, b, c. Names differing in case count as different.
    for (const QStringList *list : {&first, &second}) {
        for (const QString &name : *list) {
            const QString trimmed = name.trimmed();
            if (trimmed.isEmpty() || seen.contains(trimmed)) {
                continue;
            }
            seen.insert(trimmed);
            merged.append(trimmed);
        }
    }
    return merged;
}

QString llmIdFor(const QString &providerId, const QString &model)
{
    return LlmModelDefaults::llmId(providerId, model);
}

QList<EnabledLlmConfig> visibleEnabledLlms(const QList<EnabledLlmConfig> &llms,
                                           const AppConfig::FeatureFlags &flags)
{
    return filtered(llms, flags, [](const EnabledLlmConfig &) { return true; });
}

QList<EnabledLlmConfig> runLlms(const QList<EnabledLlmConfig> &llms,
                                const AppConfig::FeatureFlags &flags)
{
    return filtered(llms, flags, [](const EnabledLlmConfig &llm) { return llm.allowRuns; });
}

QList<EnabledLlmConfig> plannerLlms(const QList<EnabledLlmConfig> &llms,
                                    const AppConfig::FeatureFlags &flags)
{
    return filtered(llms, flags, [](const EnabledLlmConfig &llm) {
        // The provider test stands beside the flag because a stored Ollama entry could carry
        // allowPlanner and must still not become a planner candidate.
        return llm.allowPlanner && llm.providerId != kOllama;
    });
}

std::optional<EnabledLlmConfig> enabledLlmById(const QList<EnabledLlmConfig> &llms,
                                               const QString &id)
{
    for (const EnabledLlmConfig &llm : llms) {
        if (llm.id == id) {
            return llm;
        }
    }
    return std::nullopt;
}

QList<ProviderModelChip> modelChips(const LlmProviderConfig &entry,
                                    const QList<EnabledLlmConfig> &llms)
{
    const QStringList base = providerBaseModels(entry);
    const QStringList manual = mergeModelLists(entry.manualModels, {});
    QStringList extra;
    for (const EnabledLlmConfig &llm : llms) {
        // The enabled flag is not tested, so a model known only through its LLM keeps its chip
        // after that LLM is disabled and can be enabled again.
        if (llm.providerId == entry.providerId && !base.contains(llm.modelId.trimmed())
            && !manual.contains(llm.modelId.trimmed())) {
            extra.append(llm.modelId);
        }
    }
    const QStringList others = mergeModelLists(manual, extra);
    QList<ProviderModelChip> chips;
    for (const QString &model : mergeModelLists(base, others)) {
        ProviderModelChip chip;
        chip.model = model;
        for (const EnabledLlmConfig &llm : llms) {
            if (llm.providerId == entry.providerId && llm.modelId == model) {
                chip.llm = llm;
                break;
            }
        }
        // With base {a, b}, manual {b, c} and an LLM naming d, the chips are a, b, c, d. All but a
        // are removable, because b is also listed as manual.
        chip.removable = others.contains(model);
        chips.append(chip);
    }
    return chips;
}

QString llmChoiceLabel(const EnabledLlmConfig &llm)
{
    // Uses the LLM's own display name, which the user can edit, whereas enabledLlmLine starts with
    // the provider's name.
    return llm.displayName + u" / "_s + llm.modelId;
}

QString enabledLlmLine(const EnabledLlmConfig &llm, const QString &runDefaultId,
                       const QString &plannerDefaultId)
{
    // A group with nothing in it leaves no separator behind: an Ollama LLM for "gemma4:e2b" that
    // may run and is the run default gives "Local LLM / gemma4:e2b | Runs | run default".
    QString line = providerDisplayName(llm.providerId) + u" / "_s + llm.modelId;
    QStringList roles;
    if (llm.allowRuns) {
        roles.append(u"Runs"_s);
    }
    if (llm.allowPlanner) {
        roles.append(u"Planner"_s);
    }
    if (!roles.isEmpty()) {
        line += u" | "_s + roles.join(u", "_s);
    }
    QStringList defaults;
    if (llm.id == runDefaultId) {
        defaults.append(u"run default"_s);
    }
    if (llm.id == plannerDefaultId) {
        defaults.append(u"Planner default"_s);
    }
    if (!defaults.isEmpty()) {
        line += u" | "_s + defaults.join(u", "_s);
    }
    return line;
}

} // namespace tovrin::provider_model
