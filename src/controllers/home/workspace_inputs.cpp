/*
 * Translates the home screen's state into the plain input structs that panes and pages work from,
 * so that these need not know ChatPageState themselves. A builder copies or points to the present
 * values, then adds callbacks that lead back into the state. Callbacks made here that use the
 * state hold it through a QPointer and test it first, because a pane may call them after the
 * screen is destroyed. Slow actions go to the state's task scope, while the others run directly
 * within the callback.
 */
#include "controllers/home/workspace_inputs.h"

#include "controllers/home/chat_page_state.h"
#include "controllers/home/editor_tab_rules.h"
#include "controllers/run_console/chat_actions.h"
#include "services/account/feedback_service.h"
#include "services/llm/llm_service.h"
#include "services/mcp/mcp_oauth_service.h"
#include "services/mcp/mcp_service.h"
#include "services/tools/tools_service.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using Mode = ChatPageState::RightPaneMode;
using Tone = ChatPageState::AppStatusTone;

// A status message in tone, while the state lives.
std::function<void(const QString &)> statusIn(ChatPageState &state, Tone tone)
{
    // The QPointer turns null when the state is destroyed; a captured reference would dangle in a
    // callback that a page still holds.
    const QPointer<ChatPageState> self(&state);
    return [self, tone](const QString &message) {
        if (self) {
            self->setAppStatusMessage(message, tone);
        }
    };
}

// The onBack callback shared by the MCP setup, feedback and fleet usage pages; once the state is
// gone it does nothing.
std::function<void()> backToWorkspace(ChatPageState &state)
{
    const QPointer<ChatPageState> self(&state);
    return [self] {
        if (self) {
            self->showWorkspace();
        }
    };
}

// Saves agent through the run host without waiting; a failure is logged by the task scope.
void persistLater(ChatPageState &state, const std::shared_ptr<Agent> &agent)
{
    state.tasks().start(u"persistTrackedAgent"_s, state.runHost().persistTrackedAgent(agent));
}

} // namespace

// Searches the list afresh at each call, so the answer follows the selection of that moment. The
// caller shares ownership, which keeps the agent alive even if it leaves the list meanwhile;
// callers must handle null.
std::shared_ptr<Agent> WorkspaceInputs::currentAgent(const ChatPageState &state)
{
    for (const std::shared_ptr<Agent> &agent : state.agents()) {
        if (agent->id == state.selectedAgentId()) {
            return agent;
        }
    }
    return nullptr;
}

RightPaneView WorkspaceInputs::rightPane(ChatPageState &state, const Agent &agent)
{
    // The rules decide from plain values alone; the executing flag is asked for this agent's id,
    // so a run of another agent does not count here.
    RightPaneView view = RightPaneRules::view(
        state.rightPaneMode(), state.plannerEnabled(), state.codegenConsoleEnabled(),
        state.selectedEditorTab(), state.runHost().isAgentExecuting(agent.id));
    // Being on offer is enough, whichever mode is showing. plannerConsole() and codegenConsole()
    // make the same calls before they read the services, so neither depends on this method having
    // run first.
    if (view.plannerAvailable) {
        state.ensurePlannerServices();
    }
    if (view.codegenAvailable) {
        state.ensureCodegenServices();
    }
    return view;
}

// Fills the values first and the callbacks after. Without an agent the struct still carries the
// display settings and the models on offer, but isExecuting is false, the selected model is an
// empty string and no callback is set here.
RunConsoleInputs WorkspaceInputs::runConsole(ChatPageState &state, const WorkspaceActions &actions,
                                             std::shared_ptr<Agent> agent)
{
    RunConsoleInputs inputs;
    inputs.agent = agent;
    inputs.isExecuting = agent && state.runHost().isAgentExecuting(agent->id);
    inputs.showMessageTimestamps = state.showMessageTimestamps();
    inputs.autoExpandToolEvents = state.autoExpandToolEvents();
    inputs.availableRunLlms = state.services().llmService.availableRunLlms();
    // The choice weighs the agent's own preference, the models on offer and the screen's
    // selection, so the list has to be filled before this line.
    inputs.selectedRunLlmId =
        agent ? RightPaneRules::selectedRunLlmId(agent->preferredLlmId, inputs.availableRunLlms,
                                                 state.selectedRunLlmId())
              : QString();
    if (!agent) {
        return inputs;
    }

    // Binding comes before onRunLlmChanged is assigned, so the handler below stands whatever the
    // binding puts into that field.
    if (actions.chatActions) {
        actions.chatActions->bindRunConsole(inputs);
    }
    const QPointer<ChatPageState> self(&state);
    // The handler holds the agent by shared pointer: a choice made after the selection has moved
    // on still changes the agent this console was built for.
    inputs.onRunLlmChanged = [self, agent](const QString &llmId) {
        // Only a model on offer now; the list may have changed since the picker was built.
        if (!self
            || !RightPaneRules::isOffered(self->services().llmService.availableRunLlms(), llmId)) {
            return;
        }
        // The inner lambda captures by reference, so it has to run before this handler returns.
        // The save is started after the change so that it finds the new model id in the agent.
        self->runHost().updateUi([&] { agent->preferredLlmId = llmId; });
        persistLater(*self, agent);
    };
    return inputs;
}

