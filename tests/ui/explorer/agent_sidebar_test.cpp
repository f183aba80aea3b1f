/*
 * Works the sidebar by mouse, keyboard and drag data, and reads most outcomes from a log of
 * callback strings. A click or key calls back, the fixture logs the call, and a test passes a new
 * selection in through hand(), as the owner of the sidebar would. Dialogs and several menu actions
 * run as tasks, so the tests wait for runningCount() to reach zero before they look at the log,
 * the files or the folder names. Open dialogs are found through ModalDialog::openIn() and their
 * controls by object name.
 */
#include "ui/explorer/agent_sidebar.h"

#include "controllers/explorer/agent_sidebar_state.h"
#include "models/agent.h"
#include "pane_test.h"
#include "services/agents/skill_service.h"
#include "services/config/app_paths.h"
#include "ui/widgets/modal_dialog.h"
#include "wait.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using State = AgentSidebarState;

// Alice has no folder, while Bob and Bea share "Research". That gives a folder with two agents for
// the drop tests, and two names that part only at the second letter for the search by typing.
class AgentSidebarTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        alice = std::make_shared<Agent>(u"alice"_s, u"Alice"_s, Timestamp::now());
        bob = std::make_shared<Agent>(u"bob"_s, u"Bob"_s, Timestamp::now());
        bob->folder = u"Research"_s;
        bea = std::make_shared<Agent>(u"bea"_s, u"Bea"_s, Timestamp::now());
        bea->folder = u"Research"_s;
        sidebar = std::make_unique<AgentSidebar>(AppPaths::instance());
        sidebar->resize(300, 600);
        // The widget must be visible and have a size before rows have usable rectangles and before
        // focus and mouse events can reach them.
        sidebar->show();
    }
    void TearDown() override
    {
        // The sidebar goes before the base class tears down the environment it was built in. Its
        // callbacks also point into this fixture, so it must not outlive the members they write
        // to.
        sidebar.reset();
        PaneTest::TearDown();
    }

    // The home screen's part: a selection or an opened tab comes back as new inputs.
    void hand(const QString &selected, const QString &tab = {})
    {
        AgentSidebarInputs in;
        in.agents = {alice, bob, bea};
        in.selectedAgentId = selected;
        in.selectedEditorTabId = tab;
        // The callbacks capture this and only record what they get. None of them calls
        // setInputs(), so a test decides for itself when a new selection comes back in.
        in.onSelectAgent = [this](const QString &id) {
            calls.append(u"select "_s + id);
            selectedId = id;
        };
        in.onOpenEditorTab = [this](const QString &id) {
            calls.append(u"open "_s + id);
            selectedTab = id;
        };
        // A missing folder is logged as "(default)", which keeps it apart from a folder with an
        // empty name.
        in.onNewAgent = [this](const std::optional<QString> &folder) {
            calls.append(u"new "_s + folder.value_or(u"(default)"_s));
        };
        in.onDeleteAgent = [this](const std::shared_ptr<Agent> &agent) {
            calls.append(u"delete "_s + agent->id);
        };
        in.onStatus = [this](const QString &message) { calls.append(u"status "_s + message); };
        in.onError = [this](const QString &message) { calls.append(u"error "_s + message); };
        in.onMoveAgentToFolder = [this](const std::shared_ptr<Agent> &agent,
                                        const QString &folder) {
            calls.append(u"move %1 %2"_s.arg(agent->id, folder));
        };
        sidebar->setInputs(in);
        // Events posted so far are delivered here, before the caller reads rows or their
        // expansion.
        QCoreApplication::processEvents();
    }

    // Searches the whole tree for an exact label and gives the first hit in tree order, even if
    // other rows share the label. Without a hit the index is invalid, which a test can use to wait
    // for a row to appear.
    QModelIndex rowLabelled(const QString &label) const
    {
        State &state = sidebar->state();
        const QModelIndexList found = state.match(state.index(0, 0), Qt::DisplayRole, label, 1,
                                                  Qt::MatchExactly | Qt::MatchRecursive);
        return found.value(0);
    }

    void click(const QModelIndex &index)
    {
        QTreeView *tree = sidebar->tree();
        // Scrolling comes first because the row's rectangle depends on the scroll position, and a
        // point outside the viewport would miss the row.
        tree->scrollTo(index);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
    }

    std::shared_ptr<Agent> alice, bob, bea;
    std::unique_ptr<AgentSidebar> sidebar;
    // Holds one entry per callback in order of arrival, such as "move bob Agents". Comparing the
    // whole list also catches calls that should not have happened.
    QStringList calls;
    QString selectedId;
    QString selectedTab;
};

