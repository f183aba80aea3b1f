/*
 * Exercises the agent side of a real ChatPageState: loading, selecting, creating, renaming,
 * deleting and filing agents, and reacting to changes made on disk. The usual path is to describe
 * agents in memory, save them all, start the screen so that it loads them, act on it, and then
 * compare its state with the records on disk and the events sent. The model, analytics and cloud
 * ends are local servers, dialogs answer from a shared script, and scheduled runs start when a
 * test fires them. Saving, watching and running go on in the background, so their effects are
 * polled for rather than checked at once.
 */
#include "analytics_events.h"
#include "chat_page_services_bundle.h"
#include "controllers/home/chat_page_state.h"
#include "dev_cloud_process.h"
#include "fake_http_server.h"
#include "fake_model_server.h"
#include "log_capture.h"
#include "manual_trigger_source.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "platform/file_system.h"
#include "services/runs/agent_scheduler_service.h"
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

// The trigger coordinator's start-up as a stand-in that does nothing.
class IdleIncomingWork final : public StartupIncomingWork
{
public:
    QCoro::Task<> notifyIncomingWorkAvailable(QString) override { co_return; }
    void startUp(AgentRunHost &) override {}
};

// What the recording dialogs were asked and how they answer.
struct DialogScript
{
    // Stays 0 when the screen gives up before opening the dialog, which is how a test tells a
    // failure from a dismissal.
    int templateDialogs = 0;
    QList<AgentTemplateDefinition> offered;
    // Empty means the user dismissed the dialog; this is the default, so a test has to fill it in
    // to get an agent created.
    std::optional<AgentTemplateSelection> templateAnswer;
    QStringList renameAsked;
    std::optional<QString> renameAnswer;
    QList<ConfirmationRequest> confirmations;
    // Declining is the default, so a deletion goes through only in a test that sets this to true.
    bool confirmAnswer = false;
};

// The three answering coroutines are plain functions because a coroutine keeps copies of its
// parameters in its own frame, whereas the captures of a coroutine lambda live in the lambda
// object and can vanish while it is suspended. The script is passed by pointer, so it must outlive
// the call; the fixture owns it.
QCoro::Task<std::optional<AgentTemplateSelection>>
answerTemplates(DialogScript *script, QList<AgentTemplateDefinition> templates)
{
    ++script->templateDialogs;
    script->offered = std::move(templates);
    co_return script->templateAnswer;
}

QCoro::Task<std::optional<QString>> answerRename(DialogScript *script, QString currentName)
{
    script->renameAsked.append(currentName);
    co_return script->renameAnswer;
}

QCoro::Task<bool> answerConfirmation(DialogScript *script, ConfirmationRequest request)
{
    script->confirmations.append(request);
    co_return script->confirmAnswer;
}

class ChatPageAgentsTest : public test::TestEnvironment
{
protected:
    // The order matters: the model address, telemetry target and cloud settings are in place
    // before the services bundle is built, so nothing it constructs can see other values. Signing
    // in needs both the running cloud and the bundle's account service. If the cloud does not
    // start, the assertion leaves early with no bundle, and the test body is skipped while
    // TearDown still runs.
    void SetUp() override
    {
        TestEnvironment::SetUp();
        platform::BuildSettings::current().openAiBaseUrl = m_model.http().baseUrl();
        test::sendTelemetryTo(m_analytics);
        bool cloudReady = false;
        m_cloud = test::startDevCloudInSettings(tempFolder(u"cloud"_s), cloudReady);
        ASSERT_TRUE(cloudReady);
        m_bundle.emplace();
        QCoro::waitFor(m_cloud->signIn(m_bundle->accountAuthService, u"ana@example.com"_s));
        useOpenAiForRuns();
    }

    // Takes things down in reverse order of dependence. Trigger handlers finish first, because
    // they belong to a source that the screen was given and m_triggers merely points at it. The
    // screen then closes before the bundle whose services it refers to, and the cloud process goes
    // after its clients. A test that never started the screen has a null m_triggers and skips the
    // wait.
    void TearDown() override
    {
        if (m_triggers) {
            waitUntil([&] { return m_triggers->handlers.runningCount() == 0; }, 30s);
        }
        test::closeChatPageState(m_state);
        m_bundle.reset();
        m_cloud.reset();
        TestEnvironment::TearDown();
    }

    // Only adds the agent to the in-memory list. The returned pointer is the listed object itself,
    // so fields set through it count as long as they are set before saveAgentsToDisk().
    std::shared_ptr<Agent> putAgent(const QString &id, const QString &name)
    {
        auto agent = std::make_shared<Agent>(id, name, Timestamp::now());
        m_onDisk.append(agent);
        return agent;
    }

    // Writes all agents from putAgent in one go and blocks until that is done. Call it before
    // startScreen(), which loads what is on disk at that moment.
    void saveAgentsToDisk() { QCoro::waitFor(m_bundle->agentService.saveAgents(m_onDisk)); }

