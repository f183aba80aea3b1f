// The MCP setup page with a remote server behind OAuth (tests/support/mcp_servers/oauth_server.mjs)
// signed in, its tools listed and one card open.
#include "../../services/mcp/mcp_oauth_fixture_server.h"
#include "../../services/mcp/mcp_oauth_test_support.h"
#include "controllers/app_themes.h"
#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "mcp_setup/mcp_setup_readability.h"
#include "pane_test.h"
#include "services/mcp/mcp_service.h"
#include "services/task_scope.h"
#include "ui/mcp_setup/mcp_server_editor.h"
#include "ui/mcp_setup/mcp_setup_page.h"
#include "ui/mcp_setup/mcp_sign_in_buttons.h"
#include "ui/mcp_setup/mcp_tools_area.h"
#include "ui/mcp_setup/mcp_tools_pane.h"
#include "ui/widgets/elided_label.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class McpSetupToolsScreenshotTest : public test::PaneTest
{
protected:
    // The order matters. The page uses both services, so it is closed, its tasks are waited for
    // and it is deleted before either singleton is reset. McpService, which started the wiki
    // connection, goes while the fixture server is still up, and the OAuth service goes last.
    void TearDown() override
    {
        if (m_page) {
            m_page->closePage();
            QCoro::waitFor(m_page->controller().tasks().waitForAll());
            delete m_page;
        }
        McpService::resetInstance();
        m_server.reset();
        McpOAuthService::resetInstance();
        PaneTest::TearDown();
    }

    // "Team wiki", a remote server behind OAuth, signed in through the browser stand-in and
    // started with the stored grant, and "Notes", a stdio server that is not running.
    McpSetupPage *openPage()
    {
        // The opener has to be in place before authorizeForServer runs, since that is the call
        // that asks for the browser.
        McpOAuthService::instance().setUrlOpener(m_browser.opener());
        m_server.emplace();
        EXPECT_TRUE(m_server->started)
            << "The OAuth fixture server did not start: run scripts/setup.";
        McpServerConfig wiki = m_server->config(u"wiki"_s);
        wiki.name = u"Team wiki"_s;
        wiki.displayName = wiki.name;
        McpServerConfig notes = McpSetupController::blankServer(u"notes"_s);
        notes.name = u"Notes"_s;
        notes.displayName = notes.name;
        notes.command = u"tovrin-no-such-program"_s;
        McpService &mcp = McpService::instance();
        // Save, authorize, start, each waited for in turn: starting the remote server relies on
        // the grant that the authorization has just stored. "Notes" is saved but not started,
        // which the inactive state needs later.
        QCoro::waitFor(mcp.saveConfigs({wiki, notes}));
        // Signed in through the browser stand-in, then started with the stored grant.
        QCoro::waitFor(McpOAuthService::instance().authorizeForServer(wiki));
        QCoro::waitFor(mcp.startServer(wiki, QString()));
        // Asks with the same id and the same empty second argument that startServer was given, so
        // the answer concerns the server just started.
        EXPECT_TRUE(mcp.isServerActive(u"wiki"_s, QString()));

        McpSetupPageInputs inputs;
        inputs.mcpService = &mcp;
        // The callbacks look the service up at each call instead of capturing a pointer. Their
        // arguments come by value and are moved on, so nothing refers back to the caller's strings
        // once a task is under way.
        inputs.oauthStatusFor = [](QString serverId) {
            return McpOAuthService::instance().statusForServer(std::move(serverId));
        };
        inputs.authorize = [](McpServerConfig config, QMap<QString, QString> headers) {
            return McpOAuthService::instance().authorizeForServer(std::move(config),
                                                                  std::move(headers));
        };
        inputs.disconnect = [](QString serverId) {
            return McpOAuthService::instance().disconnect(std::move(serverId));
        };
        // The page gets no size here; the tests hand it to WidgetScreenshot together with the size
        // they want.
        m_page = new McpSetupPage(inputs);
        return m_page;
    }
    // The first reload is done and the selected server's tools are listed.
    bool listed() const
    {
        const McpSetupController &controller = m_page->controller();
        return !controller.isBusy(McpSetupBusy::loadingList)
               && controller.toolsBody() == McpToolsBody::listed;
    }
    // The row of the tool with the parameters.
    static int searchRow(const McpToolsList *list)
    {
        return list->toolsModel()->index(1).data(McpToolsModel::nameRole) == u"search_pages"_s ? 1
                                                                                               : 0;
    }

    test::BrowserStandIn m_browser;
    // Optional because the process is started by openPage, not with the fixture, and has to be
    // ended at a set point in TearDown.
    std::optional<test::OAuthServerProcess> m_server;
    QPointer<McpSetupPage> m_page;
};