TEST_F(AgentSidebarTest, ClicksSelectAgentsAndOpenTabsThroughTheCallbacks)
{
    hand({});
    QTreeView *tree = sidebar->tree();
    EXPECT_TRUE(tree->isExpanded(sidebar->state().folderIndex(u"Research"_s)));
    click(rowLabelled(u"Bob"_s));
    EXPECT_EQ(calls, QStringList{u"select bob"_s});

    // The id recorded by the click goes back in, which makes Bob the selected agent and opens his
    // row, so that the file row below him can be clicked.
    hand(selectedId, u"planner"_s);
    EXPECT_TRUE(tree->isExpanded(sidebar->state().agentIndex(u"bob"_s)));
    click(rowLabelled(u"agent_profile.md"_s));
    // A click on a file row selects its agent again before it opens the tab, hence the second
    // "select bob". The tab id is "instructions", although the row is labelled agent_profile.md.
    EXPECT_EQ(calls, (QStringList{u"select bob"_s, u"select bob"_s, u"open instructions"_s}));

    // A click on a folder closes it and stores the flag.
    click(sidebar->state().folderIndex(u"Research"_s));
    // The stored flag and the view are checked apart, since either could change without the other.
    EXPECT_FALSE(sidebar->state().isFolderExpanded(u"Research"_s));
    EXPECT_FALSE(tree->isExpanded(sidebar->state().folderIndex(u"Research"_s)));

    calls.clear();
    sidebar->newAgentButton()->click();
    EXPECT_EQ(calls, QStringList{u"new (default)"_s});
}

TEST_F(AgentSidebarTest, DraggedAgentsDropOnOtherFoldersOnly)
{
    hand(u"bob"_s);
    // The unique_ptr takes over the returned data, and this one object serves for all the drops
    // below.
    std::unique_ptr<QMimeData> data(sidebar->dragData(u"bob"_s));
    ASSERT_NE(data, nullptr);
    State &state = sidebar->state();
    const QModelIndex agents = state.folderIndex(u"Agents"_s);
    const QModelIndex research = state.folderIndex(u"Research"_s);
    // Row and column -1 stand for a drop on the parent item itself rather than between its
    // children. Bob is already in "Research", so that folder refuses him, and so does the row of
    // Bea, who is in the same folder.
    EXPECT_FALSE(state.canDropMimeData(data.get(), Qt::MoveAction, -1, -1, research));
    EXPECT_FALSE(state.dropMimeData(data.get(), Qt::MoveAction, -1, -1, research));
    EXPECT_FALSE(state.dropMimeData(data.get(), Qt::MoveAction, -1, -1, rowLabelled(u"Bea"_s)));
    EXPECT_TRUE(calls.isEmpty());
    // The refused drops left the log empty, so the single entry checked next comes from this one.
    EXPECT_TRUE(state.dropMimeData(data.get(), Qt::MoveAction, -1, -1, agents));
    EXPECT_EQ(calls, QStringList{u"move bob Agents"_s});

    // While dragged, the row is an empty placeholder; new inputs during the drag keep it so.
    state.setDraggingAgent(u"bob"_s);
    hand(u"bob"_s);
    EXPECT_TRUE(state.agentIndex(u"bob"_s).data(State::placeholderRole).toBool());
    // An empty id means that no agent is being dragged, which turns the placeholder back into a
    // normal row.
    state.setDraggingAgent({});
    EXPECT_FALSE(state.agentIndex(u"bob"_s).data(State::placeholderRole).toBool());
}

