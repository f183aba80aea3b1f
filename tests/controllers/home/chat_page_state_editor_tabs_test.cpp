/*
 * Drives the editor-tab side of ChatPageState: which tabs are open and selected, what record a tab
 * id turns into, and what the callbacks inside those records do to the state. The fixture builds
 * the state over a service bundle and a local development cloud, with a recording mirror and a
 * recording run engine plugged in where a test needs to see what left the screen. Tests either use
 * a bare state for the tab list, or call startWithAgent, which signs in, writes the settings and
 * saves agent "a1" before the state starts and reads them. From there they build a record with
 * buildEditorTabContent, call its callbacks, and compare the state, the agent object and the files
 * on disk.
 */
#include "analytics_events.h"
#include "chat_page_services_bundle.h"
#include "controllers/home/chat_page_state.h"
#include "controllers/home/editor_tab_content.h"
#include "controllers/home/editor_tab_rules.h"
#include "controllers/panes/instructions_panel_controller.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "idle_agent_execution_runtime.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "services/planner/planner_workspace_controller.h"
#include "services/runs/agent_scheduler_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::waitUntil;
using Kind = EditorTabContent::Kind;
using Tone = ChatPageState::AppStatusTone;
using Mode = ChatPageState::RightPaneMode;

// The companion mirror's peer as the screen reaches it: records every access change and fails
// on demand.
class RecordingMirror final : public RemoteRunConsoleRepository
{
public:
    // Run messages are not recorded, so the records list counts access changes and nothing else.
    QCoro::Task<> publishRunMessage(RemoteRunConsolePublishRequest) override { co_return; }
    QCoro::Task<> publishAgentAccess(RemoteRunConsoleAccessRecord record) override
    {
        // The record is appended before the failure check, so a publish that throws is still
        // counted. The profile save test relies on this when it expects two records although the
        // second publish failed.
        records->append(record);
        if (*fails) {
            throw Exception(u"The mirror is down."_s);
        }
        // The co_return also makes this function a coroutine, so the exception above travels in
        // the task and surfaces where the task is awaited, not at the call.
        co_return;
    }

    // Both members are shared pointers because the mirror itself is moved into the service bundle.
    // The fixture keeps copies of the pointers and can still read the records and switch the
    // failure on.
    std::shared_ptr<QList<RemoteRunConsoleAccessRecord>> records =
        std::make_shared<QList<RemoteRunConsoleAccessRecord>>();
    std::shared_ptr<bool> fails = std::make_shared<bool>(false);
};

// The run engine in place of the screen's: records the scheduled runs it is asked for.
class ScheduledRunRecorder final : public test::IdleAgentExecutionRuntime
{
public:
    // Completes at once and does no work. The list is filled in the call itself, so a test can
    // wait on its size to learn that the state has passed a run on.
    QCoro::Task<> executeScheduledRun(std::shared_ptr<Agent> agent,
                                      AgentExecutionUiBindings) override
    {
        runs.append(agent);
        co_return;
    }

    QList<std::shared_ptr<Agent>> runs;
};

// A copy of the content's record, checked to be of that kind.
template <typename Record> Record recordOf(const EditorTabContent &content)
{
    // get_if gives null when the variant holds another record. The check is an EXPECT because a
    // function that returns a value cannot use ASSERT, so a wrong kind is reported and the test
    // goes on with a default record.
    const Record *record = std::get_if<Record>(&content.panel);
    EXPECT_NE(record, nullptr) << content.tabId.toStdString();
    return record ? *record : Record{};
}

// Stands in for the draft source that PlannerWorkspaceController::bind takes; it reports an empty
// draft.
QCoro::Task<QString> noDraft()
{
    co_return QString();
}

// The matching refresh callback for bind. It does nothing, so a change seen after a scalar update
// comes from the controller itself.
QCoro::Task<> noRefresh()
{
    co_return;
}

