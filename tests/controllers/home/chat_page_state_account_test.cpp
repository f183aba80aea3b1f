/*
 * Checks what the home-screen state does when the account changes, through a sign-out, a sign-in
 * after it or a switch made in the settings. The services run against a local development cloud
 * and a fake model server, with the credential held in memory and a scripted sign-in dialog that
 * notes what the screen still held when it opened. Tests write their accounts to disk with
 * prepareAccount() and then call start(), so the account prepared last is the one the screen opens
 * with. Task counts, trace lines and the agent records on disk then show whether anything of one
 * account survived or reached the other's folder.
 */
#include "analytics_events.h"
#include "chat_page_services_bundle.h"
#include "controllers/home/chat_page_state.h"
#include "dev_cloud_process.h"
#include "fake_model_server.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "platform/credential_store.h"
#include "services/account/account_auth_service.h"
#include "services/config/app_paths.h"
#include "services/runs/agent_execution_runtime.h"
#include "services/runs/agent_scheduler_service.h"
#include "services/system/windows_credential_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {
namespace {

using test::waitUntil;

const QString kAna = u"ana@example.com"_s;
const QString kBen = u"ben@example.com"_s;
// The prefix by which traceOf() picks out the sign-out lines and which it then cuts off.
const QString kTrace = u"[tovrinai logout][chat] "_s;
// A schedule that does not come due while a test runs.
const QString kYearly = u"0 0 1 1 *"_s;

// The account's credential in memory; removing it can be made to fail.
class SessionStore final : public platform::CredentialStore
{
public:
    // Names are ignored, so there is a single slot and a second sign-in overwrites the first
    // account's credential.
    std::optional<QByteArray> read(const QString &) override { return blob; }
    void write(const QString &, const QString &, const QByteArray &value) override { blob = value; }
    void remove(const QString &) override
    {
        // Throws before the reset, so a failed removal leaves the credential in place and the
        // account signed in.
        if (failRemove) {
            throw PlatformException(u"The store is locked"_s, 1312);
        }
        blob.reset();
    }

