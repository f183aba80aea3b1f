/*
 * Keeps the home screen's list of open editor tabs and the selected one, and turns a tab id into
 * the record its pane is built from. Opening and closing go through the EditorTabRules functions
 * inside repaint, so list and selection change together. buildLeftWorkPane gives the pane a copy
 * of the list and callbacks that lead back into openEditorTab, closeEditorTab and
 * buildEditorTabContent. Those callbacks hold a QPointer to the state, which turns null when the
 * state is destroyed. Saving a profile changes the shared agent record first and then awaits the
 * write.
 */
#include "controllers/home/chat_page_state.h"
#include "controllers/home/editor_tab_content.h"
#include "controllers/home/editor_tab_rules.h"
#include "controllers/panes/instructions_panel_controller.h"
#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "services/account/remote_run_console_access_service.h"
#include "services/account/remote_run_console_sync_service.h"
#include "services/agents/agent_service.h"
#include "services/planner/planner_workspace_controller.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// An already finished task, so that a callback which must return a task still gives its caller
// something to await when there is nothing to do.
QCoro::Task<> nothingToSave()
{
    co_return;
}

} // namespace

// A tab that is already open keeps its place and is only selected; a new one goes to the end. With
// an empty list, opening "usage" gives "planner", "usage".
void ChatPageState::openEditorTab(const QString &tabId)
{
    repaint([&] {
        m_openEditorTabs = EditorTabRules::withTabOpened(m_openEditorTabs, tabId);
        m_selectedEditorTab = tabId;
    });
}

void ChatPageState::closeEditorTab(const QString &tabId)
{
    // The planner tab is pinned, so the request ends here without a repaint.
    if (tabId == EditorTabRules::plannerTabId()) {
        return;
    }
    repaint([&] {
        m_openEditorTabs = EditorTabRules::withTabClosed(m_openEditorTabs, tabId);
        // Closing the selected tab selects the planner, not a neighbour; closing another tab
        // leaves the selection as it is.
        if (m_selectedEditorTab == tabId) {
            m_selectedEditorTab = EditorTabRules::plannerTabId();
        }
    });
}

void ChatPageState::ensurePinnedTopTabIsFirst()
{
    // Unlike opening and closing, this changes the list without a repaint of its own.
    m_openEditorTabs = EditorTabRules::withPinnedTabFirst(m_openEditorTabs);
}

void ChatPageState::openWorkspacePath(const QString &path)
{
    // A blank path gives no id and opens nothing. "files/a.md" opens the tab "file:a.md", while
    // "notes.md" opens "workspace:notes.md".
    if (const std::optional<QString> tabId = EditorTabRules::tabForWorkspacePath(path)) {
        openEditorTab(*tabId);
    }
}