// Holds the surroundings of one state. SetUp prepares the environment, the cloud and the services
// but makes no state, so a test can still write settings and agents that the start-up is to read.
class ChatPageEditorTabsTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        test::sendTelemetryTo(m_analytics);
        m_cloud = test::startDevCloudInSettings(tempFolder(u"cloud"_s), m_cloudReady);
        auto mirror = std::make_unique<RecordingMirror>();
        // These copies have to be taken before the mirror is moved into the bundle below;
        // afterwards the local pointer is empty.
        m_published = mirror->records;
        m_mirrorFails = mirror->fails;
        m_bundle.emplace(std::move(mirror));
    }

    void TearDown() override
    {
        // The state is closed first because it was built on references into the bundle. The
        // services follow, and the cloud they talk to goes after them.
        test::closeChatPageState(m_state);
        m_bundle.reset();
        m_cloud.reset();
        TestEnvironment::TearDown();
    }

    // Makes the state without starting it. The window answers are fixed: no session from a sign-in
    // dialog, a first-run page that counts as saved, and a close request that does nothing.
    ChatPageState &makeState()
    {
        ChatPageWindow window{[] { return noSession(); }, [] { return setUp(); }, [] {}};
        ChatPageExtensions extensions;
        m_state = std::make_unique<ChatPageState>(m_bundle->references(), std::move(window),
                                                  std::move(extensions));
        // Each changed signal counts as one repaint. Tests set the counter back to 0 before a step
        // and then check how many signals that step raised.
        QObject::connect(m_state.get(), &ChatPageState::changed, [this] { ++m_repaints; });
        return *m_state;
    }

    // A signed-in screen, started with one agent "a1" and the planner flag as given.
    ChatPageState &startWithAgent(bool plannerOn)
    {
        // EXPECT is used in this helper because it returns a reference, which rules out ASSERT's
        // plain return.
        EXPECT_TRUE(m_cloudReady);
        // The sign-in has to come before the state starts, so that a stored session is there to
        // restore. The window's own dialog answers with no session and could not sign anybody in.
        QCoro::waitFor(m_cloud->signIn(m_bundle->accountAuthService, u"ana@example.com"_s));
        useOpenAiForRuns();
        // The present settings are read first and written back with the flag line at the end, so
        // what is already in the account config survives the write. With plannerOn true the added
        // line reads feature_flags_json = '{"planner":true}'.
        const QString config =
            FileIo::readUtf8IfExists(AppPaths::instance().accountConfigPath()).value_or(QString());
        FileIo::writeTextAtomic(AppPaths::instance().accountConfigPath(),
                                config
                                    + u"feature_flags_json = '{\"planner\":%1}'\n"_s.arg(
                                        plannerOn ? u"true"_s : u"false"_s));
        auto agent = std::make_shared<Agent>(u"a1"_s, u"Writer"_s, Timestamp::now());
        agent->alias = u"writer"_s;
        // The agent has to be on disk before initialize runs, as the start-up loads its agents
        // from there.
        QCoro::waitFor(m_bundle->agentService.saveAgents({agent}));

        ChatPageState &state = makeState();
        state.initialize();
        // Waits for the start-up tasks to end. Otherwise their repaints and saves could fall into
        // the steps a test is measuring.
        EXPECT_TRUE(waitUntil([&] { return state.tasks().runningCount() == 0; }));
        EXPECT_TRUE(state.agentsLoaded());
        EXPECT_EQ(state.plannerEnabled(), plannerOn);
        // An hour keeps a status message from clearing itself between a callback and the check of
        // its text and tone.
        state.setStatusMessageDuration(std::chrono::hours(1));
        // Takes the place of the real run engine. The host gets a plain pointer, so m_runtime must
        // outlive the state; it is declared before m_state and TearDown closes the state earlier
        // still.
        state.runHost().setRuntime(&m_runtime);
        return state;
    }

    // Gives the object the state itself holds, which matters because fits compares agents by
    // object. An empty list gives null, so the caller can assert on it.
    std::shared_ptr<Agent> firstAgent() const
    {
        return m_state->agents().isEmpty() ? nullptr : m_state->agents().first();
    }

    static QCoro::Task<std::optional<AccountSession>> noSession() { co_return std::nullopt; }
    static QCoro::Task<bool> setUp() { co_return true; }

    // Reads the record of "a1" from disk. A missing file gives an empty string, so a contains
    // check fails instead of the read.
    static QString agentRecord()
    {
        return FileIo::readUtf8IfExists(AppPaths::instance().agentRecordPath(u"a1"_s))
            .value_or(QString());
    }

    test::FakeHttpServer m_analytics;
    std::unique_ptr<test::DevCloudProcess> m_cloud;
    bool m_cloudReady = false;
    // Optional so that the services are built in SetUp, after the environment and the cloud
    // settings are in place, and can be dropped in TearDown in a chosen order.
    std::optional<test::ChatPageServicesBundle> m_bundle;
    std::shared_ptr<QList<RemoteRunConsoleAccessRecord>> m_published;
    // Setting this to true makes later access publishes throw; it is the same flag the moved
    // mirror reads.
    std::shared_ptr<bool> m_mirrorFails;
    ScheduledRunRecorder m_runtime;
    std::unique_ptr<ChatPageState> m_state;
    int m_repaints = 0;
};

