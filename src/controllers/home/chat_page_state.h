#pragma once

#include "controllers/explorer/agent_management_dialogs.h"
#include "controllers/home/editor_draft_store.h"
#include "controllers/run_console/agent_run_host.h"
#include "models/account_session.h"
#include "models/agent.h"
#include "services/a2a/incoming_work_notifier.h"
#include "services/task_scope.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QElapsedTimer;
class QFileSystemWatcher;
class QTimer;

namespace tovrin {

class AccessGrantService;
class AccountAuthService;
class ActivityService;
class Agent2AgentService;
class AgentExecutionService;
class AgentService;
class AgentTemplateService;
class AgentWorkspaceService;
class AppConfigService;
class AppUpdateController;
class AppUpdater;
class CodegenConsoleController;
struct EditorTabContent;
struct InstructionsSaveValues;
struct LeftWorkPaneInputs;
class CodegenService;
class CronTriggerSource;
class ExternalUrlService;
class FeatureFlagService;
class FirstTimeSetupService;
class LiveAgentExecutionRuntime;
class LlmService;
class LlmUsageService;
class OllamaSetupService;
class PlannerConsoleService;
class PlannerService;
class PlannerTurnController;
class PlannerWorkspaceController;
class RemoteRunConsoleAccessService;
class RemoteRunConsoleSyncService;
class SkillService;
class WindowsUpdaterService;
class WorkService;
class WorkflowDocumentWatch;

// The long-lived services of the program that the home screen takes instead of making them; they
// must outlive the screen.
struct ChatPageServices
{
    AgentService &agentService;
    AgentTemplateService &agentTemplateService;
    AppConfigService &appConfigService;
    AccountAuthService &accountAuthService;
    ExternalUrlService &externalUrlService;
    LlmService &llmService;
    OllamaSetupService &ollamaSetupService;
    FirstTimeSetupService &firstTimeSetupService;
    RemoteRunConsoleAccessService &remoteRunConsoleAccessService;
    RemoteRunConsoleSyncService &remoteRunConsoleSyncService;
};

// What the window hosting the screen does for it: the two start-up dialogs and closing the
// application window. A dialog that throws counts as cancelled.
struct ChatPageWindow
{
    // The session of a completed sign-in, none when the user cancelled.
    std::function<QCoro::Task<std::optional<AccountSession>>()> showAccountSignInDialog;
    // True only when the first-run page was saved.
    std::function<QCoro::Task<bool>()> showFirstTimeSettingsPage;
    // Closes the main window, which ends the application.
    std::function<void()> closeMainWindow;
    // Whether the window calls notifyWorkspaceDrawn once it has drawn the loaded workspace: the
    // start-up then leaves what that frame does not need until after it.
    bool drawsWorkspace = false;
};

// The trigger coordinator as the home screen drives it: announcements of agents that may have
// incoming work, and the one start-up operation after the agents are loaded.
class StartupIncomingWork : public IncomingWorkNotifier
{
public:
    // Attaches fresh bindings of the host, then rebuilds each loaded agent's incoming index and
    // announces the agent; nothing of it is awaited.
    virtual void startUp(AgentRunHost &host) = 0;
};

// The collaborators the home screen's coordinator is made from.
struct IncomingWorkParts
{
    ActivityService &activityService;
    Agent2AgentService &agent2AgentService;
    AgentService &agentService;
    LiveAgentExecutionRuntime &runtime;
    WorkService &workService;
};

// Parts of the home screen that other parts of the program supply; each may stay empty.
struct ChatPageExtensions
{
    // Makes the trigger coordinator's stand-in; without it the screen makes the program's
    // AgentTriggerCoordinator.
    std::function<std::unique_ptr<StartupIncomingWork>(IncomingWorkParts)> makeIncomingWork;
    // The background update check of the status bar.
    std::function<QCoro::Task<>()> runUpdateCheck;
    // The scheduler's trigger source; without it the timer-based one.
    std::function<std::unique_ptr<CronTriggerSource>()> makeCronTriggerSource;
    // The window chrome's update flow: its updater (the program's WindowsUpdaterService when
    // empty) and the orderly end of the program once the installer runs (the application's exit
    // when empty).
    std::function<std::unique_ptr<AppUpdater>()> makeAppUpdater;
    std::function<void(int exitCode)> exitApplication;
};

// The state of the home screen for the life of the window: the services of the screen, the
// loaded agents (the run host's shared list) and the selected agent, the start-up sequence (sign-in
// gate, first-run gate, loading, schedules, incoming work, MCP servers, update check), the status
// message and the clean-up when the screen goes. Every continuation after a wait stops silently
// once the screen is no longer shown or the state is gone; work nobody awaits runs in tasks().
class ChatPageState final : public QObject
{
    Q_OBJECT

public:
    enum class RightPaneMode { run, planner, codegen };
    enum class AppStatusTone { neutral, success, error };

