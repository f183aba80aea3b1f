#include "controllers/planner/planner_panel_controller.h"

#include "coro_test.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "plan_editor_text.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_service.h"
#include "services/planner/planner_workspace_controller.h"
#include "services/tools/tools_service.h"
#include "services/workflow/planner_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {
namespace {

// Completes the awaiting reads when opened.
class ReadGate final : public QObject
{
    Q_OBJECT

public:
    // Tests the flag before waiting, so a reader that arrives after open() goes straight on.
    // Waiting for the signal alone would hang such a reader, since a signal emitted earlier is not
    // repeated.
    QCoro::Task<> pass()
    {
        if (!m_open) {
            co_await qCoro(this, &ReadGate::opened);
        }
    }
    void open()
    {
        // The flag is set before the signal goes out, so a reader resumed by the signal that calls
        // pass() again finds the gate open. The gate has no way to close again.
        m_open = true;
        Q_EMIT opened();
    }

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

// Holds the services, the editor and the panel under test, and records what the panel reports. The
// callbacks capture the fixture and write to lists declared after the panel, which member
// destruction would remove before it; TearDown() therefore destroys the panel explicitly while
// those lists still exist.
class PlannerPanelControllerTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // SetUp() is not a coroutine, so asynchronous work is run to its end with waitFor(). The
        // services sit in optionals, which lets them be built here, after the base class has
        // prepared the environment.
        QCoro::waitFor(signIn());
        agents.emplace(AppPaths::instance());
        planner.emplace(AppPaths::instance());
        // Starts each test with a configuration that lists no servers. Tests about servers
        // overwrite it before they call setInputs().
        writeMcpConfig(R"({"mcpServers": {}})");
    }
    // Ends pending work first and then destroys the users before what they use. The panel can
    // already be gone, as in CaretMoveDropsTheRevertSnapshotAndWritesNothing, which is why the
    // wait is conditional.
    void TearDown() override
    {
        // Loads of tool lists may still start servers; they end before the services go.
        if (panel) {
            QCoro::waitFor(panel->tasks().waitForAll());
        }
        panel.reset();
        workspace.reset();
        agents.reset();
        // These services are process-wide singletons and would otherwise carry their state from
        // one test into the next.
        McpService::resetInstance();
        ToolsService::resetInstance();
        TestEnvironment::TearDown();
    }

    // Saves the agent and, if a workflow is given, its plan, and returns once both are on disk.
    // The check is for a null string: the default argument leaves the agent without a document,
    // which is the "no document" case of the title test.
    std::shared_ptr<Agent> makeAgent(const QString &id, const QString &workflow = {})
    {
        auto agent = std::make_shared<Agent>(id, u"Agent "_s + id, Timestamp::now());
        QCoro::waitFor(agents->saveAgent(agent));
        if (!workflow.isNull()) {
            QCoro::waitFor(planner->savePlan(id, workflow));
        }
        return agent;
    }

    // Can be called repeatedly in one test. The new panel is constructed before the assignment
    // destroys the old one, and the editor is attached afterwards because it needs the finished
    // object. Tests pass a short delay such as 20 ms when they have to wait for the autosave
    // timer.
    void makePanel(std::chrono::milliseconds autosave = PlannerPanelController::kAutosaveDelay)
    {
        panel = std::make_unique<PlannerPanelController>(AppPaths::instance(), editor, nullptr,
                                                         autosave);
        editor.attach(panel.get());
    }

    // Builds a new set of inputs on each call. The workspace pointer is read at that moment and is
    // null if no workspace was created before. Calling it twice with the same agent and token
    // stands for an unchanged record; a different token asks for a reload.
    PlannerPanelInputs inputsFor(std::shared_ptr<Agent> agent, int token = 0)
    {
        PlannerPanelInputs inputs;
        inputs.agent = std::move(agent);
        inputs.onRunOnce = [this](std::shared_ptr<Agent> a) { runs.append(a->id); };
        // This is a plain function that passes on the service's task, not a coroutine. The id is
        // therefore recorded when the save is requested, before the agent is moved away and before
        // the save has finished.
        inputs.onSaveAgent = [this](std::shared_ptr<Agent> a) -> QCoro::Task<> {
            agentSaves.append(a->id);
            return agents->saveAgent(std::move(a));
        };
        inputs.onStatus = [this](const QString &message) { statuses.append(message); };
        inputs.workflowRefreshToken = token;
        inputs.workspaceController = workspace.get();
        inputs.onDirtyChanged = [this](bool dirty) { dirtyReports.append(dirty); };
        return inputs;
    }