TEST_F(ChatPageEditorTabsTest, TabsOpenAndCloseAroundThePinnedPlannerInOneRepaintEach)
{
    // The state is not initialized here: the tab list works without a session, agents or a
    // start-up.
    ChatPageState &state = makeState();
    const auto expectTabs = [&](const QStringList &open, const QString &selected) {
        EXPECT_EQ(state.openEditorTabs(), open);
        EXPECT_EQ(state.selectedEditorTab(), selected);
    };
    // A fresh state already has the planner open and selected.
    expectTabs({u"planner"_s}, u"planner"_s);

    state.openEditorTab(u"memory"_s);
    state.openEditorTab(u"usage"_s);
    // Two opened tabs, two signals: adding a tab and selecting it are announced together.
    EXPECT_EQ(m_repaints, 2);
    expectTabs({u"planner"_s, u"memory"_s, u"usage"_s}, u"usage"_s);
    // An open tab is only selected.
    state.openEditorTab(u"memory"_s);
    expectTabs({u"planner"_s, u"memory"_s, u"usage"_s}, u"memory"_s);

    // Closing another tab keeps the selection; closing the selected one selects the planner,
    // not a neighbour.
    state.closeEditorTab(u"usage"_s);
    expectTabs({u"planner"_s, u"memory"_s}, u"memory"_s);
    state.openEditorTab(u"activity"_s);
    state.openEditorTab(u"memory"_s);
    // With planner, memory and activity open and memory selected, activity remains as a neighbour
    // after the close, yet the selection goes to the planner.
    state.closeEditorTab(u"memory"_s);
    expectTabs({u"planner"_s, u"activity"_s}, u"planner"_s);

    // The planner never closes; a tab that is not open changes nothing.
    m_repaints = 0;
    state.closeEditorTab(u"planner"_s);
    EXPECT_EQ(m_repaints, 0);
    state.closeEditorTab(u"not-open"_s);
    expectTabs({u"planner"_s, u"activity"_s}, u"planner"_s);

    // Workspace paths open file or workspace tabs; blanks do nothing.
    state.openWorkspacePath(u"  ./files/report.md  "_s);
    // The path is trimmed, the leading "./" is dropped and the "files/" folder turns into the file
    // prefix, so "  ./files/report.md  " becomes "file:report.md".
    expectTabs({u"planner"_s, u"activity"_s, u"file:report.md"_s}, u"file:report.md"_s);
    EXPECT_EQ(EditorTabRules::tabLabel(state.selectedEditorTab()), u"report.md"_s);
    // A path outside "files/" keeps its folders and gets the workspace prefix instead.
    state.openWorkspacePath(u"logs/run.log"_s);
    EXPECT_EQ(state.selectedEditorTab(), u"workspace:logs/run.log"_s);
    EXPECT_EQ(EditorTabRules::tabIcon(state.selectedEditorTab()), EditorTabIcon::longReceipt);
    m_repaints = 0;
    state.openWorkspacePath(u" \t "_s);
    EXPECT_EQ(m_repaints, 0);
    EXPECT_EQ(state.selectedEditorTab(), u"workspace:logs/run.log"_s);

    // The pane gets a copy of the list, the pinned id and callbacks that reach the state.
    const LeftWorkPaneInputs pane = state.buildLeftWorkPane(nullptr);
    // The state has not changed since the pane was built, so the copied list still matches. The
    // callbacks called below change the state's list.
    EXPECT_EQ(pane.openTabIds, state.openEditorTabs());
    EXPECT_EQ(pane.selectedTabId, u"workspace:logs/run.log"_s);
    EXPECT_EQ(pane.pinnedTabId, u"planner"_s);
    EXPECT_EQ(pane.labelOf(u"instructions"_s), u"agent_profile.md"_s);
    EXPECT_EQ(pane.iconOf(u"usage"_s), EditorTabIcon::coin);
    EXPECT_TRUE(pane.tooltipOf(u"instructions"_s).has_value());
    EXPECT_EQ(pane.contentOf(u"memory"_s).kind(), Kind::memory);
    // The pane was built with a null agent, and its contentOf passes that on: the record has the
    // right kind but no agent.
    EXPECT_EQ(pane.contentOf(u"memory"_s).agent(), nullptr);
    // Closing the selected log tab through the pane falls back to the planner. The next call then
    // appends executions at the end and selects it.
    pane.closeTab(u"workspace:logs/run.log"_s);
    pane.openTab(u"executions"_s);
    expectTabs({u"planner"_s, u"activity"_s, u"file:report.md"_s, u"executions"_s},
               u"executions"_s);
}