TEST_F(AgentSidebarTest, KeyboardReachesAndWorksTheTree)
{
    hand(u"alice"_s);
    // focusWidget() is null while none of the application's windows is active, so activation comes
    // first. From the menu button one Tab leads to the new-agent button and a second one to the
    // tree.
    sidebar->activateWindow();
    sidebar->menuButton()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), sidebar->newAgentButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTreeView *tree = sidebar->tree();
    ASSERT_EQ(QApplication::focusWidget(), tree);

    // Left and Right close and open a folder.
    State &state = sidebar->state();
    // Setting the current index moves the keyboard cursor without selecting an agent: the log
    // checked after Enter holds "select bea" and nothing before it.
    tree->setCurrentIndex(state.folderIndex(u"Research"_s));
    QTest::keyClick(tree, Qt::Key_Left);
    EXPECT_FALSE(state.isFolderExpanded(u"Research"_s));
    QTest::keyClick(tree, Qt::Key_Right);
    EXPECT_TRUE(state.isFolderExpanded(u"Research"_s));

    // Typing jumps to the next matching agent; Enter selects it.
    QTest::keyClicks(tree, u"be"_s);
    EXPECT_EQ(tree->currentIndex(), state.agentIndex(u"bea"_s));
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(calls, QStringList{u"select bea"_s});

    // Space and the arrows open and close a section; Enter on a leaf opens its tab.
    tree->setCurrentIndex(rowLabelled(u"Instructions"_s));
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_TRUE(state.isAgentSectionExpanded(u"alice"_s, State::kInstructions));
    QTest::keyClick(tree, Qt::Key_Left);
    EXPECT_FALSE(state.isAgentSectionExpanded(u"alice"_s, State::kInstructions));
    // The section has to be open again before Down is pressed, since the arrow goes to the next
    // visible row, which is then the first file in the section.
    QTest::keyClick(tree, Qt::Key_Right);
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(tree->currentIndex().data().toString(), u"agent_workflow.md"_s);
    QTest::keyClick(tree, Qt::Key_Enter);
    // mid(1) leaves out the "select bea" logged earlier. Enter on a file logs its agent first and
    // then the tab, in the same order as a click on such a row.
    EXPECT_EQ(calls.mid(1), (QStringList{u"select alice"_s, u"open planner"_s}));
}

TEST_F(AgentSidebarTest, NewFolderDialogAddsTheTrimmedNameOnCreateOnly)
{
    hand({});
    // The first entry of this menu starts the new folder dialog. The dialog may open only after
    // trigger() has returned, so the test waits for it before it looks for the field.
    sidebar->explorerMenu()->actions().first()->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return ModalDialog::openIn(sidebar.get()) != nullptr; }));
    ModalDialog *dialog = ModalDialog::openIn(sidebar.get());
    auto *field = dialog->findChild<QLineEdit *>(u"new_folder.field"_s);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, u"  Drafts  "_s);
    // Return in the field must leave the dialog open, as only the button submits the name. The
    // spaces around it are then dropped, so "  Drafts  " becomes the folder "Drafts".
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(dialog->isOpen());
    dialog->findChild<QPushButton *>(u"new_folder.create"_s)->click();
    ASSERT_TRUE(test::waitUntil([&] { return sidebar->tasks().runningCount() == 0; }));
    // The new folder takes its place between the two others and is not added at the end.
    EXPECT_EQ(sidebar->state().folderNames(),
              (QStringList{u"Agents"_s, u"Drafts"_s, u"Research"_s}));
    EXPECT_TRUE(sidebar->tree()->isExpanded(sidebar->state().folderIndex(u"Drafts"_s)));

    // A blank name closes the dialog and adds nothing.
    sidebar->explorerMenu()->actions().first()->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return ModalDialog::openIn(sidebar.get()) != nullptr; }));
    ModalDialog::openIn(sidebar.get())->findChild<QPushButton *>(u"new_folder.create"_s)->click();
    ASSERT_TRUE(test::waitUntil([&] { return sidebar->tasks().runningCount() == 0; }));
    EXPECT_EQ(ModalDialog::openIn(sidebar.get()), nullptr);
    // The three are those from the step above: Agents, Drafts and Research.
    EXPECT_EQ(sidebar->state().folderNames().size(), 3);
}

// Turns a menu into its texts in order, with a dash for each separator, so that one comparison
// covers entries, order and grouping. A shortcut hint belongs to the text and follows a tab
// character, as in "Delete Agent" with "Del".
QStringList menuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        texts.append(action->isSeparator() ? u"—"_s : action->text());
    }
    return texts;
}

