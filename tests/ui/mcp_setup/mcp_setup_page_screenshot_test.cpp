/*
 * Takes pictures of the whole setup page and checks its texts, colours and layout against them,
 * first with the page on its own and then inside the home screen. Servers are saved through the
 * shared McpService before a page is opened, because the page loads its list from there. Each test
 * waits for that loading to end before it takes a picture. The stand-alone tests share a fixture
 * that closes the page and waits for its tasks afterwards.
 */
#include "../home/chat_page_fixture.h"
#include "controllers/app_themes.h"
#include "controllers/home/chat_page_state.h"
#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "pane_test.h"
#include "services/mcp/mcp_service.h"
#include "services/task_scope.h"
#include "test_paths.h"
#include "ui/mcp_setup/mcp_server_editor.h"
#include "ui/mcp_setup/mcp_servers_sidebar.h"
#include "ui/mcp_setup/mcp_setup_page.h"
#include "ui/mcp_setup/mcp_tools_area.h"
#include "ui/widgets/elided_label.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class McpSetupScreenshotTest : public test::PaneTest
{
protected:
    // Closing comes before waiting, so that the page's remaining tasks are finished before the
    // base class cleans up what they may use.
    void TearDown() override
    {
        if (m_page) {
            m_page->closePage();
            QCoro::waitFor(m_page->controller().tasks().waitForAll());
        }
        PaneTest::TearDown();
    }

    // Three servers: "Team notes" running, "Linear" from the registry without its package
    // runner on PATH, "Files" switched off.
    McpSetupPage *openPage()
    {
        McpServerConfig notes = McpSetupController::blankServer(u"notes"_s);
        notes.name = u"Team notes"_s;
        notes.displayName = notes.name;
        // The interpreter is looked up while PATH is still intact. If there is none, the result is
        // empty and the check that the server is active reports it.
        notes.command = QStandardPaths::findExecutable(u"python3"_s);
        notes.args = {QStringLiteral(TOVRIN_MCP_STUB_SERVER_PATH)};
        McpServerConfig linear = McpSetupController::blankServer(u"linear"_s);
        linear.name = u"Linear"_s;
        linear.displayName = linear.name;
        linear.command = u"uvx"_s;
        linear.args = {u"linear-mcp"_s};
        linear.source = u"tovrinaiRegistry"_s;
        linear.registryUrl = u"https://registry.tovrinai.example/packages/linear-mcp"_s;
        linear.packageName = u"linear-mcp"_s;
        linear.packageVersion = u"0.4.1"_s;
        McpServerConfig files = McpSetupController::blankServer(u"files"_s);
        files.name = u"Files"_s;
        files.displayName = files.name;
        files.command = u"node"_s;
        files.args = {u"server-filesystem.js"_s, u"/srv/shared"_s};
        files.enabled = false;
        McpService &mcp = McpService::instance();
        // The order of this list is the order of the sidebar rows, which the tests address by
        // index.
        QCoro::waitFor(mcp.saveConfigs({notes, linear, files}));
        QCoro::waitFor(mcp.startServer(notes, QString()));
        EXPECT_TRUE(mcp.isServerActive(u"notes"_s, QString()));
        // PATH is changed only after "Team notes" has started, so that server keeps running. From
        // here on "uvx" cannot be found, which is what puts "Linear" into the "Setup needed"
        // state.
        setEnv("PATH", tempFolder(u"empty-bin"_s));

        McpSetupPageInputs inputs;
        inputs.mcpService = &mcp;
        m_page = new McpSetupPage(inputs);
        return m_page;
    }
    // Requires m_page to be set; loading and saving are the two activities that can still change
    // the list on screen.
    bool settled() const
    {
        return !m_page->controller().isBusy(McpSetupBusy::loadingList)
               && !m_page->controller().isBusy(McpSetupBusy::saving);
    }

    QPointer<McpSetupPage> m_page;
};