    static constexpr std::chrono::milliseconds kStatusMessageDuration{8000};

    ChatPageState(ChatPageServices services, ChatPageWindow window,
                  ChatPageExtensions extensions = {}, QObject *parent = nullptr);
    ~ChatPageState() override;
    Q_DISABLE_COPY_MOVE(ChatPageState)

    // The screen appeared: takes and makes its services (once), then starts loadUiPreferences
    // and loadAgents without waiting for them. Later calls do nothing.
    void initialize();
    // Whether the screen is shown: set by initialize(), cleared by dispose().
    bool isShown() const { return m_runHost.isMounted(); }
    // The screen drew a frame; completes the sign-in gate's wait for the signed-out blank.
    void notifyFrameDrawn();
    // The screen drew the workspace with the loaded agents for the first time.
    void notifyWorkspaceDrawn();
    // The screen goes: records "app_closed", writes pending delayed saves, disposes the planner
    // controllers and the scheduler. The writes and the event run in tasks(); idempotent.
    void dispose();

    // The start-up sequence.
    QCoro::Task<> loadAgents();
    // The sign-in gate: true once an account is signed in.
    QCoro::Task<bool> ensureSignedInAtStartup();
    // The first-run gate: true once set-up is complete.
    QCoro::Task<bool> ensureFirstTimeSetupAtStartup();
    QCoro::Task<> closeApplicationAfterCancelledInitialSetup();
    QCoro::Task<> loadUiPreferences();
    QCoro::Task<> loadAccountSummary();
    // Sets the selected run model from the gateway; no repaint of its own.
    void syncSelectedRunLlmFromService();
    // Starts the enabled MCP servers; a failure is only logged.
    QCoro::Task<> initializeMcpServices();
    // The background update check, once per screen.
    QCoro::Task<> checkForApplicationUpdates();
    // Agents made from the retired ghost-writer template, which are never loaded.
    static bool isGhostWriterAgent(const Agent &agent);

    // Made once, when a feature or a pane first needs them.
    void ensurePlannerServices();
    void ensureCodegenServices();

    // The status message: the trimmed text (none when blank) in the tone; a non-blank message
    // clears itself after the duration, and each message restarts that wait.
    void setAppStatusMessage(const QString &message, AppStatusTone tone);
    void clearAppStatusMessage();
    const std::optional<QString> &appStatusMessage() const { return m_appStatusMessage; }
    AppStatusTone appStatusTone() const { return m_appStatusTone; }
    bool isStatusClearPending() const;
    // Test seam: how long a status message stays.
    void setStatusMessageDuration(std::chrono::milliseconds duration)
    {
        m_statusDuration = duration;
    }

    // The run host: the loaded agents, the selection, the bindings and the saves.
    AgentRunHost &runHost() { return m_runHost; }
    const QList<std::shared_ptr<Agent>> &agents() const { return m_runHost.agents(); }
    const QString &selectedAgentId() const { return m_runHost.selectedAgentId(); }