// Walks one page through a series of states, with a new picture after each change of theme, size
// or server. The checks that follow a take() concern that picture, so they have to stay behind it.
TEST_F(McpSetupToolsScreenshotTest, SignedInRemoteServerWithAToolOpen)
{
    openPage();
    McpSetupController &controller = m_page->controller();
    test::WidgetScreenshot shot(m_page, QSize(1400, 820));
    // Allows up to twenty seconds, because the tools come from a separate server process.
    ASSERT_TRUE(test::waitUntil([&] { return listed(); }, std::chrono::seconds(20)));

    McpToolsArea *tools = m_page->toolsArea();
    McpToolsList *list = tools->list();
    // searchRow and the 1 - search below both rely on exactly two rows.
    ASSERT_EQ(list->model()->rowCount(), 2);
    const int search = searchRow(list);
    list->toggle(search);
    // Takes the focus away from the text boxes, whose caret or focus look could otherwise enter
    // the picture.
    m_page->editor()->statusLine()->setFocus();
    ASSERT_TRUE(shot.take());
    // SCOPED_TRACE adds what save returns to the message of each later failure in this scope, so a
    // failed check can be matched with its picture.
    SCOPED_TRACE(shot.save(u"mcp_setup_tools"_s).toStdString());

    McpServerEditor *editor = m_page->editor();
    // The OAuth chip is the last one; its label is checked first so that a change in the chips'
    // order is noticed here.
    const McpSetupChipView *oauth = editor->chips().back();
    EXPECT_EQ(oauth->chip().label, u"OAuth"_s);
    EXPECT_EQ(oauth->valueText()->text(), u"Signed in"_s);
    EXPECT_TRUE(shot.shows(oauth));
    EXPECT_TRUE(shot.shows(oauth->button()));
    EXPECT_EQ(oauth->button()->toolTip(), u"Reconnect OAuth"_s);
    McpSignInButtons *signIn = m_page->signInButtons();
    EXPECT_EQ(signIn->signInButton()->text(), u"Reconnect"_s);
    EXPECT_TRUE(shot.shows(signIn->signInButton()));
    EXPECT_TRUE(shot.shows(signIn->disconnectButton()));
    EXPECT_TRUE(signIn->disconnectButton()->isEnabled());
    EXPECT_EQ(tools->headerLine()->text(), u"2 available"_s);
    EXPECT_TRUE(shot.shows(tools->headerLine()));
    EXPECT_TRUE(shot.shows(tools->refreshButton()));
    EXPECT_TRUE(shot.shows(tools->serverName()));
    EXPECT_EQ(tools->serverName()->text(), u"Team wiki"_s);
    const QPlainTextEdit *schema = list->schemaBox(search);
    ASSERT_NE(schema, nullptr);
    EXPECT_TRUE(shot.shows(schema));
    EXPECT_TRUE(schema->toPlainText().contains(u"\"query\""_s));
    // The closed card has no box at all. With two rows, 1 - search is the other one: 0 gives 1 and
    // 1 gives 0.
    EXPECT_EQ(list->schemaBox(1 - search), nullptr);

    // The light theme, and both themes at the smallest window.
    applyTheme(AppThemes::lightTheme());
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_setup_tools_light"_s);
    EXPECT_TRUE(shot.shows(list->schemaBox(search)));
    // 700 - 80 = 620 is the page's height in a window 700 high, the same deduction the look sweep
    // makes for the bars above and below the page.
    m_page->resize(1024, 700 - 80);
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_setup_tools_light_1024"_s);
    EXPECT_TRUE(shot.shows(signIn->signInButton()));
    EXPECT_TRUE(shot.shows(signIn->disconnectButton()));
    EXPECT_TRUE(shot.shows(tools->headerLine()));
    applyTheme(AppThemes::darkTheme());
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_setup_tools_1024"_s);
    EXPECT_TRUE(shot.shows(tools->refreshButton()));

    // A server that is not running offers to load it.
    controller.handleSelectServer(u"notes"_s);
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_setup_tools_inactive_1024"_s);
    EXPECT_EQ(tools->headerLine()->text(), u"Server inactive"_s);
    EXPECT_EQ(tools->currentBody(), tools->emptyView());
    EXPECT_TRUE(shot.shows(tools->emptyView()->title()));
    EXPECT_TRUE(shot.shows(tools->emptyView()->message()));
    EXPECT_TRUE(shot.shows(tools->emptyView()->button()));
    EXPECT_EQ(tools->emptyView()->button()->text(), u"Load Server"_s);
    EXPECT_FALSE(tools->refreshButton()->isEnabled());
    EXPECT_FALSE(signIn->signInButton()->isVisible());
}