// Covers three server states side by side, then the selected server's editor, and finally the
// narrower layout in both themes.
TEST_F(McpSetupScreenshotTest, ThreeServersWithTheRegistryServerSelected)
{
    McpSetupPage *page = openPage();
    test::WidgetScreenshot shot(page, QSize(1280, 800));
    ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
    McpServersSidebar *sidebar = page->sidebar();
    ASSERT_EQ(sidebar->rows().size(), 3);
    // Selects "Linear", so the editor checks below are about the server whose setup is incomplete.
    sidebar->rows().at(1)->click();
    page->editor()->statusLine()->setFocus();
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"mcp_setup_page"_s).toStdString());

    EXPECT_EQ(page->currentLayout(), McpSetupLayout::wide);
    EXPECT_TRUE(shot.shows(page->backButton()));
    EXPECT_TRUE(shot.shows(page->title()));
    EXPECT_TRUE(shot.shows(sidebar->searchField()));
    EXPECT_TRUE(shot.shows(sidebar->addButton()));
    // Each line is built from id, transport and source, with a state added when there is something
    // to report: "Setup needed" for the missing runner and "Disabled" for the server switched off.
    // A running server gets no extra word; its mark shows it.
    const QStringList lines{u"notes - stdio - Custom"_s,
                            u"linear - stdio - Tovrinai Registry - Setup needed"_s,
                            u"files - stdio - Custom - Disabled"_s};
    for (int i = 0; i < 3; ++i) {
        const McpServerRow *row = sidebar->rows().at(i);
        SCOPED_TRACE(row->serverId().toStdString());
        EXPECT_TRUE(shot.shows(row->nameLabel()));
        EXPECT_TRUE(shot.shows(row->lineLabel()));
        EXPECT_TRUE(shot.shows(row->actionsButton()));
        EXPECT_EQ(row->lineLabel()->text(), lines.at(i));
        // Only the first server was started, so only row 0 may have an active mark.
        EXPECT_EQ(row->mark()->isActive(), i == 0);
    }
    // The active mark is filled with the accent colour.
    const QRect mark = shot.rectOf(sidebar->rows().at(0)->mark());
    // The centre of the mark is sampled because its edges blend with the background; a distance
    // below 40 still counts as the accent colour.
    EXPECT_LT(test::colorDistance(shot.colorAt(mark.center()), ThemeRoles::current().primary), 40);

    McpServerEditor *editor = page->editor();
    QStringList chips;
    for (const McpSetupChipView *chip : editor->chips()) {
        EXPECT_TRUE(shot.shows(chip)) << chip->objectName().toStdString();
        EXPECT_TRUE(shot.shows(chip->valueText())) << chip->objectName().toStdString();
        chips.append(chip->chip().label);
    }
    // The Package and Registry chips come from the registry fields set in openPage(). No install
    // service is passed to the page here, and no "Update" chip is expected.
    EXPECT_EQ(chips, (QStringList{u"Name"_s, u"Transport"_s, u"Source"_s, u"Package"_s,
                                  u"Registry"_s, u"Setup"_s, u"Status"_s}));
    // Status is the last chip in the list above, which is why back() finds it. Its button stays
    // visible but disabled while setup is needed.
    EXPECT_EQ(editor->chips().back()->valueText()->text(), u"Setup needed"_s);
    EXPECT_TRUE(shot.shows(editor->chips().back()->button()));
    EXPECT_FALSE(editor->chips().back()->button()->isEnabled());
    for (const QPushButton *button :
         {editor->formatButton(), editor->validateButton(), editor->saveButton()}) {
        EXPECT_TRUE(shot.shows(button)) << button->text().toStdString();
    }
    EXPECT_TRUE(shot.shows(editor->editor()));
    EXPECT_TRUE(shot.shows(editor->statusLine()));
    EXPECT_EQ(editor->statusLine()->text(),
              u"Paste one MCP server entry and save when it validates."_s);
    EXPECT_TRUE(shot.shows(page->toolsArea()->heading()));

    // The same page in the light theme, and both themes at the smallest window.
    applyTheme(AppThemes::lightTheme());
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_setup_page_light"_s);
    // The rectangle was measured in the dark theme and is used again, so this also relies on the
    // theme change not moving the mark. The expected colour is read anew from the current theme.
    EXPECT_LT(test::colorDistance(shot.colorAt(mark.center()), ThemeRoles::current().primary), 40);
    // The page becomes 1024x620. At a width of 1280 the layout was wide and at 1024 it is medium,
    // so the switch lies somewhere between the two.
    page->resize(1024, 700 - 80);
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_setup_page_light_1024"_s);
    EXPECT_EQ(page->currentLayout(), McpSetupLayout::medium);
    for (const QPushButton *button :
         {editor->formatButton(), editor->validateButton(), editor->saveButton()}) {
        EXPECT_TRUE(shot.shows(button)) << button->text().toStdString();
    }
    applyTheme(AppThemes::darkTheme());
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_setup_page_1024"_s);
    EXPECT_TRUE(shot.shows(editor->statusLine()));
}

