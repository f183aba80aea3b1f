/*
 * Checks the rules behind the provider and model settings: building ids, merging model lists,
 * filling in missing provider entries, filtering models by flag and switch, and wording chips,
 * lines and the local runtime button. The llm helper makes its ids through llmIdFor, so the list
 * and chip tests build on the slug format that the first test pins down. The filter tests reduce
 * their results to ids with idsOf and compare whole lists, which fixes the order as well as the
 * content.
 */
#include "controllers/settings/provider_model_rules.h"

#include "controllers/settings/local_runtime_setup_card_rules.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using namespace provider_model;

// The defaults describe an entry that is on and allowed everywhere, so a call spells out only the
// switches it turns off. The display name is provider and model joined by a space, which is how
// "ollama m" arises in the label check.
EnabledLlmConfig llm(const QString &providerId, const QString &modelId, bool enabled = true,
                     bool allowRuns = true, bool allowPlanner = true)
{
    return {llmIdFor(providerId, modelId),
            providerId + u" "_s + modelId,
            providerId,
            modelId,
            enabled,
            allowRuns,
            allowPlanner};
}

// Keeps the order of the input, so comparing the result also catches entries that were rearranged.
QStringList idsOf(const QList<EnabledLlmConfig> &llms)
{
    QStringList ids;
    for (const EnabledLlmConfig &entry : llms) {
        ids.append(entry.id);
    }
    return ids;
}

// The model part is lowercased, each run of characters outside a-z and 0-9 becomes one dash, and
// dashes at the ends are dropped. So "--Llama 3.3 (70B)--" becomes "llama-3-3-70b": the space and
// bracket before 70B collapse into one dash. Accented letters count as separators too, which
// leaves only "n" of "ünï".
TEST(ProviderModelRulesTest, LlmIdsAreSlugsOfTheModel)
{
    const struct
    {
        QString provider;
        QString model;
        QString id;
    } cases[] = {
        {u"openai"_s, u"gpt-5.4-mini"_s, u"openai_gpt-5-4-mini"_s},
        {u"ollama"_s, u"qwen2.5:7b-instruct-q4_K_M"_s, u"ollama_qwen2-5-7b-instruct-q4-k-m"_s},
        {u"groq"_s, u"--Llama 3.3 (70B)--"_s, u"groq_llama-3-3-70b"_s},
        {u"anthropic"_s, u"ünï"_s, u"anthropic_n"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model.toStdString());
        EXPECT_EQ(llmIdFor(c.provider, c.model), c.id);
    }
}