    // Makes the screen with recording dialogs and a trigger source the test fires, starts it
    // and waits until its start-up has ended.
    ChatPageState &startScreen()
    {
        ChatPageExtensions extensions;
        extensions.makeIncomingWork = [](IncomingWorkParts) {
            return std::make_unique<IdleIncomingWork>();
        };
        // The source is handed over to the screen, so its address is noted first; tests use it to
        // look at the registered tasks and to fire them.
        extensions.makeCronTriggerSource = [this] {
            auto source = std::make_unique<test::ManualTriggerSource>();
            m_triggers = source.get();
            return source;
        };
        m_state = std::make_unique<ChatPageState>(m_bundle->references(), ChatPageWindow{},
                                                  std::move(extensions));
        // An hour is far longer than any wait here, so a message cannot expire between being shown
        // and being checked.
        m_state->setStatusMessageDuration(1h);
        // Short enough to keep the tests quick, yet long enough for removals made back to back to
        // be reported together.
        m_state->setDiskWatchDebounce(40ms);
        m_state->setAgentManagementDialogs(
            {[this](QList<AgentTemplateDefinition> templates) {
                 return answerTemplates(&m_dialogs, std::move(templates));
             },
             [this](QString name) { return answerRename(&m_dialogs, std::move(name)); },
             [this](ConfirmationRequest request) {
                 return answerConfirmation(&m_dialogs, std::move(request));
             }});
        m_state->initialize();
        // This has to be EXPECT: a fatal ASSERT returns without a value, which does not compile in
        // a function that returns a reference. After a timeout the test therefore carries on with
        // a screen that is not ready.
        EXPECT_TRUE(waitUntil(
            [&] { return m_state->agentsLoaded() && m_state->tasks().runningCount() == 0; }, 30s));
        return *m_state;
    }

    // Waits for a moment when the screen's tasks and the run host's tasks are both idle. Testing
    // them in one condition matters, since a task ending in one group may have started work in the
    // other. Tests call it before taking a baseline and before claiming that something was not
    // written. A timeout here marks the test as failed but returns only from this helper.
    void settle()
    {
        ASSERT_TRUE(waitUntil([&] {
            return m_state->tasks().runningCount() == 0
                   && m_state->runHost().tasks().runningCount() == 0;
        }));
    }

    static QString folderOf(const QString &agentId)
    {
        return AppPaths::instance().agentRootPath(agentId);
    }

    // A missing record yields a marker text instead of an error, so polling with contains() simply
    // stays false until the file appears, and a failed comparison shows the reason.
    static QString recordOf(const QString &agentId)
    {
        return FileIo::readUtf8IfExists(AppPaths::instance().agentRecordPath(agentId))
            .value_or(u"<missing>"_s);
    }

    // The loaded agents' ids, sorted: agents load in the order the file system lists them.
    QStringList loadedIds() const
    {
        QStringList ids;
        for (const std::shared_ptr<Agent> &agent : m_state->agents()) {
            ids.append(agent->id);
        }
        ids.sort();
        return ids;
    }

    // Gives the object the running screen works with. Use it after startScreen() instead of the
    // pointer from putAgent, which describes what was saved.
    std::shared_ptr<Agent> loaded(const QString &agentId) const
    {
        return m_state->runHost().trackedAgentById(agentId);
    }

    // Each captured event is text made of a name, a space and its JSON. Anchoring at the start and
    // including the space keeps "agent_created" from matching a longer name with the same
    // beginning, or a mention inside another event's JSON. The name goes into the pattern
    // unescaped, so it must hold no pattern characters.
    QStringList eventsNamed(const QString &name) const
    {
        return test::analyticsEvents(m_analytics)
            .filter(QRegularExpression(u"^"_s + name + u" "_s));
    }

    // Members are destroyed from the bottom up, so the servers declared first outlive the cloud,
    // bundle and screen that talk to them.
    test::FakeModelServer m_model;
    test::FakeHttpServer m_analytics;
    std::unique_ptr<test::DevCloudProcess> m_cloud;
    std::optional<test::ChatPageServicesBundle> m_bundle;
    std::unique_ptr<ChatPageState> m_state;
    // Not owned. Null until the screen asks for its trigger source, and valid only while the
    // screen keeps that source.
    test::ManualTriggerSource *m_triggers = nullptr;
    QList<std::shared_ptr<Agent>> m_onDisk;
    DialogScript m_dialogs;
};