TEST_F(ChatPageEditorTabsTest, EachTabKindGetsTheRecordOfItsPanel)
{
    ChatPageState &state = startWithAgent(true);
    const std::shared_ptr<Agent> agent = firstAgent();
    ASSERT_NE(agent, nullptr);
    // Builds against the agent object the state holds, so callbacks that save or run act on the
    // same object the checks read.
    const auto build = [&](const QString &id) { return state.buildEditorTabContent(id, agent); };
    const auto expectStatus = [&](const QString &text, Tone tone) {
        EXPECT_EQ(state.appStatusMessage(), text);
        EXPECT_EQ(state.appStatusTone(), tone);
    };

    // The plan editor.
    const PlannerPanelInputs planner = recordOf<PlannerTabContent>(build(u"planner"_s)).inputs;
    EXPECT_EQ(planner.agent, agent);
    EXPECT_EQ(planner.workflowRefreshToken, state.workflowRefreshToken());
    EXPECT_EQ(planner.workspaceController.data(), state.plannerWorkspaceController());
    EXPECT_NE(planner.workspaceController.data(), nullptr);
    m_repaints = 0;
    // The dirty flag is stored without a changed signal, so marking the plan as edited does not
    // repaint the screen.
    planner.onDirtyChanged(true);
    EXPECT_TRUE(state.plannerEditorDirty());
    EXPECT_EQ(m_repaints, 0);
    planner.onStatus(u"Plan saved."_s);
    expectStatus(u"Plan saved."_s, Tone::success);
    // The pane is put in planner mode first, so that the switch to run mode made by onRunOnce can
    // be seen.
    state.setRightPaneMode(Mode::planner);
    planner.onRunOnce(agent);
    EXPECT_EQ(state.rightPaneMode(), Mode::run);
    // The run is started as a task of its own, so the test waits for the recorder. The wait is
    // asserted because the next line takes the first entry of the list.
    ASSERT_TRUE(waitUntil([&] { return m_runtime.runs.size() == 1; }));
    EXPECT_EQ(m_runtime.runs.first(), agent);
    // The agent is changed in memory and then saved through the callback. Finding the new name in
    // the record shows that the awaited task ends after the write.
    agent->name = u"Renamed"_s;
    QCoro::waitFor(planner.onSaveAgent(agent));
    EXPECT_TRUE(agentRecord().contains(u"Renamed"_s));

    // The profile editor reports in both tones.
    const InstructionsTabContent profile =
        recordOf<InstructionsTabContent>(build(u"instructions"_s));
    EXPECT_EQ(profile.agent, agent);
    profile.error(u"Failed to save agent profile: disk full"_s);
    expectStatus(u"Failed to save agent profile: disk full"_s, Tone::error);
    profile.status(u"Agent profile saved."_s);
    expectStatus(u"Agent profile saved."_s, Tone::success);

    // The schedule editor reaches the run host's scheduler.
    const SchedulingTabContent schedule = recordOf<SchedulingTabContent>(build(u"scheduling"_s));
    EXPECT_EQ(schedule.agent, agent);
    // Awaiting the callback covers both effects checked next: the task registered with the
    // scheduler and the schedule written to the agent's folder.
    QCoro::waitFor(schedule.callbacks.onScheduleAgent(agent, u"0 9 * * *"_s));
    EXPECT_TRUE(state.agentSchedulerService()->hasScheduledTask(u"a1"_s));
    // Saved before the call completes: the record's schedule file says so.
    const QString scheduleFile =
        AppPaths::instance().agentRootPath(u"a1"_s) + u"/instructions/schedule.json"_s;
    EXPECT_TRUE(
        FileIo::readUtf8IfExists(scheduleFile).value_or(QString()).contains(u"0 9 * * *"_s));
    QCoro::waitFor(schedule.callbacks.onStopScheduling(agent));
    EXPECT_FALSE(state.agentSchedulerService()->hasScheduledTask(u"a1"_s));

    EXPECT_EQ(recordOf<ExecutionsTabContent>(build(u"executions"_s)).agent, agent);

    const IncomingWorkTabContent incoming =
        recordOf<IncomingWorkTabContent>(build(u"incoming_work"_s));
    EXPECT_EQ(incoming.agent, agent);
    EXPECT_EQ(incoming.agent2AgentService, &state.agent2AgentService());
    EXPECT_EQ(incoming.workService, &state.workService());
    // Opening a run selects the executions tab and names the run in the status message. No run
    // with that id has to exist.
    incoming.callbacks.openRun(u"run-7"_s);
    EXPECT_EQ(state.selectedEditorTab(), u"executions"_s);
    expectStatus(u"Opened execution history for run-7."_s, Tone::success);
    incoming.callbacks.openTab(u"memory"_s);
    EXPECT_EQ(state.selectedEditorTab(), u"memory"_s);
    // This goes through the same path rule as openWorkspacePath: "files/a.txt" becomes the tab
    // "file:a.txt".
    incoming.callbacks.openPath(u"files/a.txt"_s);
    EXPECT_EQ(state.selectedEditorTab(), u"file:a.txt"_s);
    incoming.callbacks.status(u"Dismissed."_s);
    expectStatus(u"Dismissed."_s, Tone::success);

    EXPECT_EQ(recordOf<ActivityTabContent>(build(u"activity"_s)).activityService,
              &state.activityService());
    EXPECT_EQ(recordOf<UsageTabContent>(build(u"usage"_s)).llmUsageService,
              &state.llmUsageService());
    const ArtifactsTabContent artifacts = recordOf<ArtifactsTabContent>(build(u"artifacts"_s));
    EXPECT_EQ(artifacts.agent, agent);
    artifacts.openWorkspacePath(u" logs/run.log "_s);
    EXPECT_EQ(state.selectedEditorTab(), u"workspace:logs/run.log"_s);
    EXPECT_EQ(recordOf<MemoryTabContent>(build(u"memory"_s)).agent, agent);

    // Files, tables, scalars and other workspace paths.
    const FileTabContent file = recordOf<FileTabContent>(build(u"file:report.md"_s));
    EXPECT_EQ(file.inputs.agent, agent);
    // A "file:" id fills the filename and leaves the workspace path empty; a "workspace:" id,
    // further down, does the reverse. A plain file has refresh token 0.
    EXPECT_EQ(file.inputs.initialFilename, u"report.md"_s);
    EXPECT_EQ(file.inputs.initialWorkspacePath, QString());
    EXPECT_EQ(file.inputs.refreshToken, 0);
    file.error(u"Could not read report.md"_s);
    expectStatus(u"Could not read report.md"_s, Tone::error);

    const TableTabContent table =
        recordOf<TableTabContent>(build(uR"(workspace:.\data\tables\Orders.JSON)"_s));
    // Backslashes count as slashes, the leading ".\" is dropped and the ".JSON" extension is
    // matched in any case, while the table name keeps its own spelling:
    // ".\data\tables\Orders.JSON" gives "Orders".
    EXPECT_EQ(table.tableName, u"Orders"_s);
    EXPECT_EQ(table.refreshToken, state.tableRefreshToken());
    // The pane was last put in run mode by onRunOnce above, so planner mode here is the work of
    // this callback.
    table.askPlanner();
    EXPECT_EQ(state.rightPaneMode(), Mode::planner);

    // The scalar tab follows the scalar refresh token the planner raises.
    PlannerWorkspaceController *workspace = state.plannerWorkspaceController();
    // The controller is bound to the agent before the update. The draft and refresh callbacks are
    // stubs, as the token is what matters here.
    workspace->bind(
        u"a1"_s, [] { return noDraft(); }, [] { return noRefresh(); });
    QCoro::waitFor(workspace->applyScalarUpdate(u"kpi"_s, u"Revenue"_s));
    // A token above 0 gives the comparison below its meaning, because files that follow no token
    // carry 0.
    ASSERT_GT(state.scalarRefreshToken(), 0);
    const FileTabContent scalar =
        recordOf<FileTabContent>(build(u"workspace:data/scalars/kpi.json"_s));
    EXPECT_EQ(scalar.inputs.initialWorkspacePath, u"data/scalars/kpi.json"_s);
    EXPECT_EQ(scalar.inputs.initialFilename, QString());
    EXPECT_EQ(scalar.inputs.refreshToken, state.scalarRefreshToken());
    const FileTabContent nested =
        recordOf<FileTabContent>(build(u"workspace: data/tables/sub/x.json"_s));
    // The space after the colon and the subfolder stay in the path as given. The id is treated as
    // an ordinary workspace file, not as a table, and so has token 0.
    EXPECT_EQ(nested.inputs.initialWorkspacePath, u" data/tables/sub/x.json"_s);
    EXPECT_EQ(nested.inputs.refreshToken, 0);
    // The folder part is matched with its case, unlike the extension: "Data/tables" is an ordinary
    // file path.
    EXPECT_EQ(build(u"workspace:Data/tables/x.json"_s).kind(), Kind::file);

    const SkillTabContent skill = recordOf<SkillTabContent>(build(u"skill:write.md"_s));
    EXPECT_EQ(skill.skillName, u"write.md"_s);
    EXPECT_EQ(skill.agent, agent);

    // A page of any agent id shows the current agent's page; without page data nothing.
    const PageTabContent page = recordOf<PageTabContent>(build(u"page::123::Sales"_s));
    // The id names agent 123 while the agent passed in is "a1"; the record takes the one passed in
    // and only the page name from the id.
    EXPECT_EQ(page.agent, agent);
    EXPECT_EQ(page.pageName, u"Sales"_s);
    EXPECT_EQ(page.refreshToken, state.pageRefreshToken());
    // "page::123" has an agent part but no page name. It ends up as an empty record, like an
    // unknown or empty id.
    for (const QString &id : {u"page::123"_s, u"page::"_s, u"nonsense"_s, QString()}) {
        EXPECT_EQ(build(id).kind(), Kind::empty) << id.toStdString();
        EXPECT_EQ(build(id).agent(), nullptr);
    }

    // A shown pane fits a record of the same kind, agent object and subject only.
    const auto fits = [&](const QString &id, const QString &shownId,
                          const std::shared_ptr<Agent> &shownAgent) {
        return build(id).fits(state.buildEditorTabContent(shownId, shownAgent));
    };
    // Same id and name but another object. The check below shows that a pane on the old object
    // does not fit after the agent has been replaced.
    const auto copy = std::make_shared<Agent>(agent->id, agent->name, Timestamp::now());
    EXPECT_TRUE(fits(u"memory"_s, u"memory"_s, agent));
    EXPECT_FALSE(fits(u"memory"_s, u"memory"_s, copy));
    EXPECT_FALSE(fits(u"memory"_s, u"activity"_s, agent));
    EXPECT_TRUE(fits(u"file:a.md"_s, u"file:a.md"_s, agent));
    EXPECT_FALSE(fits(u"file:a.md"_s, u"file:b.md"_s, agent));
    // Both ids end in "a.md", but one fills the filename and the other the workspace path, so they
    // are different subjects.
    EXPECT_FALSE(fits(u"file:a.md"_s, u"workspace:a.md"_s, agent));
    EXPECT_FALSE(fits(u"skill:a.md"_s, u"skill:b.md"_s, agent));
    // Both spellings come down to the table "t", so a shown pane can be kept although the ids
    // differ.
    EXPECT_TRUE(
        fits(u"workspace:data/tables/t.json"_s, u"workspace:./data/tables/t.json"_s, agent));
    EXPECT_FALSE(fits(u"page::1::A"_s, u"page::1::B"_s, agent));
}

