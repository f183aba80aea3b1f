/*
 * Runs the chat screen's whole life through ChatPageState: restoring or asking for a session, the
 * first-run page, loading agents, starting incoming work and schedules, and closing. The fixture
 * plays the window, answering the sign-in dialog and first-run page as its fields say and counting
 * the calls. A test first puts its session, settings and agents on disk, then makes the state,
 * starts it and waits until no start-up task is left. Where the start-up waits for a drawn frame,
 * the test reports that frame itself, which lets it look at the state before and after.
 */
#include "controllers/home/chat_page_state.h"

#include "analytics_events.h"
#include "chat_page_services_bundle.h"
#include "controllers/codegen/codegen_console_controller.h"
#include "controllers/codegen/codegen_console_inputs.h"
#include "coro_test.h"
#include "dev_cloud_process.h"
#include "fake_http_server.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/timestamp.h"
#include "services/account/account_auth_service.h"
#include "services/account/remote_run_console_access_service.h"
#include "services/account/remote_run_console_sync_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/agent_template_service.h"
#include "services/command_runner.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "services/config/first_time_setup_service.h"
#include "services/llm/llm_service.h"
#include "services/llm/ollama_installer.h"
#include "services/llm/ollama_setup_service.h"
#include "services/mcp/mcp_service.h"
#include "services/planner/planner_workspace_controller.h"
#include "services/system/external_url_service.h"
#include "services/tools/tools_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {
namespace {

using test::waitUntil;

const QString kEmail = u"ana@example.com"_s;

using ServiceBundle = test::ChatPageServicesBundle;

// How the recording sign-in dialog answers.
enum class SignInAnswer { cancel, fail, signIn };

// The trigger coordinator's start-up as the screen sees it: records when it was called and the
// statuses the loaded agents had then.
class RecordingIncomingWork final : public StartupIncomingWork
{
public:
    // Notes the agent ids in the order they are announced and finishes at once.
    QCoro::Task<> notifyIncomingWorkAvailable(QString agentId) override
    {
        announced.append(agentId);
        co_return;
    }

    // Name and status are copied into strings straight away, since the agents are shared objects
    // whose status may change later.
    void startUp(AgentRunHost &host) override
    {
        ++startUps;
        for (const std::shared_ptr<Agent> &agent : host.agents()) {
            statusesAtStartUp.append(agent->name + u'=' + agent->executionStatus);
        }
    }