    // Answers a marker text for an absent file, so that a failed comparison shows whether the
    // document was missing or merely empty.
    QString documentOf(const QString &agentId)
    {
        return FileIo::readUtf8IfExists(AppPaths::instance().agentWorkflowPath(agentId))
            .value_or(u"<missing>"_s);
    }
    // Reads the stored record instead of the live Agent object, so a check made with it proves
    // that a changed selection has reached the disk.
    Json agentJsonOf(const QString &agentId)
    {
        return nlohmann::ordered_json::parse(
            FileIo::readUtf8Strict(underAgents(agentId + u"/agent.json"_s)).toStdString());
    }
    void writeMcpConfig(const QByteArray &bytes)
    {
        FileIo::writeBytesAtomic(AppPaths::instance().mcpConfigPath(), bytes);
    }

    std::optional<AgentService> agents;
    std::optional<PlannerService> planner;
    std::unique_ptr<PlannerWorkspaceController> workspace;
    // Declared before the panel because the panel is constructed with a reference to it.
    test::PlanEditorText editor;
    std::unique_ptr<PlannerPanelController> panel;
    QStringList runs;
    QStringList agentSaves;
    QStringList statuses;
    // Holds one entry for each report, in order. A list of {true, false} after several keystrokes
    // thus shows that the panel reports changes of the dirty state and not each edit.
    QList<bool> dirtyReports;
};

// Ends with a line break, so tests can append a further line such as "2. Publish" and get a
// well-formed next step.
const QString kPlan = u"---\nworkflow_title: \"Weekly report\"\n---\n\n## Steps\n1. Gather\n"_s;

CORO_TEST_F(PlannerPanelControllerTest, TitlesFollowTheDocument)
{
    const struct
    {
        const char *name;
        QString workflow;
        QString title;
    } cases[] = {
        {"no document", QString(), u"New Agent"_s},
        {"titled", kPlan, u"Weekly report"_s},
        {"untitled", u"---\nworkflow_title: \"\"\n---\n\n## Steps\n1. Go\n"_s,
         u"Untitled workflow"_s},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh panel starts without a loaded agent. With a reused one, the wait below would
        // succeed at once on the agent of the previous case and the title would be compared too
        // early.
        makePanel();
        panel->setInputs(inputsFor(makeAgent(u"t%1"_s.arg(index++), c.workflow)));
        co_await test::waitUntilAsync([&] { return panel->loadedAgentId().has_value(); });
        EXPECT_EQ(panel->title(), c.title);
        EXPECT_FALSE(panel->isDirty());
    }
    // Without an agent the editor is emptied and clean.
    panel->setInputs(inputsFor(nullptr));
    co_await test::waitUntilAsync([&] { return !panel->loadedAgentId(); });
    EXPECT_EQ(editor.text(), QString());
    EXPECT_FALSE(panel->isDirty());
}

// Five keys come 100 ms apart and each has to restart the autosave delay. The clock is restarted
// after each key, so the final measurement counts from the last one; a delay counted from the
// first key would come out about 400 ms shorter.
CORO_TEST_F(PlannerPanelControllerTest, OneAutosaveFollowsABurstOfTyping)
{
    makePanel();
    panel->setInputs(inputsFor(makeAgent(u"a1"_s, kPlan)));
    co_await test::waitUntilAsync([&] { return panel->loadedAgentId().has_value(); });
    const QString loaded = editor.text();
    QElapsedTimer sinceLast;
    for (int key = 0; key < 5; ++key) {
        editor.type(u"x"_s);
        sinceLast.start();
        co_await QCoro::sleepFor(100ms);
        EXPECT_TRUE(agentSaves.isEmpty());
    }
    EXPECT_TRUE(panel->isDirty());
    EXPECT_EQ(dirtyReports, QList<bool>{true});
    co_await test::waitUntilAsync([&] { return !agentSaves.isEmpty(); });
    EXPECT_GE(sinceLast.elapsed(), 700);
    // The store keeps the normalized form of a plan, so the expectation sends the typed text
    // through the same function instead of comparing the raw editor text.
    EXPECT_EQ(documentOf(u"a1"_s), PlannerService::normalizeWorkflowMarkdown(loaded + u"xxxxx"_s));
    EXPECT_EQ(dirtyReports, (QList<bool>{true, false}));
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_FALSE(panel->isAutosavePending());
    // Leaves time for a second save to show itself before the count is checked; the wait above
    // ends as soon as the first one is requested.
    co_await QCoro::sleepFor(100ms);
    EXPECT_EQ(agentSaves.size(), 1);
}