EditorTabContent ChatPageState::buildEditorTabContent(const QString &tabId,
                                                      const std::shared_ptr<Agent> &agent)
{
    // The callbacks below are stored in the record and can be called after the state is destroyed,
    // so they capture this guarded pointer instead of this.
    const QPointer<ChatPageState> self(this);
    const EditorTabMessage success = [self](const QString &message) {
        if (self) {
            self->setAppStatusMessage(message, AppStatusTone::success);
        }
    };
    const EditorTabMessage error = [self](const QString &message) {
        if (self) {
            self->setAppStatusMessage(message, AppStatusTone::error);
        }
    };
    const auto openWorkspace = [self](const QString &path) {
        if (self) {
            self->openWorkspacePath(path);
        }
    };
    const QString agentId = agent ? agent->id : QString();
    // The kept edits of one of this agent's editors; none without an agent.
    const auto keptEdits = [this, &agent, &agentId, &tabId] {
        // The captures refer to locals and parameters, so this helper must not outlive the call;
        // the records store the shared pointer it returns.
        return agent ? m_editorDrafts.entry<KeptEdits>(agentId, tabId) : nullptr;
    };

    // The panel starts as EmptyTabContent, the variant's first alternative, and stays so when no
    // branch below takes the id. Table ids are workspace ids too, so their branch has to come
    // before the general workspace one, or tables would open in the file pane.
    EditorTabContent content;
    content.tabId = tabId;
    if (tabId == EditorTabRules::plannerTabId()) {
        PlannerPanelInputs inputs;
        inputs.agent = agent;
        inputs.onRunOnce = [self](std::shared_ptr<Agent> runAgent) {
            if (!self || !runAgent) {
                return;
            }
            self->setRightPaneMode(RightPaneMode::run);
            // The text is built before the agent is moved into the run on the next line, because
            // afterwards runAgent no longer holds the agent.
            const QString what = u"Running "_s + runAgent->id + u" once"_s;
            self->m_tasks.start(what, self->m_runHost.executeScheduledRun(std::move(runAgent)));
        };
        // The callback below captures the service by reference and tests self first, so the
        // service is not used once the state is gone.
        AgentService &agentService = m_services.agentService;
        inputs.onSaveAgent = [self, &agentService](std::shared_ptr<Agent> savedAgent) {
            return self ? agentService.saveAgent(std::move(savedAgent)) : nothingToSave();
        };
        inputs.onStatus = success;
        // refreshWorkflowEditorAfterExternalChange raises this number after an outside edit, and
        // the next record built for the planner carries it.
        inputs.workflowRefreshToken = m_workflowRefreshToken;
        if (m_plannerEnabled) {
            inputs.workspaceController = m_plannerWorkspaceController.get();
        }
        inputs.onDirtyChanged = [self](bool dirty) {
            if (self) {
                self->setPlannerEditorDirty(dirty);
            }
        };
        content.panel = PlannerTabContent{std::move(inputs)};
    } else if (tabId == u"instructions"_s) {
        // Uses entryForRecord because this editor works on copies of the agent's fields: edits
        // made against an agent object that has since been replaced are emptied. It handles a null
        // agent itself, so no test is needed here.
        InstructionsTabContent record{
            agent, {}, success, error, m_editorDrafts.entryForRecord<KeptEdits>(agent, tabId)};
        record.save = [self, agent](InstructionsSaveValues values) {
            return self ? self->saveAgentProfile(agent, std::move(values)) : nothingToSave();
        };
        content.panel = std::move(record);
    } else if (tabId == u"scheduling"_s) {
        SchedulingCallbacks callbacks;
        // Both the state and the agent are tested before either is used; if one is missing the
        // caller gets a finished task.
        callbacks.onScheduleAgent = [self](std::shared_ptr<Agent> scheduled, QString cron) {
            return self && scheduled
                       ? self->m_runHost.scheduleAgentAndSave(std::move(scheduled), cron)
                       : nothingToSave();
        };
        callbacks.onStopScheduling = [self](std::shared_ptr<Agent> stopped) {
            return self && stopped ? self->m_runHost.stopSchedulingAndSave(std::move(stopped))
                                   : nothingToSave();
        };
        using Edits = std::optional<SchedulingUnsavedEdits>;
        content.panel =
            SchedulingTabContent{agent, std::move(callbacks),
                                 agent ? m_editorDrafts.entry<Edits>(agentId, tabId) : nullptr};
    } else if (tabId == u"executions"_s) {
        content.panel = ExecutionsTabContent{agent};
    } else if (tabId == u"incoming_work"_s) {
        IncomingWorkPanelController::Callbacks callbacks;
        callbacks.openTab = [self](const QString &id) {
            if (self) {
                self->openEditorTab(id);
            }
        };
        // Opens the execution history as a whole; the label of the run is used only in the status
        // message.
        callbacks.openRun = [self](const QString &label) {
            if (self) {
                self->openEditorTab(u"executions"_s);
                self->setAppStatusMessage(u"Opened execution history for "_s + label + u"."_s,
                                          AppStatusTone::success);
            }
        };
        callbacks.openPath = openWorkspace;
        callbacks.status = success;
        content.panel = IncomingWorkTabContent{agent, m_agent2AgentService.get(),
                                               m_workService.get(), std::move(callbacks)};
    } else if (tabId == u"activity"_s) {
        content.panel = ActivityTabContent{agent, m_activityService.get()};
    } else if (tabId == u"usage"_s) {
        content.panel = UsageTabContent{agent, m_llmUsageService.get()};
    } else if (tabId == u"artifacts"_s) {
        content.panel = ArtifactsTabContent{agent, openWorkspace};
    } else if (tabId == u"memory"_s) {
        content.panel = MemoryTabContent{agent, keptEdits()};
    } else if (const std::optional<QString> fileName = EditorTabRules::fileNameFromTab(tabId)) {
        AgentFilePanelController::Inputs inputs;
        inputs.agent = agent;
        inputs.initialFilename = *fileName;
        // Stays 0 for file ids, so records built later for the same file never differ in their
        // token.
        inputs.refreshToken = 0;
        inputs.keptEdits = keptEdits();
        content.panel = FileTabContent{std::move(inputs), success, error};
    } else if (const std::optional<QString> table = EditorTabRules::tableNameFromTab(tabId)) {
        // Whether the planner is on is tested when the callback runs, not when the record is
        // built, so a later change of the setting counts.
        const auto askPlanner = [self] {
            if (self && self->m_plannerEnabled) {
                self->setRightPaneMode(RightPaneMode::planner);
            }
        };
        content.panel =
            TableTabContent{agent, *table, m_tableRefreshToken, askPlanner, keptEdits()};
    } else if (const std::optional<QString> path = EditorTabRules::workspacePathFromTab(tabId)) {
        AgentFilePanelController::Inputs inputs;
        inputs.agent = agent;
        inputs.initialWorkspacePath = *path;
        // Only ids of the form data/scalars/<name>.json follow the scalar token; other workspace
        // files get the constant 0.
        inputs.refreshToken =
            EditorTabRules::isScalarWorkspaceTab(tabId) ? m_scalarRefreshToken : 0;
        inputs.keptEdits = keptEdits();
        content.panel = FileTabContent{std::move(inputs), success, error};
    } else if (const std::optional<QString> skill = EditorTabRules::skillNameFromTab(tabId)) {
        content.panel = SkillTabContent{agent, *skill, success, error, keptEdits()};
    } else if (const std::optional<EditorTabPage> page = EditorTabRules::pageDataFromTab(tabId)) {
        content.panel = PageTabContent{agent, page->pageName, m_pageRefreshToken};
    }
    return content;
}