// Names are compared after trimming but with case kept, so "b " repeats "b" while "B" is a new
// entry. In the second row the first list gives a and b, then the second list's blank and repeated
// a are skipped and only c is added.
TEST(ProviderModelRulesTest, MergeTrimsDropsBlanksAndRepeatsInFirstOrder)
{
    const struct
    {
        QStringList first;
        QStringList second;
        QStringList merged;
    } cases[] = {
        {{}, {}, {}},
        {{u" a "_s, u""_s, u"b"_s}, {u"  "_s, u"a"_s, u"c"_s}, {u"a"_s, u"b"_s, u"c"_s}},
        {{u"b"_s, u"b"_s}, {u"B"_s, u"a"_s, u"b "_s}, {u"b"_s, u"B"_s, u"a"_s}},
        {{}, {u"x"_s, u"x"_s}, {u"x"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first.join(u',').toStdString() + " + " + c.second.join(u',').toStdString());
        EXPECT_EQ(mergeModelLists(c.first, c.second), c.merged);
    }
}

TEST(ProviderModelRulesTest, AMissingProviderEntryIsMadeFromTheBuiltInValues)
{
    // An empty list forces the built-in entry. Groq starts switched off and without a key, whereas
    // the local provider below starts enabled.
    const LlmProviderConfig groq = providerConfig({}, u"groq"_s);
    EXPECT_EQ(groq.id, u"groq"_s);
    EXPECT_EQ(groq.providerId, u"groq"_s);
    EXPECT_EQ(groq.displayName, u"Groq"_s);
    EXPECT_EQ(groq.apiKey, QString());
    EXPECT_FALSE(groq.enabled);
    EXPECT_EQ(groq.discoveredModels,
              (QStringList{u"llama-3.3-70b-versatile"_s, u"llama-3.1-8b-instant"_s,
                           u"mixtral-8x7b-32768"_s}));
    EXPECT_TRUE(groq.manualModels.isEmpty());
    const LlmProviderConfig local = providerConfig({}, u"ollama"_s);
    EXPECT_TRUE(local.enabled);
    EXPECT_EQ(local.displayName, u"Local LLM"_s);
    EXPECT_EQ(local.discoveredModels.first(), u"gemma4:e2b"_s);
    // Any other id falls back to OpenAI's names and models.
    const LlmProviderConfig other = providerConfig({}, u"mistral"_s);
    EXPECT_EQ(other.displayName, u"OpenAI"_s);
    EXPECT_EQ(other.discoveredModels.first(), u"gpt-5.5"_s);

    // An entry is found by its id or by its provider id.
    LlmProviderConfig held;
    // The id differs from the provider id on purpose, so that each of the two lookups below can
    // succeed through only one of the fields.
    held.id = u"work"_s;
    held.providerId = u"openai"_s;
    held.apiKey = u"sk-1"_s;
    EXPECT_EQ(providerConfig({held}, u"openai"_s).apiKey, u"sk-1"_s);
    EXPECT_EQ(providerConfig({held}, u"work"_s).apiKey, u"sk-1"_s);
    // Without discovered models an entry offers the built-in ones.
    EXPECT_EQ(providerBaseModels(held).size(), 5);
}

TEST(ProviderModelRulesTest, ListsFollowTheFlagsAndTheSwitches)
{
    // Apart from the first, each entry tests one condition: b needs the Groq flag, d is switched
    // off, e may not serve runs and f may not serve the planner. Entry c has all its switches on,
    // so its absence from the planner list can only come from its provider.
    const QList<EnabledLlmConfig> llms{
        llm(u"openai"_s, u"a"_s),
        llm(u"groq"_s, u"b"_s),
        llm(u"ollama"_s, u"c"_s, true, true, true),
        llm(u"anthropic"_s, u"d"_s, false),
        llm(u"anthropic"_s, u"e"_s, true, false, true),
        llm(u"openai"_s, u"f"_s, true, true, false),
    };
    const AppConfig::FeatureFlags off;
    const AppConfig::FeatureFlags on{{u"groq_provider"_s, true}};
    EXPECT_EQ(idsOf(visibleEnabledLlms(llms, off)),
              (QStringList{u"openai_a"_s, u"ollama_c"_s, u"anthropic_e"_s, u"openai_f"_s}));
    EXPECT_EQ(idsOf(runLlms(llms, off)),
              (QStringList{u"openai_a"_s, u"ollama_c"_s, u"openai_f"_s}));
    EXPECT_EQ(idsOf(runLlms(llms, on)),
              (QStringList{u"openai_a"_s, u"groq_b"_s, u"ollama_c"_s, u"openai_f"_s}));
    // The local runtime never serves the planner.
    EXPECT_EQ(idsOf(plannerLlms(llms, on)),
              (QStringList{u"openai_a"_s, u"groq_b"_s, u"anthropic_e"_s}));
    // Lookup by id ignores the enabled switch, so the switched-off entry is still found, while an
    // unknown id gives an empty optional.
    EXPECT_EQ(enabledLlmById(llms, u"anthropic_d"_s)->enabled, false);
    EXPECT_EQ(enabledLlmById(llms, u"none"_s), std::nullopt);
    // The flag places Groq before Anthropic instead of appending it, so the order is part of the
    // expectation.
    EXPECT_EQ(enabledProviderIds(off), (QStringList{u"openai"_s, u"ollama"_s, u"anthropic"_s}));
    EXPECT_EQ(enabledProviderIds(on),
              (QStringList{u"openai"_s, u"ollama"_s, u"groq"_s, u"anthropic"_s}));
}

TEST(ProviderModelRulesTest, ChipsAndLines)
{
    LlmProviderConfig entry = providerConfig({}, u"groq"_s);
    entry.discoveredModels = {u"base"_s};
    entry.manualModels = {u" mine "_s, u"base"_s};
    // The switched-off "extra" is in neither model list of the entry and still gets a chip, after
    // the discovered and manual models. The OpenAI model must not appear, because chips cover only
    // the entry's own provider.
    const QList<EnabledLlmConfig> llms{llm(u"groq"_s, u"extra"_s, false), llm(u"groq"_s, u"base"_s),
                                       llm(u"openai"_s, u"other"_s)};
    const QList<ProviderModelChip> chips = modelChips(entry, llms);
    // Must be an ASSERT: the checks below index the list, and reading past its end would be
    // invalid.
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips[0].model, u"base"_s);
    // A chip disables only when its model has an enabled entry. "base" has one, while "extra" has
    // an entry that is already off.
    EXPECT_TRUE(chips[0].disables());
    // Listed as a manual model too, so it can be removed.
    EXPECT_TRUE(chips[0].removable);
    EXPECT_EQ(chips[1].model, u"mine"_s);
    EXPECT_FALSE(chips[1].llm.has_value());
    EXPECT_TRUE(chips[1].removable);
    EXPECT_EQ(chips[2].model, u"extra"_s);
    EXPECT_FALSE(chips[2].disables());
    EXPECT_TRUE(chips[2].removable);

    EnabledLlmConfig both = llm(u"ollama"_s, u"m"_s);
    EXPECT_EQ(llmChoiceLabel(both), u"ollama m / m"_s);
    // The second and third arguments are the ids of the run default and the planner default.
    // Passing the entry's own id for both brings up both notes.
    EXPECT_EQ(enabledLlmLine(both, both.id, both.id),
              u"Local LLM / m | Runs, Planner | run default, Planner default"_s);
    both.allowRuns = false;
    both.allowPlanner = false;
    EXPECT_EQ(enabledLlmLine(both, u"x"_s, u"y"_s), u"Local LLM / m"_s);
    // The default note depends only on the matching id, so it stays even though the planner switch
    // is off. Parts with nothing to say are left out along with their separator.
    EXPECT_EQ(enabledLlmLine(both, u"x"_s, both.id), u"Local LLM / m | Planner default"_s);
}