// Folders are deleted behind the running screen's back, first including the selected agent and
// then an unselected one, to cover both ways the selection can go.
TEST_F(ChatPageAgentsTest, FoldersRemovedOutsideUnloadTheirAgentsAndNewFoldersAreNotLoaded)
{
    putAgent(u"a1"_s, u"One"_s);
    putAgent(u"a2"_s, u"Two"_s)->unreadCount = 4;
    putAgent(u"a3"_s, u"Three"_s);
    putAgent(u"a4"_s, u"Four"_s);
    saveAgentsToDisk();
    ChatPageState &state = startScreen();
    ASSERT_TRUE(state.isWatchingAgentsRoot());
    state.selectAgent(u"a1"_s);
    ASSERT_EQ(state.watchedWorkflowAgentId(), u"a1"_s);
    settle();

    // a2 gets a draft too, as the survivor that shows drafts are dropped per agent and not all at
    // once.
    for (const QString &id : {u"a1"_s, u"a2"_s, u"a3"_s}) {
        *state.editorDrafts().entry<QString>(id, u"memory"_s) = u"unsaved"_s;
    }

    // Two folders go in one burst, and a folder of a new agent is copied in.
    ASSERT_TRUE(QDir(folderOf(u"a1"_s)).removeRecursively());
    ASSERT_TRUE(QDir(folderOf(u"a3"_s)).removeRecursively());
    FileIo::writeTextAtomic(
        AppPaths::instance().agentRecordPath(u"copied"_s),
        dumpCompact(Agent(u"copied"_s, u"Copied"_s, Timestamp::now()).toJson()));
    ASSERT_TRUE(waitUntil([&] { return state.appStatusMessage().has_value(); }));
    // One message with the number 2 proves that both removals were handled as a single batch;
    // handling them apart would give the singular text used further down. The copied folder is
    // neither counted nor loaded.
    EXPECT_EQ(state.appStatusMessage(),
              u"2 agent folders were removed outside the app. Those agents were unloaded."_s);
    EXPECT_EQ(state.appStatusTone(), ChatPageState::AppStatusTone::neutral);
    EXPECT_EQ(loadedIds(), (QStringList{u"a2"_s, u"a4"_s}));
    // The selected agent went: the first remaining one is selected and read, and the workflow
    // watch follows it.
    const QString first = state.agents().first()->id;
    // Either a2 or a4 can be first, depending on the listing order, so the expected id is read
    // from the screen instead of being fixed.
    EXPECT_EQ(state.selectedAgentId(), first);
    EXPECT_EQ(state.agents().first()->unreadCount, 0);
    EXPECT_EQ(state.watchedWorkflowAgentId(), first);
    // The unloaded agents' unsaved edits go with them.
    EXPECT_FALSE(state.editorDrafts().contains(u"a1"_s, u"memory"_s));
    EXPECT_FALSE(state.editorDrafts().contains(u"a3"_s, u"memory"_s));
    EXPECT_TRUE(state.editorDrafts().contains(u"a2"_s, u"memory"_s));

    // With a2 selected, removing a4 must leave the selection alone. The old message is cleared
    // because the next wait looks only for the presence of a message and would otherwise end at
    // once.
    state.selectAgent(u"a2"_s);
    state.clearAppStatusMessage();
    ASSERT_TRUE(QDir(folderOf(u"a4"_s)).removeRecursively());
    ASSERT_TRUE(waitUntil([&] { return state.appStatusMessage().has_value(); }));
    EXPECT_EQ(state.appStatusMessage(),
              u"An agent folder was removed outside the app. The agent was unloaded."_s);
    EXPECT_EQ(loadedIds(), QStringList{u"a2"_s});
    EXPECT_EQ(state.selectedAgentId(), u"a2"_s);
    // Unloading concerns the missing agents only; the folder that was copied in stays on disk even
    // though it was not loaded.
    EXPECT_TRUE(FileIo::exists(AppPaths::instance().agentRecordPath(u"copied"_s)));
}

