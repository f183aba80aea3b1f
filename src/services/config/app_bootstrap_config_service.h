#pragma once

#include "models/app_bootstrap_config.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// Reads and writes the machine-level "app_config.toml" that names the active account.
// Stateless: every user builds its own.
class AppBootstrapConfigService final
{
public:
    AppBootstrapConfigService() = default;

    // The bootstrap launch option when present, else <data root>/app_config.toml.
    static QString configPath();
    // The per-user data root: the launch option, else the first of LOCALAPPDATA, APPDATA, HOME
    // (USERPROFILE only when HOME is unset), else the working folder, plus "TovrinAIStudio".
    static QString resolveAppDataRootPath();

    // The decoded record, or the empty one; a failure is logged and gives the empty record.
    QCoro::Task<AppBootstrapConfig> loadOrDefault();
    // Trims both values, creates the folder and writes the whole file; failures propagate.
    QCoro::Task<> saveConfig(AppBootstrapConfig config);

    // The trimmed active account id read synchronously, or "" (also on failure, which is logged).
    static QString loadActiveAccountUidSync();

    static std::optional<AppBootstrapConfig> decodeToml(const QString &text);
    static QString encodeToml(const AppBootstrapConfig &config);

private:
    static AppBootstrapConfig loadSync();
};

} // namespace tovrin