    bool showSignedOutBlank() const { return m_showSignedOutBlank; }
    bool agentsLoaded() const { return m_agentsLoaded; }
    bool updateCheckStarted() const { return m_updateCheckStarted; }
    bool isSignedIn() const { return m_isSignedIn; }
    const QString &accountEmail() const { return m_accountEmail; }
    const QString &selectedRunLlmId() const { return m_selectedRunLlmId; }
    const QStringList &openEditorTabs() const { return m_openEditorTabs; }
    const QString &selectedEditorTab() const { return m_selectedEditorTab; }
    RightPaneMode rightPaneMode() const { return m_rightPaneMode; }
    void setRightPaneMode(RightPaneMode mode);

    bool showMessageTimestamps() const { return m_showMessageTimestamps; }
    bool autoExpandToolEvents() const { return m_autoExpandToolEvents; }
    bool plannerEnabled() const { return m_plannerEnabled; }
    bool plannerReviewLastRunEnabled() const { return m_plannerReviewLastRunEnabled; }
    bool plannerSectionActionsEnabled() const { return m_plannerSectionActionsEnabled; }
    bool plannerImproveAgentEnabled() const { return m_plannerImproveAgentEnabled; }
    bool codegenConsoleEnabled() const { return m_codegenConsoleEnabled; }

    int workflowRefreshToken() const { return m_workflowRefreshToken; }
    int pageRefreshToken() const { return m_pageRefreshToken; }
    int scalarRefreshToken() const { return m_scalarRefreshToken; }
    int tableRefreshToken() const { return m_tableRefreshToken; }

    const ChatPageServices &services() const { return m_services; }
    PlannerService &plannerService() { return *m_plannerService; }
    AccessGrantService &accessGrantService() { return *m_accessGrantService; }
    SkillService &skillService() { return *m_skillService; }
    AgentWorkspaceService &agentWorkspaceService() { return *m_agentWorkspaceService; }
    Agent2AgentService &agent2AgentService() { return *m_agent2AgentService; }
    ActivityService &activityService() { return *m_activityService; }
    LlmUsageService &llmUsageService() { return *m_llmUsageService; }
    WorkService &workService() { return *m_workService; }
    // Made by initialize(); null before.
    FeatureFlagService *featureFlagService() const { return m_featureFlagService.get(); }
    WindowsUpdaterService *windowsUpdaterService() const { return m_windowsUpdaterService.get(); }
    LiveAgentExecutionRuntime *agentExecutionRuntime() const { return m_runtime.get(); }
    AgentSchedulerService *agentSchedulerService() const { return m_scheduler.get(); }
    StartupIncomingWork *agentTriggerCoordinator() const { return m_incomingWork.get(); }
    // Made on first use; null before.
    PlannerConsoleService *plannerConsoleService() const { return m_plannerConsoleService.get(); }
    PlannerWorkspaceController *plannerWorkspaceController() const
    {
        return m_plannerWorkspaceController.get();
    }
    PlannerTurnController *plannerTurnController() const { return m_plannerTurnController.get(); }
    CodegenService *codegenService() const { return m_codegenService.get(); }
    CodegenConsoleController *codegenConsoleController() const { return m_codegenConsole.get(); }