    int startUps = 0;
    QStringList statusesAtStartUp;
    QStringList announced;
};

// The answers and counters belong to the fixture and not to a state, so they carry on when a test
// closes one state and makes another.
class ChatPageStateTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        test::sendTelemetryTo(m_analytics);
        m_cloud = test::startDevCloudInSettings(tempFolder(u"cloud"_s), m_cloudReady);
        m_bundle.emplace();
    }

    void TearDown() override
    {
        // The state goes before the services it refers to, and the cloud stays up until those
        // services are gone.
        test::closeChatPageState(m_state);
        m_bundle.reset();
        m_cloud.reset();
        TestEnvironment::TearDown();
    }

    // Starts the local development cloud and signs the account in once, as an earlier run of
    // the program did: the session is stored for the start-up to restore.
    QCoro::Task<> signInEarlier()
    {
        // This is a coroutine that also runs under waitFor, and ASSERT's plain return does not
        // compile in one, hence EXPECT.
        EXPECT_TRUE(m_cloudReady);
        co_await m_cloud->signIn(m_bundle->accountAuthService, kEmail);
        // Leaves a usable model setup behind, so that the start-up does not stop at the first-run
        // page.
        useOpenAiForRuns();
    }

    ChatPageState &makeState(ChatPageExtensions extensions = {}, bool drawsWorkspace = false)
    {
        ChatPageWindow window{[this] { return answerSignIn(); },
                              [this] { return answerFirstRun(); }, [this] { ++m_closes; }};
        // With true, the state holds back incoming work and schedules until it is told that the
        // workspace has been drawn. Most tests draw nothing and leave it false.
        window.drawsWorkspace = drawsWorkspace;
        // A test may bring its own factory; otherwise the recorder is used.
        if (!extensions.makeIncomingWork) {
            extensions.makeIncomingWork = [this](IncomingWorkParts) {
                auto incoming = std::make_unique<RecordingIncomingWork>();
                // Ownership goes out with the returned pointer and this one merely looks on. It is
                // set anew for each state, so read it only while that state lives.
                m_incoming = incoming.get();
                return incoming;
            };
        }
        m_state = std::make_unique<ChatPageState>(m_bundle->references(), std::move(window),
                                                  std::move(extensions));
        // Short enough for the clearing of a message to be waited for. Tests that read a message
        // back set an hour instead.
        m_state->setStatusMessageDuration(50ms);
        // Once the blank has been seen at a changed signal, the flag stays true, so a blank shown
        // briefly during the start-up is noticed afterwards too.
        QObject::connect(m_state.get(), &ChatPageState::changed,
                         [this] { m_sawBlank = m_sawBlank || m_state->showSignedOutBlank(); });
        return *m_state;
    }

    // Starts a screen without a stored session and waits until it shows the signed-out blank.
    ChatPageState &startSignedOut()
    {
        ChatPageState &state = makeState();
        state.initialize();
        // The start-up is still under way when this returns: it is waiting for notifyFrameDrawn
        // before it opens the dialog.
        EXPECT_TRUE(waitUntil([&] { return state.showSignedOutBlank(); }));
        return state;
    }

    // Starts the screen and waits until its start-up sequence has ended.
    bool startAndSettle()
    {
        m_state->initialize();
        // Zero running tasks also covers a start-up that ended early, for example after a
        // cancelled dialog, so callers check agentsLoaded themselves.
        return waitUntil([&] { return m_state->tasks().runningCount() == 0; });
    }

    QCoro::Task<std::optional<AccountSession>> answerSignIn()
    {
        ++m_signInDialogs;
        // Taken at the moment the dialog opens; by the time the test looks, the blank may be gone.
        m_blankUnderDialog = m_state->showSignedOutBlank();
        if (m_signInAnswer == SignInAnswer::fail) {
            // Thrown inside a coroutine, so the state meets the exception when it awaits the
            // dialog.
            throw Exception(u"dialog broke"_s);
        }
        if (m_signInAnswer == SignInAnswer::cancel) {
            co_return std::nullopt;
        }
        // A real exchange with the local cloud, which takes time. The test that closes the window
        // during the dialog makes use of that.
        AccountSession session = co_await m_cloud->signIn(m_bundle->accountAuthService, kEmail);
        useOpenAiForRuns();
        co_return session;
    }

    QCoro::Task<bool> answerFirstRun()
    {
        ++m_firstRunPages;
        // Without saving, the settings stay as they were and the answer is false, like a page the
        // user has left.
        if (m_firstRunSaves) {
            useOpenAiForRuns();
        }
        co_return m_firstRunSaves;
    }

    // Nothing is written yet. The caller can go on changing the returned agent until
    // saveAgentsToDisk writes the whole list.
    std::shared_ptr<Agent> putAgent(const QString &id, const QString &name)
    {
        auto agent = std::make_shared<Agent>(id, name, Timestamp::now());
        m_onDisk.append(agent);
        return agent;
    }

    // Call this before the state is started, as agents saved later are not part of its start-up.
    void saveAgentsToDisk() { QCoro::waitFor(m_bundle->agentService.saveAgents(m_onDisk)); }

    // The marker tells a removed record from one that merely lacks the expected text.
    static QString recordOf(const QString &agentId)
    {
        return FileIo::readUtf8IfExists(AppPaths::instance().agentRecordPath(agentId))
            .value_or(u"<missing>"_s);
    }

    QStringList loadedNames() const
    {
        QStringList names;
        for (const std::shared_ptr<Agent> &agent : m_state->agents()) {
            names.append(agent->name);
        }
        return names;
    }

    test::FakeHttpServer m_analytics;
    std::optional<ServiceBundle> m_bundle;
    std::unique_ptr<test::DevCloudProcess> m_cloud;
    bool m_cloudReady = false;
    std::unique_ptr<ChatPageState> m_state;
    RecordingIncomingWork *m_incoming = nullptr;
    QList<std::shared_ptr<Agent>> m_onDisk;
    SignInAnswer m_signInAnswer = SignInAnswer::cancel;
    bool m_firstRunSaves = false;
    int m_signInDialogs = 0;
    int m_firstRunPages = 0;
    int m_closes = 0;
    bool m_sawBlank = false;
    bool m_blankUnderDialog = false;
};