// An empty list is a case of its own: the editor shows three ways to add a server in place of an
// entry, so its status line must be hidden.
TEST_F(McpSetupScreenshotTest, WithoutServersTheEditorOffersTheWaysToAdd)
{
    // Saving an empty list replaces whatever was stored, and it has to happen before the page
    // loads it.
    QCoro::waitFor(McpService::instance().saveConfigs({}));
    McpSetupPageInputs inputs;
    inputs.mcpService = &McpService::instance();
    m_page = new McpSetupPage(inputs);
    test::WidgetScreenshot shot(m_page, QSize(1280, 800));
    ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"mcp_setup_page_empty"_s).toStdString());

    McpServerEditor *editor = m_page->editor();
    EXPECT_TRUE(shot.shows(m_page->sidebar()->emptyText()));
    EXPECT_EQ(m_page->sidebar()->emptyText()->text(), u"No MCP servers yet."_s);
    for (const QPushButton *button :
         {editor->installButton(), editor->addFromUrlButton(), editor->addCustomButton()}) {
        EXPECT_TRUE(shot.shows(button)) << button->text().toStdString();
    }
    EXPECT_FALSE(editor->statusLine()->isVisible());
}

// The page where the program shows it: in the home screen of the smallest window, above the
// status bar.
class McpSetupHomeScreenshotTest : public test_support::ChatPageFixture
{
};

// Here the home screen creates the page and sets its size, so the test shows whether the page
// still fits next to the status bar.
TEST_F(McpSetupHomeScreenshotTest, ThePageFillsTheHomeScreenOfTheSmallestWindow)
{
    ASSERT_TRUE(signInEarlier());
    McpServerConfig custom = McpSetupController::blankServer(u"notes"_s);
    custom.name = u"Team notes"_s;
    custom.command = u"tovrin-no-such-program"_s;
    QCoro::waitFor(McpService::instance().saveConfigs({custom}));
    test::WidgetScreenshot shot(m_window, QSize(1024, 700));
    ChatPageState &state = m_page->state();
    // The home screen loads its agents first, which can take longer than the other waits, hence
    // the limit of 30 seconds.
    ASSERT_TRUE(test::waitUntil([&] { return state.agentsLoaded(); }, std::chrono::seconds(30)));
    state.showMcpSetup();
    // The view is read straight after the call, so the switch has to happen at once. The cast
    // gives null if another view is still shown.
    auto *page = qobject_cast<McpSetupPage *>(m_page->primaryView());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(
        test::waitUntil([&] { return !page->controller().isBusy(McpSetupBusy::loadingList); }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"mcp_setup_home_1024"_s).toStdString());

    EXPECT_EQ(page->currentLayout(), McpSetupLayout::medium);
    EXPECT_TRUE(shot.shows(page->backButton()));
    EXPECT_TRUE(shot.shows(page->sidebar()->rows().value(0)));
    EXPECT_TRUE(shot.shows(page->editor()->saveButton()));
    EXPECT_TRUE(shot.shows(page->editor()->statusLine()));
    EXPECT_TRUE(shot.shows(page->toolsArea()));
    EXPECT_TRUE(shot.shows(m_page->statusBarSlot()));
    // QRect::bottom() is the last row inside the rectangle: a page from 0 with height 600 ends at
    // 599, and a status bar directly below starts at 600.
    EXPECT_LE(shot.rectOf(page).bottom(), shot.rectOf(m_page->statusBarSlot()).top());

    // Back must return the home screen to the workspace view within the click itself, as nothing
    // is waited for.
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    EXPECT_EQ(state.primaryView(), ChatPageState::PrimaryView::workspace);
}

} // namespace
} // namespace tovrin::ui