CORO_TEST_F(PlannerPanelControllerTest, CaretMoveDropsTheRevertSnapshotAndWritesNothing)
{
    // Has to exist before inputsFor() is called, as the inputs carry a plain pointer to it.
    workspace = std::make_unique<PlannerWorkspaceController>(*planner);
    makePanel(20ms);
    auto agent = makeAgent(u"a1"_s, kPlan);
    panel->setInputs(inputsFor(agent));
    co_await test::waitUntilAsync([&] { return panel->loadedAgentId().has_value(); });

    // The planner writes the document: the editor's draft is saved first and the editor shows
    // the planner's text afterwards, unsaved text or not.
    editor.type(u"typed\n"_s);
    const QString draft = editor.text();
    const QString proposed = kPlan + u"2. Publish\n"_s;
    co_await workspace->applyWorkflowUpdate(proposed);
    EXPECT_EQ(workspace->revertSnapshot(), draft);
    EXPECT_EQ(editor.text(), documentOf(u"a1"_s));
    EXPECT_TRUE(editor.text().contains(u"2. Publish"_s));
    EXPECT_FALSE(panel->isDirty());

    // Forgets the saves of the steps before, so that an entry found later can come only from the
    // caret move.
    agentSaves.clear();
    // Moving the caret without changing text still drops the snapshot and starts the autosave
    // timer. When the timer runs out the text is clean, so no agent save follows.
    editor.moveCaret(3);
    EXPECT_FALSE(workspace->revertSnapshot().has_value());
    EXPECT_TRUE(panel->isAutosavePending());
    co_await test::waitUntilAsync([&] { return !panel->isAutosavePending(); });
    co_await QCoro::sleepFor(50ms);
    EXPECT_TRUE(agentSaves.isEmpty());

    // A pane going away saves its text and leaves the agent bound without callbacks.
    editor.type(u"3. Last words\n"_s);
    // Destroys the panel while its text is unsaved. The write finishes after the destructor has
    // returned, so the test polls the document instead of reading it at once.
    panel.reset();
    co_await test::waitUntilAsync([&] { return documentOf(u"a1"_s).contains(u"Last words"_s); });
    EXPECT_EQ(workspace->boundAgentId(), u"a1"_s);
    // With the panel gone there is no editor to ask, so the draft has to come from the stored
    // document.
    const QString draftAfter = co_await workspace->flushAndReadDraft();
    EXPECT_EQ(draftAfter, documentOf(u"a1"_s));
}

CORO_TEST_F(PlannerPanelControllerTest, SwitchingAgentsSavesTheTextOfTheAgentLeft)
{
    makePanel();
    auto first = makeAgent(u"a1"_s, kPlan);
    auto second = makeAgent(u"a2"_s, u"---\nworkflow_title: \"Other\"\n---\n\n1. Other\n"_s);
    // Taken from disk before the switch. Comparing against it later proves that the first agent's
    // unsaved text was not written into the second agent's document.
    const QString secondDocument = documentOf(u"a2"_s);
    panel->setInputs(inputsFor(first));
    co_await test::waitUntilAsync([&] { return panel->loadedAgentId() == u"a1"_s; });
    editor.type(u"3. Unsaved\n"_s);
    const QString typed = editor.text();
    panel->flipToolsExpanded();

    panel->setInputs(inputsFor(second));
    // Checked without waiting: the tools box collapses within setInputs(), ahead of the load of
    // the second agent.
    EXPECT_FALSE(panel->isToolsExpanded());
    co_await test::waitUntilAsync([&] { return panel->loadedAgentId() == u"a2"_s; });
    EXPECT_EQ(documentOf(u"a1"_s), PlannerService::normalizeWorkflowMarkdown(typed));
    EXPECT_EQ(documentOf(u"a2"_s), secondDocument);
    EXPECT_EQ(editor.text(), secondDocument);
    EXPECT_EQ(panel->title(), u"Other"_s);
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(dirtyReports, (QList<bool>{true, false}));

    // The same record again keeps everything; a new refresh token reloads without collapsing.
    panel->flipToolsExpanded();
    const int replaced = editor.replacements;
    panel->setInputs(inputsFor(second));
    EXPECT_EQ(editor.replacements, replaced);
    EXPECT_TRUE(panel->isToolsExpanded());
    // Writes behind the panel's back. The editor keeps its old text until the raised token in the
    // next inputs tells the panel to load again.
    co_await planner->savePlan(u"a2"_s, kPlan);
    panel->setInputs(inputsFor(second, 1));
    co_await test::waitUntilAsync([&] { return editor.text() == documentOf(u"a2"_s); });
    EXPECT_TRUE(panel->isToolsExpanded());
}

