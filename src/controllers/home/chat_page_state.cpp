/*
 * Runs the home screen from its start to its closing. The constructor makes the basic services,
 * initialize() adds those that execute agents and starts two unawaited tasks: the UI preferences
 * and the start-up sequence. That sequence passes the sign-in gate and the first-time setup, loads
 * the agents and recovers interrupted runs, then waits for the workspace's first frame before it
 * starts schedules, incoming work, MCP servers and the update check. Visible state is changed
 * through repaint(), which emits changed. Since the screen can close or be destroyed during a
 * co_await, the coroutines test a QPointer, and mostly isShown() too, before going on.
 */
#include "controllers/home/chat_page_state.h"

#include "controllers/codegen/codegen_console_controller.h"
#include "controllers/controllers_logging.h"
#include "controllers/home/app_update_controller.h"
#include "controllers/planner/planner_turn_controller.h"
#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "services/a2a/activity_service.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/work_service.h"
#include "services/account/account_auth_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/skill_service.h"
#include "services/codegen/codegen_service.h"
#include "services/config/account_switch_guard.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "services/config/feature_flag_service.h"
#include "services/config/first_time_setup_service.h"
#include "services/llm/llm_service.h"
#include "services/llm/llm_usage_service.h"
#include "services/llm/ollama_setup_service.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_service.h"
#include "services/planner/planner_console_service.h"
#include "services/planner/planner_workspace_controller.h"
#include "services/runs/agent_execution_runtime.h"
#include "services/runs/agent_execution_service.h"
#include "services/runs/agent_scheduler_service.h"
#include "services/runs/agent_trigger_coordinator.h"
#include "services/signal_wait.h"
#include "services/startup_profiler.h"
#include "services/telemetry/telemetry_service.h"
#include "services/tools/tools_service.h"
#include "services/update/windows_updater_service.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_workspace_service.h"

#include <QLoggingCategory>
#include <QTimer>

#include <chrono>

using namespace Qt::StringLiterals;

namespace tovrin {

// Defined once here; the update controller logs to the same category.
Q_LOGGING_CATEGORY(lcControllers, "tovrin.controllers")

namespace {

// How long the start-up waits for the first frame of the workspace.
constexpr std::chrono::milliseconds kWorkspaceFrameLimit(1000);

// The account switch guard expects a task even when the screen is gone; this one is finished as
// soon as it is called.
QCoro::Task<> nothingToEnd()
{
    co_return;
}

// One labelled step of the start-up profiler.
template <typename T>
QCoro::Task<T> timed(const QString &label, std::function<QCoro::Task<T>()> step)
{
    // The step is passed as a function and not as a task, because a QCoro task starts when it is
    // called and would already be running before the measurement.
    return StartupProfiler::instance().time<T>(label, std::move(step));
}

// The program's trigger coordinator as the screen drives it.
class CoordinatorStartUp final : public StartupIncomingWork
{
public:
    explicit CoordinatorStartUp(IncomingWorkParts parts)
        : m_coordinator(parts.activityService, parts.agent2AgentService, parts.agentService,
                        parts.runtime, parts.workService)
    {
    }

    QCoro::Task<> notifyIncomingWorkAvailable(QString agentId) override
    {
        QCoro::Task<> announcing = m_coordinator.notifyIncomingWorkAvailable(std::move(agentId));
        co_await std::move(announcing);
    }