TEST_F(ChatPageStateTest, ARestoredSessionLoadsTheAgentsWithoutDialogOrBlank)
{
    QCoro::waitFor(signInEarlier());
    std::shared_ptr<Agent> first = putAgent(u"a1"_s, u"Researcher"_s);
    // The counts differ so that the checks show which agent was reset: the selected first one goes
    // from 3 to 0, the second keeps its 2.
    first->unreadCount = 3;
    putAgent(u"a2"_s, u"Writer"_s)->unreadCount = 2;
    saveAgentsToDisk();
    // Read before the start, for comparison with the record after it.
    const QString firstRecord = recordOf(u"a1"_s);

    ChatPageState &state = makeState();
    ASSERT_TRUE(startAndSettle());
    EXPECT_TRUE(state.agentsLoaded());
    EXPECT_EQ(m_signInDialogs, 0);
    EXPECT_EQ(m_firstRunPages, 0);
    EXPECT_FALSE(m_sawBlank);
    // The names come back in the order in which they were saved, and the first agent becomes the
    // selected one.
    EXPECT_EQ(loadedNames(), (QStringList{u"Researcher"_s, u"Writer"_s}));
    EXPECT_EQ(state.selectedAgentId(), u"a1"_s);
    // The selected agent's unread count is reset in memory only.
    EXPECT_EQ(state.agents().at(0)->unreadCount, 0);
    EXPECT_EQ(state.agents().at(1)->unreadCount, 2);
    // The record still holds the old unread count: selecting an agent at start-up does not save
    // it.
    EXPECT_EQ(recordOf(u"a1"_s), firstRecord);
    EXPECT_TRUE(state.isSignedIn());
    EXPECT_EQ(state.accountEmail(), kEmail);
    EXPECT_EQ(state.selectedRunLlmId(), u"openai_main"_s);
    EXPECT_EQ(state.openEditorTabs(), QStringList{u"planner"_s});
    // The coordinator was made, handed to the tools and started once with the loaded agents.
    ASSERT_NE(m_incoming, nullptr);
    // The recorder counts calls, so a start-up that ran the coordinator twice would show here as
    // 2.
    EXPECT_EQ(m_incoming->startUps, 1);
    EXPECT_EQ(state.agentTriggerCoordinator(), m_incoming);
    EXPECT_EQ(m_closes, 0);
}

TEST_F(ChatPageStateTest, WithoutAgentsTheWorkspaceLoadsWithNothingSelected)
{
    QCoro::waitFor(signInEarlier());
    ChatPageState &state = makeState();
    ASSERT_TRUE(startAndSettle());
    EXPECT_TRUE(state.agentsLoaded());
    EXPECT_TRUE(state.agents().isEmpty());
    // The empty string is the value for no selection.
    EXPECT_EQ(state.selectedAgentId(), QString());
}