PlannerConsoleInputs WorkspaceInputs::plannerConsole(ChatPageState &state,
                                                     std::shared_ptr<Agent> agent)
{
    // Has to precede the three getters below, which hand the planner's service and controllers to
    // the console.
    state.ensurePlannerServices();
    const QString &tab = state.selectedEditorTab();
    PlannerConsoleInputs inputs;
    inputs.agent = std::move(agent);
    inputs.consoleService = state.plannerConsoleService();
    inputs.workspaceController = state.plannerWorkspaceController();
    inputs.turnController = state.plannerTurnController();
    // The page name is set only when the open tab is a page's tab; for other tabs the field keeps
    // its default. The scalar and table names are derived from the same tab id.
    if (const std::optional<EditorTabPage> page = EditorTabRules::pageDataFromTab(tab)) {
        inputs.pageName = page->pageName;
    }
    inputs.scalarName = EditorTabRules::scalarNameFromTab(tab);
    inputs.tableName = EditorTabRules::tableNameFromTab(tab);
    inputs.showReviewLastRun = state.plannerReviewLastRunEnabled();
    inputs.showSectionActions = state.plannerSectionActionsEnabled();
    inputs.showImproveAgent = state.plannerImproveAgentEnabled();
    return inputs;
}

CodegenConsoleInputs WorkspaceInputs::codegenConsole(ChatPageState &state,
                                                     std::shared_ptr<Agent> agent)
{
    // Has to come before the codegen service and its controller are read below.
    state.ensureCodegenServices();
    CodegenConsoleInputs inputs;
    inputs.agent = std::move(agent);
    inputs.codegenService = state.codegenService();
    inputs.console = state.codegenConsoleController();
    inputs.onStatus = statusIn(state, Tone::success);
    const QPointer<ChatPageState> self(&state);
    // The console changed its agent's run detail in place: the current agent is saved.
    inputs.onVerbosityChanged = [self](const QString &) {
        if (!self) {
            return;
        }
        // The agent is looked up when the callback runs and not when it is built, so a changed
        // selection is followed; when no loaded agent matches the selected id, nothing is saved.
        if (std::shared_ptr<Agent> current = currentAgent(*self)) {
            persistLater(*self, current);
        }
    };
    return inputs;
}

// Builds the agent list's inputs. Creating, renaming and deleting an agent are started as named
// tasks because a callback cannot wait for them; selecting, moving, folder changes and tab changes
// are plain calls on the state.
AgentSidebarInputs WorkspaceInputs::explorer(ChatPageState &state, qreal width)
{
    AgentSidebarInputs inputs;
    inputs.agents = state.agents();
    inputs.selectedAgentId = state.selectedAgentId();
    inputs.width = width;
    const QPointer<ChatPageState> self(&state);
    inputs.onNewAgent = [self](const std::optional<QString> &folder) {
        if (self) {
            self->tasks().start(u"Opening New Agent"_s, self->showNewAgentTemplateDialog(folder));
        }
    };
    inputs.onSelectAgent = [self](const QString &agentId) {
        if (self) {
            self->selectAgent(agentId);
        }
    };
    inputs.onRenameAgent = [self](const std::shared_ptr<Agent> &agent) {
        if (self) {
            self->tasks().start(u"Renaming an agent"_s, self->renameAgent(agent));
        }
    };
    inputs.onDeleteAgent = [self](const std::shared_ptr<Agent> &agent) {
        if (self) {
            self->tasks().start(u"Deleting an agent"_s, self->deleteAgent(agent));
        }
    };
    inputs.onMoveAgentToFolder = [self](const std::shared_ptr<Agent> &agent,
                                        const QString &folder) {
        if (self) {
            self->moveAgentToFolder(agent, folder);
        }
    };
    inputs.onRenameFolder = [self](const QString &oldName, const QString &newName) {
        if (self) {
            self->renameAgentFolder(oldName, newName);
        }
    };
    inputs.onDeleteFolder = [self](const QString &name) {
        if (self) {
            self->deleteAgentFolder(name);
        }
    };
    inputs.selectedEditorTabId = state.selectedEditorTab();
    inputs.onOpenEditorTab = [self](const QString &tabId) {
        if (self) {
            self->openEditorTab(tabId);
        }
    };
    inputs.onCloseEditorTab = [self](const QString &tabId) {
        if (self) {
            self->closeEditorTab(tabId);
        }
    };
    // These three are functions of EditorTabRules that need no state, so they are passed as they
    // are, without a QPointer guard.
    inputs.fileTabId = &EditorTabRules::fileTabId;
    inputs.workspaceTabId = &EditorTabRules::workspaceTabId;
    inputs.skillTabId = &EditorTabRules::skillTabId;
    inputs.showCodegenFolder = state.codegenConsoleEnabled();
    inputs.onStatus = statusIn(state, Tone::success);
    inputs.onError = statusIn(state, Tone::error);
    return inputs;
}