    std::optional<QByteArray> blob;
    bool failRemove = false;
};

// How the recording sign-in dialog answers.
enum class DialogAnswer { cancel, fail, closeScreen, signInAna, signInBen };

class ChatPageStateAccountTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        test::sendTelemetryTo(m_analytics);
        // Each account keeps its agents in its own data folder.
        setEnv("TOVRINAI_AGENTS_ROOT", QString());
        platform::BuildSettings::current().openAiBaseUrl = m_model.http().baseUrl();
        // Has to come before the bundle and m_auth are made, because both contain an account
        // service and this call points the settings at the local cloud.
        m_cloud = test::startDevCloudInSettings(tempFolder(u"cloud"_s), m_cloudReady);
        m_bundle.emplace();
        // A separate account service is built on the in-memory store. services() hands this one to
        // the screen in place of the bundle's.
        AccountAuthService::Collaborators collaborators{WindowsCredentialService(m_store), {}, {}};
        m_auth = std::make_unique<AccountAuthService>(std::move(collaborators));
    }

    void TearDown() override
    {
        // Running tasks are given the chance to end before the screen is disposed, while
        // everything they use still exists.
        if (m_state) {
            waitUntil([this] { return m_state->tasks().runningCount() == 0; });
        }
        test::closeChatPageState(m_state);
        // The screen is gone by now. It was given references to these services, so they must be
        // released after it and not before.
        m_auth.reset();
        m_bundle.reset();
        m_cloud.reset();
        TestEnvironment::TearDown();
    }

    ChatPageServices services()
    {
        const ChatPageServices base = m_bundle->references();
        // The same list as the bundle's references(), in the same order, with the account service
        // exchanged. A service added there has to be added here at the same position.
        return {base.agentService,
                base.agentTemplateService,
                base.appConfigService,
                *m_auth,
                base.externalUrlService,
                base.llmService,
                base.ollamaSetupService,
                base.firstTimeSetupService,
                base.remoteRunConsoleAccessService,
                base.remoteRunConsoleSyncService};
    }

    // Signs the account in at the cloud with OpenAI at the fake model server as its run model.
    QCoro::Task<AccountSession> signIn(QString email)
    {
        AccountSession session = co_await m_cloud->signIn(*m_auth, email);
        // Written after the sign-in, so that the path is the one of the account just signed in.
        // Each sign-in writes the file anew, which also undoes a change of run model made by a
        // test.
        FileIo::writeTextAtomic(
            AppPaths::instance().accountConfigPath(),
            u"llm_providers_json = '[{\"id\":\"openai\",\"providerId\":\"openai\","
            u"\"apiKey\":\"sk-test\"}]'\n"
            u"enabled_llms_json = '[{\"id\":\"openai_main\",\"providerId\":\"openai\","
            u"\"modelId\":\"gpt-5.5\"}]'\n"
            u"default_run_llm_id = 'openai_main'\n"_s);
        // Kept so that a test can find the account's folder after another account has taken over.
        m_uids.insert(email, session.uid);
        co_return session;
    }

    // Signs the account in and puts its agents on disk, the first one scheduled.
    void prepareAccount(const QString &email, const QStringList &names)
    {
        ASSERT_TRUE(m_cloudReady);
        // The account stays signed in afterwards, and the agents saved below go to its folder.
        // With two accounts the order of the calls therefore decides which one start() opens.
        QCoro::waitFor(signIn(email));
        QList<std::shared_ptr<Agent>> agents;
        for (const QString &name : names) {
            auto agent = std::make_shared<Agent>(name.toLower(), name, Timestamp::now());
            // The id is the name in lower case, so "Researcher" gets the id "researcher" and keeps
            // it when the agent is renamed.
            agents.append(agent);
        }
        if (!agents.isEmpty()) {
            // One scheduled agent per account makes the expected task count 1 while its workspace
            // is loaded and 0 after it has been cleared.
            agents.first()->isScheduled = true;
            agents.first()->cronSchedule = kYearly;
        }
        QCoro::waitFor(m_bundle->agentService.saveAgents(agents));
    }

    // Starts the screen for the account signed in now and waits for its start-up to end.
    bool start()
    {
        ChatPageWindow window{[this] { return answerDialog(); }, [] { return trueTask(); },
                              [this] { ++m_closes; }};
        m_state = std::make_unique<ChatPageState>(services(), std::move(window));
        // Connected before initialize(), so a signed-out blank shown during start-up is not
        // missed.
        QObject::connect(m_state.get(), &ChatPageState::changed, [this] {
            // The sign-in gate opens its dialog once a frame shows the blank.
            if (m_state->showSignedOutBlank()) {
                // Queued, so the frame is reported after the current change signal has been
                // handled and not from inside it. With the state as context object, the call is
                // dropped if the state is deleted first.
                QMetaObject::invokeMethod(
                    m_state.get(), [this] { m_state->notifyFrameDrawn(); }, Qt::QueuedConnection);
            }
        });
        m_state->initialize();
        // False if tasks are still running after the time limit or if they ended without agents
        // being loaded.
        return settle() && m_state->agentsLoaded();
    }

    bool settle()
    {
        return waitUntil([this] { return m_state->tasks().runningCount() == 0; }, 30s);
    }

    static QCoro::Task<bool> trueTask() { co_return true; }

    QCoro::Task<std::optional<AccountSession>> answerDialog()
    {
        ++m_dialogs;
        // Read before the dialog answers, so the numbers show what was left of the old account at
        // the moment the dialog opened.
        m_tasksWhileDialogOpen = m_state->agentSchedulerService()->scheduledTaskCount();
        m_agentsWhileDialogOpen = int(m_state->agents().size());
        if (m_signOutAgainInDialog) {
            // Ignored: the sign-out that opened the dialog is still running.
            QCoro::waitFor(m_state->handleAccountLogout());
        }
        switch (m_answer) {
        case DialogAnswer::cancel:
            co_return std::nullopt;
        case DialogAnswer::fail:
            // Thrown inside a coroutine, so the error reaches the caller when it awaits the
            // dialog's task.
            throw Exception(u"dialog broke"_s);
        case DialogAnswer::closeScreen:
            // Disposes of the screen while its own sign-out is still waiting for this dialog, as
            // closing the window would.
            m_state->dispose();
            co_return std::nullopt;
        case DialogAnswer::signInAna:
            co_return co_await signIn(kAna);
        case DialogAnswer::signInBen:
            co_return co_await signIn(kBen);
        }
        co_return std::nullopt;
    }

    QStringList loadedNames() const
    {
        QStringList names;
        for (const std::shared_ptr<Agent> &agent : m_state->agents()) {
            names.append(agent->name);
        }
        return names;
    }

    // The trace lines of the home screen's sign-out, each "<n>ms" written "Nms".
    static QStringList traceOf(const test::LogCapture &logs)
    {
        // Timings differ between runs, so "finished in 37ms" becomes "finished in Nms" and can be
        // compared as fixed text.
        static const QRegularExpression ms(u"\\b\\d+ms\\b"_s);
        QStringList lines = logs.startingWith(kTrace);
        for (QString &line : lines) {
            line = line.mid(kTrace.size()).replace(ms, u"Nms"_s);
        }
        return lines;
    }

    // The agent records in the folders of an agents root.
    static QStringList recordsUnder(const QString &root)
    {
        QStringList records;
        for (const QString &folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // Folders without a record are skipped and a missing root gives an empty list, so the
            // result counts agents actually written, not folders.
            if (const auto text =
                    FileIo::readUtf8IfExists(AppPaths::agentRecordPathIn(root + u'/' + folder))) {
                records.append(*text);
            }
        }
        return records;
    }

    QString agentsRootOf(const QString &email) const
    {
        // The account must have signed in during this test; otherwise its uid is unknown and the
        // path is built from an empty one.
        return accountRoot(m_uids.value(email)) + u"/agents"_s;
    }

    test::FakeHttpServer m_analytics;
    test::FakeModelServer m_model;
    // Shared with the account service, so a test can still make a removal fail after the service
    // has been built.
    std::shared_ptr<SessionStore> m_store = std::make_shared<SessionStore>();
    std::unique_ptr<AccountAuthService> m_auth;
    std::optional<test::ChatPageServicesBundle> m_bundle;
    std::unique_ptr<test::DevCloudProcess> m_cloud;
    bool m_cloudReady = false;
    std::unique_ptr<ChatPageState> m_state;
    QHash<QString, QString> m_uids;
    DialogAnswer m_answer = DialogAnswer::cancel;
    int m_dialogs = 0;
    int m_closes = 0;
    // Stays at -1 until a dialog opens, so a 0 in a test is a real reading and not the starting
    // value.
    int m_tasksWhileDialogOpen = -1;
    int m_agentsWhileDialogOpen = -1;
    bool m_signOutAgainInDialog = false;
};

