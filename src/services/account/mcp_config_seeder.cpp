#include "services/account/mcp_config_seeder.h"

namespace tovrin {

namespace {

class PendingMcpConfigSeeder final : public McpConfigSeeder
{
public:
    QCoro::Task<> ensureConfigExists() override { co_return; }
};

} // namespace

std::unique_ptr<McpConfigSeeder> McpConfigSeeder::createDefault()
{
    return std::make_unique<PendingMcpConfigSeeder>();
}

} // namespace tovrin