TEST_F(AgentSidebarTest, RightClickOpensTheRowsMenuAtThePointer)
{
    hand(u"alice"_s);
    QTreeView *tree = sidebar->tree();
    const QRect row = tree->visualRect(sidebar->state().agentIndex(u"alice"_s));
    const QPoint local = row.center();
    // The event carries the pointer's position twice, once within the viewport and once on the
    // screen. sendEvent() delivers it at once, so the menu can be looked up without waiting.
    QContextMenuEvent press(QContextMenuEvent::Mouse, local, tree->viewport()->mapToGlobal(local));
    QApplication::sendEvent(tree->viewport(), &press);
    auto *menu = sidebar->findChild<QMenu *>(u"explorer_menu"_s);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    // The menu may open up to 39 pixels away, counted as horizontal plus vertical distance: an
    // offset of (10, 15) gives 25 and passes.
    EXPECT_LT((menu->pos() - tree->viewport()->mapToGlobal(local)).manhattanLength(), 40);
    EXPECT_EQ(menuTexts(menu), (QStringList{u"Rename Agent\tF2"_s, u"—"_s, u"Reveal Agent Folder"_s,
                                            u"Reveal Logs Folder"_s, u"Reveal Skills Folder"_s,
                                            u"Copy Agent Path"_s, u"—"_s, u"Delete Agent\tDel"_s}));
    // A choice is dispatched as the menu closes.
    for (QAction *action : menu->actions()) {
        if (action->data() == u"copy_agent_path"_s) {
            action->trigger();
        }
    }
    ASSERT_TRUE(test::waitUntil([&] { return sidebar->tasks().runningCount() == 0; }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), AppPaths::instance().agentRootPath(u"alice"_s));
    EXPECT_EQ(calls, QStringList{u"status Copied agent path"_s});
    menu->close();

    // Placeholders and plain sections have no menu; the folder "Agents" offers only New Agent.
    EXPECT_EQ(sidebar->openContextMenu(rowLabelled(u"Instructions"_s), QPoint()), nullptr);
    QMenu *folderMenu =
        sidebar->openContextMenu(sidebar->state().folderIndex(u"Agents"_s), QPoint(10, 10));
    ASSERT_NE(folderMenu, nullptr);
    EXPECT_EQ(menuTexts(folderMenu), QStringList{u"New Agent"_s});
    folderMenu->close();
}

TEST_F(AgentSidebarTest, KeysOpenMenusAndRunTheHintedActions)
{
    SkillService skills(AppPaths::instance());
    // waitFor() runs the creation to its end, so the skill exists before its section is opened.
    // The upper-case ending matters below: the dialog still strips it and offers "Notes", while
    // the renamed file ends in a lower-case ".md".
    QCoro::waitFor(skills.createSkill(u"alice"_s, u"Notes.MD"_s));
    hand(u"alice"_s, u"skill:Notes.MD"_s);
    sidebar->state().toggleAgentSection(u"alice"_s, AgentSidebarState::kSkills);
    // The skills may be listed some time after the toggle, so the row is awaited and not read at
    // once.
    ASSERT_TRUE(test::waitUntil([&] { return rowLabelled(u"Notes.MD"_s).isValid(); }));
    QTreeView *tree = sidebar->tree();
    sidebar->activateWindow();
    tree->setFocus();

    tree->setCurrentIndex(rowLabelled(u"Notes.MD"_s));
    // Shift+F10 asks for the menu of the current row without the mouse. Reading the second text
    // with value(1) gives an empty string, not an out-of-range access, if the menu is shorter.
    QTest::keyClick(tree, Qt::Key_F10, Qt::ShiftModifier);
    auto *menu = sidebar->findChild<QMenu *>(u"explorer_menu"_s);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuTexts(menu).value(1), u"Rename Skill\tF2"_s);
    menu->close();

    // F2 on a skill opens Rename Skill with the name without ".md"; a blank name keeps it open.
    QTest::keyClick(tree, Qt::Key_F2);
    ASSERT_TRUE(test::waitUntil([&] { return ModalDialog::openIn(sidebar.get()) != nullptr; }));
    ModalDialog *dialog = ModalDialog::openIn(sidebar.get());
    auto *field = dialog->findChild<QLineEdit *>(u"explorer_dialog.field"_s);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), u"Notes"_s);
    EXPECT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    auto *action = dialog->findChild<QPushButton *>(u"explorer_dialog.action"_s);
    field->setText(u"   "_s);
    // Spaces alone count as blank. The same dialog stays open, so the next name goes into the same
    // field and answers the same task.
    action->click();
    EXPECT_TRUE(dialog->isOpen());
    field->setText(u"Ideas"_s);
    action->click();
    ASSERT_TRUE(test::waitUntil([&] { return sidebar->tasks().runningCount() == 0; }));
    EXPECT_TRUE(QFile::exists(underAgents(u"alice/skills/Ideas.md"_s)));
    // The message gives the old name with its ending but the new one as typed, without ".md".
    EXPECT_EQ(calls, QStringList{u"status Renamed \"Notes.MD\" to \"Ideas\"."_s});

    // Delete on an agent row runs the entry showing "Del".
    calls.clear();
    // Alice is still the selected agent, so "delete bob" shows that the key acts on the tree's
    // current row.
    tree->setCurrentIndex(sidebar->state().agentIndex(u"bob"_s));
    QTest::keyClick(tree, Qt::Key_Delete);
    ASSERT_TRUE(test::waitUntil([&] { return sidebar->tasks().runningCount() == 0; }));
    EXPECT_EQ(calls, QStringList{u"delete bob"_s});
}

} // namespace
} // namespace tovrin::ui