// The steps shared by the sign-outs that succeed. The lists are compared as a whole, so the order
// counts: the workspace is reset after auth has signed out, and the blank comes last, before the
// dialog.
const QStringList kSignOutSteps{
    u"started"_s,
    u"auth signOut finished at Nms"_s,
    u"LLM settings reloaded at Nms"_s,
    u"workspace reset at Nms"_s,
    u"account summary reloaded at Nms"_s,
    u"signed-out blank scaffold enabled at Nms"_s,
};

TEST_F(ChatPageStateAccountTest, ASignOutWithoutANewSignInEndsWithTheFinishedLine)
{
    const struct
    {
        DialogAnswer answer;
        int closes;
    } cases[] = {
        {DialogAnswer::cancel, 1},
        // A dialog that throws counts as cancelled.
        {DialogAnswer::fail, 1},
        // The window went while the dialog was open: nothing more happens.
        {DialogAnswer::closeScreen, 0},
    };
    prepareAccount(kAna, {u"Researcher"_s, u"Writer"_s});
    for (const auto &row : cases) {
        SCOPED_TRACE(int(row.answer));
        // The previous row ended signed out, so the account signs in again. Its agents are still
        // on disk from prepareAccount().
        QCoro::waitFor(signIn(kAna));
        ASSERT_TRUE(start());
        ASSERT_EQ(loadedNames(), (QStringList{u"Researcher"_s, u"Writer"_s}));
        // An extra tab and unsaved planner text give the reset something to clear; the checks
        // below expect a lone planner tab and no unsaved mark.
        m_state->openEditorTab(u"memory"_s);
        m_state->setPlannerEditorDirty(true);
        ASSERT_TRUE(m_state->isWatchingAgentsRoot());
        m_answer = row.answer;
        m_closes = 0;
        test::LogCapture logs;

        // The dialog starts a second sign-out while the first waits for it. The second must return
        // at once, or the first could not continue.
        m_signOutAgainInDialog = true;
        QCoro::waitFor(m_state->handleAccountLogout());

        const QStringList expected =
            kSignOutSteps
            + QStringList{u"sign-in dialog completed at Nms withSession=false"_s,
                          u"finished in Nms"_s};
        EXPECT_EQ(traceOf(logs), expected);
        EXPECT_EQ(m_closes, row.closes);
        EXPECT_EQ(m_tasksWhileDialogOpen, 0);
        EXPECT_EQ(m_agentsWhileDialogOpen, 0);
        EXPECT_FALSE(m_state->agentsLoaded());
        EXPECT_TRUE(m_state->agents().isEmpty());
        EXPECT_EQ(m_state->selectedAgentId(), QString());
        EXPECT_EQ(m_state->openEditorTabs(), QStringList{u"planner"_s});
        EXPECT_EQ(m_state->selectedEditorTab(), u"planner"_s);
        EXPECT_FALSE(m_state->plannerEditorDirty());
        EXPECT_FALSE(m_state->isWatchingAgentsRoot());
        EXPECT_FALSE(m_state->isWatchingWorkflow());
        EXPECT_EQ(m_state->watchedAgentsRoot(), QString());
        EXPECT_FALSE(m_state->isSigningOut());
        EXPECT_TRUE(logs.contains(u"A sign-out is already running; this one is ignored."_s));
        EXPECT_EQ(logs.anyContains(u"Sign-in dialog failed: Exception: dialog broke"_s),
                  row.answer == DialogAnswer::fail);
        // After the screen was disposed of inside the dialog these two are not checked, although
        // the trace above is the same for all three rows.
        if (row.answer != DialogAnswer::closeScreen) {
            EXPECT_TRUE(m_state->showSignedOutBlank());
            EXPECT_FALSE(m_state->isSignedIn());
        }
        // Each row builds its own screen, so this one is closed before start() makes the next.
        test::closeChatPageState(m_state);
    }
}