CORO_TEST_F(PlannerPanelControllerTest, OutsideChangesReloadOnlyACleanEditor)
{
    makePanel();
    auto agent = makeAgent(u"a1"_s, kPlan + u"2. Long step at the end\n"_s);
    panel->setInputs(inputsFor(agent));
    co_await test::waitUntilAsync([&] { return panel->loadedAgentId().has_value(); });

    // Clean: the main screen bumps the token; the caret stays, clamped to the shorter text.
    editor.moveCaret(int(editor.text().size()));
    co_await planner->savePlan(u"a1"_s, kPlan);
    panel->setInputs(inputsFor(agent, 1));
    co_await test::waitUntilAsync([&] { return editor.text() == documentOf(u"a1"_s); });
    EXPECT_EQ(editor.selectionBase(), editor.text().size());
    EXPECT_FALSE(panel->isDirty());
    editor.moveCaret(5);
    co_await planner->savePlan(u"a1"_s, kPlan + u"2. Again\n"_s);
    panel->setInputs(inputsFor(agent, 2));
    co_await test::waitUntilAsync([&] { return editor.text() == documentOf(u"a1"_s); });
    EXPECT_EQ(editor.selectionBase(), 5);

    // Dirty: the main screen leaves the token alone, and the next save overwrites the change.
    editor.type(u"3. Mine\n"_s);
    const QString mine = editor.text();
    co_await planner->savePlan(u"a1"_s, kPlan + u"9. Theirs\n"_s);
    EXPECT_EQ(editor.text(), mine);
    co_await panel->handleSave();
    EXPECT_EQ(documentOf(u"a1"_s), PlannerService::normalizeWorkflowMarkdown(mine));
    EXPECT_EQ(statuses.last(), u"Plan saved."_s);
}

CORO_TEST_F(PlannerPanelControllerTest, LateLoadsChangeNothing)
{
    makePanel();
    // The first and the third read wait for their gate.
    ReadGate firstRead;
    ReadGate thirdRead;
    int reads = 0;
    // Numbers the reads in the order in which they are requested and puts number and agent into
    // the text. Reads 0 and 2 wait at a gate while 1 and 3 finish at once, so "read 0 of a1"
    // arrives after a2 is shown and "read 2 of a2" arrives after read 3.
    panel->setPlanReader([&](QString agentId) -> QCoro::Task<QString> {
        const int number = reads++;
        ReadGate *gate = number == 0 ? &firstRead : number == 2 ? &thirdRead : nullptr;
        // The inner lambda captures nothing and takes gate and text as parameters, which are
        // copied into the coroutine frame. Captures would live in the temporary lambda object and
        // be gone when the coroutine resumes after the gate.
        return [](ReadGate *gate, QString text) -> QCoro::Task<QString> {
            if (gate) {
                co_await gate->pass();
            }
            co_return text;
        }(gate, u"read %1 of %2"_s.arg(number).arg(agentId));
    });
    // A load of an agent that is no longer shown.
    panel->setInputs(inputsFor(makeAgent(u"a1"_s)));
    panel->setInputs(inputsFor(makeAgent(u"a2"_s)));
    co_await test::waitUntilAsync([&] { return panel->loadedAgentId() == u"a2"_s; });
    EXPECT_EQ(editor.text(), u"read 1 of a2"_s);
    firstRead.open();
    co_await QCoro::sleepFor(10ms);
    EXPECT_EQ(editor.text(), u"read 1 of a2"_s);
    EXPECT_EQ(panel->loadedAgentId(), u"a2"_s);

    // A load overtaken by a later one of the same agent.
    QCoro::Task<> overtaken = panel->loadPlan();
    co_await panel->loadPlan();
    EXPECT_EQ(editor.text(), u"read 3 of a2"_s);
    thirdRead.open();
    co_await std::move(overtaken);
    EXPECT_EQ(editor.text(), u"read 3 of a2"_s);
}