TEST_F(ChatPageEditorTabsTest, WithThePlannerOffTablesCannotAskItAndTheEditorGetsNoController)
{
    ChatPageState &state = startWithAgent(false);
    const std::shared_ptr<Agent> agent = firstAgent();
    // The services are made on purpose although the flag is off. The null controller in the record
    // below is then due to the flag and not to a controller that was never made.
    state.ensurePlannerServices();
    ASSERT_NE(state.plannerWorkspaceController(), nullptr);
    const EditorTabContent planner = state.buildEditorTabContent(u"planner"_s, agent);
    EXPECT_TRUE(recordOf<PlannerTabContent>(planner).inputs.workspaceController.isNull());
    // The callback is still there and can be called; with the planner off it leaves the right pane
    // in run mode.
    recordOf<TableTabContent>(state.buildEditorTabContent(u"workspace:data/tables/t.json"_s, agent))
        .askPlanner();
    EXPECT_EQ(state.rightPaneMode(), Mode::run);

    // Without an agent every record is built, with no agent and no kept edits.
    for (const QString &id : {u"instructions"_s, u"memory"_s, u"scheduling"_s, u"file:a.md"_s}) {
        const EditorTabContent content = state.buildEditorTabContent(id, nullptr);
        EXPECT_EQ(content.agent(), nullptr) << id.toStdString();
    }
    EXPECT_EQ(
        recordOf<MemoryTabContent>(state.buildEditorTabContent(u"memory"_s, nullptr)).keptEdits,
        nullptr);
}