TEST_F(ChatPageStateAccountTest, SigningInAfterASignOutLoadsThatAccountsWorkspace)
{
    prepareAccount(kBen, {u"Analyst"_s});
    prepareAccount(kAna, {u"Researcher"_s, u"Writer"_s});
    const QString anaRoot = agentsRootOf(kAna);
    ASSERT_TRUE(start());
    // The first round signs Ana out and in again, the second goes from Ana to Ben. Both use the
    // same screen, so the second also shows that a reloaded workspace can be left once more.
    for (const DialogAnswer answer : {DialogAnswer::signInAna, DialogAnswer::signInBen}) {
        SCOPED_TRACE(int(answer));
        const bool ana = answer == DialogAnswer::signInAna;
        ASSERT_EQ(m_state->agentSchedulerService()->scheduledTaskCount(), 1);
        // Holding the old agent keeps its memory in use, so the comparison after the reload cannot
        // be misled by a new agent at the same address.
        const std::shared_ptr<Agent> before = m_state->agents().first();
        // A change whose delayed save is still pending when the sign-out starts.
        if (ana) {
            // The new name exists in memory alone until the delayed save runs. Reading "Renamed"
            // back after the reload shows that the sign-out wrote it before clearing the agents.
            before->name = u"Renamed"_s;
            m_state->runHost().scheduleAgentSave(before);
        }
        m_answer = answer;
        test::LogCapture logs;
        QCoro::waitFor(m_state->handleAccountLogout());
        ASSERT_TRUE(settle());

        const QStringList expected =
            kSignOutSteps
            + QStringList{u"sign-in dialog completed at Nms withSession=true"_s,
                          u"LLM settings reloaded after sign-in at Nms"_s,
                          u"agents reloaded after sign-in at Nms"_s,
                          u"account summary reloaded after sign-in at Nms"_s, u"finished in Nms"_s};
        EXPECT_EQ(traceOf(logs), expected);
        // No cron task of the leaving account was left while the dialog was open.
        EXPECT_EQ(m_tasksWhileDialogOpen, 0);
        EXPECT_FALSE(m_state->showSignedOutBlank());
        EXPECT_TRUE(m_state->agentsLoaded());
        EXPECT_EQ(m_state->accountEmail(), ana ? kAna : kBen);
        EXPECT_EQ(m_state->selectedRunLlmId(), u"openai_main"_s);
        EXPECT_EQ(m_closes, 0);
        // Even the same account's agents are loaded afresh.
        EXPECT_NE(m_state->agents().first(), before);
        EXPECT_EQ(loadedNames(),
                  ana ? (QStringList{u"Renamed"_s, u"Writer"_s}) : QStringList{u"Analyst"_s});
        // The agent's id still comes from the first name, so the renamed agent is selected as
        // "researcher".
        EXPECT_EQ(m_state->selectedAgentId(), ana ? u"researcher"_s : u"analyst"_s);
        // Both watches follow the account signed in.
        EXPECT_EQ(m_state->watchedAgentsRoot(), AppPaths::instance().agentsRoot());
        EXPECT_EQ(m_state->watchedWorkflowAgentId(), m_state->selectedAgentId());
        EXPECT_EQ(m_state->agentSchedulerService()->scheduledTaskCount(), 1);
    }
    // No agent of one account was written into the other's folders.
    EXPECT_EQ(recordsUnder(anaRoot).size(), 2);
    EXPECT_EQ(recordsUnder(agentsRootOf(kBen)).size(), 1);
}