LeftWorkPaneInputs ChatPageState::buildLeftWorkPane(const std::shared_ptr<Agent> &agent)
{
    const QPointer<ChatPageState> self(this);
    LeftWorkPaneInputs inputs;
    inputs.openTabIds =
        m_openEditorTabs.isEmpty() ? QStringList{EditorTabRules::plannerTabId()} : m_openEditorTabs;
    inputs.selectedTabId = m_selectedEditorTab;
    inputs.pinnedTabId = EditorTabRules::plannerTabId();
    inputs.openTab = [self](const QString &id) {
        if (self) {
            self->openEditorTab(id);
        }
    };
    inputs.closeTab = [self](const QString &id) {
        if (self) {
            self->closeEditorTab(id);
        }
    };
    // These three are plain functions of the id and touch no state, so they need no guard.
    inputs.labelOf = &EditorTabRules::tabLabel;
    inputs.iconOf = &EditorTabRules::tabIcon;
    inputs.tooltipOf = &EditorTabRules::tabTooltip;
    // Content is built when the pane asks for a tab, and for the agent captured here even if
    // another has become current. Once the state is gone the result keeps the id but has an empty
    // panel.
    inputs.contentOf = [self, agent](const QString &id) {
        return self ? self->buildEditorTabContent(id, agent) : EditorTabContent{id, {}};
    };
    return inputs;
}

// Takes its arguments by value because a coroutine outlives the caller's references once it is
// suspended.
QCoro::Task<> ChatPageState::saveAgentProfile(std::shared_ptr<Agent> agent,
                                              InstructionsSaveValues values)
{
    if (!agent) {
        co_return;
    }
    std::optional<RemoteRunConsoleAccessRecord> access;
    // The access flag is not among the fields assigned below, so this call is the only one here to
    // receive the new value. An unchanged flag leaves access empty, and nothing is published.
    if (values.briskoAccessEnabled != agent->briskoAccessEnabled) {
        access = m_services.remoteRunConsoleAccessService.setBriskoAccess(
            agent, values.briskoAccessEnabled);
    }
    repaint([&] {
        agent->instructions = values.profileText;
        agent->useWebSearch = values.useWebSearch;
        agent->useCodegen = values.useCodegen;
        agent->mcpServers = values.mcpServerIds;
        agent->acceptsIncomingWork = values.acceptsIncomingWork;
        // A blank alias keeps the old one, and any other is stored trimmed and in lower case: "
        // Helper " becomes "helper".
        const QString alias = EcmaText::trimmed(values.aliasText).toLower();
        if (!alias.isEmpty()) {
            agent->alias = alias;
        }
    });
    // This has to come before the save, which moves the agent away, because the label of the task
    // reads its id. The publishing task is not awaited.
    if (access) {
        // Its failure only reaches the log: the profile is saved either way.
        m_tasks.start(u"Publishing the companion access of "_s + agent->id,
                      m_services.remoteRunConsoleSyncService.publishAccessChanged(*access));
    }
    // With raised, a failed write comes out of the co_await below and so reaches whoever awaits
    // this task.
    QCoro::Task<> saving =
        m_runHost.persistTrackedAgent(std::move(agent), AgentRunHost::SaveFailures::raised);
    co_await std::move(saving);
}

} // namespace tovrin