CORO_TEST_F(PlannerPanelControllerTest, ButtonsWriteEvenAnUnchangedText)
{
    workspace = std::make_unique<PlannerWorkspaceController>(*planner);
    makePanel();
    auto agent = makeAgent(u"a1"_s, kPlan);
    panel->setInputs(inputsFor(agent));
    co_await test::waitUntilAsync([&] { return panel->loadedAgentId().has_value(); });
    agentSaves.clear();

    co_await panel->handleSave();
    EXPECT_EQ(agentSaves, QStringList{u"a1"_s});
    EXPECT_EQ(statuses, QStringList{u"Plan saved."_s});
    // Running saves first and then calls onRunOnce, hence the second agent save. Unlike
    // handleSave() it leaves no status message, so their number stays at one.
    co_await panel->handleRunOnce();
    EXPECT_EQ(agentSaves.size(), 2);
    EXPECT_EQ(runs, QStringList{u"a1"_s});
    EXPECT_EQ(statuses.size(), 1);
    // The tool list of the save lacks the skill loader and the understanding module.
    EXPECT_FALSE(panel->availableTools().empty());
    for (const Json &tool : panel->availableTools()) {
        const std::string name = tool["function"]["name"].get<std::string>();
        EXPECT_NE(name, "load_skill");
        // A search from the end limited to position 0 returns 0 exactly when the name starts with
        // the prefix, and npos otherwise.
        EXPECT_NE(name.rfind("iim_", 0), 0u) << name;
    }
}

// Shows the order within a save: the document is written before the agent record. When the first
// write throws, the agent is not saved, the run is not started, and no clean state is reported.
CORO_TEST_F(PlannerPanelControllerTest, AFailedDocumentWriteKeepsTheEditorDirty)
{
    makePanel();
    auto agent = makeAgent(u"a1"_s);
    // The instructions folder is blocked by a file.
    QDir(underAgents(u"a1/instructions"_s)).removeRecursively();
    putUnderAgents(u"a1/instructions"_s, QByteArray("blocked"));
    panel->setInputs(inputsFor(agent));
    co_await test::waitUntilAsync([&] { return panel->loadedAgentId().has_value(); });
    editor.type(u"1. Step\n"_s);

    bool saveFailed = false;
    try {
        co_await panel->handleSave();
    } catch (const std::exception &) {
        saveFailed = true;
    }
    bool runFailed = false;
    try {
        co_await panel->handleRunOnce();
    } catch (const std::exception &) {
        runFailed = true;
    }
    EXPECT_TRUE(saveFailed);
    EXPECT_TRUE(runFailed);
    EXPECT_TRUE(panel->isDirty());
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(agentSaves.isEmpty());
    EXPECT_TRUE(runs.isEmpty());
    EXPECT_EQ(dirtyReports, QList<bool>{true});
}

// Of nine entries six are dropped: the skill loader and five names with the prefix, whatever their
// case. The three left are an ordinary function, an entry without a function object and a function
// without a name, so the filter must cope with absent keys.
TEST(PlannerPanelToolFilterTest, DropsTheSkillLoaderAndUnderstandingToolsInAnyCase)
{
    const auto tool = [](const char *name) {
        return Json{{"type", "function"}, {"function", {{"name", name}}}};
    };
    const std::vector<Json> tools{
        tool("LOAD_SKILL"),
        tool("iim_Init"),
        tool("Iim_Observe"),
        tool("IIM_QA"),
        tool("iim_get_STATE"),
        tool("iim_get_information_needs"),
        tool("read_file"),
        Json{{"type", "web_search"}},
        Json{{"function", {{"description", "x"}}}},
    };
    const std::vector<Json> kept = PlannerPanelController::filterAvailableTools(tools);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], tool("read_file"));
    EXPECT_EQ(kept[1], (Json{{"type", "web_search"}}));
}

// Tools box.

const QByteArray kServers = R"({"mcpServers": {
    "alpha": {"command": "tovrin-missing-program", "name": "Alpha"},
    "beta": {"command": "tovrin-missing-program", "name": "Beta"},
    "gamma": {"command": "tovrin-missing-program", "name": "Gamma"},
    "off": {"command": "tovrin-missing-program", "name": " Old one ", "enabled": false}}})";

