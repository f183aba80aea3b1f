/*
 * Checks how provider entries, model entries and the whole configuration are read from JSON,
 * written back and gated by the Groq feature flag. The two reader tests run tables of JSON texts
 * through fromJson, compare the result with a literal struct, then send it through toJson and
 * fromJson again. The predicate test fixes which provider ids count as enabled for a given flag
 * map, and the legacy object test shows the same gating removing entries while a full
 * configuration is read. Expected structs are filled by position, so reordering the fields of the
 * model types changes what the tables mean.
 */
#include "models/app_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// An absent flag and an explicit false both leave Groq off, so the positive checks need the key
// present with the value true.
const AppConfig::FeatureFlags kGroqOn{{u"groq_provider"_s, true}};

// Expected values are listed as id, provider id, display name, key, enabled, discovered models,
// manual models.
TEST(LlmProviderConfigTest, ReadsAliasesAndFillsGaps)
{
    struct Case
    {
        const char *json;
        LlmProviderConfig expected;
    };
    // In the first row the key " k " is trimmed to "k", blank list items are dropped so that just
    // "a" remains, and the number 7 becomes the text "7" instead of being skipped. A list given as
    // plain text reads as empty. "FALSE" is accepted in upper case, but "no" is not a boolean
    // word, so enabled keeps its default of true.
    const Case cases[] = {
        {R"({"id":"x","providerId":"openai","displayName":"Mine","apiKey":" k ","enabled":false,
             "discoveredModels":["a"," ",""],"manualModels":[" m ",7]})",
         {u"x"_s, u"openai"_s, u"Mine"_s, u"k"_s, false, {u"a"_s}, {u"m"_s, u"7"_s}}},
        {R"({"provider_id":" groq ","display_name":"G","api_key":"s","discovered_models":["d"],
             "manual_models":"not a list"})",
         {u"groq"_s, u"groq"_s, u"G"_s, u"s"_s, true, {u"d"_s}, {}}},
        // A blank id becomes the provider id, a blank name the id; camel case wins over snake.
        {R"({"id":"  ","providerId":"ollama","provider_id":"groq","displayName":" "})",
         {u"ollama"_s, u"ollama"_s, u"ollama"_s, u""_s, true, {}, {}}},
        {R"({"id":"mine","providerId":"openai","enabled":"FALSE"})",
         {u"mine"_s, u"openai"_s, u"mine"_s, u""_s, false, {}, {}}},
        {R"({"providerId":"openai","enabled":"no"})",
         {u"openai"_s, u"openai"_s, u"openai"_s, u""_s, true, {}, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const LlmProviderConfig provider = LlmProviderConfig::fromJson(Json::parse(c.json));
        EXPECT_EQ(provider, c.expected);
        // Trimming and gap filling must settle in one pass: reading the written form has to give
        // an equal provider.
        EXPECT_EQ(LlmProviderConfig::fromJson(provider.toJson()), provider);
    }
    // Comparing the dumped text, not a parsed object, also pins the key order and the camel-case
    // spelling of the output.
    EXPECT_EQ(
        dumpCompact(cases[0].expected.toJson()),
        uR"({"id":"x","providerId":"openai","displayName":"Mine","apiKey":"k","enabled":false,)"
        uR"("discoveredModels":["a"],"manualModels":["m","7"]})"_s);
}