TEST_F(ChatPageStateAccountTest, AFailedSignOutLeavesTheWorkspaceAsItWas)
{
    prepareAccount(kAna, {u"Researcher"_s});
    ASSERT_TRUE(start());
    const std::shared_ptr<Agent> agent = m_state->agents().first();
    // Removing the credential is part of signing out, so the failure comes before any of the
    // workspace steps and the trace goes from "started" straight to "failed".
    m_store->failRemove = true;
    test::LogCapture logs;
    QCoro::waitFor(m_state->handleAccountLogout());
    ASSERT_TRUE(settle());

    const QString error = u"PlatformException: The store is locked (error code 1312)"_s;
    EXPECT_EQ(traceOf(logs),
              (QStringList{u"started"_s, u"failed at Nms: "_s + error, u"finished in Nms"_s}));
    EXPECT_EQ(m_state->appStatusMessage(), u"Log out failed: "_s + error);
    EXPECT_EQ(m_state->appStatusTone(), ChatPageState::AppStatusTone::error);
    EXPECT_EQ(m_dialogs, 0);
    EXPECT_TRUE(m_state->agentsLoaded());
    // The same object, not just an equal one, shows that the agents were neither cleared nor
    // reloaded.
    EXPECT_EQ(m_state->agents().first(), agent);
    EXPECT_TRUE(m_state->isSignedIn());
    // The scheduled agent's task fires again.
    EXPECT_TRUE(m_state->agentSchedulerService()->hasScheduledTask(agent->id));
}