CORO_TEST_F(PlannerPanelControllerTest, SummariesCountBuiltInsAndServers)
{
    writeMcpConfig(kServers);
    makePanel();
    auto agent = makeAgent(u"a1"_s, kPlan);
    panel->setInputs(inputsFor(agent));
    // Three of the four configured servers are offered. The disabled one is listed only while an
    // agent has it selected.
    co_await test::waitUntilAsync([&] { return panel->mcpItems().size() == 3; });
    EXPECT_EQ(panel->buildToolsSummary(), u"0 built-ins enabled • 0 MCP servers enabled"_s);
    EXPECT_EQ(PlannerPanelController::builtInSectionSummary(panel->builtInItems()),
              u"No built-in tools enabled"_s);
    EXPECT_EQ(PlannerPanelController::mcpSectionSummary(panel->mcpItems()),
              u"No MCP servers enabled"_s);

    co_await panel->toggleBuiltInCapability(u"memory"_s, true);
    EXPECT_EQ(agentJsonOf(u"a1"_s)["selectedCapabilityKeys"], Json::array({"memory"}));
    EXPECT_EQ(PlannerPanelController::builtInSectionSummary(panel->builtInItems()),
              u"1 enabled: Memory"_s);
    co_await panel->toggleBuiltInCapability(u"files"_s, true);
    // Memory was switched on first, yet Files comes first: the summary does not follow the order
    // of selection.
    EXPECT_EQ(PlannerPanelController::builtInSectionSummary(panel->builtInItems()),
              u"2 enabled: Files, Memory"_s);
    co_await panel->toggleBuiltInCapability(u"memory"_s, false);
    EXPECT_EQ(agent->selectedCapabilityKeys, QStringList{u"files"_s});

    // Changes the shared record directly, which the panel does not notice by itself; the new token
    // makes it read the selection again. With three servers the summary names two and counts the
    // remaining 3 - 2 = 1 as "+1".
    agent->mcpServers = {u"alpha"_s, u"beta"_s, u"gamma"_s};
    panel->setInputs(inputsFor(agent, 1));
    co_await test::waitUntilAsync([&] { return panel->selectedMcpServerIds().size() == 3; });
    EXPECT_EQ(PlannerPanelController::mcpSectionSummary(panel->mcpItems()),
              u"3 enabled: Alpha, Beta +1"_s);
    EXPECT_EQ(panel->buildToolsSummary(), u"1 built-in enabled • 3 MCP servers enabled"_s);
    // Selected and enabled, but no tools of the server are listed (none is running).
    for (const McpServerAccessItem &item : panel->mcpItems()) {
        EXPECT_EQ(item.toolCount, std::nullopt) << item.id.toStdString();
        EXPECT_TRUE(item.available);
    }
}

CORO_TEST_F(PlannerPanelControllerTest, UnavailableServersStaySelectedUntilUnchecked)
{
    writeMcpConfig(kServers);
    makePanel();
    auto agent = makeAgent(u"a1"_s, kPlan);
    agent->mcpServers = {u"off"_s, u"removed"_s, u"alpha"_s};
    co_await agents->saveAgent(agent);
    panel->setInputs(inputsFor(agent));
    // The removed server is dropped from the record at the load and the agent is saved.
    co_await test::waitUntilAsync([&] { return panel->mcpItems().size() == 4; });
    EXPECT_EQ(agentJsonOf(u"a1"_s)["mcpServers"], Json::array({"off", "alpha"}));
    const std::vector<McpServerAccessItem> items = panel->mcpItems();
    // The configured name " Old one " appears trimmed. The item is still selected but not
    // available, and the tools summary counts it among the enabled servers because it counts
    // selections.
    EXPECT_EQ(items.back(), (McpServerAccessItem{u"off"_s, u"Old one"_s, u"Disabled MCP server"_s,
                                                 std::nullopt, true, false}));
    EXPECT_EQ(panel->buildToolsSummary(), u"0 built-ins enabled • 2 MCP servers enabled"_s);

    // A disabled server cannot be switched on; switched off, it leaves the list.
    co_await panel->toggleMcpServer(u"off"_s, false);
    EXPECT_EQ(agentJsonOf(u"a1"_s)["mcpServers"], Json::array({"alpha"}));
    EXPECT_EQ(panel->mcpItems().size(), 3u);
    co_await panel->toggleMcpServer(u"off"_s, true);
    EXPECT_EQ(panel->selectedMcpServerIds(), QStringList{u"alpha"_s});
}

