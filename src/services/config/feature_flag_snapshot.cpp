/*
 * Answers flag lookups from a map fixed at construction: a stored false wins over a default of
 * true, and the definitions are consulted only for keys the account has not stored.
 */
#include "services/config/feature_flag_snapshot.h"

#include "services/config/feature_flag_service.h"

namespace tovrin {

FeatureFlagSnapshot::FeatureFlagSnapshot(AppConfig::FeatureFlags stored)
    : m_stored(std::move(stored))
{
}

bool FeatureFlagSnapshot::isEnabled(const QString &key) const
{
    const auto found = m_stored.constFind(key);
    if (found != m_stored.cend()) {
        return found.value();
    }
    const FeatureFlagDefinition *definition = FeatureFlagService::definitionFor(key);
    return definition && definition->defaultValue;
}

} // namespace tovrin