// Guards against a removal causing every remaining agent to be rescheduled or saved again, which
// could wipe the last outcome shown to the user.
TEST_F(ChatPageAgentsTest, AnUnrelatedRemovalLeavesOtherSchedulesTheirFieldsAndFiles)
{
    std::shared_ptr<Agent> scheduled = putAgent(u"s1"_s, u"Nightly"_s);
    scheduled->isScheduled = true;
    scheduled->cronSchedule = u"0 3 * * *"_s;
    putAgent(u"x1"_s, u"Unrelated"_s);
    saveAgentsToDisk();
    ChatPageState &state = startScreen();
    AgentSchedulerService &scheduler = *state.agentSchedulerService();
    ASSERT_TRUE(waitUntil([&] { return scheduler.hasScheduledTask(u"s1"_s); }));
    settle();

    // The last scheduled run failed; that is what the user must go on seeing.
    std::shared_ptr<Agent> agent = state.runHost().trackedAgentById(u"s1"_s);
    agent->lastScheduleOutcome = u"Scheduled run failed"_s;
    agent->lastScheduleError = u"Exception: model down"_s;
    // The failure is flushed to disk before the baseline is read, so memory and record agree and
    // any later difference comes from the removal.
    QCoro::waitFor(state.runHost().flushAgentSave(agent));
    const QString record = recordOf(u"s1"_s);
    // The text alone would not reveal a rewrite with identical content, so the file's change time
    // is compared as well.
    const platform::FileStatus before =
        platform::FileSystem::status(AppPaths::instance().agentRecordPath(u"s1"_s));

    ASSERT_TRUE(QDir(folderOf(u"x1"_s)).removeRecursively());
    ASSERT_TRUE(waitUntil([&] { return state.appStatusMessage().has_value(); }));
    // Lets a save that the removal might have queued reach the disk; without this the comparisons
    // below could pass too early.
    settle();
    EXPECT_EQ(agent->lastScheduleOutcome, u"Scheduled run failed"_s);
    EXPECT_EQ(agent->lastScheduleError, u"Exception: model down"_s);
    EXPECT_EQ(recordOf(u"s1"_s), record);
    EXPECT_EQ(
        platform::FileSystem::status(AppPaths::instance().agentRecordPath(u"s1"_s)).changedMicros,
        before.changedMicros);

    // Its task is the one it had and still fires.
    ASSERT_EQ(m_triggers->tasks.size(), size_t(1));
    // The reply is queued before the trigger fires, because the run may call the model as soon as
    // it starts.
    m_model.answerOpenAiTurns({{.text = u"Done."_s}});
    m_triggers->fireOnly();
    ASSERT_TRUE(waitUntil([&] { return agent->lastScheduledTriggerTime.has_value(); }));
}

// Follows the refresh token, a counter that tells the plan editor to read its document again. From
// its value after selection it goes up by one for each of two saves, one folder removal, one
// restore and one update from a run, ending at start + 5.
TEST_F(ChatPageAgentsTest, OutsideEditsOfTheSelectedWorkflowReloadThePlanEditor)
{
    putAgent(u"a1"_s, u"One"_s);
    putAgent(u"a2"_s, u"Two"_s);
    saveAgentsToDisk();
    const QString workflow = AppPaths::instance().agentWorkflowPath(u"a1"_s);
    FileIo::writeTextAtomic(workflow, u"# Plan\n"_s);
    ChatPageState &state = startScreen();
    state.selectAgent(u"a1"_s);
    ASSERT_TRUE(state.isWatchingWorkflow());
    // Read after selectAgent, so a refresh caused by the selection itself is not counted.
    const int start = state.workflowRefreshToken();

    // Each save replaces the file; the watch survives both.
    FileIo::writeTextAtomic(workflow, u"# Plan\n\n1. Read.\n"_s);
    // Each change is waited for before the next is made; two writes within the 40 ms debounce
    // could merge into one refresh, and the count would then fall short.
    ASSERT_TRUE(waitUntil([&] { return state.workflowRefreshToken() == start + 1; }));
    FileIo::writeTextAtomic(workflow, u"# Plan\n\n1. Read.\n2. Write.\n"_s);
    ASSERT_TRUE(waitUntil([&] { return state.workflowRefreshToken() == start + 2; }));

    // The "instructions" folder goes and comes back with the document.
    ASSERT_TRUE(QDir(QFileInfo(workflow).path()).removeRecursively());
    ASSERT_TRUE(waitUntil([&] { return state.workflowRefreshToken() == start + 3; }));
    FileIo::writeTextAtomic(workflow, u"# Restored\n"_s);
    ASSERT_TRUE(waitUntil([&] { return state.workflowRefreshToken() == start + 4; }));

    // Only the selected agent, and never over unsaved edits; a run's update goes the same way.
    state.refreshWorkflowEditorAfterExternalChange(u"a2"_s);
    // Two calls are made and neither may count: a2 is not selected, and a1 has unsaved edits by
    // the time its call comes. The token therefore still stands at start + 4.
    state.setPlannerEditorDirty(true);
    state.refreshWorkflowEditorAfterExternalChange(u"a1"_s);
    EXPECT_EQ(state.workflowRefreshToken(), start + 4);
    state.setPlannerEditorDirty(false);
    // With the dirty mark cleared, an update reported by a run raises the token at once, so no
    // wait is needed here.
    state.runHost().executionUiBindings().onWorkflowUpdated(loaded(u"a1"_s));
    EXPECT_EQ(state.workflowRefreshToken(), start + 5);

    // Selecting another agent moves the watch and forgets the dirty mark.
    state.setPlannerEditorDirty(true);
    state.selectAgent(u"a2"_s);
    EXPECT_EQ(state.watchedWorkflowAgentId(), u"a2"_s);
    EXPECT_FALSE(state.plannerEditorDirty());
}

