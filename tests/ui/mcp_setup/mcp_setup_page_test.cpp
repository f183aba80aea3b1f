/*
 * Drives a setup page over servers stored through McpService and checks what a user would see:
 * where the regions stand at each width, how the editor's header wraps, and what clicks, typing
 * and shortcuts do. The tests start with openPage, which saves the servers, builds the page and
 * returns once its list has loaded, so the checks begin from a settled state. Saving, deleting and
 * adding finish asynchronously, so the tests wait on the controller's message, busy flags or
 * server list before they look at the widgets again. The fixture keeps the page and closes it
 * after the test.
 */
#include "ui/mcp_setup/mcp_setup_page.h"

#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "pane_test.h"
#include "services/mcp/mcp_service.h"
#include "services/task_scope.h"
#include "ui/mcp_setup/mcp_server_editor.h"
#include "ui/mcp_setup/mcp_servers_sidebar.h"
#include "ui/mcp_setup/mcp_tools_area.h"
#include "ui/widgets/elided_label.h"
#include "wait.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// Keeps hold of the page a test opens, so that its background tasks can be ended after the test
// even when an ASSERT left the body early.
class McpSetupPageTest : public test::PaneTest
{
protected:
    void TearDown() override
    {
        // Null when the test opened no page or the page is already destroyed. closePage comes
        // first and the wait second, so that no task of the page is still running when the base
        // fixture takes its environment down.
        if (m_page) {
            m_page->closePage();
            QCoro::waitFor(m_page->controller().tasks().waitForAll());
        }
        PaneTest::TearDown();
    }

    // The page over the stored servers, its first reload done.
    McpSetupPage *openPage(const std::vector<McpServerConfig> &servers, QSize size)
    {
        // Waited for before the page is built, so that the page's first reload finds these
        // servers.
        QCoro::waitFor(McpService::instance().saveConfigs(servers));
        McpSetupPageInputs inputs;
        inputs.mcpService = &McpService::instance();
        inputs.onBack = [this] { ++backs; };
        m_page = new McpSetupPage(inputs);
        m_page->resize(size);
        m_page->show();
        m_page->activateWindow();
        // Focus checks and keyboard shortcuts need an active window. EXPECT is used because ASSERT
        // returns without a value and so cannot stand in a function that returns a pointer; after
        // a failure here the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_page));
        EXPECT_TRUE(test::waitUntil(
            [this] { return !m_page->controller().isBusy(McpSetupBusy::loadingList); }));
        return m_page;
    }
    // name and displayName start out equal. The editing test later types a different "name" and
    // can then tell which of the two the sidebar shows.
    static McpServerConfig server(const QString &id, const QString &name)
    {
        McpServerConfig config = McpSetupController::blankServer(id);
        config.name = name;
        config.displayName = name;
        config.command = u"tovrin-no-such-program"_s;
        return config;
    }

    int backs = 0;

private:
    QPointer<McpSetupPage> m_page;
};

// One page goes through wide, medium, narrow and back to wide, so leftovers of one arrangement
// would show in the next. Sizes are read right after resize with no event processing between, so
// the page has to place its regions within the resize itself.
TEST_F(McpSetupPageTest, RegionsFollowTheWidthAtEveryResize)
{
    McpSetupPage *page =
        openPage({server(u"a"_s, u"Alpha"_s), server(u"b"_s, u"Beta"_s)}, QSize(1400, 800));
    QWidget *sidebar = page->sidebar();
    QWidget *editor = page->editor();
    QWidget *tools = page->toolsArea();

    // Wide: side by side, 320 and 360 wide, the editor between them.
    EXPECT_EQ(page->currentLayout(), McpSetupLayout::wide);
    EXPECT_EQ(sidebar->width(), 320);
    EXPECT_EQ(tools->width(), 360);
    EXPECT_EQ(sidebar->height(), editor->height());
    EXPECT_EQ(tools->height(), editor->height());
    // QRect::right() is the last pixel inside, x + width - 1: a sidebar at x 0 and 320 wide ends
    // at 319, so the editor may start at 320 at the earliest.
    EXPECT_LT(sidebar->geometry().right(), editor->x());
    EXPECT_LT(editor->geometry().right(), tools->x());
    EXPECT_EQ(tools->geometry().right(), page->findChild<QWidget *>(u"mcp.regions"_s)->width() - 1);

    // Medium: the sidebar beside the editor over a tools area 260 high.
    page->resize(1000, 800);
    EXPECT_EQ(page->currentLayout(), McpSetupLayout::medium);
    EXPECT_EQ(sidebar->width(), 280);
    EXPECT_EQ(tools->height(), 260);
    EXPECT_EQ(editor->x(), tools->x());
    EXPECT_EQ(editor->width(), tools->width());
    EXPECT_LT(editor->geometry().bottom(), tools->y());
    // bottom() + 1 is the first pixel below the tools area, so the sidebar is as tall as the
    // editor, the tools area and any gap between them together.
    EXPECT_EQ(sidebar->height(), tools->geometry().bottom() + 1);

    // Narrow: one column, the sidebar and the tools area 220 high.
    page->resize(760, 900);
    EXPECT_EQ(page->currentLayout(), McpSetupLayout::narrow);
    EXPECT_EQ(sidebar->height(), 220);
    EXPECT_EQ(tools->height(), 220);
    EXPECT_EQ(sidebar->width(), editor->width());
    EXPECT_EQ(editor->width(), tools->width());
    EXPECT_LT(sidebar->geometry().bottom(), editor->y());
    EXPECT_LT(editor->geometry().bottom(), tools->y());

    page->resize(1400, 800);
    EXPECT_EQ(page->currentLayout(), McpSetupLayout::wide);
    // The fixed width has to come back after the narrow column, where the sidebar was as wide as
    // the editor.
    EXPECT_EQ(sidebar->width(), 320);

    // Both sides of each limit, asked of the function directly: 1180 is still wide and 1179
    // medium, 820 is still medium and 819 narrow.
    const struct
    {
        int width;
        McpSetupLayout layout;
    } edges[] = {{1180, McpSetupLayout::wide},
                 {1179, McpSetupLayout::medium},
                 {820, McpSetupLayout::medium},
                 {819, McpSetupLayout::narrow}};
    for (const auto &edge : edges) {
        EXPECT_EQ(mcpSetupLayoutFor(edge.width), edge.layout) << edge.width;
    }
}

