#pragma once

#include "controllers/codegen/codegen_console_panel_controller.h"
#include "controllers/explorer/agent_sidebar_inputs.h"
#include "controllers/feedback/feedback_page_inputs.h"
#include "controllers/home/right_pane_rules.h"
#include "controllers/home/workspace_actions.h"
#include "controllers/mcp_setup/mcp_setup_page_inputs.h"
#include "controllers/planner/planner_console_panel_controller.h"
#include "controllers/run_console/chat_panel_controller.h"
#include "controllers/usage/fleet_usage_controller.h"

#include <QString>

#include <functional>
#include <memory>

namespace tovrin {

class AccountAuthService;
class ChatPageState;
class CodegenConsoleController;
class CodegenService;
class McpRegistryInstallService;
class TaskScope;

// The inputs the home screen's workspace hands its panes and pages, built from the screen's
// state at each repaint. Every callback acts on the agent it was built for and does nothing once
// the state is gone.
class WorkspaceInputs final
{
public:
    WorkspaceInputs() = delete;

    // The loaded agent whose id is selected; none when no id matches.
    static std::shared_ptr<Agent> currentAgent(const ChatPageState &state);

    // The right pane's modes and header for the current agent; makes the planner or codegen
    // services when a mode on offer needs them.
    static RightPaneView rightPane(ChatPageState &state, const Agent &agent);
    static RunConsoleInputs runConsole(ChatPageState &state, const WorkspaceActions &actions,
                                       std::shared_ptr<Agent> agent);
    static PlannerConsoleInputs plannerConsole(ChatPageState &state, std::shared_ptr<Agent> agent);
    static CodegenConsoleInputs codegenConsole(ChatPageState &state, std::shared_ptr<Agent> agent);

    // The explorer of the navigation pane, width wide.
    static AgentSidebarInputs explorer(ChatPageState &state, qreal width);

    static McpSetupPageInputs mcpSetupPage(ChatPageState &state,
                                           McpRegistryInstallService &registryInstall);
    static FeedbackPageInputs feedbackPage(ChatPageState &state);
    static FleetUsagePageInputs fleetUsagePage(ChatPageState &state);

    // The usage page's way back to one agent: the workspace, that agent selected, its "usage"
    // tab open.
    static void openAgentUsageFromFleet(ChatPageState &state, const QString &agentId);
};

} // namespace tovrin