// Opening an unread agent sets its counter to 0, which needs a new agent.json and nothing else.
// Change times taken before and after show whether other files were rewritten, even with the same
// content.
TEST_F(ChatPageAgentsTest, SelectingAnAgentWithUnreadOutputWritesOnlyItsRecord)
{
    putAgent(u"a1"_s, u"One"_s);
    std::shared_ptr<Agent> unread = putAgent(u"a2"_s, u"Two"_s);
    unread->unreadCount = 3;
    Message message;
    message.text = u"Report ready."_s;
    message.timestamp = Timestamp::now();
    unread->messages.append(message);
    saveAgentsToDisk();
    ChatPageState &state = startScreen();
    state.selectAgent(u"a1"_s);
    settle();
    // Starts from another pane so that the switch to the run pane on selection can be seen.
    state.setRightPaneMode(ChatPageState::RightPaneMode::codegen);

    const QString folder = folderOf(u"a2"_s);
    QStringList others;
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        if (name != u"agent.json"_s) {
            others.append(folder + u'/' + name);
        }
    }
    // The directory itself is watched: replacing, adding or removing a file in it alters the
    // directory's change time.
    others.append(folder + u"/instructions"_s);
    // The folder entry alone makes one, so at least 2 proves there is also a real file to compare
    // and the final loop checks something.
    ASSERT_GE(others.size(), 2);
    QList<qint64> before;
    for (const QString &path : others) {
        before.append(platform::FileSystem::status(path).changedMicros);
    }

    state.selectAgent(u"a2"_s);
    EXPECT_EQ(state.selectedAgentId(), u"a2"_s);
    EXPECT_EQ(state.rightPaneMode(), ChatPageState::RightPaneMode::run);
    EXPECT_EQ(loaded(u"a2"_s)->unreadCount, 0);
    // The saved record held 3, so this text can appear only once the new record is written. It
    // relies on the JSON having no space after the colon.
    ASSERT_TRUE(waitUntil([&] { return recordOf(u"a2"_s).contains(u"\"unreadCount\":0"_s); }));
    settle();
    for (qsizetype i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(others.at(i).toStdString());
        EXPECT_EQ(platform::FileSystem::status(others.at(i)).changedMicros, before.at(i));
    }
}

// Separates two ways to end up without a new agent: an empty catalogue is an error shown to the
// user and logged, while a dismissed dialog is silent.
TEST_F(ChatPageAgentsTest, NewAgentDialogFailuresReachTheStatusBar)
{
    ChatPageState &state = startScreen();
    test::LogCapture logs;
    state.setTemplateCatalogue([](bool) { return QList<AgentTemplateDefinition>(); });
    QCoro::waitFor(state.showNewAgentTemplateDialog());
    // The error comes before the dialog is asked for, so the user never sees an empty template
    // list.
    EXPECT_EQ(m_dialogs.templateDialogs, 0);
    EXPECT_EQ(state.appStatusMessage(),
              u"Failed to open New Agent: Bad state: No visible agent templates are available."_s);
    EXPECT_EQ(state.appStatusTone(), ChatPageState::AppStatusTone::error);
    EXPECT_TRUE(logs.contains(
        u"Failed to open new agent dialog: Bad state: No visible agent templates are available."_s));

    // A dismissed dialog creates nothing.
    state.setTemplateCatalogue({});
    state.clearAppStatusMessage();
    QCoro::waitFor(state.showNewAgentTemplateDialog());
    EXPECT_EQ(m_dialogs.templateDialogs, 1);
    EXPECT_FALSE(m_dialogs.offered.isEmpty());
    EXPECT_TRUE(state.agents().isEmpty());
    EXPECT_FALSE(state.appStatusMessage().has_value());
}

