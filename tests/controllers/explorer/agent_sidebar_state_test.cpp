/*
 * Tests the tree model behind the agent sidebar: folders at the top, agents in them, and below the
 * selected agent its sections and files. A test hands the model a full set of inputs through
 * setInputs, waits for the background listings with waitForReads where rows depend on them, and
 * then compares rows as short strings. Callbacks in the inputs write to one shared log, so the
 * order of actions can be checked too. Most listings come from the real services working on the
 * test environment's folders; a few tests swap in readers that fail or that block until released.
 */
#include "controllers/explorer/agent_sidebar_state.h"

#include "coro_test.h"
#include "incoming_items_fixture.h"
#include "models/exceptions.h"
#include "models/timestamp.h"
#include "services/agents/skill_service.h"
#include "services/config/app_paths.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QMimeData>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using State = AgentSidebarState;

// The agent is shared, so a test can change its folder or unread count after handing it to the
// model and then call setInputs again to have the change noticed. Leaving the folder out puts the
// agent in the default folder, Agents.
std::shared_ptr<Agent> sidebarAgent(const QString &id, std::optional<QString> folder = {})
{
    auto agent =
        std::make_shared<Agent>(id, u"Agent "_s + id, Timestamp::fromMillisSinceEpoch(0, true));
    agent->folder = std::move(folder);
    return agent;
}

// What a row shows, in one line: depth, label and tab id ("-" for none, "x" marks a disabled
// row).
QString rowText(const QModelIndex &row)
{
    const bool enabled = row.flags().testFlag(Qt::ItemIsEnabled);
    const QString tab = row.data(State::tabIdRole).toString();
    return u"%1 %2 %3%4"_s.arg(row.data(State::depthRole).toInt())
        .arg(row.data(Qt::DisplayRole).toString(), tab.isEmpty() ? u"-"_s : tab,
             enabled ? QString() : u" x"_s);
}

// Listings held until released, counting their calls; other readers stay the real ones.
class HeldFiles final : public QObject
{
    Q_OBJECT

public:
    // The call is counted before the wait, so a test can tell that a read has started while it is
    // still blocked. The agent id "broken" makes the listing throw; other ids give one file named
    // after the agent, which shows whose listing ended up in the rows.
    QCoro::Task<QList<AgentFileEntry>> list(QString agentId)
    {
        ++calls;
        if (held) {
            co_await qCoro(this, &HeldFiles::released);
        }
        if (agentId == u"broken"_s) {
            throw StateError(u"disk gone"_s);
        }
        AgentFileEntry entry;
        entry.name = agentId + u".md"_s;
        entry.relativePath = entry.name;
        co_return QList<AgentFileEntry>{entry};
    }
    void release()
    {
        // Cleared before the signal, so that calls made from here on run straight through, while
        // the signal resumes those already waiting.
        held = false;
        Q_EMIT released();
    }

    bool held = false;
    int calls = 0;

Q_SIGNALS:
    void released();
};

class AgentSidebarStateTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // Built after the base set-up and destroyed before the base tear-down, so the model lives
        // wholly inside the environment it reads from.
        state.emplace(AppPaths::instance());
    }
    void TearDown() override
    {
        state.reset();
        TestEnvironment::TearDown();
    }

    // Each callback appends a line to calls, such as "move a Research", so one list comparison
    // checks which callbacks ran, with what arguments and in what order. The callbacks do not
    // change the agents: a test that wants a move to take effect must edit the agent itself and
    // set the inputs again.
    AgentSidebarInputs inputs(QList<std::shared_ptr<Agent>> agents, const QString &selected = {},
                              const QString &tab = {})
    {
        AgentSidebarInputs in;
        in.agents = std::move(agents);
        in.selectedAgentId = selected;
        in.selectedEditorTabId = tab;
        in.onSelectAgent = [this](const QString &id) { calls.append(u"select "_s + id); };
        in.onOpenEditorTab = [this](const QString &id) { calls.append(u"open "_s + id); };
        in.onMoveAgentToFolder = [this](const std::shared_ptr<Agent> &agent,
                                        const QString &folder) {
            calls.append(u"move %1 %2"_s.arg(agent->id, folder));
        };
        return in;
    }

    // The rows under the selected agent.
    QStringList subtree() const
    {
        QStringList rows;
        const QModelIndex owner = state->agentIndex(state->inputs().selectedAgentId);
        // Sections, folders and files at any depth are direct children of the agent's row. Their
        // nesting is carried by depthRole alone, so one flat loop reads the whole subtree in
        // display order.
        for (int row = 0; row < state->rowCount(owner); ++row) {
            rows.append(rowText(state->index(row, 0, owner)));
        }
        return rows;
    }

    // Opening works through a toggle, so a section that is already open must be skipped or it
    // would be closed. The flags are kept by agent id, which lets a test open sections of an agent
    // that is not selected or not yet in the inputs.
    void openSections(const QString &agentId, const QStringList &sections)
    {
        for (const QString &section : sections) {
            if (!state->isAgentSectionExpanded(agentId, section)) {
                state->toggleAgentSection(agentId, section);
            }
        }
    }

    // Optional so that a test can build the model again with its own readers by calling emplace,
    // which destroys the one made in SetUp.
    std::optional<AgentSidebarState> state;
    QStringList calls;
};

