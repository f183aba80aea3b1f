#include "services/account/mcp_config_seeder.h"

#include "services/mcp/mcp_service.h"

namespace tovrin {

namespace {

// Keeps nothing: the process's MCP client is asked at every call, so a reset client is never
// reached through an old reference.
class McpServiceConfigSeeder final : public McpConfigSeeder
{
public:
    QCoro::Task<> ensureConfigExists() override
    {
        QCoro::Task<> ensuring = McpService::instance().ensureConfigExists();
        co_await std::move(ensuring);
    }
};

} // namespace

std::unique_ptr<McpConfigSeeder> McpConfigSeeder::createDefault()
{
    return std::make_unique<McpServiceConfigSeeder>();
}

} // namespace tovrin