TEST_F(ChatPageStateTest, TheSignInDialogOpensOverTheBlankOnlyAfterItsFrame)
{
    m_signInAnswer = SignInAnswer::signIn;
    putAgent(u"a1"_s, u"Researcher"_s);
    saveAgentsToDisk();

    ChatPageState &state = startSignedOut();
    // Nothing has drawn the blank yet, so the dialog waits.
    QCoreApplication::processEvents();
    // Handling the pending events does not open the dialog; what is missing is the frame report
    // made below.
    EXPECT_EQ(m_signInDialogs, 0);
    EXPECT_FALSE(state.agentsLoaded());

    state.notifyFrameDrawn();
    // Sign-in at the cloud and loading both happen within this wait, so it gets 30 seconds.
    ASSERT_TRUE(waitUntil([&] { return state.agentsLoaded(); }, 30s));
    EXPECT_EQ(m_signInDialogs, 1);
    EXPECT_TRUE(m_blankUnderDialog);
    EXPECT_FALSE(state.showSignedOutBlank());
    EXPECT_TRUE(state.isSignedIn());
    EXPECT_EQ(state.accountEmail(), kEmail);
    EXPECT_EQ(loadedNames(), QStringList{u"Researcher"_s});
    // A later frame completes nothing more.
    state.notifyFrameDrawn();
    ASSERT_TRUE(waitUntil([&] { return state.tasks().runningCount() == 0; }));
    // The wait for a frame is over, and a second report must neither resume it again nor open
    // another dialog.
    EXPECT_EQ(m_signInDialogs, 1);
}

TEST_F(ChatPageStateTest, ACancelledOrFailedSignInClosesTheWindowAndLoadsNothing)
{
    // A dialog that throws has to end like a cancelled one; the two differ only in the log line
    // checked below.
    for (const SignInAnswer answer : {SignInAnswer::cancel, SignInAnswer::fail}) {
        SCOPED_TRACE(int(answer));
        m_signInAnswer = answer;
        m_closes = 0;
        // A fresh capture in each round keeps one round's message out of the other's check.
        test::LogCapture logs;
        ChatPageState &state = startSignedOut();
        state.notifyFrameDrawn();
        ASSERT_TRUE(waitUntil([&] { return state.tasks().runningCount() == 0; }));
        EXPECT_EQ(m_closes, 1);
        EXPECT_FALSE(state.agentsLoaded());
        EXPECT_EQ(m_firstRunPages, 0);
        EXPECT_EQ(logs.anyContains(u"Sign-in dialog failed: Exception: dialog broke"_s),
                  answer == SignInAnswer::fail);
        // The first state must be closed and its closing work finished before the next round
        // replaces it on the same services.
        m_state->dispose();
        QCoro::waitFor(m_state->waitForClosingWork());
        m_state.reset();
    }
}

TEST_F(ChatPageStateTest, AFirstRunPageLeftUnsavedClosesTheWindowAndASavedOneGoesOn)
{
    QCoro::waitFor(signInEarlier());
    // No provider key: the first-run page is required.
    FileIo::writeTextAtomic(AppPaths::instance().accountConfigPath(),
                            u"llm_provider = 'openai'\n"_s);
    putAgent(u"a1"_s, u"Researcher"_s);
    saveAgentsToDisk();

    ChatPageState &unsaved = makeState();
    // The start-up ends here as well, by asking the window to close, so the wait succeeds although
    // no agents are loaded.
    ASSERT_TRUE(startAndSettle());
    EXPECT_EQ(m_firstRunPages, 1);
    EXPECT_EQ(m_closes, 1);
    EXPECT_FALSE(unsaved.agentsLoaded());
    m_state->dispose();
    QCoro::waitFor(m_state->waitForClosingWork());
    m_state.reset();

    m_firstRunSaves = true;
    ChatPageState &saved = makeState();
    ASSERT_TRUE(startAndSettle());
    EXPECT_EQ(m_firstRunPages, 2);
    // The counters run on from the first state: a second page was shown, but no second close was
    // asked for.
    EXPECT_EQ(m_closes, 1);
    EXPECT_TRUE(saved.agentsLoaded());
    // The saved page's model settings are in force.
    EXPECT_EQ(saved.selectedRunLlmId(), u"openai_main"_s);
}