// Follows one new agent through everything creation must leave behind: memory, the record, the
// workflow document, the selection, the editor and the analytics event.
TEST_F(ChatPageAgentsTest, ANewAgentFromATemplateIsSavedSeededSelectedAndRecorded)
{
    putAgent(u"a1"_s, u"One"_s);
    saveAgentsToDisk();
    ChatPageState &state = startScreen();
    const int tokenBefore = state.workflowRefreshToken();
    AgentTemplateDefinition chosen = m_bundle->agentTemplateService.visibleTemplates(false).first();
    // The odd letter case shows that tool names are matched without regard to it. The shell tool
    // comes first here, yet the expected keys are "memory", "shell", so the result follows the
    // catalogue and not this list.
    chosen.recommendedTools = {u"RUN_SHELL_COMMAND"_s, u"Read_Memory_Freeform"_s};
    m_dialogs.templateAnswer = AgentTemplateSelection{chosen, u"Scout"_s};
    // What the screen last drew of the new agent's capabilities: the plan editor's Tools box.
    QStringList drawnKeys;
    // Keeps the keys as they were at the latest change signal. If they were filled in after the
    // last signal, the agent would be right but this copy would be outdated, and the comparison
    // below would fail.
    QObject::connect(&state, &ChatPageState::changed, [&] {
        if (state.agents().size() == 2) {
            drawnKeys = state.agents().last()->selectedCapabilityKeys;
        }
    });

    // The folder name is trimmed: "  Research  " is stored as "Research".
    QCoro::waitFor(state.showNewAgentTemplateDialog(u"  Research  "_s));
    ASSERT_EQ(state.agents().size(), 2);
    std::shared_ptr<Agent> created = state.agents().last();
    EXPECT_EQ(created->name, u"Scout"_s);
    EXPECT_EQ(created->folder, u"Research"_s);
    EXPECT_EQ(created->templateId, chosen.id);
    // Capabilities offering a recommended tool, in the catalogue's order.
    EXPECT_EQ(created->selectedCapabilityKeys, (QStringList{u"memory"_s, u"shell"_s}));
    EXPECT_EQ(drawnKeys, created->selectedCapabilityKeys);
    EXPECT_EQ(state.selectedAgentId(), created->id);
    EXPECT_EQ(state.selectedEditorTab(), u"planner"_s);
    EXPECT_EQ(state.openEditorTabs().first(), u"planner"_s);
    // Exactly one refresh, although the agent is both created and selected.
    EXPECT_EQ(state.workflowRefreshToken(), tokenBefore + 1);
    EXPECT_EQ(state.watchedWorkflowAgentId(), created->id);
    EXPECT_TRUE(FileIo::exists(AppPaths::instance().agentWorkflowPath(created->id)));
    // Read without polling, so the record must already be complete when the dialog's task ends,
    // capabilities included.
    const Json record = parseJson(recordOf(created->id));
    EXPECT_EQ(record["folder"], "Research");
    EXPECT_EQ(record["selectedCapabilityKeys"], Json::array({"memory", "shell"}));

    ASSERT_TRUE(waitUntil([&] { return !eventsNamed(u"agent_created"_s).isEmpty(); }));
    Json expected{{"agent_id", created->id},
                  {"agent_template_id", chosen.id},
                  {"agent_template_name", chosen.name},
                  {"llm_provider", "openai"},
                  {"model", "gpt-5.5"}};
    // The whole list is compared as text, so a second event or an extra property fails as well.
    EXPECT_EQ(eventsNamed(u"agent_created"_s),
              QStringList{u"agent_created "_s + dumpCompact(expected)});
}

// Covers the three answers the rename dialog can give: no answer, only blanks, and a name with
// blanks around it.
TEST_F(ChatPageAgentsTest, RenamingTakesTheTrimmedNameAndBlankOrCancelChangesNothing)
{
    putAgent(u"a1"_s, u"Researcher"_s);
    saveAgentsToDisk();
    ChatPageState &state = startScreen();
    std::shared_ptr<Agent> agent = state.agents().first();

    for (const std::optional<QString> &answer :
         {std::optional<QString>(), std::optional(u"   "_s)}) {
        m_dialogs.renameAnswer = answer;
        QCoro::waitFor(state.renameAgent(agent));
        EXPECT_EQ(agent->name, u"Researcher"_s);
    }
    m_dialogs.renameAnswer = u"  Editor  "_s;
    QCoro::waitFor(state.renameAgent(agent));
    // The dialog is offered the current name every time; the third question still says
    // "Researcher" because the first two changed nothing.
    EXPECT_EQ(m_dialogs.renameAsked,
              (QStringList{u"Researcher"_s, u"Researcher"_s, u"Researcher"_s}));
    EXPECT_EQ(agent->name, u"Editor"_s);
    ASSERT_TRUE(waitUntil([&] { return recordOf(u"a1"_s).contains(u"\"Editor\""_s); }));
}

