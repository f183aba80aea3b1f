// The Tools box switching a real MCP server from the npm registry (installed by scripts/setup
// into tests/support/mcp_servers) for one agent.
#include "../../services/mcp/mcp_npm_servers_test_support.h"
#include "controllers/planner/planner_panel_controller.h"
#include "coro_test.h"
#include "models/file_io.h"
#include "plan_editor_text.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_service.h"
#include "services/tools/tools_service.h"
#include "wait.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Runs the panel controller against a real MCP server process, with an editor that needs no
// widgets. The panel keeps using the editor and, through its save callback, the agent service, so
// both have to outlive it.
class PlannerPanelControllerNpmTest : public test::NpmMcpServerTest
{
protected:
    void SetUp() override
    {
        NpmMcpServerTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here before signing in.
        if (HasFatalFailure()) {
            return;
        }
        QCoro::waitFor(signIn());
        agents.emplace(AppPaths::instance());
    }
    void TearDown() override
    {
        // The panel is missing if the setup or the test ended early. Otherwise its pending tasks
        // must finish first, because they may still save through agents, which is reset after the
        // panel.
        if (panel) {
            QCoro::waitFor(panel->tasks().waitForAll());
        }
        panel.reset();
        agents.reset();
        ToolsService::resetInstance();
        NpmMcpServerTest::TearDown();
    }

    std::optional<AgentService> agents;
    test::PlanEditorText editor;
    std::unique_ptr<PlannerPanelController> panel;
};

CORO_TEST_F(PlannerPanelControllerNpmTest, SwitchingAServerOnStartsTheAgentsSession)
{
    McpServerConfig memory;
    memory.serverId = u"memory"_s;
    memory.name = u"Memory"_s;
    memory.displayName = memory.name;
    memory.command = u"node"_s;
    memory.args = {entryOf(u"memory"_s)};
    memory.env = {{u"MEMORY_FILE_PATH"_s, tempFolder(u"memory"_s) + u"/graph.jsonl"_s}};
    const std::vector<McpServerConfig> configs{memory};
    co_await McpService::instance().saveConfigs(configs);

    auto agent = std::make_shared<Agent>(u"a1"_s, u"Agent"_s, Timestamp::now());
    co_await agents->saveAgent(agent);
    panel = std::make_unique<PlannerPanelController>(AppPaths::instance(), editor);
    // The editor calls its controller without a null check, so it has to be attached before any
    // typing or caret move.
    editor.attach(panel.get());
    PlannerPanelInputs inputs;
    inputs.agent = agent;
    inputs.onSaveAgent = [this](std::shared_ptr<Agent> a) { return agents->saveAgent(a); };
    panel->setInputs(inputs);
    co_await test::waitUntilAsync([&] { return panel->mcpItems().size() == 1; });

    co_await panel->toggleMcpServer(u"memory"_s, true);
    // Read back from disk, so the switch has to be saved and not just held in memory.
    const Json saved = nlohmann::ordered_json::parse(
        FileIo::readUtf8Strict(underAgents(u"a1/agent.json"_s)).toStdString());
    EXPECT_EQ(saved["mcpServers"], Json::array({"memory"}));
    EXPECT_TRUE(McpService::instance().isServerActive(u"memory"_s, u"a1"_s));
    EXPECT_FALSE(McpService::instance().isServerActive(u"memory"_s, QString()));
    const McpServerAccessItem item = panel->mcpItems().front();
    CO_ASSERT_TRUE(item.toolCount.has_value());
    // The number comes from the installed server, so the test only asks for at least one tool.
    EXPECT_GT(*item.toolCount, 0);
    EXPECT_TRUE(item.selected);

    co_await panel->toggleMcpServer(u"memory"_s, false);
    EXPECT_EQ(agent->mcpServers, QStringList());
    // Switching off takes away the agent's access and the shown tool count, but the session
    // already started stays active.
    EXPECT_TRUE(McpService::instance().isServerActive(u"memory"_s, u"a1"_s));
    EXPECT_EQ(panel->mcpItems().front().toolCount, std::nullopt);
}

} // namespace
} // namespace tovrin