TEST_F(McpSetupPageTest, ChipsAndButtonsStandSideBySideFrom720)
{
    // At 1800 the editor between the sidebar and the tools area is wider than 720.
    McpSetupPage *page = openPage({server(u"a"_s, u"Alpha"_s)}, QSize(1800, 800));
    McpServerEditor *editor = page->editor();
    ASSERT_TRUE(editor->editorPage()->isVisible());
    // The editor gets at most 1800 - 320 - 360 = 1120 here. The assertion stops the test if the
    // width is below the limit, since the checks after it would then say nothing about the wide
    // header.
    ASSERT_GE(editor->width(), McpServerEditor::kSideBySideWidth);
    EXPECT_TRUE(editor->headerSideBySide());
    EXPECT_GT(editor->buttonsArea()->x(), editor->chipsArea()->x() + editor->chipsArea()->width());
    EXPECT_LE(editor->buttonsArea()->y(), editor->chipsArea()->y());

    // Narrower than 720: the buttons go below the chips, at the left.
    editor->resize(600, editor->height());
    // The editor itself was resized, not the page, to reach a width the page's own arrangement
    // does not give it at this size. Pending layout work has to run before positions are read.
    QApplication::processEvents();
    EXPECT_FALSE(editor->headerSideBySide());
    EXPECT_GE(editor->buttonsArea()->y(), editor->chipsArea()->y() + editor->chipsArea()->height());
    EXPECT_EQ(editor->buttonsArea()->x(), editor->chipsArea()->x());

    // The limit is inclusive: exactly 720 already puts the buttons beside the chips.
    editor->resize(720, editor->height());
    QApplication::processEvents();
    EXPECT_TRUE(editor->headerSideBySide());
    // Each chip stays within 280.
    ASSERT_FALSE(editor->chips().isEmpty());
    // Over an empty list this loop would pass without checking anything, hence the assertion
    // before it.
    for (const McpSetupChipView *chip : editor->chips()) {
        EXPECT_LE(chip->width(), 280);
    }
}