// Declines a deletion first, then confirms it, then goes on until no agent is left, checking where
// the selection lands each time.
TEST_F(ChatPageAgentsTest, DeletingAnAgentAsksThenRemovesItsFolderAndRecordsIt)
{
    std::shared_ptr<Agent> researcher = putAgent(u"a1"_s, u"Researcher"_s);
    // These values shape the event checked below: " research " is sent trimmed as "research", and
    // a name of blanks is left out altogether.
    researcher->templateId = u" research "_s;
    researcher->templateName = u"   "_s;
    putAgent(u"a2"_s, u"Writer"_s)->unreadCount = 2;
    putAgent(u"a3"_s, u"Editor"_s);
    saveAgentsToDisk();
    ChatPageState &state = startScreen();
    state.selectAgent(u"a1"_s);
    std::shared_ptr<Agent> agent = loaded(u"a1"_s);

    QCoro::waitFor(state.deleteAgent(agent));
    ASSERT_EQ(m_dialogs.confirmations.size(), 1);
    // Refers to an element of the list that the next question appends to, which may move it, so it
    // is used only before the second deleteAgent call.
    const ConfirmationRequest &asked = m_dialogs.confirmations.first();
    EXPECT_EQ(asked.title, u"Delete Agent"_s);
    EXPECT_EQ(asked.text, u"Are you sure you want to delete Researcher?"_s);
    EXPECT_EQ(asked.cancelLabel, u"Cancel"_s);
    EXPECT_EQ(asked.confirmLabel, u"Delete"_s);
    EXPECT_TRUE(asked.destructive);
    // The question was declined by default, so all three agents are still loaded.
    EXPECT_EQ(loadedIds().size(), 3);

    m_dialogs.confirmAnswer = true;
    *state.editorDrafts().entry<QString>(u"a1"_s, u"memory"_s) = u"unsaved"_s;
    QCoro::waitFor(state.deleteAgent(agent));
    EXPECT_EQ(loadedIds(), (QStringList{u"a2"_s, u"a3"_s}));
    const QString first = state.agents().first()->id;
    EXPECT_EQ(state.selectedAgentId(), first);
    EXPECT_EQ(state.agents().first()->unreadCount, 0);
    EXPECT_EQ(state.watchedWorkflowAgentId(), first);
    EXPECT_FALSE(state.editorDrafts().contains(u"a1"_s, u"memory"_s));
    // The folder may go after deleteAgent has finished, so its removal is polled for; the agent
    // left the list straight away.
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(folderOf(u"a1"_s)); }));
    ASSERT_TRUE(waitUntil([&] { return !eventsNamed(u"agent_deleted"_s).isEmpty(); }));
    EXPECT_EQ(
        eventsNamed(u"agent_deleted"_s),
        QStringList{u"agent_deleted {\"agent_id\":\"a1\",\"agent_template_id\":\"research\"}"_s});

    // Deleting an agent that is not selected keeps the selection.
    QCoro::waitFor(state.deleteAgent(state.agents().last()));
    EXPECT_EQ(loadedIds(), QStringList{first});
    EXPECT_EQ(state.selectedAgentId(), first);
    QCoro::waitFor(state.deleteAgent(state.agents().first()));
    // With the last agent gone there is nothing to fall back on, so both the selection and the
    // workflow watch end up empty.
    EXPECT_EQ(state.selectedAgentId(), QString());
    EXPECT_EQ(state.watchedWorkflowAgentId(), QString());
}

// Deletes an agent in the middle of its scheduled run. The hazard is a late save by the dying run
// that would bring the folder back, so the folder must outlast the run and then stay away.
TEST_F(ChatPageAgentsTest, ADeletedAgentsRunIsStoppedAndItsFolderStaysGone)
{
    std::shared_ptr<Agent> onDisk = putAgent(u"s1"_s, u"Nightly"_s);
    onDisk->isScheduled = true;
    onDisk->cronSchedule = u"0 3 * * *"_s;
    putAgent(u"a2"_s, u"Other"_s);
    saveAgentsToDisk();
    FileIo::writeTextAtomic(AppPaths::instance().agentWorkflowPath(u"s1"_s),
                            u"# Nightly\n\n1. Write a short greeting.\n"_s);
    ChatPageState &state = startScreen();
    ASSERT_TRUE(waitUntil([&] { return m_triggers && m_triggers->tasks.size() == 1; }));
    settle();

    // The scheduled run streams its reply slowly.
    m_model.answerOpenAiTurns({{.text = u"Hello there, this is a slow reply."_s, .delay = 150ms}});
    m_triggers->fireOnly();
    AgentRunHost &host = state.runHost();
    ASSERT_TRUE(waitUntil([&] { return host.isAgentExecuting(u"s1"_s); }));
    // Waits until the model has received the request, so the deletion arrives during the reply and
    // not before the run has really begun.
    ASSERT_TRUE(waitUntil([&] { return !m_model.openAiRequests().isEmpty(); }, 30s));

    m_dialogs.confirmAnswer = true;
    // This pointer keeps the agent object alive after it is unloaded, so its status can still be
    // read.
    std::shared_ptr<Agent> agent = host.trackedAgentById(u"s1"_s);
    QCoro::waitFor(state.deleteAgent(agent));
    // The schedule is withdrawn at once, without waiting for the run, so the trigger cannot fire
    // again for a deleted agent.
    EXPECT_FALSE(state.agentSchedulerService()->hasScheduledTask(u"s1"_s));
    EXPECT_TRUE(m_triggers->tasks.empty());
    // The run is asked to stop; its folder waits for its end.
    EXPECT_EQ(agent->executionStatus, u"cancelled"_s);
    EXPECT_TRUE(host.isAgentExecuting(u"s1"_s));
    EXPECT_TRUE(QFileInfo::exists(folderOf(u"s1"_s)));
    ASSERT_TRUE(waitUntil([&] { return !host.isAgentExecuting(u"s1"_s); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(folderOf(u"s1"_s)); }));
    ASSERT_TRUE(waitUntil([&] { return m_triggers->handlers.runningCount() == 0; }, 30s));
    settle();
    // Checked a second time after the handler and all tasks have ended, because only then can no
    // leftover save recreate the folder.
    EXPECT_FALSE(QFileInfo::exists(folderOf(u"s1"_s)));
    EXPECT_TRUE(QFileInfo::exists(folderOf(u"a2"_s)));
}