TEST_F(AgentSidebarStateTest, GroupsAgentsIntoFoldersInTheirOrder)
{
    state->setInputs(inputs({}));
    EXPECT_EQ(state->folderNames(), QStringList{u"Agents"_s});
    EXPECT_TRUE(state->isFolderExpanded(u"Agents"_s));

    // Names are trimmed, and blank or repeated ones are ignored, so these three calls leave a
    // single folder, Zed.
    state->addCreatedFolder(u"  Zed  "_s);
    state->addCreatedFolder(u"Zed"_s);
    state->addCreatedFolder(u"   "_s);
    const auto a = sidebarAgent(u"a"_s, u"Research"_s);
    const auto b = sidebarAgent(u"b"_s);
    // Folder names are case-sensitive when agents are grouped: research and Research are two
    // folders.
    const auto c = sidebarAgent(u"c"_s, u"research"_s);
    const auto d = sidebarAgent(u"d"_s, u"Agents"_s);
    state->setInputs(inputs({a, b, c, d}));
    // The default folder comes first, then folders created by hand, then those found on agents in
    // the order they first appear.
    EXPECT_EQ(state->folderNames(),
              (QStringList{u"Agents"_s, u"Zed"_s, u"Research"_s, u"research"_s}));
    // An agent without a folder and one that names Agents outright share the default folder, in
    // input order.
    EXPECT_EQ(state->folderAgents(u"Agents"_s), (QList<std::shared_ptr<Agent>>{b, d}));
    EXPECT_EQ(state->folderAgents(u"research"_s), QList<std::shared_ptr<Agent>>{c});
    EXPECT_TRUE(state->isFolderExpanded(u"research"_s));
    // The default folder is stored as no value, so its display name does not have to be written to
    // the agent.
    EXPECT_EQ(State::folderStorageValue(u"Agents"_s), std::nullopt);
    EXPECT_EQ(State::folderStorageValue(u"Zed"_s), u"Zed"_s);

    // A closed folder stays closed across regroups; a new state forgets the created folder.
    state->setFolderExpanded(u"Research"_s, false);
    a->folder = u"research"_s;
    state->setInputs(inputs({a, b, c, d}));
    // With a moved away, no agent names Research and the folder disappears. Zed is just as empty
    // but stays, because it was created by hand.
    EXPECT_EQ(state->folderNames(), (QStringList{u"Agents"_s, u"Zed"_s, u"research"_s}));
    EXPECT_EQ(state->folderAgents(u"research"_s), (QList<std::shared_ptr<Agent>>{a, c}));
    AgentSidebarState fresh(AppPaths::instance());
    fresh.setInputs(inputs({a, b, c, d}));
    EXPECT_EQ(fresh.folderNames(), (QStringList{u"Agents"_s, u"research"_s}));
}

