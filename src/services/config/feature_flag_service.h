#pragma once

#include "models/app_config.h"
#include "services/config/app_config_service.h"
#include "services/config/feature_flag_definition.h"
#include "services/config/feature_flag_snapshot.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <utility>

namespace tovrin {

// Knows the built-in feature flags and resolves the account's stored values against them. Keeps
// no state: every snapshot reads the account configuration anew.
class FeatureFlagService final
{
public:
    // Flag keys with their values, in a fixed order.
    using OrderedFlags = QList<std::pair<QString, bool>>;

    explicit FeatureFlagService(AppConfigService configService = AppConfigService());

    // The eight built-in flags in their fixed order.
    static const QList<FeatureFlagDefinition> &definitions();
    // The built-in flag with this key (exact comparison), or null.
    static const FeatureFlagDefinition *definitionFor(const QString &key);

    // The flags of the active account's configuration as they are now; never fails.
    QCoro::Task<FeatureFlagSnapshot> loadSnapshot();

    // Every built-in flag in definition order, with its stored value or its default, followed by
    // the stored flags this build does not know, unchanged and in their stored order.
    static OrderedFlags mergeWithDefaults(const AppConfig::FeatureFlags &stored);

private:
    AppConfigService m_configService;
};

} // namespace tovrin