CORO_TEST_F(PlannerPanelControllerTest, AnUnreadableConfigurationKeepsTheSelection)
{
    // A folder under the configuration's name makes the path exist but unreadable, which differs
    // from a configuration that is merely absent.
    QFile::remove(AppPaths::instance().mcpConfigPath());
    QDir().mkpath(AppPaths::instance().mcpConfigPath());
    makePanel();
    auto agent = makeAgent(u"a1"_s, kPlan);
    agent->mcpServers = {u"alpha"_s};
    co_await agents->saveAgent(agent);
    const QString before = FileIo::readUtf8Strict(underAgents(u"a1/agent.json"_s));
    panel->setInputs(inputsFor(agent));
    co_await test::waitUntilAsync([&] { return panel->mcpItems().size() == 1; });
    // Waits for all work of the panel, so that a rewrite of the agent would have happened before
    // the files are compared. The whole text is compared and not just the server list.
    co_await panel->tasks().waitForAll();
    EXPECT_EQ(FileIo::readUtf8Strict(underAgents(u"a1/agent.json"_s)), before);
    EXPECT_EQ(panel->mcpItems().front(),
              (McpServerAccessItem{u"alpha"_s, u"alpha"_s, u"Deleted or unavailable MCP server"_s,
                                   std::nullopt, true, false}));
    // The service's plain read keeps its contract: an empty list.
    const std::optional<std::vector<McpServerConfig>> read =
        co_await McpService::instance().tryLoadConfigs();
    EXPECT_FALSE(read.has_value());
    const std::vector<McpServerConfig> plain = co_await McpService::instance().loadConfigs();
    EXPECT_TRUE(plain.empty());
}

CORO_TEST_F(PlannerPanelControllerTest, OneToggleOfAServerAtATime)
{
    writeMcpConfig(kServers);
    makePanel();
    ReadGate started;
    QStringList starts;
    // Records each start as server@agent and then holds it at the gate. This keeps the first
    // toggle in flight for as long as the test needs.
    panel->setServerStarter([&](McpServerConfig config, QString agentId) -> QCoro::Task<> {
        starts.append(config.serverId + u"@"_s + agentId);
        return started.pass();
    });
    auto agent = makeAgent(u"a1"_s, kPlan);
    panel->setInputs(inputsFor(agent));
    co_await test::waitUntilAsync([&] { return panel->mcpItems().size() == 3; });

    QCoro::Task<> first = panel->toggleMcpServer(u"beta"_s, true);
    EXPECT_TRUE(panel->isToggleInFlight(u"beta"_s));
    co_await test::waitUntilAsync([&] { return !starts.isEmpty(); });
    // The selection is already stored while the server is still starting, so a start that later
    // fails does not undo it.
    EXPECT_EQ(agentJsonOf(u"a1"_s)["mcpServers"], Json::array({"beta"}));
    // Returns without effect because the same server is in flight: the selection stays and no
    // second start is recorded.
    co_await panel->toggleMcpServer(u"beta"_s, false);
    EXPECT_EQ(panel->selectedMcpServerIds(), QStringList{u"beta"_s});
    EXPECT_EQ(starts, QStringList{u"beta@a1"_s});
    started.open();
    co_await std::move(first);
    EXPECT_FALSE(panel->isToggleInFlight(u"beta"_s));

    // Switched off, the server is not stopped and the in-flight mark goes also after a failure.
    panel->setServerStarter([](McpServerConfig, QString) -> QCoro::Task<> {
        return []() -> QCoro::Task<> {
            throw std::runtime_error("no start");
            // Not reached, but it makes the lambda a coroutine. The exception is then kept in the
            // task and thrown where the task is awaited, as with a real start that fails, and not
            // at the call.
            co_return;
        }();
    });
    co_await panel->toggleMcpServer(u"beta"_s, false);
    EXPECT_EQ(agentJsonOf(u"a1"_s)["mcpServers"], Json::array());
    bool failed = false;
    try {
        co_await panel->toggleMcpServer(u"alpha"_s, true);
    } catch (const std::exception &) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(panel->isToggleInFlight(u"alpha"_s));
    EXPECT_EQ(agentJsonOf(u"a1"_s)["mcpServers"], Json::array({"alpha"}));
}

} // namespace
} // namespace tovrin

#include "planner_panel_controller_test.moc"