TEST_F(AgentSidebarStateTest, DropsMoveAgentsOnlyBetweenFolders)
{
    const auto inDefault = sidebarAgent(u"a"_s, u"Agents"_s);
    const auto researcher = sidebarAgent(u"r"_s, u"Research"_s);
    state->setInputs(inputs({inDefault, researcher}));
    QMimeData dragged;
    // The drag carries nothing but the agent's id, so the model has to look the agent up in its
    // current inputs.
    dragged.setData(State::kAgentMimeType, "a");
    const QModelIndex agents = state->folderIndex(u"Agents"_s);
    const QModelIndex research = state->folderIndex(u"Research"_s);
    const QModelIndex researcherRow = state->agentIndex(u"r"_s);

    // In Qt's model API, row and column -1 mean a drop on the parent item itself. Agent a is
    // already in Agents, so dropping it there is refused.
    EXPECT_FALSE(state->canDropMimeData(&dragged, Qt::MoveAction, -1, -1, agents));
    EXPECT_FALSE(state->dropMimeData(&dragged, Qt::MoveAction, -1, -1, agents));
    // A drop between the top-level rows has no target folder and is refused.
    EXPECT_FALSE(state->canDropMimeData(&dragged, Qt::MoveAction, 0, 0, QModelIndex()));
    // A drop on an agent's row counts as a drop into that agent's folder, here Research.
    EXPECT_TRUE(state->canDropMimeData(&dragged, Qt::MoveAction, -1, -1, researcherRow));
    EXPECT_TRUE(state->dropMimeData(&dragged, Qt::MoveAction, -1, -1, research));
    // One line in the log: the refused drop above did not reach the callback.
    EXPECT_EQ(calls, QStringList{u"move a Research"_s});

    // An agent that left the inputs while it was dragged is refused.
    state->setInputs(inputs({researcher}));
    EXPECT_FALSE(state->canDropMimeData(&dragged, Qt::MoveAction, -1, -1, research));
}

TEST_F(AgentSidebarStateTest, BadgesCountUnreadAndWaitingWork)
{
    // Zero gives no badge text, 99 is the last count written out, and from 100 on the text stays
    // at 99+.
    for (const auto &[count, text] : std::vector<std::pair<qint64, QString>>{
             {0, u""_s}, {1, u"1"_s}, {99, u"99"_s}, {100, u"99+"_s}, {5000, u"99+"_s}}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(State::badgeText(count), text);
    }
    auto summary = [](const QString &status) {
        IncomingWorkSummary item;
        item.item.deliveryStatus = u"delivered"_s;
        item.payload = WorkPayload();
        item.payload->executionStatus = status;
        return item;
    };
    // Running work needs no attention and is not counted. Queued and received items are counted,
    // and the second value turns true once failed or blocked work is among them: queued, failed
    // and running give 2 and true.
    EXPECT_EQ(State::incomingBadge({summary(u"running"_s), summary(u"running"_s)}),
              std::make_pair(QString(), false));
    EXPECT_EQ(State::incomingBadge({summary(u"queued"_s), summary(u"received"_s)}),
              std::make_pair(u"2"_s, false));
    EXPECT_EQ(
        State::incomingBadge({summary(u"queued"_s), summary(u"failed"_s), summary(u"running"_s)}),
        std::make_pair(u"2"_s, true));
    EXPECT_EQ(State::incomingBadge({summary(u"blocked"_s)}), std::make_pair(u"1"_s, true));
}

CORO_TEST_F(AgentSidebarStateTest, IncomingQueueBadgeReadsTheStore)
{
    test::putIncomingItem({.id = u"a2a_1"_s, .recipient = u"w"_s, .status = u"queued"_s});
    test::putIncomingItem(
        {.id = u"a2a_2"_s, .recipient = u"w"_s, .status = u"failed"_s, .minute = 1});
    test::putIncomingItem(
        {.id = u"a2a_3"_s, .recipient = u"w"_s, .status = u"running"_s, .minute = 2});
    // Selecting the incoming_work tab opens the State section, without which the queue row would
    // not be in the tree.
    state->setInputs(inputs({sidebarAgent(u"w"_s)}, u"w"_s, u"incoming_work"_s));
    // Listings and the queue are read asynchronously, so the rows are complete only after this
    // wait.
    co_await state->waitForReads();
    const QModelIndex owner = state->agentIndex(u"w"_s);
    QModelIndex queueRow;
    for (int row = 0; row < state->rowCount(owner); ++row) {
        // The row is found by its label, since its position depends on which other sections are
        // open.
        if (state->index(row, 0, owner).data(Qt::DisplayRole) == u"incoming.queue"_s) {
            queueRow = state->index(row, 0, owner);
        }
    }
    CO_ASSERT_TRUE(queueRow.isValid());
    // Three items are stored, but the running one is left out, which gives 2. The failed one turns
    // the badge's tone to error.
    EXPECT_EQ(queueRow.data(State::badgeRole).toString(), u"2"_s);
    EXPECT_EQ(State::Tone(queueRow.data(State::badgeToneRole).toInt()), State::Tone::error);
    EXPECT_TRUE(queueRow.data(State::highlightedRole).toBool());
}