TEST_F(ChatPageEditorTabsTest, TheEditorsGetTheirKeptEditsEntryAndAReloadedProfileDropsIt)
{
    ChatPageState &state = startWithAgent(false);
    const std::shared_ptr<Agent> agent = firstAgent();
    // Gets the kept edits out of whichever record the id leads to. Kinds not listed give null,
    // which the loop below would report.
    const auto keptOf = [&](const QString &id, const std::shared_ptr<Agent> &shown) {
        const EditorTabContent content = state.buildEditorTabContent(id, shown);
        switch (content.kind()) {
        case Kind::instructions:
            return recordOf<InstructionsTabContent>(content).keptEdits;
        case Kind::memory:
            return recordOf<MemoryTabContent>(content).keptEdits;
        case Kind::file:
            return recordOf<FileTabContent>(content).inputs.keptEdits;
        case Kind::table:
            return recordOf<TableTabContent>(content).keptEdits;
        case Kind::skill:
            return recordOf<SkillTabContent>(content).keptEdits;
        default:
            return std::shared_ptr<KeptEdits>();
        }
    };
    for (const QString &id :
         {u"instructions"_s, u"memory"_s, u"file:a.md"_s, u"workspace:data/scalars/k.json"_s,
          u"workspace:data/tables/t.json"_s, u"skill:s.md"_s}) {
        SCOPED_TRACE(id.toStdString());
        // The entry is created when the record is first built, so it exists before anything has
        // been typed.
        const std::shared_ptr<KeptEdits> kept = keptOf(id, agent);
        ASSERT_NE(kept, nullptr);
        kept->keep({u"unsaved"_s});
        EXPECT_EQ(keptOf(id, agent), kept);
        // The entry is stored under the agent's id and the tab id. Building the record again
        // therefore finds the same object, and the edits survive a rebuilt pane.
        EXPECT_EQ(state.editorDrafts().entry<KeptEdits>(u"a1"_s, id), kept);
        // Closing the tab keeps the entry.
        state.openEditorTab(id);
        state.closeEditorTab(id);
        EXPECT_TRUE(keptOf(id, agent)->isFilled());
    }
    using ScheduleEdits = std::optional<SchedulingUnsavedEdits>;
    // The schedule editor keeps a type of its own, a shared optional, so it is checked apart from
    // the KeptEdits loop.
    const auto scheduleEntry = [&] {
        return recordOf<SchedulingTabContent>(state.buildEditorTabContent(u"scheduling"_s, agent))
            .unsavedEdits;
    };
    const std::shared_ptr<ScheduleEdits> schedule = scheduleEntry();
    ASSERT_NE(schedule, nullptr);
    *schedule = SchedulingUnsavedEdits{u"{}"_s, u"daily"_s};
    // The value was written through the shared pointer, so the next record leads to the same edits
    // without any call to store them.
    EXPECT_EQ(scheduleEntry(), schedule);

    // The agent read again from disk: the profile editor retakes its copies; the others keep.
    const auto reloaded = std::make_shared<Agent>(agent->id, agent->name, Timestamp::now());
    // The new object has the same id "a1" and so finds the same entry. Building the profile record
    // with another agent object is what empties it.
    EXPECT_FALSE(keptOf(u"instructions"_s, reloaded)->isFilled());
    // Both objects lead to one entry, because it is looked up by id and not by object.
    EXPECT_EQ(keptOf(u"instructions"_s, reloaded), keptOf(u"instructions"_s, agent));
    EXPECT_TRUE(keptOf(u"memory"_s, reloaded)->isFilled());
}