McpSetupPageInputs WorkspaceInputs::mcpSetupPage(ChatPageState &state,
                                                 McpRegistryInstallService &registryInstall)
{
    McpSetupPageInputs inputs;
    inputs.mcpService = &McpService::instance();
    // The OAuth and cache callbacks reach their services through instance() and capture nothing,
    // so they do not depend on the screen's lifetime. Their arguments arrive by value and are
    // moved on into the service.
    inputs.oauthStatusFor = [](QString serverId) {
        return McpOAuthService::instance().statusForServer(std::move(serverId));
    };
    inputs.authorize = [](McpServerConfig config, QMap<QString, QString> challengeHeaders) {
        return McpOAuthService::instance().authorizeForServer(std::move(config),
                                                              std::move(challengeHeaders));
    };
    inputs.disconnect = [](QString serverId) {
        return McpOAuthService::instance().disconnect(std::move(serverId));
    };
    // Only the address is kept: the install service has to outlive these inputs and whoever holds
    // them.
    inputs.registryInstallService = &registryInstall;
    inputs.invalidateToolsCache = [] { ToolsService::instance().invalidateCache(); };
    inputs.onBack = backToWorkspace(state);
    inputs.onStatus = statusIn(state, Tone::success);
    inputs.onError = statusIn(state, Tone::error);
    return inputs;
}

FeedbackPageInputs WorkspaceInputs::feedbackPage(ChatPageState &state)
{
    FeedbackPageInputs inputs;
    inputs.contactEmail = state.accountEmail();
    // Each call makes a new service, owned jointly by the copies of these inputs, so it lives as
    // long as a page holds one of them.
    inputs.feedbackService = std::make_shared<FeedbackService>(state.services().accountAuthService);
    inputs.onBack = backToWorkspace(state);
    inputs.onStatus = statusIn(state, Tone::success);
    inputs.onError = statusIn(state, Tone::error);
    // A plain pointer into the state, unlike the guarded callbacks above: it must not be used once
    // the state is gone.
    inputs.tasks = &state.tasks();
    return inputs;
}

FleetUsagePageInputs WorkspaceInputs::fleetUsagePage(ChatPageState &state)
{
    FleetUsagePageInputs inputs;
    // Points at the state's own list, so the page sees later changes to it but must not outlive
    // the state. The same lifetime holds for the usage service below.
    inputs.agents = &state.agents();
    inputs.usageService = &state.llmUsageService();
    inputs.onBack = backToWorkspace(state);
    const QPointer<ChatPageState> self(&state);
    inputs.onOpenAgentUsage = [self](const QString &agentId) {
        if (self) {
            openAgentUsageFromFleet(*self, agentId);
        }
    };
    return inputs;
}

void WorkspaceInputs::openAgentUsageFromFleet(ChatPageState &state, const QString &agentId)
{
    // A screen that is not shown is left as it is: neither its page, its selection nor its tabs
    // change.
    if (!state.isShown()) {
        return;
    }
    state.showWorkspace();
    // openEditorTab() is given no agent id, so the agent has to be selected before its usage tab
    // is opened.
    state.selectAgent(agentId);
    state.openEditorTab(u"usage"_s);
}

} // namespace tovrin