// The positional order differs from the provider table: here the display name comes before the
// provider id, followed by the model id and the enabled, runs and planner switches.
TEST(EnabledLlmConfigTest, ReadsAliasesAndFillsGaps)
{
    struct Case
    {
        const char *json;
        EnabledLlmConfig expected;
    };
    // Absent switches default to enabled and runs on, planner off. Words such as "yes" and "off"
    // are not recognised and leave those defaults, while " TRUE " is trimmed and matched without
    // regard to case. In the row with both spellings, the boolean allowRuns beats its alias, but
    // allowPlanner is text, so allow_planner is read first and gives false.
    const Case cases[] = {
        {R"({"id":"o1","displayName":"One","providerId":"openai","modelId":"gpt-5.5",
             "enabled":false,"allowRuns":false,"allowPlanner":true})",
         {u"o1"_s, u"One"_s, u"openai"_s, u"gpt-5.5"_s, false, false, true}},
        // A missing id is "<provider>_<model>" unchanged; a missing name the id as read, which
        // is blank here, so the model id.
        {R"({"provider_id":"openai","model_id":" gpt-5.5 "})",
         {u"openai_gpt-5.5"_s, u"gpt-5.5"_s, u"openai"_s, u"gpt-5.5"_s, true, true, false}},
        {R"({"id":"x","providerId":"ollama","modelId":"m"})",
         {u"x"_s, u"x"_s, u"ollama"_s, u"m"_s, true, true, false}},
        {R"({"id":"x","display_name":" ","providerId":"ollama","modelId":"m"})",
         {u"x"_s, u"m"_s, u"ollama"_s, u"m"_s, true, true, false}},
        // A boolean under the camel-case key wins; otherwise snake case is read first.
        {R"({"id":"x","modelId":"m","allowRuns":true,"allow_runs":false,
             "allowPlanner":"true","allow_planner":"false"})",
         {u"x"_s, u"x"_s, u""_s, u"m"_s, true, true, false}},
        {R"({"id":"x","modelId":"m","allowRuns":"false","allow_planner":" TRUE "})",
         {u"x"_s, u"x"_s, u""_s, u"m"_s, true, false, true}},
        {R"({"id":"x","modelId":"m","allowPlanner":"yes","enabled":"off"})",
         {u"x"_s, u"x"_s, u""_s, u"m"_s, true, true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const EnabledLlmConfig model = EnabledLlmConfig::fromJson(Json::parse(c.json));
        // An empty provider id passes here, because this reader does not judge whether the
        // provider is known; that filtering shows up in AppConfig::fromJson.
        EXPECT_EQ(model, c.expected);
        EXPECT_EQ(EnabledLlmConfig::fromJson(model.toJson()), model);
    }
    EXPECT_EQ(dumpCompact(cases[0].expected.toJson()),
              uR"({"id":"o1","displayName":"One","providerId":"openai","modelId":"gpt-5.5",)"
              uR"("enabled":false,"allowRuns":false,"allowPlanner":true})"_s);
}

TEST(AppConfigTest, ProviderPredicatesFollowTheGroqFlag)
{
    const AppConfig::FeatureFlags off{{u"groq_provider"_s, false}};
    // Runs the same checks for a missing flag and for one set to false, which must behave alike.
    for (const auto &flags : {AppConfig::FeatureFlags{}, off}) {
        EXPECT_FALSE(AppConfig::isGroqProviderEnabled(flags));
        EXPECT_FALSE(AppConfig::isLlmProviderEnabled(u"groq"_s, flags));
        // List comparison is ordered, so the position of a provider matters as well as its
        // presence; with the flag on, "groq" sits before "anthropic", not at the end.
        EXPECT_EQ(AppConfig::enabledLlmProviders(flags),
                  QStringList({u"openai"_s, u"ollama"_s, u"anthropic"_s}));
        // The remote list is the enabled list without "ollama", in the same order.
        EXPECT_EQ(AppConfig::enabledRemoteLlmProviders(flags),
                  QStringList({u"openai"_s, u"anthropic"_s}));
    }
    EXPECT_TRUE(AppConfig::isLlmProviderEnabled(u"groq"_s, kGroqOn));
    EXPECT_EQ(AppConfig::enabledLlmProviders(kGroqOn),
              QStringList({u"openai"_s, u"ollama"_s, u"groq"_s, u"anthropic"_s}));
    EXPECT_EQ(AppConfig::enabledRemoteLlmProviders(kGroqOn),
              QStringList({u"openai"_s, u"groq"_s, u"anthropic"_s}));
    // These three need no flag, so an empty map is enough to enable them.
    for (const QString &id : {u"openai"_s, u"ollama"_s, u"anthropic"_s}) {
        EXPECT_TRUE(AppConfig::isLlmProviderEnabled(id, {}));
    }
    // Ids are matched exactly: other letter case, a leading space, an empty id and an unknown id
    // are refused even with Groq on.
    for (const QString &id : {u"OpenAI"_s, u" openai"_s, u""_s, u"custom"_s}) {
        EXPECT_FALSE(AppConfig::isLlmProviderEnabled(id, kGroqOn)) << id.toStdString();
    }
}