TEST_F(AgentSidebarStateTest, SelectedTabOpensOnlyTheTopLevelSectionThatHoldsIt)
{
    struct Case
    {
        QString tab;
        QStringList open;
    };
    // The path behind a workspace: id decides the section, not the prefix: ./codegen belongs to
    // Workspace, data/tables to Data, ./logs to Outputs and ./memory to State. A page id also
    // names its agent, so page::other::home opens nothing under w.
    const std::vector<Case> cases = {
        {u"planner"_s, {u"Instructions"_s}},
        {u"skill:notes.md"_s, {u"Workspace"_s}},
        {u"file:a/b.md"_s, {u"Workspace"_s}},
        {u"workspace:./codegen/workflow.py"_s, {u"Workspace"_s}},
        {u"page::w::home"_s, {u"Pages"_s}},
        {u"page::other::home"_s, {}},
        {u"workspace:data/tables/t.json"_s, {u"Data"_s}},
        {u"workspace:./logs/run.log"_s, {u"Outputs"_s}},
        {u"executions"_s, {u"Outputs"_s}},
        {u"usage"_s, {}},
        {u"workspace:./memory/memory_freeform.md"_s, {u"State"_s}},
        {u"incoming_work"_s, {u"State"_s}},
    };
    // The same model serves all cases in turn, so this also shows that a section opened for one
    // tab closes again when the next tab lies elsewhere. For example, Outputs is open for
    // executions and closed for usage.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tab.toStdString());
        state->setInputs(inputs({sidebarAgent(u"w"_s)}, u"w"_s, c.tab));
        QStringList open;
        const QModelIndex owner = state->agentIndex(u"w"_s);
        for (int row = 0; row < state->rowCount(owner); ++row) {
            const QModelIndex index = state->index(row, 0, owner);
            // Depth 2 is a top-level section and depth 3 a section nested in it, such as files in
            // Workspace.
            if (index.data(State::depthRole) == 2 && index.data(State::expandedRole).toBool()) {
                open.append(index.data(Qt::DisplayRole).toString());
            }
            // Sections one level down open by their own flags only.
            if (index.data(State::depthRole) == 3
                && State::RowKind(index.data(State::kindRole).toInt()) == State::RowKind::section) {
                EXPECT_FALSE(index.data(State::expandedRole).toBool());
            }
        }
        EXPECT_EQ(open, c.open);
    }
}