// Folders are just a name stored on each agent, so moving, renaming and dissolving all come down
// to changes of that field. "Sales" and "sales" are both used to show that letter case tells
// folders apart.
TEST_F(ChatPageAgentsTest, ExplorerFoldersMoveRenameAndDissolve)
{
    putAgent(u"a1"_s, u"One"_s)->folder = u"Sales"_s;
    putAgent(u"a2"_s, u"Two"_s)->folder = u"sales"_s;
    putAgent(u"a3"_s, u"Three"_s)->folder = u"Ops"_s;
    putAgent(u"a4"_s, u"Four"_s);
    saveAgentsToDisk();
    ChatPageState &state = startScreen();
    // The folders of a1 to a4.
    const auto folders = [&] {
        QStringList names;
        for (const QString &id : {u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s}) {
            // A dash stands for an agent at the root, which has no folder value at all.
            names.append(loaded(id)->folder.value_or(u"-"_s));
        }
        return names;
    };

    struct Step
    {
        const char *what;
        std::function<void()> action;
        QStringList expected;
    };
    // The steps build on each other, so each expected list starts from the one before. Renaming
    // "Sales" to "  Ops  " trims the name and moves a1 in with a3 while a2 stays in "sales"; a4
    // then joins a2, and a1 goes to the root. "Agents" names the root, so moving there clears the
    // folder. Deleting "sales" finally clears a2 and a4.
    const std::vector<Step> steps{
        {"the root cannot be renamed",
         [&] { state.renameAgentFolder(u"Agents"_s, u"X"_s); },
         {u"Sales"_s, u"sales"_s, u"Ops"_s, u"-"_s}},
        {"nor renamed to blanks",
         [&] { state.renameAgentFolder(u"Sales"_s, u"   "_s); },
         {u"Sales"_s, u"sales"_s, u"Ops"_s, u"-"_s}},
        {"another case is another folder",
         [&] { state.renameAgentFolder(u"Sales"_s, u"  Ops  "_s); },
         {u"Ops"_s, u"sales"_s, u"Ops"_s, u"-"_s}},
        {"moving into a folder",
         [&] { state.moveAgentToFolder(loaded(u"a4"_s), u"sales"_s); },
         {u"Ops"_s, u"sales"_s, u"Ops"_s, u"sales"_s}},
        {"moving to the root",
         [&] { state.moveAgentToFolder(loaded(u"a1"_s), u"Agents"_s); },
         {u"-"_s, u"sales"_s, u"Ops"_s, u"sales"_s}},
        {"the root cannot be deleted",
         [&] { state.deleteAgentFolder(u"Agents"_s); },
         {u"-"_s, u"sales"_s, u"Ops"_s, u"sales"_s}},
        {"deleting a folder keeps its agents",
         [&] { state.deleteAgentFolder(u"sales"_s); },
         {u"-"_s, u"-"_s, u"Ops"_s, u"-"_s}},
    };
    for (const Step &step : steps) {
        // Adds the step's description to a failure, since all steps share the same check.
        SCOPED_TRACE(step.what);
        step.action();
        EXPECT_EQ(folders(), step.expected);
    }
    settle();
    EXPECT_EQ(parseJson(recordOf(u"a3"_s))["folder"], "Ops");
    // A dissolved folder is stored as null and not as an empty name.
    EXPECT_TRUE(parseJson(recordOf(u"a2"_s))["folder"].is_null());
    EXPECT_EQ(loadedIds().size(), 4);
}

// Puts a plain file where the agents folder belongs, so that it can be neither listed nor watched.
// Loading must still finish, with the failure going to the log.
TEST_F(ChatPageAgentsTest, AnAgentsRootThatIsAFileIsLoggedAndTheScreenStillWorks)
{
    const QString root = AppPaths::instance().agentsRoot();
    ASSERT_TRUE(QDir(root).removeRecursively());
    FileIo::writeTextAtomic(root, u"not a folder"_s);
    // Capturing begins before the screen starts, because the watch is attempted during start-up.
    test::LogCapture logs;
    ChatPageState &state = startScreen();
    EXPECT_TRUE(state.agentsLoaded());
    EXPECT_FALSE(state.isWatchingAgentsRoot());
    // Only the beginning is matched, as the reason that follows comes from the failure itself and
    // may differ between systems.
    EXPECT_FALSE(
        logs.startingWith(u"Failed to watch agents root \""_s + root + u"\": "_s).isEmpty());
    state.setAppStatusMessage(u"Still here."_s, ChatPageState::AppStatusTone::success);
    EXPECT_EQ(state.appStatusMessage(), u"Still here."_s);
}

} // namespace
} // namespace tovrin
