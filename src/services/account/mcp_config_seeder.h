#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// Creates the active account's MCP configuration when it is missing, with the default servers.
// Called after every completed sign-in, token refresh and start-up with a signed-in account.
class McpConfigSeeder
{
public:
    virtual ~McpConfigSeeder() = default;

    // The seeder of this build: the process's MCP client (McpService::ensureConfigExists).
    static std::unique_ptr<McpConfigSeeder> createDefault();

    // Nothing when the path is empty or the file exists; file-system failures propagate.
    virtual QCoro::Task<> ensureConfigExists() = 0;
};

} // namespace tovrin