TEST(AppConfigTest, FreeLocalDefaults)
{
    const AppConfig config = AppConfig::freeLocalDefaults(u"/data/agents"_s);
    // The dump covers empty texts and empty lists too, so changing a default or adding a written
    // key makes this comparison fail.
    EXPECT_EQ(
        dumpCompact(config.toJson()),
        uR"({"agentsRootPath":"/data/agents","llmProvider":"ollama","openAiApiKey":"",)"
        uR"("defaultModel":"gemma4:e2b","featureFlags":{},"telemetryEnabled":true,)"
        uR"("excludeFromTelemetry":false,"showMessageTimestamps":true,"autoExpandToolEvents":false,)"
        uR"("llmProviders":[],"enabledLlms":[],"defaultRunLlmId":"","defaultPlannerLlmId":""})"_s);
}

TEST(AppConfigTest, LegacyObjectIsReadWithTheFileRules)
{
    const AppConfig config = AppConfig::fromJson(Json::parse(R"({
        "agentsRootPath": " /srv/agents ",
        "llmProvider": "groq",
        "openAiApiKey": " sk-1 ",
        "defaultModel": "  ",
        "featureFlags": {" groq_provider ": "TRUE", "": true, "planner": false, "x": 1, "y": "maybe"},
        "telemetryEnabled": "no",
        "excludeFromTelemetry": "yes",
        "showMessageTimestamps": "False",
        "autoExpandToolEvents": true,
        "llmProviders": [{"providerId": "groq"}, {"providerId": "custom"}, "text",
                         {"id": "", "providerId": ""}],
        "enabledLlms": [{"providerId": "groq", "modelId": "m"}, {"providerId": "openai", "modelId": " "},
                        {"providerId": "nobody", "modelId": "m"}, 3],
        "defaultRunLlmId": " run ",
        "defaultPlannerLlmId": " plan "
    })"));
    // Of five flags two survive. The name " groq_provider " is trimmed and its text "TRUE" becomes
    // true, whereas the empty name, the number 1 and the word "maybe" are dropped.
    const AppConfig::FeatureFlags flags{{u"groq_provider"_s, true}, {u"planner"_s, false}};
    EXPECT_EQ(config.featureFlags, flags);
    EXPECT_EQ(config.agentsRootPath, u"/srv/agents"_s);
    EXPECT_EQ(config.llmProvider, u"groq"_s);
    EXPECT_EQ(config.openAiApiKey, u"sk-1"_s);
    // A blank model name counts as missing and falls back to the general default, which differs
    // from the one freeLocalDefaults sets.
    EXPECT_EQ(config.defaultModel, u"gpt-5.5"_s);
    // "no" and "yes" are not boolean words, so these two switches keep their defaults of true and
    // false; "False" below is understood.
    EXPECT_TRUE(config.telemetryEnabled);
    EXPECT_FALSE(config.excludeFromTelemetry);
    EXPECT_FALSE(config.showMessageTimestamps);
    EXPECT_TRUE(config.autoExpandToolEvents);
    // Four entries shrink to one: "custom" is not an enabled provider, "text" is not an object,
    // and the last has a blank provider id.
    ASSERT_EQ(config.llmProviders.size(), 1);
    EXPECT_EQ(config.llmProviders[0].id, u"groq"_s);
    // Again one of four remains, after a blank model id, an unknown provider and a bare number are
    // dropped. Its id is built from provider and model.
    ASSERT_EQ(config.enabledLlms.size(), 1);
    EXPECT_EQ(config.enabledLlms[0].id, u"groq_m"_s);
    EXPECT_EQ(config.defaultRunLlmId, u"run"_s);
    EXPECT_EQ(config.defaultPlannerLlmId, u"plan"_s);
    // The Groq flag is written along with the Groq entries; without it the second read would drop
    // them and the objects would differ.
    EXPECT_EQ(AppConfig::fromJson(config.toJson()), config);

    // Without the flag the Groq provider, its models and the provider choice fall away.
    const AppConfig withoutGroq = AppConfig::fromJson(
        Json::parse(R"({"llmProvider":"groq","llmProviders":[{"providerId":"groq"}],)"
                    R"("enabledLlms":[{"providerId":"groq","modelId":"m"}]})"));
    EXPECT_EQ(withoutGroq.llmProvider, u"openai"_s);
    EXPECT_TRUE(withoutGroq.llmProviders.isEmpty());
    EXPECT_TRUE(withoutGroq.enabledLlms.isEmpty());
    // Missing keys must give the same values as the member defaults of a default-constructed
    // configuration.
    EXPECT_EQ(AppConfig::fromJson(Json::object()), AppConfig{});
}

} // namespace