CORO_TEST_F(ChatPageEditorTabsTest, TheProfileSaveStoresTheValuesPublishesAccessAndWrites)
{
    ChatPageState &state = startWithAgent(false);
    const std::shared_ptr<Agent> agent = firstAgent();
    // The CO_ variant is needed because this test body is a coroutine, where the plain return
    // inside ASSERT does not compile.
    CO_ASSERT_TRUE(agent != nullptr);
    const InstructionsTabContent profile =
        recordOf<InstructionsTabContent>(state.buildEditorTabContent(u"instructions"_s, agent));

    InstructionsSaveValues values;
    values.profileText = u"Be brief."_s;
    values.useWebSearch = true;
    values.useCodegen = true;
    values.mcpServerIds = {u"files"_s};
    values.aliasText = u" Sales-Bot "_s;
    values.acceptsIncomingWork = true;
    values.briskoAccessEnabled = true;
    m_repaints = 0;
    // The values pass through the callback in one call, and the single repaint checked next shows
    // that the fields are not announced one by one.
    co_await profile.save(values);
    EXPECT_EQ(m_repaints, 1);
    EXPECT_EQ(agent->instructions, u"Be brief."_s);
    EXPECT_TRUE(agent->useWebSearch);
    EXPECT_TRUE(agent->useCodegen);
    EXPECT_EQ(agent->mcpServers, QStringList{u"files"_s});
    // The alias is trimmed and put in lower case: " Sales-Bot " is stored as "sales-bot".
    EXPECT_EQ(agent->alias, u"sales-bot"_s);
    EXPECT_TRUE(agent->acceptsIncomingWork);
    EXPECT_TRUE(agent->briskoAccessEnabled);
    // Written when the task completes.
    EXPECT_TRUE(agentRecord().contains(u"sales-bot"_s));
    // The save does not wait for the mirror, so the publish may come later than the save's end.
    // The size is asserted before the first entry is read.
    co_await test::waitUntilAsync([&] { return m_published->size() == 1; });
    CO_ASSERT_EQ(m_published->size(), 1);
    EXPECT_EQ(m_published->first().agentId, u"a1"_s);
    EXPECT_TRUE(m_published->first().briskoAccessEnabled);

    // A blank alias keeps the old one; an unchanged switch publishes nothing; a failing mirror
    // changes nothing for the save.
    *m_mirrorFails = true;
    values.aliasText = u"   "_s;
    values.profileText = u"Be thorough."_s;
    // Access is still true, as in the first save, so this one must add no record; the count of 2
    // further down would show it.
    co_await profile.save(values);
    EXPECT_EQ(agent->alias, u"sales-bot"_s);
    EXPECT_EQ(agent->instructions, u"Be thorough."_s);
    values.briskoAccessEnabled = false;
    {
        // The capture starts before the save so that the mirror's error cannot be logged unseen.
        // The save itself ends normally and the failure shows up in the log alone.
        test::LogCapture log;
        co_await profile.save(values);
        co_await test::waitUntilAsync([&] { return log.anyContains(u"The mirror is down."_s); });
        EXPECT_TRUE(log.anyContains(u"The mirror is down."_s));
    }
    // One record for switching access on and one for switching it off; the save in between added
    // none.
    EXPECT_EQ(m_published->size(), 2);
    EXPECT_FALSE(agent->briskoAccessEnabled);

    // A record that cannot be written reaches the caller.
    const QString folder = AppPaths::instance().agentRootPath(u"a1"_s);
    // The agent's folder is replaced by a file of the same name, so no record can be written below
    // that path and the save has to fail.
    QDir(folder).removeRecursively();
    FileIo::writeTextAtomic(folder, u"not a folder"_s);
    bool raised = false;
    try {
        co_await profile.save(values);
    } catch (const std::exception &) {
        raised = true;
    }
    EXPECT_TRUE(raised);

    // Without an agent nothing happens.
    const InstructionsTabContent none =
        recordOf<InstructionsTabContent>(state.buildEditorTabContent(u"instructions"_s, nullptr));
    // The record built without an agent still has a save callback. Awaiting it ends normally and
    // leaves the publish count at 2.
    co_await none.save(values);
    EXPECT_EQ(m_published->size(), 2);
}

} // namespace
} // namespace tovrin