TEST_F(ChatPageStateAccountTest, ARunStreamingAtTheSignOutStopsBeforeThePathsChange)
{
    // Ben has no agents, so a single record in his folder would be enough to show that Ana's run
    // was saved in the wrong place.
    prepareAccount(kBen, {});
    prepareAccount(kAna, {u"Researcher"_s});
    const QString anaRoot = agentsRootOf(kAna);
    ASSERT_TRUE(start());
    test::FakeModelServer::OpenAiTurn slow;
    slow.text = u"A long answer that streams slowly, word by word, for a long time."_s;
    // The delay draws the answer out, so the run is still streaming when the sign-out begins.
    slow.delay = 400ms;
    m_model.answerOpenAiTurns({slow});
    const std::shared_ptr<Agent> agent = m_state->agents().first();
    m_state->tasks().start(
        u"run"_s, m_state->agentExecutionRuntime()->startNewConversation(
                      agent, u"Tell me a story"_s, m_state->runHost().executionUiBindings()));
    // Both conditions are needed: the request has reached the server and the agent counts as
    // executing. A sign-out before that would not meet a streaming run.
    ASSERT_TRUE(waitUntil([&] {
        return !m_model.openAiRequests().isEmpty()
               && m_state->runHost().isAgentExecuting(agent->id);
    }));

    m_answer = DialogAnswer::signInBen;
    QCoro::waitFor(m_state->handleAccountLogout());
    ASSERT_TRUE(settle());
    // The run host has a task list of its own, which settle() does not look at. Its saves have to
    // end before the records are read.
    ASSERT_TRUE(waitUntil([&] { return m_state->runHost().tasks().runningCount() == 0; }));

    EXPECT_FALSE(m_state->runHost().isAgentExecuting(agent->id));
    // The agent has left the screen's list, but the pointer held here still shows how its run
    // ended.
    EXPECT_EQ(agent->executionStatus, u"cancelled"_s);
    EXPECT_EQ(m_state->accountEmail(), kBen);
    EXPECT_TRUE(m_state->agents().isEmpty());
    // The stopped agent was written where it belongs, and nowhere else.
    const QStringList anaRecords = recordsUnder(anaRoot);
    ASSERT_EQ(anaRecords.size(), 1);
    EXPECT_TRUE(anaRecords.first().contains(u"\"cancelled\""_s));
    EXPECT_TRUE(recordsUnder(agentsRootOf(kBen)).isEmpty());
}

TEST_F(ChatPageStateAccountTest, ARunStreamingAtASignInElsewhereStopsBeforeThePathsChange)
{
    prepareAccount(kBen, {});
    prepareAccount(kAna, {u"Researcher"_s});
    const QString anaRoot = agentsRootOf(kAna);
    ASSERT_TRUE(start());
    test::FakeModelServer::OpenAiTurn slow;
    slow.text = u"A long answer that streams slowly, word by word, for a long time."_s;
    slow.delay = 400ms;
    m_model.answerOpenAiTurns({slow});
    const std::shared_ptr<Agent> agent = m_state->agents().first();
    m_state->tasks().start(
        u"run"_s, m_state->agentExecutionRuntime()->startNewConversation(
                      agent, u"Tell me a story"_s, m_state->runHost().executionUiBindings()));
    ASSERT_TRUE(waitUntil([&] {
        return !m_model.openAiRequests().isEmpty()
               && m_state->runHost().isAgentExecuting(agent->id);
    }));

    // Another account signs in while the settings are open: the run ends at the switch, not
    // when the dialog closes.
    QCoro::waitFor(signIn(kBen));
    // Checked without waiting: the run must have been stopped by the time the sign-in returns,
    // while the screen has not yet been told that the settings closed.
    EXPECT_FALSE(m_state->runHost().isAgentExecuting(agent->id));
    EXPECT_EQ(agent->executionStatus, u"cancelled"_s);
    // The scheduled task of the old account goes at the switch as well, so it cannot fire under
    // the new account.
    EXPECT_EQ(m_state->agentSchedulerService()->scheduledTaskCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return m_state->runHost().tasks().runningCount() == 0; }));
    const QStringList anaRecords = recordsUnder(anaRoot);
    ASSERT_EQ(anaRecords.size(), 1);
    EXPECT_TRUE(anaRecords.first().contains(u"\"cancelled\""_s));
    EXPECT_TRUE(recordsUnder(agentsRootOf(kBen)).isEmpty());

    // The argument is the account from before the settings were opened. It differs from the one
    // signed in now, so the workspace is loaded for Ben, who has no agents.
    QCoro::waitFor(m_state->handleAccountStateAfterSettings(m_uids.value(kAna)));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(m_state->agents().isEmpty());
    EXPECT_TRUE(recordsUnder(agentsRootOf(kBen)).isEmpty());
}