    // Disk watches and agent management (chat_page_state_watches.cpp, chat_page_state_agents.cpp).
    static constexpr std::chrono::milliseconds kDiskWatchDebounce{250};
    static inline const QString kRootFolderName = QStringLiteral("Agents");
    // (Re)starts the watch on the agents root; failures are only logged.
    QCoro::Task<> watchAgentsRoot();
    void scheduleAgentsRootReconcile();
    // Unloads the agents whose folders are gone; folders that appeared are not loaded.
    QCoro::Task<> reconcileAgentsWithFilesystem();
    // (Re)starts the watch on the current agent's workflow document.
    void watchCurrentAgentWorkflow();
    // Ends both watches and their pending timers; the next watch calls start them afresh.
    void stopDiskWatches();
    void refreshWorkflowEditorAfterExternalChange(const QString &agentId);
    void selectAgent(const QString &agentId);
    std::shared_ptr<Agent> getCurrentAgent() const;
    QCoro::Task<> showNewAgentTemplateDialog(std::optional<QString> targetFolder = std::nullopt);
    QCoro::Task<> createAgentFromTemplate(AgentTemplateDefinition agentTemplate,
                                          QString nameOverride,
                                          std::optional<QString> targetFolder);
    QCoro::Task<> renameAgent(std::shared_ptr<Agent> agent);
    QCoro::Task<> deleteAgent(std::shared_ptr<Agent> agent);
    // The "Delete Agent" confirmation for an agent of that name.
    static ConfirmationRequest deleteAgentConfirmation(const QString &agentName);
    void moveAgentToFolder(const std::shared_ptr<Agent> &agent, const QString &folder);
    void renameAgentFolder(const QString &oldName, const QString &newName);
    void deleteAgentFolder(const QString &name);
    const QString &watchedAgentsRoot() const { return m_watchedAgentsRoot; }
    const QString &watchedWorkflowAgentId() const { return m_watchedWorkflowAgentId; }
    bool isWatchingAgentsRoot() const { return m_agentsRootWatch != nullptr; }
    bool isWatchingWorkflow() const { return m_workflowWatch != nullptr; }
    void setAgentManagementDialogs(AgentManagementDialogs dialogs)
    {
        m_agentDialogs = std::move(dialogs);
    }
    // Test seam: the templates offered (the template service's visible ones unless set).
    using TemplateCatalogue =
        std::function<QList<AgentTemplateDefinition>(bool includeExperimental)>;
    void setTemplateCatalogue(TemplateCatalogue catalogue)
    {
        m_templateCatalogue = std::move(catalogue);
    }
    // Test seam: the debounce of both watches.
    void setDiskWatchDebounce(std::chrono::milliseconds debounce)
    {
        m_diskWatchDebounce = debounce;
    }

    // Editor tabs: the open-tab list ("planner" always first, never closed), the content of each
    // tab, the left work pane, the agent-profile save and the kept unsaved edits of the editors.
    // Opening moves "planner" to the front, appends the id unless open and selects it; one
    // repaint.
    void openEditorTab(const QString &tabId);
    // Removes the id and keeps "planner" first; the closed selected tab selects "planner"; one
    // repaint. "planner" is never closed.
    void closeEditorTab(const QString &tabId);
    // Puts "planner" at the front of the open-tab list; no repaint of its own.
    void ensurePinnedTopTabIsFirst();
    // Opens the tab of an agent-relative path (EditorTabRules::tabForWorkspacePath); a blank path
    // does nothing.
    void openWorkspacePath(const QString &path);
    // The record of the pane a tab shows for the agent (null: none).
    EditorTabContent buildEditorTabContent(const QString &tabId,
                                           const std::shared_ptr<Agent> &agent);
    // The inputs of the strip of editor tabs for the current agent.
    LeftWorkPaneInputs buildLeftWorkPane(const std::shared_ptr<Agent> &agent);
    // The profile editor's save: the companion switch, then the values in one repaint, the
    // access record published without waiting, and the record written. Without an agent
    // nothing; raises when the record was not written.
    QCoro::Task<> saveAgentProfile(std::shared_ptr<Agent> agent, InstructionsSaveValues values);
    bool plannerEditorDirty() const { return m_plannerEditorDirty; }
    // No repaint: the flag is only read before the plan editor is refreshed from disk.
    void setPlannerEditorDirty(bool dirty) { m_plannerEditorDirty = dirty; }
    // The unsaved edits of the file, memory, skill, profile, table and schedule editors.
    EditorDraftStore &editorDrafts() { return m_editorDrafts; }

