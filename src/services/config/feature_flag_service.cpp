/*
 * Keeps the table of built-in flags, finds entries by key and combines the table with an account's
 * stored values. The table and its key index are function-local statics, each built once on first
 * use. The index is built from the table and the table needs nothing from the index, so their
 * initialisation cannot become circular. Snapshots take the flags straight from the loaded
 * configuration, while mergeWithDefaults works on whatever stored map it is given.
 */
#include "services/config/feature_flag_service.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

QList<FeatureFlagDefinition> buildDefinitions()
{
    // The two booleans closing each entry are defaultValue and furtherValue, in that order:
    // "planner" is on by default, "codegen_console" off. The position of an entry here also sets
    // its place in the merged list.
    return {
        {u"authentication_profiles"_s, u"Authentication Profiles"_s,
         u"Shows reusable auth profiles for MCP servers and enables profile-based header and "
         u"environment injection."_s,
         false, true},
        {u"planner"_s, u"Planner"_s,
         u"Enables the Planner Console for LLM-assisted workflow authoring."_s, true, false},
        {u"planner_review_last_run"_s, u"Planner: Review Last Run"_s,
         u"Enables the \"Review Last Run\" action in the Planner console, which asks the planner "
         u"for retrospective suggestions based on the most recent workflow run."_s,
         true, false},
        {u"planner_section_actions"_s, u"Planner: Section Actions"_s,
         u"Enables the \"Improve Goal & Acceptance Criteria\" and \"Improve Steps\" actions in "
         u"the Planner console, which ask the planner to improve one named section of the "
         u"current workflow."_s,
         false, false},
        {u"planner_improve_agent"_s, u"Planner: Improve Agent"_s,
         u"Enables the \"Improve Agent\" action in the Planner console, which runs the Goal & "
         u"Acceptance Criteria and Steps improvements as one guided pass and evaluates each "
         u"change before applying it."_s,
         false, false},
        {u"codegen_console"_s, u"Codegen Console"_s,
         u"Enables generating a compiled Python replay script for zero-input agent workflows."_s,
         false, true},
        {u"groq_provider"_s, u"Groq Provider"_s,
         u"Enables internal Groq provider setup and execution while Groq support is unfinished."_s,
         false, false},
        {u"experimental_templates"_s, u"Experimental Templates"_s,
         u"Shows template workflows that are still being iterated on and should stay out of the "
         u"default new-agent picker."_s,
         false, true},
    };
}

const QHash<QString, qsizetype> &indexByKey()
{
    static const QHash<QString, qsizetype> index = [] {
        QHash<QString, qsizetype> byKey;
        const QList<FeatureFlagDefinition> &all = FeatureFlagService::definitions();
        for (qsizetype i = 0; i < all.size(); ++i) {
            // Keys must stay unique, since a repeated key would replace the earlier position in
            // the index.
            byKey.insert(all.at(i).key, i);
        }
        return byKey;
    }();
    return index;
}

} // namespace

FeatureFlagService::FeatureFlagService(AppConfigService configService)
    : m_configService(std::move(configService))
{
}

const QList<FeatureFlagDefinition> &FeatureFlagService::definitions()
{
    static const QList<FeatureFlagDefinition> all = buildDefinitions();
    return all;
}

const FeatureFlagDefinition *FeatureFlagService::definitionFor(const QString &key)
{
    const auto found = indexByKey().constFind(key);
    // The pointer leads into the static list, so callers must not delete it. For "planner" the
    // index gives 1, the second entry.
    return found == indexByKey().cend() ? nullptr : &definitions().at(found.value());
}

QCoro::Task<FeatureFlagSnapshot> FeatureFlagService::loadSnapshot()
{
    const AppConfig config = co_await m_configService.loadOrDefault();
    co_return FeatureFlagSnapshot(config.featureFlags);
}

FeatureFlagService::OrderedFlags
FeatureFlagService::mergeWithDefaults(const AppConfig::FeatureFlags &stored)
{
    OrderedFlags merged;
    for (const FeatureFlagDefinition &definition : definitions()) {
        // A stored false wins over a default of true, because the default is used only when the
        // key is absent. Storing "planner" as false and an unknown "x" as true gives the eight
        // built-in flags with "planner" off, then "x" on as the ninth.
        merged.append({definition.key, stored.value(definition.key, definition.defaultValue)});
    }
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        // Without this test a stored built-in flag would appear twice. Case matters: a stored
        // "Planner" counts as unknown and is appended beside "planner".
        if (!definitionFor(it.key())) {
            merged.append({it.key(), it.value()});
        }
    }
    return merged;
}

} // namespace tovrin