CORO_TEST_F(AgentSidebarStateTest, ListsEverySectionWithItsTabIds)
{
    putUnderAgents(u"w/files/notes.md"_s, QByteArray("n"));
    putUnderAgents(u"w/files/docs/a.txt"_s, QByteArray("a"));
    putUnderAgents(u"w/logs/2025/run.log"_s, QByteArray("l"));
    putUnderAgents(u"w/codegen/workflow.py"_s, QByteArray("print(1)"));
    SkillService skills(AppPaths::instance());
    co_await skills.createSkill(u"w"_s, u"Notes"_s);
    co_await AgentPageService::instance().writePage(u"w"_s, u"home"_s, u"<p>hi</p>"_s);
    co_await AgentScalarService::instance().defineScalar(u"w"_s, u"price"_s, u"A price"_s);
    co_await AgentTableService::instance().createTable(u"w"_s, u"orders"_s);

    AgentSidebarInputs in = inputs({sidebarAgent(u"w"_s)}, u"w"_s, u"file:notes.md"_s);
    in.showCodegenFolder = true;
    state->setInputs(in);
    // Workspace is not in this list, because the selected tab file:notes.md opens it.
    openSections(u"w"_s, {State::kFiles, State::kSkills, State::kCodegen, State::kPages,
                          State::kData, State::kOutputs, State::kLogs, State::kState,
                          State::kMemory, State::kInstructions});
    co_await state->waitForReads();
    // Each line reads depth, label, tab id. Folders on disk, such as docs and 2025, have no tab
    // and are disabled, and docs is listed ahead of notes.md although its contents lie between
    // them. The table was created but not defined, hence the draft mark.
    const QStringList expected = {
        u"2 Instructions -"_s,
        u"3 agent_workflow.md planner"_s,
        u"3 agent_profile.md instructions"_s,
        u"3 schedule.json scheduling"_s,
        u"2 Workspace -"_s,
        u"3 files -"_s,
        u"4 docs - x"_s,
        u"5 a.txt file:docs/a.txt"_s,
        u"4 notes.md file:notes.md"_s,
        u"3 skills -"_s,
        u"4 Notes.md skill:Notes.md"_s,
        u"3 codegen -"_s,
        u"4 workflow.py workspace:./codegen/workflow.py"_s,
        u"2 Pages -"_s,
        u"3 home page::w::home"_s,
        u"2 Data -"_s,
        u"3 price workspace:data/scalars/price.json"_s,
        u"3 orders (draft) workspace:data/tables/orders.json"_s,
        u"2 Outputs -"_s,
        u"3 logs -"_s,
        u"4 2025 - x"_s,
        u"5 run.log workspace:./logs/2025/run.log"_s,
        u"3 execution history executions"_s,
        u"3 activity.log activity"_s,
        u"3 usage.log usage"_s,
        u"2 State -"_s,
        u"3 memory -"_s,
        u"4 memory_key_value.json workspace:./memory/memory_key_value.json"_s,
        u"4 memory_freeform.md workspace:./memory/memory_freeform.md"_s,
        u"3 incoming.queue incoming_work"_s,
    };
    EXPECT_EQ(subtree(), expected);

    // The selected leaf and the sections holding it are drawn highlighted.
    const QModelIndex owner = state->agentIndex(u"w"_s);
    QStringList highlighted;
    for (int row = 0; row < state->rowCount(owner); ++row) {
        if (state->index(row, 0, owner).data(State::highlightedRole).toBool()) {
            highlighted.append(state->index(row, 0, owner).data().toString());
        }
    }
    EXPECT_EQ(highlighted, (QStringList{u"Workspace"_s, u"files"_s, u"notes.md"_s}));

    // A click on a leaf selects its agent, then opens its tab.
    state->activate(state->index(8, 0, owner));
    // Row 8 counts from zero in the expected list: Instructions is 0, Workspace 4, files 5, docs
    // 6, a.txt 7 and notes.md 8. The agent must be selected first, as the log order shows.
    EXPECT_EQ(calls, (QStringList{u"select w"_s, u"open file:notes.md"_s}));
}

CORO_TEST_F(AgentSidebarStateTest, EmptyAndFailingListingsShowTheirPlaceholders)
{
    AgentSidebarReaders readers;
    // The lambda contains no co_await or co_return, so it is a plain function and not a coroutine:
    // it throws at the call itself, before there is a task to await. The model has to cope with a
    // reader failing at that point as well.
    readers.listPages = [](QString) -> QCoro::Task<QList<AgentPage>> {
        throw StateError(u"pages gone"_s);
    };
    readers.incomingQueue = [](QString) -> QCoro::Task<std::vector<IncomingWorkSummary>> {
        throw StateError(u"queue gone"_s);
    };
    // The fixture's model is replaced before it gets any inputs. Readers not set here keep their
    // defaults.
    state.emplace(AppPaths::instance(), readers);
    AgentSidebarInputs in = inputs({sidebarAgent(u"w"_s)}, u"w"_s);
    in.showCodegenFolder = true;
    state->setInputs(in);
    openSections(u"w"_s, {State::kWorkspace, State::kFiles, State::kSkills, State::kCodegen,
                          State::kPages, State::kData, State::kState});
    co_await state->waitForReads();
    const QStringList rows = subtree();
    // A failed page listing shows the same placeholder as an agent that has no pages. The other
    // placeholders come from listings that succeed and are empty.
    for (const QString &placeholder :
         {u"4 (empty) - x"_s, u"4 (no skills) - x"_s, u"4 (not generated yet) - x"_s,
          u"3 (no pages) - x"_s, u"3 (no data scalars) - x"_s, u"3 (no data tables) - x"_s}) {
        EXPECT_TRUE(rows.contains(placeholder)) << placeholder.toStdString();
    }
    // The queue row does not depend on its read: when that fails, the row stays and can still be
    // opened.
    EXPECT_TRUE(rows.contains(u"3 incoming.queue incoming_work"_s));
    const QModelIndex owner = state->agentIndex(u"w"_s);
    const QModelIndex emptyRow = state->index(int(rows.indexOf(u"4 (empty) - x"_s)), 0, owner);
    // Placeholder rows are disabled and have no tab, so activating one must neither select the
    // agent nor open anything.
    state->activate(emptyRow);
    EXPECT_TRUE(calls.isEmpty());
}