    // Work of the screen that nobody awaits (the start-up sequence and what it starts).
    TaskScope &tasks() { return m_tasks; }
    // Completes once the work that dispose() started (the pending saves, "app_closed", the
    // scheduler's end) and every other write of the run host have finished.
    QCoro::Task<> waitForClosingWork();

    // Window chrome: the primary view between title bar and status bar, the switches the menus
    // call (each does nothing once the screen is gone) and the status bar's update flow.
    enum class PrimaryView { workspace, mcpSetup, feedback, usage };
    PrimaryView primaryView() const { return m_primaryView; }
    void showWorkspace();
    void showMcpSetup();
    void showFeedback();
    void showUsage();
    AppUpdateController &appUpdate() { return *m_appUpdate; }

    // Account changes and sign-out (chat_page_state_account.cpp).
    // The longest wait for stopped runs to give up their execution tokens before a sign-out.
    static constexpr std::chrono::milliseconds kRunStopWait{5000};
    // The account menu's "Log out": signs out, resets the workspace and asks for a sign-in; the
    // workspace of the account signed in is then loaded, a cancelled dialog closes the window.
    // Never throws; a call while a sign-out runs is ignored.
    QCoro::Task<> handleAccountLogout();
    // After the settings dialog, with the account uid that the paths held when it opened: the
    // same account reloads the model settings and preferences, another or none the workspace.
    QCoro::Task<> handleAccountStateAfterSettings(QString previousAccountUid);
    // Ends the watches, drops the pending saves and empties the workspace.
    void resetWorkspaceForSignedOutAccount();
    // Loads the agents of the account the paths now name, with their schedules and watches,
    // and starts its MCP servers.
    QCoro::Task<> reloadAgentsForCurrentAccount();
    // Writes now every agent whose delayed save is pending; completes when they are written.
    QCoro::Task<> flushPendingAgentSaves();
    bool isSigningOut() const { return m_signingOut; }

private:
    // One repaint shows the loaded agents but the retired template's, the first selected;
    // gives the agents shown.
    QList<std::shared_ptr<Agent>> showLoadedAgents(const QList<std::shared_ptr<Agent>> &loaded);
    QCoro::Task<> stopRunsAndScheduledTasks(QList<std::shared_ptr<Agent>> running);
    // Run by AppPaths right before it moves to another account's folders, from whichever screen
    // signed in or out: the runs and cron tasks of the agents shown end under the old paths.
    QCoro::Task<> endWorkOfLeavingAccount();
    QList<std::shared_ptr<Agent>> executingAgents() const;
    QCoro::Task<> runSignOutSteps(const QElapsedTimer &stopwatch);
    bool m_signingOut = false;

Q_SIGNALS:
    // The state changed: one signal per repaint.
    void changed();
    // The screen should draw; the sign-in gate waits for the frame that shows the blank.
    void frameDrawn();
    // The first frame of the loaded workspace has been drawn.
    void workspaceDrawn();

private:
    QCoro::Task<> runStartupSequence();
    // Until the window has drawn the loaded workspace (at most a second), when it draws one.
    QCoro::Task<> waitForWorkspaceFrame();
    QCoro::Task<bool> runSignInGate();
    QCoro::Task<std::optional<AccountSession>> askForSignIn();
    QCoro::Task<bool> askForFirstTimeSetup();
    void repaint(const std::function<void()> &change);
    void startUnawaited(QString what, QCoro::Task<> task);

    ChatPageServices m_services;
    ChatPageWindow m_window;
    ChatPageExtensions m_extensions;

