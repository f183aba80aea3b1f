#pragma once

#include "models/mcp_server_config.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <vector>

namespace tovrin {

// The servers a new account starts with: the registry's default packages, installed as new
// configurations. Each seeding reads the registry afresh.
class McpDefaultConfigSeedService final
{
public:
    static QStringList defaultPackageNames();

    // The configurations of the default packages the registry lists, in order; empty when the
    // registry cannot be reached or lacks them. Never throws.
    QCoro::Task<std::vector<McpServerConfig>> seedConfigs();
};

} // namespace tovrin