TEST_F(ChatPageStateAccountTest, ClosingTheSettingsAsTheSameAccountKeepsTheAgents)
{
    prepareAccount(kAna, {u"Researcher"_s});
    ASSERT_TRUE(start());
    const std::shared_ptr<Agent> agent = m_state->agents().first();
    // Set in memory and not saved, so a reload from disk would lose it. Finding 4 again shows that
    // the agents were kept.
    agent->unreadCount = 4;
    // The settings chose another run model.
    FileIo::writeTextAtomic(
        AppPaths::instance().accountConfigPath(),
        u"llm_providers_json = '[{\"id\":\"openai\",\"providerId\":\"openai\","
        u"\"apiKey\":\"sk-test\"}]'\n"
        u"enabled_llms_json = '[{\"id\":\"openai_main\",\"providerId\":\"openai\","
        u"\"modelId\":\"gpt-5.5\"},{\"id\":\"openai_mini\",\"providerId\":\"openai\","
        u"\"modelId\":\"gpt-5.5-mini\"}]'\n"
        u"default_run_llm_id = 'openai_mini'\n"_s);

    // The spaces in front of the uid must not make it look like another account, which would
    // reload the agents.
    QCoro::waitFor(m_state->handleAccountStateAfterSettings(u"  "_s + m_uids.value(kAna)));
    ASSERT_TRUE(settle());
    // The run model is read again from the settings even though the agents stay as they are.
    EXPECT_EQ(m_state->selectedRunLlmId(), u"openai_mini"_s);
    EXPECT_EQ(m_state->agents().first(), agent);
    EXPECT_EQ(agent->unreadCount, 4);
    EXPECT_TRUE(m_state->agentSchedulerService()->hasScheduledTask(agent->id));
    EXPECT_EQ(m_dialogs, 0);
}

TEST_F(ChatPageStateAccountTest, ClosingTheSettingsAsAnotherAccountOrNoneLoadsTheNextAccount)
{
    prepareAccount(kBen, {u"Analyst"_s});
    prepareAccount(kAna, {u"Researcher"_s, u"Writer"_s});
    ASSERT_TRUE(start());

    // Another account signed in inside the settings.
    QCoro::waitFor(signIn(kBen));
    QCoro::waitFor(m_state->handleAccountStateAfterSettings(m_uids.value(kAna)));
    ASSERT_TRUE(settle());
    EXPECT_EQ(loadedNames(), QStringList{u"Analyst"_s});
    EXPECT_EQ(m_state->agentSchedulerService()->scheduledTaskCount(), 1);
    // A count of 1 would also fit Ana's scheduled agent, so the task is looked up by the id of
    // Ben's.
    EXPECT_TRUE(m_state->agentSchedulerService()->hasScheduledTask(u"analyst"_s));
    EXPECT_EQ(m_dialogs, 0);

    // Signed out inside the settings: the sign-in gate asks, and the account signed in there
    // is loaded.
    QCoro::waitFor(m_auth->signOut());
    m_answer = DialogAnswer::signInAna;
    QCoro::waitFor(m_state->handleAccountStateAfterSettings(m_uids.value(kBen)));
    ASSERT_TRUE(settle());
    EXPECT_EQ(m_dialogs, 1);
    // Ben's agents and their tasks must be gone before the dialog opens, just as in a sign-out
    // started from the screen.
    EXPECT_EQ(m_agentsWhileDialogOpen, 0);
    EXPECT_EQ(m_tasksWhileDialogOpen, 0);
    EXPECT_FALSE(m_state->showSignedOutBlank());
    EXPECT_EQ(loadedNames(), (QStringList{u"Researcher"_s, u"Writer"_s}));
    EXPECT_EQ(m_state->accountEmail(), kAna);
    EXPECT_TRUE(m_state->agentSchedulerService()->hasScheduledTask(u"researcher"_s));
}

} // namespace
} // namespace tovrin