// One theme and window size of the sweep. The name becomes part of the picture's name and of the
// test's name, so it must be unique and hold only letters, digits and underscores, as GoogleTest
// requires of parameter names.
struct Look
{
    const char *name;
    bool dark;
    QSize window;
};

const Look kLooks[] = {
    {"dark_1024x700", true, {1024, 700}},   {"light_1024x700", false, {1024, 700}},
    {"dark_1400x900", true, {1400, 900}},   {"light_1400x900", false, {1400, 900}},
    {"dark_1920x1080", true, {1920, 1080}}, {"light_1920x1080", false, {1920, 1080}},
};

// GoogleTest finds this by its name and argument type when it reports a parameter. Without it, a
// failure would show the struct as raw bytes.
void PrintTo(const Look &look, std::ostream *out)
{
    *out << look.name;
}

class McpSetupToolsLookTest : public McpSetupToolsScreenshotTest,
                              public ::testing::WithParamInterface<Look>
{
protected:
    // No text cut short and no two controls over each other among the widgets, in what the
    // photograph shows (inside the list's viewport for the open card's box).
    static void expectTidy(const test::WidgetScreenshot &shot, const QList<QWidget *> &widgets,
                           const QWidget *viewport)
    {
        QList<QWidget *> shown;
        for (QWidget *widget : widgets) {
            if (!widget->isVisible()) {
                continue;
            }
            // Rectangles are taken in the picture's coordinates, so widgets with different parents
            // can be compared.
            QRect rect = shot.rectOf(widget);
            // A widget inside the list counts only as far as the viewport shows it; one scrolled
            // out completely ends up with an empty rectangle and is left out.
            if (viewport->isAncestorOf(widget)) {
                rect = rect.intersected(shot.rectOf(viewport));
            }
            if (rect.isEmpty()) {
                continue;
            }
            shown.append(widget);
            // Labels that wrap may be narrower than their size hint without losing text, and the
            // schema box scrolls, so the width check covers only unwrapped labels and buttons.
            const auto *label = qobject_cast<const QLabel *>(widget);
            if ((label && !label->wordWrap()) || qobject_cast<const QAbstractButton *>(widget)) {
                EXPECT_GE(widget->width(), widget->sizeHint().width())
                    << widget->objectName().toStdString() << " cuts its text";
            }
        }
        for (qsizetype i = 0; i < shown.size(); ++i) {
            // Starting at i + 1 compares each pair once: five widgets give ten comparisons.
            // Widgets that merely touch do not intersect.
            for (qsizetype j = i + 1; j < shown.size(); ++j) {
                EXPECT_FALSE(shot.rectOf(shown[i]).intersects(shot.rectOf(shown[j])))
                    << shown[i]->objectName().toStdString() << " overlaps "
                    << shown[j]->objectName().toStdString();
            }
        }
    }
};