CORO_TEST_F(AgentSidebarStateTest, DraftTablesAndPendingScalarsSettleWhenTheirFilesAppear)
{
    // Created but not defined, so the table is listed as a draft.
    co_await AgentTableService::instance().createTable(u"w"_s, u"orders"_s);
    state->setInputs(inputs({sidebarAgent(u"w"_s)}, u"w"_s));
    openSections(u"w"_s, {State::kData});
    state->addPendingScalar(u"w"_s, u"zeta"_s);
    state->addPendingScalar(u"w"_s, u"alpha"_s);
    co_await state->waitForReads();
    // Takes the three rows directly below the Data heading. The pending scalars appear by name,
    // alpha before zeta, although zeta was added first.
    EXPECT_EQ(subtree().mid(subtree().indexOf(u"2 Data -"_s) + 1, 3),
              (QStringList{u"3 alpha (defining\u2026) workspace:data/scalars/alpha.json"_s,
                           u"3 zeta (defining\u2026) workspace:data/scalars/zeta.json"_s,
                           u"3 orders (draft) workspace:data/tables/orders.json"_s}));

    co_await AgentScalarService::instance().defineScalar(u"w"_s, u"zeta"_s, u"Z"_s);
    const QStringList columns(u"id"_s);
    co_await AgentTableService::instance().defineTable(u"w"_s, u"orders"_s, columns, u"Orders"_s,
                                                       u"id"_s);
    // Setting the same inputs again makes the model read the listings afresh, which is how it
    // learns of files written by the services.
    state->setInputs(state->inputs());
    co_await state->waitForReads();
    // The pending mark is dropped some time after the scalar's file has been listed, so the test
    // polls for it. The wait that follows lets remaining reads finish before the rows are
    // compared.
    const bool settled = co_await test::waitUntilAsync(
        [&] { return !state->pendingScalars().value(u"w"_s).contains(u"zeta"_s); });
    CO_ASSERT_TRUE(settled);
    co_await state->waitForReads();
    // Zeta is now a defined scalar and moves ahead of the pending alpha, while the table loses its
    // draft mark.
    EXPECT_EQ(subtree().mid(subtree().indexOf(u"2 Data -"_s) + 1, 3),
              (QStringList{u"3 zeta workspace:data/scalars/zeta.json"_s,
                           u"3 alpha (defining\u2026) workspace:data/scalars/alpha.json"_s,
                           u"3 orders workspace:data/tables/orders.json"_s}));
    // No file was written for alpha, so it stays pending.
    EXPECT_EQ(state->pendingScalars().value(u"w"_s), QSet<QString>{u"alpha"_s});
}

CORO_TEST_F(AgentSidebarStateTest, OnlyTheSelectedAgentShowsSectionsAndStaleReadsAreDropped)
{
    HeldFiles files;
    files.held = true;
    AgentSidebarReaders readers;
    readers.listFiles = [&files](QString id) { return files.list(std::move(id)); };
    state.emplace(AppPaths::instance(), readers);
    const auto a = sidebarAgent(u"a"_s);
    const auto b = sidebarAgent(u"b"_s);
    state->setInputs(inputs({a, b}, u"a"_s));
    openSections(u"a"_s, {State::kWorkspace, State::kFiles});
    openSections(u"b"_s, {State::kWorkspace, State::kFiles});
    EXPECT_GT(state->rowCount(state->agentIndex(u"a"_s)), 0);
    // The open flags for b are stored, but its rows are not built until it is selected.
    EXPECT_EQ(state->rowCount(state->agentIndex(u"b"_s)), 0);

    // Many repaints while a read runs ask for one more read, not one each.
    const bool started = co_await test::waitUntilAsync([&] { return files.calls == 1; });
    CO_ASSERT_TRUE(started);
    // The selection moves to b while the read for a is still blocked. Changing the unread count
    // makes each of the 50 inputs differ from the one before, so each is a real update.
    state->setInputs(inputs({a, b}, u"b"_s));
    for (int i = 0; i < 50; ++i) {
        b->unreadCount = i;
        state->setInputs(inputs({a, b}, u"b"_s));
    }
    // The old agent's rows go at once, without waiting for its read to end.
    EXPECT_EQ(state->rowCount(state->agentIndex(u"a"_s)), 0);
    files.release();
    co_await state->waitForReads();
    // One call for a and one for b: the 51 updates made during the blocked read collapse into a
    // single further read.
    EXPECT_EQ(files.calls, 2);
    const QStringList rows = subtree();
    EXPECT_TRUE(rows.contains(u"4 b.md file:b.md"_s));
    // The listing for a arrives after b was selected and must not appear under b.
    EXPECT_FALSE(rows.contains(u"4 a.md file:a.md"_s));

    // A failing read shows the placeholder.
    const auto broken = sidebarAgent(u"broken"_s);
    // The hold was lifted above, so this listing throws without waiting for the signal.
    openSections(u"broken"_s, {State::kWorkspace, State::kFiles});
    state->setInputs(inputs({a, b, broken}, u"broken"_s));
    co_await state->waitForReads();
    EXPECT_TRUE(subtree().contains(u"4 (empty) - x"_s));
}

