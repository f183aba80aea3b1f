// The tool catalogue of the code generator against a real MCP server from the npm registry,
// installed by scripts/setup into tests/support/mcp_servers.
#include "../mcp/mcp_npm_servers_test_support.h"
#include "coro_test.h"
#include "services/codegen/codegen_service.h"
#include "services/mcp/mcp_service.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

class CodegenServiceTestPeer
{
public:
    static QCoro::Task<Json> catalogue(CodegenService &service, std::shared_ptr<Agent> agent,
                                       std::vector<McpServerConfig> selected)
    {
        return service.buildToolCatalog(std::move(agent), std::move(selected));
    }
};

namespace {

using CodegenServiceNpmTest = test::NpmMcpServerTest;

CORO_TEST_F(CodegenServiceNpmTest, CatalogueListsTheEverythingServersToolsUnderItsId)
{
    co_await signIn();
    McpServerConfig everything;
    everything.serverId = u"ev-1"_s;
    everything.name = u"everything"_s;
    everything.command = u"node"_s;
    everything.args = QStringList{entryOf(u"everything"_s), u"stdio"_s};
    const std::vector<McpServerConfig> configs{everything};
    co_await McpService::instance().saveConfigs(configs);
    const auto agent = std::make_shared<Agent>(u"a1"_s, u"Ledger"_s, Timestamp::now());
    agent->mcpServers = {u"ev-1"_s};

    CodegenService service;
    const Json catalogue = co_await CodegenServiceTestPeer::catalogue(service, agent, configs);

    CO_ASSERT_TRUE(catalogue.is_array());
    EXPECT_GE(catalogue.size(), 10u);
    std::optional<Json> echo;
    for (const Json &entry : catalogue) {
        std::vector<std::string> keys;
        for (const auto &[key, value] : entry.items()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"server_id", "tool_name", "description",
                                                  "parameters"}));
        EXPECT_EQ(entry["server_id"], "ev-1");
        EXPECT_FALSE(
            QString::fromStdString(entry.value("tool_name", "")).endsWith(u"_save_to_file"_s));
        if (entry["tool_name"] == "echo") {
            echo = entry;
        }
    }
    CO_ASSERT_TRUE(echo.has_value());
    EXPECT_TRUE((*echo)["description"].is_string());
    EXPECT_EQ((*echo)["parameters"]["type"], "object");
    EXPECT_TRUE((*echo)["parameters"]["properties"].contains("message"));
    // Listed in the agent's own session, never in a second process.
    EXPECT_TRUE(McpService::instance().isServerActive(u"ev-1"_s, u"a1"_s));
    EXPECT_FALSE(McpService::instance().isServerActive(u"ev-1"_s, QString()));
}

} // namespace
} // namespace tovrin
