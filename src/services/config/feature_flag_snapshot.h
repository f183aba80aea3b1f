#pragma once

#include "models/app_config.h"

#include <QString>

namespace tovrin {

// The account's stored flag values at one moment, resolved against the built-in defaults. Never
// changes after it is made; callers load a new one.
class FeatureFlagSnapshot final
{
public:
    explicit FeatureFlagSnapshot(AppConfig::FeatureFlags stored = {});

    // The stored value, else the built-in default, else (a key this build does not know) false.
    bool isEnabled(const QString &key) const;

    const AppConfig::FeatureFlags &stored() const { return m_stored; }

private:
    AppConfig::FeatureFlags m_stored;
};

} // namespace tovrin