TEST_F(ChatPageStateTest, OnlyAgentsOfTheRetiredTemplateAreDroppedAndTheirFoldersRemoved)
{
    QCoro::waitFor(signInEarlier());
    // The name alone does not decide: this agent has no template that matches and stays, blanks
    // and all.
    putAgent(u"a1"_s, u"  GHOST Writer "_s);
    // A template id is compared without its outer blanks and in any case, so " Ghost_Writer"
    // matches.
    putAgent(u"a2"_s, u"Old helper"_s)->templateId = u" Ghost_Writer"_s;
    putAgent(u"a3"_s, u"Another"_s)->templateName = u"ghostwriter"_s;
    putAgent(u"a4"_s, u"Researcher"_s);
    saveAgentsToDisk();
    // The folder path is worked out and checked before the start, so that its absence afterwards
    // proves a removal.
    const QString droppedFolder = QFileInfo(AppPaths::instance().agentRecordPath(u"a2"_s)).path();
    ASSERT_TRUE(QFileInfo::exists(droppedFolder));

    makeState();
    ASSERT_TRUE(startAndSettle());
    EXPECT_EQ(loadedNames(), (QStringList{u"  GHOST Writer "_s, u"Researcher"_s}));
    EXPECT_FALSE(QFileInfo::exists(droppedFolder));
    EXPECT_EQ(recordOf(u"a3"_s), u"<missing>"_s);
    // The agent that was kept must still have its record; the clean-up touches the folders of
    // dropped agents alone.
    EXPECT_NE(recordOf(u"a1"_s), u"<missing>"_s);
}