TEST_F(AgentSidebarStateTest, ChangesRowsInPlaceWithoutResetting)
{
    QList<std::shared_ptr<Agent>> agents;
    for (int i = 0; i < 30; ++i) {
        // Ids divisible by 3 get no folder and land in Agents; the rest go to F1 or F2 by
        // remainder, ten agents in each.
        agents.append(sidebarAgent(QString::number(i),
                                   i % 3 ? std::optional(u"F%1"_s.arg(i % 3)) : std::nullopt));
    }
    state->setInputs(inputs(agents, u"4"_s));
    int resets = 0;
    int inserted = 0;
    int removed = 0;
    int moved = 0;
    QList<QModelIndex> changed;
    QObject::connect(&*state, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // A layout change is counted as a reset too, so the model cannot pass by rearranging its rows
    // wholesale.
    QObject::connect(&*state, &QAbstractItemModel::layoutChanged, [&] { ++resets; });
    QObject::connect(&*state, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&*state, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    QObject::connect(&*state, &QAbstractItemModel::rowsMoved, [&] { ++moved; });
    QObject::connect(&*state, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &from) { changed.append(from); });

    agents[7]->unreadCount = 3;
    state->setInputs(inputs(agents, u"4"_s));
    // One changed agent gives one dataChanged signal for that row alone, and setting equal inputs
    // again gives none.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0], state->agentIndex(u"7"_s));
    EXPECT_EQ(state->agentIndex(u"7"_s).data(State::badgeRole).toString(), u"3"_s);
    state->setInputs(inputs(agents, u"4"_s));
    EXPECT_EQ(changed.size(), 1);

    // A move between folders moves the row; its subtree goes with the selected agent.
    const int subtreeRows = state->subtreeRowCount();
    // Agent 4 starts in F1, since 4 % 3 is 1. It is also the selected agent, so its open subtree
    // has to travel with its row.
    agents[4]->folder = u"F2"_s;
    state->setInputs(inputs(agents, u"4"_s));
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(state->subtreeRowCount(), subtreeRows);
    EXPECT_EQ(state->agentIndex(u"4"_s).parent(), state->folderIndex(u"F2"_s));
    // Index 5 holds agent 5, as the list is still in id order.
    agents.removeAt(5);
    state->setInputs(inputs(agents, u"4"_s));
    EXPECT_EQ(removed, 1);
    // These counts cover the whole test: with no insertion, the folder change above cannot have
    // been done as a removal and a new row.
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(inserted, 0);
    for (const QString &folder : state->folderNames()) {
        QStringList ids;
        for (const auto &agent : state->folderAgents(folder)) {
            ids.append(agent->id);
        }
        // Within a folder, agents keep the order of the inputs, wherever they were moved from. F2
        // therefore starts 2, 4, 8: agent 4 is slotted in and agent 5 is gone.
        QStringList expected;
        for (const auto &agent : agents) {
            if (State::folderNameOf(*agent) == folder) {
                expected.append(agent->id);
            }
        }
        EXPECT_EQ(ids, expected) << folder.toStdString();
    }
}

} // namespace
} // namespace tovrin

#include "agent_sidebar_state_test.moc"
