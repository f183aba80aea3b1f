#pragma once

#include "models/json_support.h"

#include <QString>

namespace tovrin {

// The machine-level record of which account is active ("app_config.toml").
struct AppBootstrapConfig
{
    QString activeAccountUid;
    QString activeAccountEmail;

    // {"activeAccountUid", "activeAccountEmail"}
    Json toJson() const;
    bool operator==(const AppBootstrapConfig &) const = default;
};

} // namespace tovrin