TEST_F(ChatPageStateTest, GhostWriterRecognition)
{
    struct Case
    {
        QString name;
        std::optional<QString> templateId;
        std::optional<QString> templateName;
        bool ghost;
    };
    // The ids accepted here are "ghostwriter" and "ghost-writer", and the name "Ghost Writer"
    // counts as a template name. In the last row the two spellings are swapped, a space in the id
    // and a hyphen in the name, and neither matches.
    const Case cases[] = {
        {u"Ghost Writer"_s, std::nullopt, std::nullopt, false},
        {u"ghostwriter"_s, u"blank"_s, u"Blank"_s, false},
        {u"x"_s, u"ghost-writer"_s, std::nullopt, true},
        {u"x"_s, u" GHOSTWRITER "_s, std::nullopt, true},
        {u"x"_s, std::nullopt, u"Ghost Writer"_s, true},
        {u"x"_s, u"ghost writer"_s, u"ghost-writer"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        Agent agent(u"id"_s, c.name, Timestamp::now());
        agent.templateId = c.templateId;
        agent.templateName = c.templateName;
        EXPECT_EQ(ChatPageState::isGhostWriterAgent(agent), c.ghost);
    }
}

TEST_F(ChatPageStateTest, RunsLeftRunningAreStoppedBeforeIncomingWorkStarts)
{
    QCoro::waitFor(signInEarlier());
    putAgent(u"a1"_s, u"Crashed"_s)->executionStatus = u"running"_s;
    // Waiting for the user is a state that can be taken up again after a restart, so it must come
    // through unchanged.
    putAgent(u"a2"_s, u"Asking"_s)->executionStatus = u"waiting_for_user"_s;
    saveAgentsToDisk();

    makeState();
    ASSERT_TRUE(startAndSettle());
    ASSERT_NE(m_incoming, nullptr);
    // These texts were taken inside startUp, which proves the order: the stale run was already
    // cancelled when incoming work began.
    EXPECT_EQ(m_incoming->statusesAtStartUp,
              (QStringList{u"Crashed=cancelled"_s, u"Asking=waiting_for_user"_s}));
    // The status changes in memory first and reaches the disk later, so the record is waited for.
    ASSERT_TRUE(waitUntil([&] { return recordOf(u"a1"_s).contains(u"\"cancelled\""_s); }));
    EXPECT_TRUE(recordOf(u"a2"_s).contains(u"\"waiting_for_user\""_s));
}

TEST_F(ChatPageStateTest, IncomingWorkAndSchedulesWaitForTheWorkspacesFirstFrame)
{
    QCoro::waitFor(signInEarlier());
    std::shared_ptr<Agent> scheduled = putAgent(u"a1"_s, u"Reporter"_s);
    scheduled->isScheduled = true;
    scheduled->cronSchedule = u"0 9 * * *"_s;
    saveAgentsToDisk();

    // The window draws the workspace: nothing of it starts before that frame.
    ChatPageState &drawn = makeState({}, true);
    // startAndSettle is no use here, because the tasks would not end until the frame is reported
    // or the wait runs out.
    drawn.initialize();
    ASSERT_TRUE(waitUntil([&] { return drawn.agentsLoaded(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_incoming->startUps, 0);
    // The agent was loaded with its schedule, but nothing has been registered yet, so the outcome
    // is not set.
    EXPECT_NE(drawn.agents().at(0)->lastScheduleOutcome, u"Scheduled"_s);
    drawn.notifyWorkspaceDrawn();
    ASSERT_TRUE(waitUntil([&] { return drawn.tasks().runningCount() == 0; }));
    EXPECT_EQ(m_incoming->startUps, 1);
    EXPECT_EQ(drawn.agents().at(0)->lastScheduleOutcome, u"Scheduled"_s);
    m_state->dispose();
    QCoro::waitFor(m_state->waitForClosingWork());
    m_state.reset();

    // A window that never draws it gets both all the same, after the wait's limit.
    makeState({}, true);
    ASSERT_TRUE(startAndSettle());
    // This is the second state's own recorder, hence 1 again and not 2.
    EXPECT_EQ(m_incoming->startUps, 1);
    EXPECT_EQ(m_state->agents().at(0)->lastScheduleOutcome, u"Scheduled"_s);
}

TEST_F(ChatPageStateTest, AFailingMcpServerStillLeavesTheAgentsLoaded)
{
    QCoro::waitFor(signInEarlier());
    // The command points at a program that does not exist in the test's folder, so starting the
    // server has to fail.
    const Json config{{"mcpServers",
                       {{"broken",
                         {{"command", (tempRoot() + u"/no-such-program"_s).toStdString()},
                          {"args", Json::array()},
                          {"enabled", true}}}}}};
    FileIo::writeTextAtomic(AppPaths::instance().mcpConfigPath(), dumpCompact(config));
    putAgent(u"a1"_s, u"Researcher"_s);
    saveAgentsToDisk();

    makeState();
    // A failed server must not leave the start-up hanging either; the wait would then run out.
    ASSERT_TRUE(startAndSettle());
    EXPECT_EQ(loadedNames(), QStringList{u"Researcher"_s});
    EXPECT_FALSE(McpService::instance().isServerActive(u"broken"_s));
}

TEST_F(ChatPageStateTest, ClosingTheWindowWritesPendingSavesAndRecordsAppClosed)
{
    QCoro::waitFor(signInEarlier());
    putAgent(u"a1"_s, u"Researcher"_s);
    saveAgentsToDisk();
    ChatPageState &state = makeState();
    ASSERT_TRUE(startAndSettle());
    // With a delay of an hour the timer cannot write the save during the test, so the new name on
    // disk comes from the closing.
    state.runHost().setSaveDelay(1h);
    std::shared_ptr<Agent> agent = state.agents().at(0);
    agent->name = u"Renamed"_s;
    state.runHost().scheduleAgentSave(agent);
    ASSERT_TRUE(state.runHost().hasPendingSave(u"a1"_s));

    state.dispose();
    // The state counts as no longer shown as soon as dispose returns, while its saves may still be
    // going on.
    EXPECT_FALSE(state.isShown());
    // Pending saves are finished within the closing work, so the record may be read once this has
    // ended.
    QCoro::waitFor(state.waitForClosingWork());
    EXPECT_TRUE(recordOf(u"a1"_s).contains(u"Renamed"_s));
    EXPECT_TRUE(
        waitUntil([&] { return test::analyticsEvents(m_analytics).contains(u"app_closed {}"_s); }));
    // Closing also leaves no scheduled task behind that could start a run without a window.
    EXPECT_EQ(state.agentSchedulerService()->scheduledTaskCount(), 0);
}

TEST_F(ChatPageStateTest, AWindowClosedDuringTheSignInDialogLoadsNothing)
{
    m_signInAnswer = SignInAnswer::signIn;
    putAgent(u"a1"_s, u"Researcher"_s);
    saveAgentsToDisk();
    ChatPageState &state = startSignedOut();
    state.notifyFrameDrawn();
    // Makes sure the dialog is open before the window goes; disposing earlier would test a
    // different path.
    ASSERT_TRUE(waitUntil([&] { return m_signInDialogs == 1; }));
    // The dialog is still signing in at the cloud when the window goes.
    state.dispose();
    // The dialog's sign-in still runs to its end and succeeds, but the disposed state must make
    // nothing of the result.
    ASSERT_TRUE(waitUntil([&] { return state.tasks().runningCount() == 0; }, 30s));
    EXPECT_FALSE(state.agentsLoaded());
    // The window is already gone, so it must not be asked to close again.
    EXPECT_EQ(m_closes, 0);
    EXPECT_EQ(m_firstRunPages, 0);
}

TEST_F(ChatPageStateTest, PlannerAndCodegenServicesFollowTheFeatureFlags)
{
    QCoro::waitFor(signInEarlier());
    // The flags are added to the settings written by the sign-in, so the model setup remains and
    // no first-run page comes up.
    FileIo::writeTextAtomic(
        AppPaths::instance().accountConfigPath(),
        FileIo::readUtf8IfExists(AppPaths::instance().accountConfigPath()).value_or(QString())
            + u"feature_flags_json = '{\"planner\":true,\"codegen_console\":false}'\n"_s);
    ChatPageState &state = makeState();
    // Chosen before the start, when the flags have not been read yet; the start-up then has to
    // correct it.
    state.setRightPaneMode(ChatPageState::RightPaneMode::codegen);
    ASSERT_TRUE(startAndSettle());
    EXPECT_TRUE(state.plannerEnabled());
    EXPECT_FALSE(state.codegenConsoleEnabled());
    // A codegen pane whose flag is off falls back to the Run Console.
    EXPECT_EQ(state.rightPaneMode(), ChatPageState::RightPaneMode::run);
    ASSERT_NE(state.plannerConsoleService(), nullptr);
    ASSERT_NE(state.plannerWorkspaceController(), nullptr);
    ASSERT_NE(state.plannerTurnController(), nullptr);
    // The codegen flag is off, so the start-up made the planner's services and left these out.
    EXPECT_EQ(state.codegenService(), nullptr);

    // Made once; the console's controller is made over the service.
    PlannerWorkspaceController *workspace = state.plannerWorkspaceController();
    state.ensurePlannerServices();
    // A second call keeps the same controller, so whoever holds the pointer, such as an open tab,
    // stays valid.
    EXPECT_EQ(state.plannerWorkspaceController(), workspace);
    // An explicit request makes the services although the flag is off.
    state.ensureCodegenServices();
    CodegenConsoleController *console = state.codegenConsoleController();
    ASSERT_NE(console, nullptr);
    state.ensureCodegenServices();
    EXPECT_NE(state.codegenService(), nullptr);
    EXPECT_EQ(state.codegenConsoleController(), console);
}

TEST_F(ChatPageStateTest, TheStatusMessageClearsItselfAndABlankOneRemovesItAtOnce)
{
    QCoro::waitFor(signInEarlier());
    ChatPageState &state = makeState();
    // Before the screen shows, messages are dropped.
    state.setAppStatusMessage(u"early"_s, ChatPageState::AppStatusTone::success);
    EXPECT_FALSE(state.appStatusMessage().has_value());
    ASSERT_TRUE(startAndSettle());

    state.setStatusMessageDuration(1h);
    state.setAppStatusMessage(u"  Saved.  "_s, ChatPageState::AppStatusTone::success);
    // The text is shown without its outer blanks: "  Saved.  " becomes "Saved.".
    EXPECT_EQ(state.appStatusMessage(), u"Saved."_s);
    EXPECT_EQ(state.appStatusTone(), ChatPageState::AppStatusTone::success);
    // A shown message has its clearing already planned; with the hour set above it cannot happen
    // during the test.
    EXPECT_TRUE(state.isStatusClearPending());

    state.setAppStatusMessage(u"   "_s, ChatPageState::AppStatusTone::error);
    EXPECT_FALSE(state.appStatusMessage().has_value());
    // The blank message removes the text and the planned clearing, but its tone is still taken
    // over.
    EXPECT_EQ(state.appStatusTone(), ChatPageState::AppStatusTone::error);
    EXPECT_FALSE(state.isStatusClearPending());

    // A later message replaces the earlier one and gets the whole wait.
    state.setStatusMessageDuration(50ms);
    state.setAppStatusMessage(u"first"_s, ChatPageState::AppStatusTone::error);
    // The first message's clearing is still pending here. It has to be replaced, or it would cut
    // the second message short.
    state.setAppStatusMessage(u"second"_s, ChatPageState::AppStatusTone::success);
    EXPECT_EQ(state.appStatusMessage(), u"second"_s);
    ASSERT_TRUE(waitUntil([&] { return !state.appStatusMessage().has_value(); }));
    // When a message runs out, the tone goes back to neutral, unlike after a blank message, which
    // sets the tone it came with.
    EXPECT_EQ(state.appStatusTone(), ChatPageState::AppStatusTone::neutral);
    EXPECT_FALSE(state.isStatusClearPending());
}

TEST_F(ChatPageStateTest, CodegenConsoleInputsReportToTheStatusBarAndSaveTheRunDetail)
{
    QCoro::waitFor(signInEarlier());
    putAgent(u"a1"_s, u"Researcher"_s);
    saveAgentsToDisk();
    ChatPageState &state = makeState();
    ASSERT_TRUE(startAndSettle());
    state.setStatusMessageDuration(1h);

    CodegenConsoleInputs inputs = codegenConsoleInputsFor(state);
    // No agent was picked by the test: the start-up selected the first one, and the inputs take it
    // from the state.
    ASSERT_NE(inputs.agent, nullptr);
    EXPECT_EQ(inputs.agent->id, u"a1"_s);
    EXPECT_EQ(inputs.codegenService, state.codegenService());
    EXPECT_EQ(inputs.console, state.codegenConsoleController());
    ASSERT_NE(inputs.console, nullptr);
    inputs.onStatus(u"Compiled script disabled."_s);
    EXPECT_EQ(state.appStatusMessage(), u"Compiled script disabled."_s);
    EXPECT_EQ(state.appStatusTone(), ChatPageState::AppStatusTone::success);

    // The callback can be empty, so it is checked before the call.
    ASSERT_TRUE(inputs.onVerbosityChanged);
    inputs.agent->codegenVerbosity = u"verbose"_s;
    // The agent already has the new value from the line above; the callback asks for the save,
    // which the run host writes after its delay. That is why the record is waited for.
    inputs.onVerbosityChanged(u"verbose"_s);
    EXPECT_TRUE(waitUntil([] { return recordOf(u"a1"_s).contains(u"\"verbose\""_s); }));

    // No agent shown: no save to ask for.
    state.runHost().setSelectedAgentId(QString());
    // The inputs are built afresh from the state, so the cleared selection shows at once as an
    // empty callback.
    EXPECT_FALSE(codegenConsoleInputsFor(state).onVerbosityChanged);
}

} // namespace
} // namespace tovrin