// Only for the ollama provider is a remote name such as gpt-5.5 swapped for the default; for
// openai the text is merely trimmed. An untouched state selects the default model, and typed text
// is trimmed first.
TEST(ProviderModelRulesTest, TheLocalModelOfTheRuntimeCheck)
{
    EXPECT_EQ(localModelFor(u"ollama"_s, u" gpt-5.5 "_s), u"gemma4:e2b"_s);
    EXPECT_EQ(localModelFor(u"ollama"_s, u"  "_s), u"gemma4:e2b"_s);
    EXPECT_EQ(localModelFor(u"ollama"_s, u" llama3.2:3b "_s), u"llama3.2:3b"_s);
    EXPECT_EQ(localModelFor(u"openai"_s, u" gpt-5.5 "_s), u"gpt-5.5"_s);
    ProviderModelState state;
    EXPECT_EQ(selectedOllamaModel(state), u"gemma4:e2b"_s);
    state.localModelText = u" qwen "_s;
    EXPECT_EQ(selectedOllamaModel(state), u"qwen"_s);
}

TEST(LocalRuntimeSetupCardRulesTest, TheMainButtonNamesTheStepUnderWay)
{
    // While busy, only installing, starting and pullingModel have wording of their own, and the
    // other states share "Preparing Runtime...". When idle, only ready changes the label.
    const struct
    {
        OllamaSetupState state;
        QString busy;
        QString idle;
    } cases[] = {
        {OllamaSetupState::checking, u"Preparing Runtime..."_s, u"Set Up Local Runtime"_s},
        {OllamaSetupState::notInstalled, u"Preparing Runtime..."_s, u"Set Up Local Runtime"_s},
        {OllamaSetupState::installedNotRunning, u"Preparing Runtime..."_s,
         u"Set Up Local Runtime"_s},
        {OllamaSetupState::modelMissing, u"Preparing Runtime..."_s, u"Set Up Local Runtime"_s},
        {OllamaSetupState::installing, u"Installing Ollama..."_s, u"Set Up Local Runtime"_s},
        {OllamaSetupState::starting, u"Starting Ollama..."_s, u"Set Up Local Runtime"_s},
        {OllamaSetupState::pullingModel, u"Downloading Model..."_s, u"Set Up Local Runtime"_s},
        {OllamaSetupState::ready, u"Preparing Runtime..."_s, u"Local Runtime Ready"_s},
        {OllamaSetupState::failed, u"Preparing Runtime..."_s, u"Set Up Local Runtime"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.state));
        OllamaSetupStatus status;
        // The model has to be set because both versions of the line below quote it.
        status.model = u"gemma4:e2b"_s;
        status.state = c.state;
        EXPECT_EQ(localRuntimeSetupButtonLabel(status, true), c.busy);
        EXPECT_EQ(localRuntimeSetupButtonLabel(status, false), c.idle);
        EXPECT_EQ(localRuntimeSetupLine(status),
                  c.state == OllamaSetupState::ready
                      ? u"Ollama is reachable and gemma4:e2b is available locally."_s
                      : u"Local runs use Ollama on this machine. The default recommendation is "
                        "gemma4:e2b."_s);
    }
}

} // namespace
} // namespace tovrin