    // Made with the state.
    std::unique_ptr<PlannerService> m_plannerService;
    std::unique_ptr<AccessGrantService> m_accessGrantService;
    std::unique_ptr<SkillService> m_skillService;
    std::unique_ptr<AgentWorkspaceService> m_agentWorkspaceService;
    std::unique_ptr<Agent2AgentService> m_agent2AgentService;
    std::unique_ptr<ActivityService> m_activityService;
    std::unique_ptr<LlmUsageService> m_llmUsageService;
    std::unique_ptr<WorkService> m_workService;
    AgentRunHost m_runHost;

    // Made once by initialize().
    std::unique_ptr<FeatureFlagService> m_featureFlagService;
    std::unique_ptr<WindowsUpdaterService> m_windowsUpdaterService;
    std::unique_ptr<AgentExecutionService> m_executionService;
    std::unique_ptr<LiveAgentExecutionRuntime> m_runtime;
    std::unique_ptr<StartupIncomingWork> m_incomingWork;
    std::unique_ptr<AgentSchedulerService> m_scheduler;

    // Made on first use.
    std::unique_ptr<PlannerConsoleService> m_plannerConsoleService;
    std::unique_ptr<PlannerWorkspaceController> m_plannerWorkspaceController;
    std::unique_ptr<PlannerTurnController> m_plannerTurnController;
    std::unique_ptr<CodegenService> m_codegenService;
    std::unique_ptr<CodegenConsoleController> m_codegenConsole;

    bool m_initialized = false;
    bool m_disposed = false;
    QStringList m_openEditorTabs;
    QString m_selectedEditorTab;
    bool m_isSignedIn = false;
    QString m_accountEmail;
    int m_workflowRefreshToken = 0;
    int m_pageRefreshToken = 0;
    int m_scalarRefreshToken = 0;
    int m_tableRefreshToken = 0;
    bool m_showSignedOutBlank = false;
    bool m_agentsLoaded = false;
    bool m_workspaceDrawn = false;
    bool m_updateCheckStarted = false;
    RightPaneMode m_rightPaneMode = RightPaneMode::run;
    bool m_showMessageTimestamps = true;
    bool m_autoExpandToolEvents = false;
    bool m_plannerEnabled = false;
    bool m_plannerReviewLastRunEnabled = false;
    bool m_plannerSectionActionsEnabled = false;
    bool m_plannerImproveAgentEnabled = false;
    bool m_codegenConsoleEnabled = false;
    QString m_selectedRunLlmId;

    std::optional<QString> m_appStatusMessage;
    AppStatusTone m_appStatusTone = AppStatusTone::neutral;
    QTimer *m_appStatusTimer = nullptr;
    std::chrono::milliseconds m_statusDuration = kStatusMessageDuration;

    // Editor tabs.
    bool m_plannerEditorDirty = false;
    EditorDraftStore m_editorDrafts;

    TaskScope m_tasks;
    TaskScope m_closingTasks;

    // Disk watches and agent management.
    void selectFirstRemainingAgent();
    void dropEditorDraftsOf(const QStringList &agentIds);
    void saveAllAgentsUnawaited();
    QCoro::Task<> removeDeletedAgentFolder(std::shared_ptr<Agent> agent);
    AgentManagementDialogs m_agentDialogs;
    TemplateCatalogue m_templateCatalogue;
    std::chrono::milliseconds m_diskWatchDebounce = kDiskWatchDebounce;
    QFileSystemWatcher *m_agentsRootWatch = nullptr;
    QTimer *m_agentsRootReconcileTimer = nullptr;
    QString m_watchedAgentsRoot;
    WorkflowDocumentWatch *m_workflowWatch = nullptr;
    QTimer *m_workflowWatchTimer = nullptr;
    QString m_watchedWorkflowAgentId;
    QString m_watchedWorkflowPath;

    // Window chrome.
    void showPrimaryView(PrimaryView view);
    std::unique_ptr<AppUpdateController> makeAppUpdateController();
    PrimaryView m_primaryView = PrimaryView::workspace;
    std::unique_ptr<AppUpdateController> m_appUpdate;
};

} // namespace tovrin