// One continuous session: each part starts from the text, selection and stored servers that the
// part before it left, so steps cannot be moved or dropped on their own.
TEST_F(McpSetupPageTest, EditingSavingAndTheKeys)
{
    McpSetupPage *page =
        openPage({server(u"a"_s, u"Alpha"_s), server(u"b"_s, u"Beta"_s)}, QSize(1400, 800));
    McpServersSidebar *sidebar = page->sidebar();
    McpServerEditor *editor = page->editor();
    // Fatal, because rows().at(1) below needs two rows.
    ASSERT_EQ(sidebar->rows().size(), 2);
    EXPECT_EQ(sidebar->rows().at(1)->lineLabel()->text(), u"b - stdio - Custom"_s);
    EXPECT_TRUE(sidebar->rows().at(0)->isSelected());
    EXPECT_EQ(editor->statusLine()->text(),
              u"Paste one MCP server entry and save when it validates."_s);

    QTest::mouseClick(sidebar->rows().at(1), Qt::LeftButton);
    EXPECT_TRUE(sidebar->rows().at(1)->isSelected());
    const QString snippet = editor->editor()->toPlainText();
    EXPECT_TRUE(snippet.startsWith(u"{\n  \"b\": {"_s));
    EXPECT_EQ(editor->editor()->textCursor().position(), snippet.size());
    EXPECT_EQ(editor->saveButton()->text(), u"Save"_s);

    // Typing marks the server edited; the chips follow the text.
    editor->editor()->setFocus();
    // Typed just before "command", the new pair with its trailing comma keeps the entry valid
    // JSON: {"name": "Bee", "command": ...}. The first chip can therefore show the new name before
    // anything is saved.
    QTextCursor cursor = editor->editor()->textCursor();
    cursor.setPosition(snippet.indexOf(u"\"command\""_s));
    editor->editor()->setTextCursor(cursor);
    QTest::keyClicks(editor->editor(), u"\"name\": \"Bee\", "_s);
    EXPECT_EQ(editor->saveButton()->text(), u"Save *"_s);
    EXPECT_EQ(editor->chips().front()->valueText()->text(), u"Bee"_s);

    QTest::keySequence(editor->editor(), QKeySequence(Qt::CTRL | Qt::Key_S));
    // The message alone is not enough: the rows and the editor text checked next have to reflect
    // the reload as well, so the list must also have finished loading.
    ASSERT_TRUE(test::waitUntil([&] {
        return page->controller().statusMessage() == u"Saved MCP server."_s
               && !page->controller().isBusy(McpSetupBusy::loadingList);
    }));
    EXPECT_EQ(editor->saveButton()->text(), u"Save"_s);
    // "name" is not stored: the entry's display name names the server again.
    EXPECT_EQ(sidebar->rows().at(1)->nameLabel()->text(), u"Beta"_s);
    EXPECT_FALSE(editor->editor()->toPlainText().contains(u"\"name\""_s));

    QTest::mouseClick(editor->validateButton(), Qt::LeftButton);
    EXPECT_EQ(editor->statusLine()->text(), u"JSON is valid."_s);
    // An object that is opened but not closed does not parse. What follows the prefix depends on
    // the parser, so only the prefix is compared.
    editor->editor()->setPlainText(u"{"_s);
    QTest::mouseClick(editor->validateButton(), Qt::LeftButton);
    EXPECT_TRUE(editor->statusLine()->text().startsWith(u"Invalid JSON: "_s));
    EXPECT_EQ(editor->statusLine()->styleSheet(),
              u"color: "_s + cssRgba(ThemeRoles::current().error) + u";"_s);

    QTest::keySequence(editor->editor(), QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_TRUE(sidebar->searchField()->hasFocus());
    // "alp" keeps Alpha, so the match ignores case. keyClicks adds to what is already there: the
    // second call makes the field "alpzzz", which matches neither server.
    QTest::keyClicks(sidebar->searchField(), u"alp"_s);
    ASSERT_EQ(sidebar->rows().size(), 1);
    EXPECT_EQ(sidebar->rows().at(0)->serverId(), u"a"_s);
    QTest::keyClicks(sidebar->searchField(), u"zzz"_s);
    EXPECT_TRUE(sidebar->emptyText()->isVisible());
    EXPECT_EQ(sidebar->emptyText()->text(), u"No servers match your search."_s);

    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
}

TEST_F(McpSetupPageTest, MenusAndTheEmptyEditor)
{
    McpSetupPage *page = openPage({server(u"a"_s, u"Alpha"_s)}, QSize(1400, 800));
    McpServersSidebar *sidebar = page->sidebar();
    ASSERT_EQ(sidebar->rows().size(), 1);
    EXPECT_EQ(sidebar->rows().at(0)->actionsButton()->toolTip(), u"Server actions"_s);
    // The call hands back the opened menu, so its actions can be read and triggered without aiming
    // the mouse at a popup.
    QMenu *menu = sidebar->openServerActions(sidebar->rows().at(0));
    QStringList labels;
    for (const QAction *action : menu->actions()) {
        labels.append(action->text());
    }
    EXPECT_EQ(labels, (QStringList{u"Load"_s, u"Disable"_s, u"Delete"_s}));
    // Index 2 is "Delete" in the order checked above. trigger() runs the action but does not close
    // the popup, hence the explicit close.
    menu->actions().at(2)->trigger();
    menu->close();
    ASSERT_TRUE(test::waitUntil([&] { return page->controller().servers().empty(); }));
    // An empty list does not by itself say that saving is over, so both are awaited before the
    // texts are read.
    ASSERT_TRUE(test::waitUntil([&] { return !page->controller().isBusy(McpSetupBusy::saving); }));

    McpServerEditor *editor = page->editor();
    EXPECT_TRUE(editor->emptyState()->isVisible());
    EXPECT_EQ(sidebar->emptyText()->text(), u"No MCP servers yet."_s);
    EXPECT_EQ(editor->statusLine()->text(), u"Deleted \"Alpha\"."_s);
    EXPECT_TRUE(editor->addCustomButton()->isEnabled());

    EXPECT_EQ(sidebar->addButton()->toolTip(), u"Add MCP server"_s);
    QStringList ways;
    for (const QAction *action : sidebar->addMenu()->actions()) {
        ways.append(action->text());
    }
    EXPECT_EQ(ways, (QStringList{u"Install from Tovrinai Registry"_s, u"New blank server"_s,
                                 u"Add from MCP URL"_s}));
    // With no servers left, adding from the empty editor creates one with the id server_1 and
    // selects it, and the editor page takes the place of the empty state.
    QTest::mouseClick(editor->addCustomButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return page->controller().servers().size() == 1u; }));
    EXPECT_EQ(page->controller().selectedServerId(), u"server_1"_s);
    ASSERT_TRUE(test::waitUntil([&] { return editor->editorPage()->isVisible(); }));
}

} // namespace
} // namespace tovrin::ui