// The page as the home screen shows it, below the title bar and above the status bar.
TEST_P(McpSetupToolsLookTest, TheSignInControlsAndTheToolsAreTidy)
{
    const Look &look = GetParam();
    // The theme is applied before the page is built, so the page is created under the look being
    // tested.
    applyTheme(look.dark ? AppThemes::darkTheme() : AppThemes::lightTheme());
    openPage();
    // A 1024 x 700 window leaves the page 1024 x 620, a 1920 x 1080 one 1920 x 1000.
    test::WidgetScreenshot shot(m_page, look.window - QSize(0, 80));
    ASSERT_TRUE(test::waitUntil([&] { return listed(); }, std::chrono::seconds(20)));
    McpToolsArea *tools = m_page->toolsArea();
    McpToolsList *list = tools->list();
    list->toggle(searchRow(list));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(
        shot.save(u"mcp_setup_tools_%1"_s.arg(QLatin1StringView(look.name))).toStdString());

    McpServerEditor *editor = m_page->editor();
    McpSignInButtons *signIn = m_page->signInButtons();
    const QList<QWidget *> header{editor->formatButton(), editor->validateButton(),
                                  editor->saveButton(), signIn->signInButton(),
                                  signIn->disconnectButton()};
    QList<QWidget *> area{tools->heading(), tools->headerLine(), tools->refreshButton(),
                          tools->serverName()};
    // Runs before the schema box joins the area list. The box may continue below the visible part,
    // so it is held to a minimum height instead.
    for (const QWidget *widget : header + area) {
        EXPECT_TRUE(shot.shows(widget)) << widget->objectName().toStdString();
    }
    // The open card's box shows at least a few lines; in a short area the list scrolls on.
    QPlainTextEdit *box = list->schemaBox(searchRow(list));
    // A missing box is reported without ending the test, so the remaining checks and the
    // signed-out picture still run.
    if (box) {
        EXPECT_GE(shot.rectOf(box).intersected(shot.rectOf(list->viewport())).height(), 60);
        area.append(box);
    } else {
        ADD_FAILURE() << "The card did not open.";
    }
    expectTidy(shot, header, list->viewport());
    expectTidy(shot, area, list->viewport());
    EXPECT_TRUE(shot.shows(editor->chips().back()->button()));
    // The cards' text stands out from their background.
    const ThemeRoles &roles = ThemeRoles::current();
    // The two limits belong together: the background is more than 150 away from the text colour,
    // so it cannot be counted among the pixels within 60 of that colour below.
    EXPECT_GT(test::colorDistance(roles.onSurface, roles.surfaceContainerHigh), 150);
    // visualRect is relative to the viewport, so it is moved by the viewport's place in the
    // picture: a card at y 8 in a viewport at y 100 is looked for at y 108.
    const QRect firstCard = list->visualRect(list->model()->index(0, 0))
                                .translated(shot.rectOf(list->viewport()).topLeft());
    EXPECT_GT(
        shot.countPixels(firstCard,
                         [&](QColor c) { return test::colorDistance(c, roles.onSurface) < 60; }),
        20);
    test_support::expectReadable(shot, m_page, m_page);

    // Signed out: the chip and the header offer "Sign in"; the card stays open.
    QCoro::waitFor(m_page->controller().handleOAuthDisconnectSelected());
    // The disconnect has finished by now, but the button may follow later, so its text is awaited
    // before the next picture.
    ASSERT_TRUE(test::waitUntil([&] { return signIn->signInButton()->text() == u"Sign in"_s; }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"mcp_setup_tools_signed_out_%1"_s.arg(QLatin1StringView(look.name)))
                     .toStdString());
    EXPECT_TRUE(shot.shows(signIn->signInButton()));
    EXPECT_TRUE(shot.shows(editor->chips().back()->button()));
    test_support::expectReadable(shot, m_page, m_page);
}

// Runs the test once for each look and names it after the look, for example
// McpSweep/McpSetupToolsLookTest.TheSignInControlsAndTheToolsAreTidy/dark_1024x700.
INSTANTIATE_TEST_SUITE_P(McpSweep, McpSetupToolsLookTest, ::testing::ValuesIn(kLooks),
                         [](const ::testing::TestParamInfo<Look> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tovrin::ui
