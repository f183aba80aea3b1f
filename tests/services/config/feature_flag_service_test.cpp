/*
 * Checks the feature flags at three levels: the fixed list of built-in definitions, the snapshot
 * that says whether a key is on, and the service that builds a snapshot from the account's saved
 * configuration. A stored value wins over the built-in default, and a key that is neither stored
 * nor built in is off. The first two levels need no files and run as plain tests, while loading
 * needs the test environment.
 */
#include "services/config/feature_flag_service.h"

#include "coro_test.h"
#include "services/config/app_config_service.h"
#include "test_environment.h"

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// The order matters: it is compared with definitions(), and the merge test reaches into it by
// position. A new flag has to be added here at the same place as in the definitions.
const QStringList kKeys{u"authentication_profiles"_s, u"planner"_s,
                        u"planner_review_last_run"_s, u"planner_section_actions"_s,
                        u"planner_improve_agent"_s,   u"codegen_console"_s,
                        u"groq_provider"_s,           u"experimental_templates"_s};

TEST(FeatureFlagServiceTest, DefinitionsInOrderWithOnlyThePlannerPairOn)
{
    QStringList keys;
    QStringList on;
    for (const FeatureFlagDefinition &definition : FeatureFlagService::definitions()) {
        keys.append(definition.key);
        if (definition.defaultValue) {
            on.append(definition.key);
        }
        // Compares addresses, so a lookup must hand out the entry of the shared list and not a
        // copy.
        EXPECT_EQ(FeatureFlagService::definitionFor(definition.key), &definition);
    }
    EXPECT_EQ(keys, kKeys);
    EXPECT_EQ(on, (QStringList{u"planner"_s, u"planner_review_last_run"_s}));
    // Keys are matched exactly; another letter case or a leading space gives a null pointer.
    EXPECT_EQ(FeatureFlagService::definitionFor(u"Planner"_s), nullptr);
    EXPECT_EQ(FeatureFlagService::definitionFor(u" planner"_s), nullptr);
    EXPECT_TRUE(FeatureFlagService::definitionFor(u"planner_review_last_run"_s)
                    ->description.startsWith(u"Enables the \"Review Last Run\" action"_s));
}

TEST(FeatureFlagServiceTest, SnapshotTakesStoredValuesThenDefaults)
{
    const FeatureFlagSnapshot empty;
    for (const QString &key : kKeys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(empty.isEnabled(key), key == u"planner"_s || key == u"planner_review_last_run"_s);
    }
    EXPECT_FALSE(empty.isEnabled(u"x"_s));

    // One stored value turns off a flag that is on by default, one turns on a flag that is off,
    // and one belongs to a key that is not built in.
    const FeatureFlagSnapshot stored(
        {{u"planner"_s, false}, {u"groq_provider"_s, true}, {u"x"_s, true}});
    EXPECT_FALSE(stored.isEnabled(u"planner"_s));
    EXPECT_TRUE(stored.isEnabled(u"planner_review_last_run"_s));
    EXPECT_TRUE(stored.isEnabled(u"groq_provider"_s));
    EXPECT_TRUE(stored.isEnabled(u"x"_s));
    EXPECT_FALSE(stored.isEnabled(u"y"_s));
}

TEST(FeatureFlagServiceTest, MergePutsEveryBuiltInFirstThenUnknownKeys)
{
    using Merged = FeatureFlagService::OrderedFlags;
    Merged defaults;
    for (const QString &key : kKeys) {
        defaults.append({key, key == u"planner"_s || key == u"planner_review_last_run"_s});
    }
    EXPECT_EQ(FeatureFlagService::mergeWithDefaults({}), defaults);

    // Position 1 is planner and position 4 is planner_improve_agent; a stored value changes its
    // entry in place. The unknown keys follow, with a_unknown before x although the input names x
    // first.
    Merged expected = defaults;
    expected[1].second = false;
    expected[4].second = true;
    expected.append({u"a_unknown"_s, false});
    expected.append({u"x"_s, true});
    EXPECT_EQ(FeatureFlagService::mergeWithDefaults({{u"x"_s, true},
                                                     {u"planner"_s, false},
                                                     {u"a_unknown"_s, false},
                                                     {u"planner_improve_agent"_s, true}}),
              expected);
}

class FeatureFlagSnapshotLoadTest : public test::TestEnvironment
{
};

CORO_TEST_F(FeatureFlagSnapshotLoadTest, ReadsTheAccountConfigurationEveryTime)
{
    FeatureFlagService service;
    const FeatureFlagSnapshot signedOut = co_await service.loadSnapshot();
    // Nothing is stored while signed out, so the planner flag below is on by its default alone.
    EXPECT_TRUE(signedOut.stored().isEmpty());
    EXPECT_TRUE(signedOut.isEnabled(u"planner"_s));

    co_await signIn();
    AppConfig config = AppConfig::freeLocalDefaults(agentsRoot());
    config.featureFlags = {{u"planner"_s, false}, {u"authentication_profiles"_s, true}};
    co_await AppConfigService().saveConfig(config);
    const FeatureFlagSnapshot first = co_await service.loadSnapshot();
    EXPECT_FALSE(first.isEnabled(u"planner"_s));
    EXPECT_TRUE(first.isEnabled(u"authentication_profiles"_s));

    // With the stored "planner: false" gone, the default applies again, and the same service
    // object has to see that.
    config.featureFlags = {};
    co_await AppConfigService().saveConfig(config);
    const FeatureFlagSnapshot second = co_await service.loadSnapshot();
    EXPECT_TRUE(second.isEnabled(u"planner"_s));
    // A snapshot already taken does not change.
    EXPECT_FALSE(first.isEnabled(u"planner"_s));
}

} // namespace
