#pragma once

#include "controllers/codegen/codegen_console_panel_controller.h"
#include "controllers/explorer/agent_sidebar_inputs.h"
#include "controllers/home/right_pane_rules.h"
#include "controllers/home/workspace_actions.h"
#include "controllers/mcp_setup/mcp_setup_page_inputs.h"
#include "controllers/planner/planner_console_panel_controller.h"
#include "controllers/run_console/chat_panel_controller.h"

#include <QString>

#include <functional>
#include <memory>

namespace tovrin {

class AccountAuthService;
class ChatPageState;
class CodegenConsoleController;
class CodegenService;
class FeedbackService;
class LlmUsageService;
class McpRegistryInstallService;
class TaskScope;

// What the feedback page is handed. The feedback service is made for this page.
struct FeedbackPageInputs
{
    QString contactEmail;
    std::shared_ptr<FeedbackService> feedbackService;
    std::function<void()> onBack;
    std::function<void(const QString &message)> onStatus;
    std::function<void(const QString &message)> onError;
    // The home screen's scope, which outlives the page: work the page leaves running.
    TaskScope *tasks = nullptr;
};

// What the fleet usage page is handed.
struct FleetUsagePageInputs
{
    // The loaded agents, the list the home screen shares with its runs.
    const QList<std::shared_ptr<Agent>> *agents = nullptr;
    LlmUsageService *usageService = nullptr;
    std::function<void()> onBack;
    std::function<void(const QString &agentId)> onOpenAgentUsage;
};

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