    // Kept apart from construction: initialize() makes this object early, while the start-up
    // sequence calls startUp() after the agents are loaded and the workspace has had its chance to
    // draw.
    void startUp(AgentRunHost &host) override
    {
        m_coordinator.attachAtStartUp(host.executionUiBindings(), host.agents());
    }

private:
    AgentTriggerCoordinator m_coordinator;
};

// A missing value becomes an empty string, which matches none of the names it is compared with.
// Surrounding spaces and upper case are dropped, so " Ghost Writer " becomes "ghost writer".
QString normalizedName(const std::optional<QString> &value)
{
    return value ? EcmaText::trimmed(*value).toLower() : QString();
}

} // namespace

// The services that execute agents are left to initialize(), so until then the run host has no
// runtime and no scheduler from here.
ChatPageState::ChatPageState(ChatPageServices services, ChatPageWindow window,
                             ChatPageExtensions extensions, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_window(std::move(window))
    , m_extensions(std::move(extensions))
    , m_plannerService(std::make_unique<PlannerService>(AppPaths::instance()))
    , m_accessGrantService(std::make_unique<AccessGrantService>(AppPaths::instance()))
    , m_skillService(std::make_unique<SkillService>(AppPaths::instance()))
    , m_agentWorkspaceService(std::make_unique<AgentWorkspaceService>(AppPaths::instance()))
    , m_agent2AgentService(std::make_unique<Agent2AgentService>())
    , m_activityService(std::make_unique<ActivityService>(AppPaths::instance()))
    , m_llmUsageService(std::make_unique<LlmUsageService>(AppPaths::instance()))
    , m_workService(std::make_unique<WorkService>(AppPaths::instance()))
    , m_runHost(AgentRunHost::savingThrough(services.agentService))
    , m_openEditorTabs{u"planner"_s}
    , m_selectedEditorTab(u"planner"_s)
{
    // Passed on as this object's own signal, so a view can follow one changed signal for both the
    // screen and its runs.
    connect(&m_runHost, &AgentRunHost::changed, this, &ChatPageState::changed);
    connect(&m_runHost, &AgentRunHost::workflowUpdated, this,
            &ChatPageState::refreshWorkflowEditorAfterExternalChange);
    m_runHost.setRaisingSave(AgentRunHost::savingOrThrowingThrough(services.agentService));
    // Made before initialize() creates the Windows updater service, so the service cannot be
    // handed over as a finished object at this point.
    m_appUpdate = makeAppUpdateController();
}

ChatPageState::~ChatPageState()
{
    // The guard was set by initialize(), so it is cleared only by a state that was initialised;
    // another one would remove a callback that is not its own.
    if (m_initialized) {
        AccountSwitchGuard::set({});
    }
    dispose();
    // The run host holds plain pointers to objects owned by this class. They are taken back before
    // the members are destroyed.
    m_runHost.setIncomingWorkNotifier(nullptr);
    m_runHost.setScheduler(nullptr);
    m_runHost.setRuntime(nullptr);
    // ToolsService is a single shared instance that outlives this screen, so it must not keep a
    // pointer to the notifier.
    if (m_incomingWork) {
        ToolsService::instance().clearIncomingWorkNotifier(m_incomingWork.get());
    }
}

// Works once; further calls return at once. The order of construction follows the dependencies:
// the runtime needs the execution service, and the incoming work needs the runtime.
void ChatPageState::initialize()
{
    if (m_initialized) {
        return;
    }
    m_initialized = true;
    m_runHost.setMounted(true);

    // Has to exist before loadUiPreferences() is started below, which throws a StateError without
    // it.
    m_featureFlagService = std::make_unique<FeatureFlagService>(m_services.appConfigService);
    m_windowsUpdaterService = std::make_unique<WindowsUpdaterService>();
    m_executionService = std::make_unique<AgentExecutionService>(
        m_services.llmService, m_services.ollamaSetupService, *m_plannerService,
        m_services.remoteRunConsoleSyncService, *m_skillService, ToolsService::instance(),
        *m_agentWorkspaceService);
    m_runtime = std::make_unique<LiveAgentExecutionRuntime>(*m_executionService);
    m_runHost.setRuntime(m_runtime.get());
    const IncomingWorkParts parts{*m_activityService, *m_agent2AgentService,
                                  m_services.agentService, *m_runtime, *m_workService};
    // An extension can supply its own incoming work or cron source in place of the program's, for
    // example a scripted one.
    m_incomingWork = m_extensions.makeIncomingWork ? m_extensions.makeIncomingWork(parts)
                                                   : std::make_unique<CoordinatorStartUp>(parts);
    m_runHost.setIncomingWorkNotifier(m_incomingWork.get());
    ToolsService::instance().setIncomingWorkNotifier(m_incomingWork.get());
    m_scheduler =
        m_extensions.makeCronTriggerSource
            ? std::make_unique<AgentSchedulerService>(m_extensions.makeCronTriggerSource())
            : std::make_unique<AgentSchedulerService>();
    m_runHost.setScheduler(m_scheduler.get());
    // The guard's callback is kept outside this object, so it holds a QPointer and falls back to
    // nothingToEnd() when the screen is gone.
    const QPointer<ChatPageState> self(this);
    AccountSwitchGuard::set(
        [self]() { return self ? self->endWorkOfLeavingAccount() : nothingToEnd(); });

    // Both tasks begin to run right here, up to their first suspension, so the services they use
    // must be complete by now. They then proceed side by side, and neither waits for the other.
    startUnawaited(u"Loading the UI preferences"_s, loadUiPreferences());
    startUnawaited(u"Loading the agents"_s, loadAgents());
}

void ChatPageState::notifyFrameDrawn()
{
    Q_EMIT frameDrawn();
}

// Only the first call counts. The flag remembers it for a wait that begins after the workspace was
// drawn and would otherwise miss the signal.
void ChatPageState::notifyWorkspaceDrawn()
{
    if (m_workspaceDrawn) {
        return;
    }
    m_workspaceDrawn = true;
    Q_EMIT workspaceDrawn();
}

QCoro::Task<> ChatPageState::waitForWorkspaceFrame()
{
    // A window that does not draw the workspace would never send the signal, so there is nothing
    // to wait for.
    if (!m_window.drawsWorkspace || m_workspaceDrawn) {
        co_return;
    }
    // A window that is not drawn (minimised, covered) still gets its schedules and incoming
    // Work, a little later.
    SignalWait drawn = waitForSignal(this, &ChatPageState::workspaceDrawn, kWorkspaceFrameLimit);
    // The result is not looked at: the start-up goes on after the signal and equally after the
    // limit of 1000 ms.
    co_await std::move(drawn);
}

// Called by the destructor and possibly earlier by the owner; the flag makes the second call do
// nothing. The later steps, from the closing event to the scheduler, run only for a screen that
// was initialised and shown.
void ChatPageState::dispose()
{
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    // Read before setMounted(false), so that it describes the screen as it was before closing
    // began.
    const bool wasShown = isShown();
    m_runHost.setMounted(false);
    stopDiskWatches();
    if (m_appStatusTimer) {
        m_appStatusTimer->stop();
    }
    if (!m_initialized || !wasShown) {
        return;
    }
    // Closing work has a scope of its own, which waitForClosingWork() can wait for without waiting
    // for the start-up tasks in m_tasks.
    m_closingTasks.start(u"app_closed"_s, TelemetryService::instance().track(u"app_closed"_s));
    m_runHost.flushPendingAgentSaves();
    // The turn controller was built on the workspace controller, so it has to go first.
    m_plannerTurnController.reset();
    m_plannerWorkspaceController.reset();
    if (m_scheduler) {
        m_closingTasks.start(u"Disposing the scheduler"_s, m_scheduler->dispose());
    }
}

QCoro::Task<> ChatPageState::loadAgents()
{
    QCoro::Task<> sequence =
        timed<void>(u"chat_page.load_agents"_s, [this] { return runStartupSequence(); });
    co_await std::move(sequence);
}

// The steps run strictly one after another up to the workspace frame. After each co_await gone()
// is asked before a member is used, because the screen may have been closed or destroyed during
// the wait. A false answer from the sign-in gate or the first-time setup ends the sequence, and no
// agents are loaded.
QCoro::Task<> ChatPageState::runStartupSequence()
{
    const QPointer<ChatPageState> self(this);
    const auto gone = [&self] { return !self || !self->isShown(); };

    QCoro::Task<bool> signInGate = timed<bool>(u"chat_page.ensure_signed_in_at_startup"_s,
                                               [this] { return ensureSignedInAtStartup(); });
    const bool signedIn = co_await std::move(signInGate);
    if (gone() || !signedIn) {
        co_return;
    }
    // Loaded before the selection, which is picked from the models that the service then offers.
    m_services.llmService.loadInitialSettings();
    syncSelectedRunLlmFromService();

    QCoro::Task<bool> firstRunGate = timed<bool>(
        u"chat_page.ensure_first_time_setup"_s, [this] { return ensureFirstTimeSetupAtStartup(); });
    const bool setUp = co_await std::move(firstRunGate);
    if (gone() || !setUp) {
        co_return;
    }
    QCoro::Task<> summary =
        timed<void>(u"chat_page.load_account_summary"_s, [this] { return loadAccountSummary(); });
    co_await std::move(summary);
    if (gone()) {
        co_return;
    }
    QCoro::Task<> migration = timed<void>(u"planner.migrate_all_plans"_s,
                                          [this] { return m_plannerService->migrateAllPlans(); });
    co_await std::move(migration);
    if (gone()) {
        co_return;
    }
    using AgentList = QList<std::shared_ptr<Agent>>;
    QCoro::Task<AgentList> loading = timed<AgentList>(
        u"agent_service.load_agents"_s, [this] { return m_services.agentService.loadAgents(); });
    const AgentList loaded = co_await std::move(loading);
    if (gone()) {
        co_return;
    }

    // Returns the agents the screen keeps, which can be fewer than were loaded.
    const AgentList visible = showLoadedAgents(loaded);
    // Before anything can start a run: runs that a crash or a closed window left "running".
    QCoro::Task<> recovery = m_runHost.recoverInterruptedRuns();
    co_await std::move(recovery);
    if (gone()) {
        co_return;
    }
    watchCurrentAgentWorkflow();
    // Writes the list back only when agents were left out: with 5 loaded and 4 visible the 4 are
    // saved, with equal counts nothing is written.
    if (visible.size() != loaded.size()) {
        QCoro::Task<> saving =
            timed<void>(u"agent_service.save_filtered_agents"_s,
                        [this, visible] { return m_services.agentService.saveAgents(visible); });
        co_await std::move(saving);
        if (gone()) {
            co_return;
        }
    }

    // The first frame of the workspace needs neither the schedules nor anything of the incoming
    // Work: both go after it, which with many agents shows them much sooner.
    QCoro::Task<> frame = waitForWorkspaceFrame();
    co_await std::move(frame);
    if (gone()) {
        co_return;
    }
    // Not awaited, so a slow restore does not hold up the incoming work or the folder watch that
    // follow.
    startUnawaited(
        u"Restoring the schedules"_s, timed<void>(u"agent_scheduler.restore_schedules"_s, [this] {
            return m_scheduler->restoreSchedules(agents(), m_runHost.scheduledRunCallback(),
                                                 m_runHost.schedulerUiBindings());
        }));
    if (m_incomingWork) {
        m_incomingWork->startUp(m_runHost);
    }
    QCoro::Task<> watching =
        timed<void>(u"chat_page.watch_agents_root"_s, [this] { return watchAgentsRoot(); });
    co_await std::move(watching);
    if (gone()) {
        co_return;
    }
    // The servers and the update check come last and run unawaited, since nothing in the sequence
    // depends on their outcome.
    startUnawaited(u"Starting the MCP servers"_s,
                   timed<void>(u"chat_page.initialize_mcp_services"_s,
                               [this] { return initializeMcpServices(); }));
    startUnawaited(u"Checking for app updates"_s,
                   timed<void>(u"chat_page.check_for_updates"_s,
                               [this] { return checkForApplicationUpdates(); }));
}

// Times the gate under a label of its own, inside the wider step that the start-up sequence
// measures.
QCoro::Task<bool> ChatPageState::ensureSignedInAtStartup()
{
    QCoro::Task<bool> gate =
        timed<bool>(u"chat_page.auth_gate"_s, [this] { return runSignInGate(); });
    const bool signedIn = co_await std::move(gate);
    co_return signedIn;
}

// True when an account session was restored or the user signed in. Otherwise the blank is shown,
// the sign-in dialog is opened over it, and a cancelled dialog closes the window. Closing the
// screen on the way normally gives false.
QCoro::Task<bool> ChatPageState::runSignInGate()
{
    const QPointer<ChatPageState> self(this);
    AccountAuthService &auth = m_services.accountAuthService;
    QCoro::Task<std::optional<AccountSession>> restoring =
        timed<std::optional<AccountSession>>(u"account.ensure_startup_account_state"_s,
                                             [&auth] { return auth.ensureStartupAccountState(); });
    const std::optional<AccountSession> restored = co_await std::move(restoring);
    if (restored) {
        co_return true;
    }
    if (!self || !isShown()) {
        co_return false;
    }
    // The dialog opens over the blank, so it waits until a frame has shown the blank.
    SignalWait drawn = waitForSignal(this, &ChatPageState::frameDrawn);
    // The wait is created before this change, so that the frame which the change brings about is
    // not missed.
    repaint([this] { m_showSignedOutBlank = true; });
    const auto frame = co_await std::move(drawn);
    // Without a drawn frame the dialog is not opened at all, and the start-up ends here.
    if (!frame.signalled() || !self || !isShown()) {
        co_return false;
    }

    QCoro::Task<std::optional<AccountSession>> dialog = timed<std::optional<AccountSession>>(
        u"chat_page.sign_in_dialog"_s, [this] { return askForSignIn(); });
    const std::optional<AccountSession> session = co_await std::move(dialog);
    if (!self || !isShown()) {
        co_return false;
    }
    if (!session) {
        QCoro::Task<> closing = timed<void>(u"chat_page.close_after_cancelled_sign_in"_s, [this] {
            return closeApplicationAfterCancelledInitialSetup();
        });
        co_await std::move(closing);
        co_return false;
    }
    // The account is loaded while the blank still covers the screen, so the workspace appears with
    // the account already filled in.
    QCoro::Task<> summary = timed<void>(u"chat_page.load_account_summary_after_sign_in"_s,
                                        [this] { return loadAccountSummary(); });
    co_await std::move(summary);
    if (!self) {
        co_return false;
    }
    if (isShown()) {
        repaint([this] { m_showSignedOutBlank = false; });
    }
    // Also reached when the screen was closed during the summary; the start-up sequence asks
    // gone() before it uses the answer.
    co_return true;
}

// A missing dialog and a dialog that throws give the same empty result as a cancelled one. The
// gate then closes the window in each case, so the two failures are logged to tell them apart.
QCoro::Task<std::optional<AccountSession>> ChatPageState::askForSignIn()
{
    if (!m_window.showAccountSignInDialog) {
        qCWarning(lcControllers) << "The window offers no sign-in dialog.";
        co_return std::nullopt;
    }
    try {
        const std::optional<AccountSession> session = co_await m_window.showAccountSignInDialog();
        co_return session;
    } catch (const std::exception &) {
        qCWarning(lcControllers).noquote() << u"Sign-in dialog failed: "_s + currentErrorText();
    }
    co_return std::nullopt;
}

// True means that the start-up may go on, not that the setup was shown: it is also the answer when
// no setup is required. A page left without saving closes the window and gives false.
QCoro::Task<bool> ChatPageState::ensureFirstTimeSetupAtStartup()
{
    const QPointer<ChatPageState> self(this);
    const FirstTimeSetupDecision decision = co_await m_services.firstTimeSetupService.evaluate();
    // A closed screen also gives true here, which does no harm because the caller tests gone()
    // before the answer.
    if (!self || !isShown() || !decision.required) {
        co_return true;
    }
    const bool saved = co_await askForFirstTimeSetup();
    if (!self || !isShown()) {
        co_return false;
    }
    if (!saved) {
        co_await closeApplicationAfterCancelledInitialSetup();
        co_return false;
    }
    // The settings were loaded before the page opened, so they are read again, along with the
    // selected model and the UI preferences, to pick up what was saved there.
    m_services.llmService.loadInitialSettings();
    syncSelectedRunLlmFromService();
    co_await loadUiPreferences();
    co_return bool(self);
}

// As with the sign-in dialog, a missing or failing page counts as not saved, and the caller closes
// the window.
QCoro::Task<bool> ChatPageState::askForFirstTimeSetup()
{
    if (!m_window.showFirstTimeSettingsPage) {
        qCWarning(lcControllers) << "The window offers no first-run page.";
        co_return false;
    }
    try {
        const bool saved = co_await m_window.showFirstTimeSettingsPage();
        co_return saved;
    } catch (const std::exception &) {
        qCWarning(lcControllers).noquote() << u"First-run page failed: "_s + currentErrorText();
    }
    co_return false;
}

QCoro::Task<> ChatPageState::closeApplicationAfterCancelledInitialSetup()
{
    if (m_window.closeMainWindow) {
        m_window.closeMainWindow();
    }
    // Nothing is awaited here; the co_return makes this a coroutine, so that it can be timed and
    // awaited like the other steps.
    co_return;
}

// Runs from initialize() and again after a first-time setup. The configuration and the flags are
// read first and then applied in one repaint, so a view does not see half of them.
QCoro::Task<> ChatPageState::loadUiPreferences()
{
    if (!m_featureFlagService) {
        throw StateError(u"The home screen has not been initialised."_s);
    }
    const QPointer<ChatPageState> self(this);
    const AppConfig config = co_await m_services.appConfigService.loadOrDefault();
    if (!self) {
        co_return;
    }
    const FeatureFlagSnapshot flags = co_await m_featureFlagService->loadSnapshot();
    if (!self || !isShown()) {
        co_return;
    }
    const bool planner = flags.isEnabled(u"planner"_s);
    const bool reviewLastRun = flags.isEnabled(u"planner_review_last_run"_s);
    const bool sectionActions = flags.isEnabled(u"planner_section_actions"_s);
    const bool improveAgent = flags.isEnabled(u"planner_improve_agent"_s);
    const bool codegen = flags.isEnabled(u"codegen_console"_s);
    // The services are made before the repaint, so a view that reacts to the enabled flag finds
    // them ready.
    if (planner) {
        ensurePlannerServices();
    }
    if (codegen) {
        ensureCodegenServices();
    }
    repaint([&] {
        m_showMessageTimestamps = config.showMessageTimestamps;
        m_autoExpandToolEvents = config.autoExpandToolEvents;
        m_plannerEnabled = planner;
        m_plannerReviewLastRunEnabled = reviewLastRun;
        m_plannerSectionActionsEnabled = sectionActions;
        m_plannerImproveAgentEnabled = improveAgent;
        m_codegenConsoleEnabled = codegen;
        // A pane whose feature is switched off cannot stay open: with the planner pane showing and
        // the planner flag off, the mode falls back to run.
        if ((m_rightPaneMode == RightPaneMode::planner && !planner)
            || (m_rightPaneMode == RightPaneMode::codegen && !codegen)) {
            m_rightPaneMode = RightPaneMode::run;
        }
    });
}

// Without a session the screen counts as signed out and the address is emptied, so the details of
// an earlier account do not stay visible.
QCoro::Task<> ChatPageState::loadAccountSummary()
{
    const QPointer<ChatPageState> self(this);
    const std::optional<AccountSession> session =
        co_await m_services.accountAuthService.currentSession();
    if (!self || !isShown()) {
        co_return;
    }
    repaint([&] {
        m_isSignedIn = session.has_value();
        m_accountEmail = session ? session->email : QString();
    });
}

// Prefers the service's default, then the first model available, then none. With models a and b
// and the default c, which is not among them, a is selected; with an empty list the id is empty.
void ChatPageState::syncSelectedRunLlmFromService()
{
    const QList<EnabledLlmConfig> runLlms = m_services.llmService.availableRunLlms();
    const QString &defaultId = m_services.llmService.defaultRunLlmId();
    const auto match =
        std::find_if(runLlms.begin(), runLlms.end(),
                     [&](const EnabledLlmConfig &llm) { return llm.id == defaultId; });
    if (match != runLlms.end()) {
        m_selectedRunLlmId = match->id;
    } else {
        m_selectedRunLlmId = runLlms.isEmpty() ? QString() : runLlms.first().id;
    }
}

QCoro::Task<> ChatPageState::initializeMcpServices()
{
    // The task is started unawaited, so a failure is caught and logged here, and the rest of the
    // screen works without the servers.
    try {
        co_await McpService::instance().init();
    } catch (const std::exception &) {
        qCWarning(lcControllers).noquote()
            << u"Failed to initialize MCP services during startup: "_s + currentErrorText();
    }
}

QCoro::Task<> ChatPageState::checkForApplicationUpdates()
{
    // The flag is set before anything is awaited, so the check is started at most once per screen.
    // A call while the screen is not shown does not use it up.
    if (m_updateCheckStarted || !isShown()) {
        co_return;
    }
    m_updateCheckStarted = true;
    // An extension's check replaces the one of the update controller entirely; the two do not both
    // run.
    if (m_extensions.runUpdateCheck) {
        co_await m_extensions.runUpdateCheck();
    } else {
        QCoro::Task<> checking = m_appUpdate->checkForApplicationUpdates();
        co_await std::move(checking);
    }
}

// Decides by the template the agent was made from, by id or by name, in several spellings. A
// template id of "Ghostwriter" matches after lowering the case, while an agent without a template
// gives two empty strings and does not match.
bool ChatPageState::isGhostWriterAgent(const Agent &agent)
{
    // The agent's own name is the user's and never decides: an agent the user named "Ghost
    // Writer" is theirs to keep.
    const QString templateId = normalizedName(agent.templateId);
    const QString templateName = normalizedName(agent.templateName);
    return templateId == u"ghost-writer"_s || templateId == u"ghost_writer"_s
           || templateId == u"ghostwriter"_s || templateName == u"ghost writer"_s
           || templateName == u"ghostwriter"_s;
}

// Makes only what is missing, so it can be called each time the preferences are loaded. The order
// matters: the turn controller is built on the other two.
void ChatPageState::ensurePlannerServices()
{
    if (!m_plannerConsoleService) {
        m_plannerConsoleService =
            std::make_unique<PlannerConsoleService>(m_services.llmService, *m_plannerService);
    }
    if (!m_plannerWorkspaceController) {
        m_plannerWorkspaceController =
            std::make_unique<PlannerWorkspaceController>(*m_plannerService);
        const QPointer<ChatPageState> self(this);
        // Builds a callback that ignores its argument and raises the given counter inside a
        // repaint. A view can tell from the changed number, say from 3 to 4, that it has to
        // refresh, even when nothing else differs. Pages, scalars and tables each have their own
        // counter.
        const auto raising = [self](int ChatPageState::*token) {
            return [self, token](const QString &) {
                if (self && self->isShown()) {
                    self->repaint([&] { ++(self->*token); });
                }
            };
        };
        m_plannerWorkspaceController->setOnPageUpdated(raising(&ChatPageState::m_pageRefreshToken));
        m_plannerWorkspaceController->setOnScalarUpdated(
            raising(&ChatPageState::m_scalarRefreshToken));
        m_plannerWorkspaceController->setOnTableUpdated(
            raising(&ChatPageState::m_tableRefreshToken));
    }
    if (!m_plannerTurnController) {
        m_plannerTurnController = std::make_unique<PlannerTurnController>(
            *m_plannerConsoleService, *m_plannerWorkspaceController);
    }
}

// The console is built on the service, so the service comes first. Existing objects are kept on
// later calls.
void ChatPageState::ensureCodegenServices()
{
    if (!m_codegenService) {
        m_codegenService = std::make_unique<CodegenService>();
    }
    if (!m_codegenConsole) {
        m_codegenConsole = std::make_unique<CodegenConsoleController>(*m_codegenService);
    }
}

void ChatPageState::setAppStatusMessage(const QString &message, AppStatusTone tone)
{
    const QString trimmed = EcmaText::trimmed(message);
    // Stopped first, because the timer of the previous message would otherwise clear the new one
    // too early.
    if (m_appStatusTimer) {
        m_appStatusTimer->stop();
    }
    if (!isShown()) {
        return;
    }
    repaint([&] {
        // A blank text removes the message, and the return below then leaves the timer stopped,
        // since there is nothing left to clear.
        m_appStatusMessage = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
        m_appStatusTone = tone;
    });
    if (trimmed.isEmpty()) {
        return;
    }
    // Made on first use and reused afterwards. It is a child of this object, which therefore
    // deletes it.
    if (!m_appStatusTimer) {
        m_appStatusTimer = new QTimer(this);
        m_appStatusTimer->setSingleShot(true);
        connect(m_appStatusTimer, &QTimer::timeout, this, &ChatPageState::clearAppStatusMessage);
    }
    m_appStatusTimer->start(m_statusDuration);
}

// Called by the timer, and usable directly to clear a message early; stopping the timer keeps it
// from firing again for a message that is already gone.
void ChatPageState::clearAppStatusMessage()
{
    if (m_appStatusTimer) {
        m_appStatusTimer->stop();
    }
    if (!isShown()) {
        return;
    }
    repaint([this] {
        m_appStatusMessage.reset();
        m_appStatusTone = AppStatusTone::neutral;
    });
}

// False before the first message too, when no timer exists yet.
bool ChatPageState::isStatusClearPending() const
{
    return m_appStatusTimer && m_appStatusTimer->isActive();
}

void ChatPageState::setRightPaneMode(RightPaneMode mode)
{
    repaint([&] { m_rightPaneMode = mode; });
}

// Waits for the closing tasks first and then for those of the run host. The object may be
// destroyed during the first wait, so the host is reached only if it still exists.
QCoro::Task<> ChatPageState::waitForClosingWork()
{
    const QPointer<ChatPageState> self(this);
    co_await m_closingTasks.waitForAll();
    if (self) {
        co_await m_runHost.tasks().waitForAll();
    }
}

// The whole change is applied before the one signal, so fields that belong together should be set
// in a single call.
void ChatPageState::repaint(const std::function<void()> &change)
{
    change();
    Q_EMIT changed();
}

// For work whose end no caller waits for; the text names the task in its scope.
void ChatPageState::startUnawaited(QString what, QCoro::Task<> task)
{
    m_tasks.start(std::move(what), std::move(task));
}

} // namespace tovrin
