// The MCP setup page's add dialogs and its update marks as people see them, in both themes and
// in the smallest window.
#include "controllers/app_themes.h"
#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "fake_http_server.h"
#include "mcp_setup/mcp_setup_readability.h"
#include "pane_test.h"
#include "platform/build_settings.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_registry_install_service.h"
#include "services/mcp/mcp_service.h"
#include "services/task_scope.h"
#include "ui/mcp_setup/add_remote_mcp_server_dialog.h"
#include "ui/mcp_setup/install_from_registry_dialog.h"
#include "ui/mcp_setup/mcp_server_editor.h"
#include "ui/mcp_setup/mcp_servers_sidebar.h"
#include "ui/mcp_setup/mcp_setup_page.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/icon_view.h"
#include "ui/widgets/modal_dialog.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// Each test gets a local HTTP server holding a three-package registry manifest, an install service
// and, once openPage() is called, one setup page. A test then creates the screenshot over the
// page, waits for settled() and checks widgets against the pictures it takes. TearDown takes these
// down again in an order that lets running work finish first.
class McpSetupDialogsScreenshotTest : public test::PaneTest
{
protected:
    // The base class is set up first, then the build settings are pointed at the local server.
    // Both happen before the install service and the page exist, so neither sees another address
    // at its start.
    void SetUp() override
    {
        PaneTest::SetUp();
        applyTheme(AppThemes::darkTheme());
        // The settings object is changed in place through the reference that current() returns.
        // Requests for the manifest under this base address therefore arrive at m_site, where a
        // test can count them.
        platform::BuildSettings::current().webSiteBaseUrl = m_site.baseUrl();
        platform::BuildSettings::current().pythonPackageIndexUrl = u"https://index.test/simple"_s;
        // This package fills every part of the details pane. Its second requirement has an empty
        // kind on purpose: the registry test expects it to be shown as "runtime".
        const Json linear{
            {"packageName", "linear-mcp"},
            {"serverId", "linear"},
            {"displayName", "Linear"},
            {"summary", "Issues, projects and cycles of a Linear workspace."},
            {"latestStableVersion", "1.10.0"},
            {"requirements",
             Json::array({Json{{"kind", "account"}, {"name", "Linear"}, {"required", true}},
                          Json{{"kind", ""}, {"name", "Python 3.11"}, {"required", false}}})},
            {"trust", Json{{"publisher", "Linear"}, {"reviewed", "2026-11-02"}}}};
        // This entry has no summary and no latest version, so it exercises the fallbacks. The next
        // one names no runtime, yet the dialog is expected to show "uvx" for it.
        const Json notes{
            {"packageName", "team-notes-mcp"}, {"displayName", "Team Notes"}, {"runtime", "uvx"}};
        const Json search{{"packageName", "web-search-mcp"},
                          {"displayName", "Web Search"},
                          {"summary", "Searches the web and reads pages."},
                          {"latestStableVersion", "0.3.2"}};
        // The tests address dialog rows by position: 0 is Linear, 1 is Team Notes and 2 is Web
        // Search. A package added or moved here changes the row counts and indexes they rely on.
        m_site.on(
            "GET", u"/simple/manifest.json"_s,
            test::FakeResponse::json(Json{{"packages", Json::array({linear, notes, search})}}));
        // The page receives this service as a raw pointer, so it has to outlive the page. It does,
        // because TearDown deletes the page while the fixture's members still exist.
        m_install = std::make_unique<McpRegistryInstallService>(AppPaths::instance());
    }
    // The order matters: answer an open dialog, close the page, wait for its tasks, delete it, and
    // only then run the base class's clean-up.
    void TearDown() override
    {
        // The pointer is null when a test failed before openPage() or the page has already been
        // destroyed; there is then nothing to close.
        if (m_page) {
            // A dialog still open would keep its action waiting.
            if (ModalDialog *dialog = ModalDialog::openIn(m_page)) {
                dialog->cancel();
            }
            m_page->closePage();
            // Tasks started through the controller may still use the page and its dialogs, so
            // deletion waits until they have all ended.
            QCoro::waitFor(m_page->controller().tasks().waitForAll());
            delete m_page;
        }
        PaneTest::TearDown();
    }

    // The page over Linear installed at 1.2.0 (an update is listed) and a custom server.
    McpSetupPage *openPage()
    {
        // The manifest lists 1.10.0 against the 1.2.0 installed here. Compared as plain text,
        // "1.10.0" would sort before "1.2.0" because '1' precedes '2' after the first dot, and an
        // ordering check would miss the update; compared as numbers, 10 is greater than 2.
        McpServerConfig linear = McpSetupController::blankServer(u"linear"_s);
        linear.name = u"Linear"_s;
        linear.displayName = linear.name;
        linear.command = u"uvx"_s;
        linear.args = {u"linear-mcp"_s};
        linear.source = u"tovrinaiRegistry"_s;
        linear.packageName = u"linear-mcp"_s;
        linear.packageVersion = u"1.2.0"_s;
        // No source or package is set, so there is nothing to look up in the manifest and this row
        // must stay without an update mark. The command names a program that is not expected to
        // exist.
        McpServerConfig notes = McpSetupController::blankServer(u"notes"_s);
        notes.name = u"Team notes"_s;
        notes.command = u"tovrin-no-such-program"_s;
        // The list is stored before the page is created, so its first load finds both servers. The
        // order given here is the row order the tests use: 0 for Linear, 1 for the custom server.
        QCoro::waitFor(McpService::instance().saveConfigs({linear, notes}));
        McpSetupPageInputs inputs;
        inputs.mcpService = &McpService::instance();
        inputs.registryInstallService = m_install.get();
        // The QPointer does not own the page; TearDown deletes it explicitly.
        m_page = new McpSetupPage(inputs);
        return m_page;
    }
    // Needs a page from openPage(). It covers loading and saving the list but not the manifest
    // request, so a test that depends on the update mark may have to wait for that separately.
    bool settled() const
    {
        return !m_page->controller().isBusy(McpSetupBusy::loadingList)
               && !m_page->controller().isBusy(McpSetupBusy::saving);
    }
    // The add actions run as tasks, so the dialog may appear some time after the start. The wait
    // uses EXPECT because ASSERT cannot be used in a function that returns a value; on a timeout
    // the result is null, which callers have to check.
    ModalDialog *openedDialog() const
    {
        EXPECT_TRUE(test::waitUntil([&] { return ModalDialog::openIn(m_page) != nullptr; }));
        return ModalDialog::openIn(m_page);
    }

    // Members are destroyed in reverse order, so the server declared first is still there while
    // the install service goes away.
    test::FakeHttpServer m_site;
    std::unique_ptr<McpRegistryInstallService> m_install;
    QPointer<McpSetupPage> m_page;
};

// Checks the same update in two places, the sidebar row and the editor's chip, then has the URL
// dialog reject an address and cancels it. Both parts are repeated in the light theme.
TEST_F(McpSetupDialogsScreenshotTest, UpdateMarkAndTheUrlDialogWithAnError)
{
    McpSetupPage *page = openPage();
    test::WidgetScreenshot shot(page, QSize(1024, 700));
    ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
    ASSERT_TRUE(shot.take());
    // What save() returns is added to the message of every later failure in this scope, which ties
    // a failed check to its picture.
    SCOPED_TRACE(shot.save(u"mcp_setup_update_mark_1024"_s).toStdString());
    // value(0) gives a null pointer for an empty list where at(0) would stop the program, so a
    // missing row ends as an ordinary test failure.
    const McpServerRow *row = page->sidebar()->rows().value(0);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(shot.shows(row->updateMark()));
    EXPECT_EQ(row->updateMark()->toolTip(), u"Update available: v1.10.0"_s);
    EXPECT_FALSE(page->sidebar()->rows().value(1)->updateMark()->isVisible());
    const McpSetupChipView *update = nullptr;
    // The chip is found by its label because its position depends on which other chips the server
    // has. The pointer stays null when no chip matches.
    for (const McpSetupChipView *chip : page->editor()->chips()) {
        if (chip->chip().label == u"Update"_s) {
            update = chip;
        }
    }
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(shot.shows(update->valueText()));
    EXPECT_EQ(update->valueText()->text(), u"v1.10.0 available"_s);
    EXPECT_TRUE(shot.shows(update->button()));
    EXPECT_EQ(update->button()->toolTip(), u"Update to v1.10.0"_s);
    applyTheme(AppThemes::lightTheme());
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_setup_update_mark_light_1024"_s);
    EXPECT_TRUE(shot.shows(row->updateMark()));
    applyTheme(AppThemes::darkTheme());

    // runAddWay() does not finish until its dialog is answered. It is started as a task because
    // waiting for it here would block the test before it could type anything.
    page->controller().tasks().start(u"Adding from a URL"_s,
                                     page->controller().runAddWay(McpAddWay::addFromUrl));
    ModalDialog *dialog = openedDialog();
    ASSERT_NE(dialog, nullptr);
    AddRemoteMcpServerDialog *body = AddRemoteMcpServerDialog::bodyOf(dialog);
    ASSERT_NE(body, nullptr);
    // The dialog moves the focus into the URL field itself, which may happen only after it has
    // opened.
    ASSERT_TRUE(test::waitUntil([&] { return body->urlField()->hasFocus(); }));
    // The address is well formed, so the name and id fields get filled, but it uses plain HTTP
    // with a host other than localhost. The refusal therefore comes only when Create is clicked.
    QTest::keyClicks(body->urlField(), u"http://mcp.example.com/mcp"_s);
    auto *create = dialog->findChild<QPushButton *>(u"mcp_url.create"_s);
    auto *cancel = dialog->findChild<QPushButton *>(u"mcp_url.cancel"_s);
    ASSERT_NE(create, nullptr);
    QTest::mouseClick(create, Qt::LeftButton);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"mcp_url_dialog_error"_s).toStdString());
    EXPECT_EQ(dialog->width(), AddRemoteMcpServerDialog::kWidth);
    // The casts give all entries one type, without which the compiler could not deduce the element
    // type of the braced list.
    for (const QWidget *widget :
         {static_cast<const QWidget *>(body->urlField()),
          static_cast<const QWidget *>(body->displayNameField()),
          static_cast<const QWidget *>(body->serverIdField()),
          static_cast<const QWidget *>(body->errorLabel()), static_cast<const QWidget *>(create),
          static_cast<const QWidget *>(cancel)}) {
        EXPECT_TRUE(shot.shows(widget)) << widget->objectName().toStdString();
    }
    EXPECT_EQ(body->errorLabel()->text(),
              u"HTTP is only allowed for localhost development endpoints."_s);
    // Both values are derived from the host: of "mcp.example.com" only the middle part is kept,
    // capitalised for the name and in lower case for the id. The rejected address does not clear
    // them.
    EXPECT_EQ(body->displayNameField()->text(), u"Example"_s);
    EXPECT_EQ(body->serverIdField()->text(), u"example"_s);
    // The error colour is read inside the lambda on each call, so the same check works after a
    // theme change. The distance of 60 lets the blended edges of the letters count too.
    const auto errorPixels = [&] {
        const QColor error = ThemeRoles::current().error;
        return shot.countPixels(shot.rectOf(body->errorLabel()),
                                [&](QColor c) { return test::colorDistance(c, error) < 60; });
    };
    // The text comparison above would pass even if the label were drawn in the normal text colour;
    // more than 20 matching pixels show that the error colour was really used.
    EXPECT_GT(errorPixels(), 20);
    applyTheme(AppThemes::lightTheme());
    // A new picture is needed before counting again, since the pixels come from the last one
    // taken.
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_url_dialog_error_light"_s);
    EXPECT_GT(errorPixels(), 20);
    EXPECT_TRUE(shot.shows(create));
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return ModalDialog::openIn(page) == nullptr; }));
    // The two servers are those saved by openPage(); a cancelled dialog must add none.
    EXPECT_EQ(page->controller().servers().size(), 2u);
}

// Selects each of the three packages in turn, since each covers different details: missing data, a
// package not yet installed and one already configured. Then it shrinks the window and tries a
// search without matches.
TEST_F(McpSetupDialogsScreenshotTest, RegistryDialogWithAPackageSelected)
{
    McpSetupPage *page = openPage();
    test::WidgetScreenshot shot(page, QSize(1400, 900));
    ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
    page->controller().tasks().start(u"Installing from the registry"_s,
                                     page->controller().runAddWay(McpAddWay::installFromRegistry));
    ModalDialog *dialog = openedDialog();
    ASSERT_NE(dialog, nullptr);
    InstallFromRegistryDialog *body = InstallFromRegistryDialog::bodyOf(dialog);
    ASSERT_NE(body, nullptr);
    // The rows appear only once the manifest has arrived from the local server, so the count is
    // waited for before any row is used.
    ASSERT_TRUE(test::waitUntil([&] { return body->rows().size() == 3; }));
    ASSERT_TRUE(test::waitUntil([&] { return body->searchField()->hasFocus(); }));
    // A package without a latest version has no "Latest" chip; its summary is its name.
    QTest::mouseClick(body->rows().at(1), Qt::LeftButton);
    QStringList notesChips;
    for (const McpSetupChipView *chip : body->chips()) {
        notesChips.append(chip->chip().label);
    }
    EXPECT_EQ(notesChips, (QStringList{u"Package"_s, u"Transport"_s, u"Runtime"_s}));
    EXPECT_EQ(body->detailsSummary()->text(), u"team-notes-mcp"_s);
    QTest::mouseClick(body->rows().at(2), Qt::LeftButton);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"mcp_registry_dialog"_s).toStdString());

    // With 1400x900 there is room for the full size. The sweep test checks only an upper limit,
    // because smaller windows may leave less.
    EXPECT_EQ(body->size(), QSize(820, 540));
    // The saved server has the package name "linear-mcp", which is what ties this row to an
    // existing configuration.
    EXPECT_EQ(body->rows().at(0)->lineLabel()->text(), u"linear-mcp - Configured"_s);
    EXPECT_TRUE(body->rows().at(2)->isSelected());
    EXPECT_FALSE(body->rows().at(0)->isSelected());
    auto *install = dialog->findChild<QPushButton *>(u"registry.install"_s);
    auto *cancel = dialog->findChild<QPushButton *>(u"registry.cancel"_s);
    // Rows and chips are fetched anew on each call, so the lambda follows the current selection.
    // Take a picture before calling it. The generated JSON is left out and checked separately in
    // the large window.
    const auto checkVisible = [&] {
        for (const QWidget *widget :
             {static_cast<const QWidget *>(body->searchField()),
              static_cast<const QWidget *>(body->rows().at(0)->nameLabel()),
              static_cast<const QWidget *>(body->rows().at(2)->lineLabel()),
              static_cast<const QWidget *>(body->detailsName()),
              static_cast<const QWidget *>(body->detailsSummary()),
              static_cast<const QWidget *>(body->requirementsText()),
              static_cast<const QWidget *>(body->trustText()),
              static_cast<const QWidget *>(install), static_cast<const QWidget *>(cancel)}) {
            EXPECT_TRUE(shot.shows(widget)) << widget->objectName().toStdString();
        }
        for (const McpSetupChipView *chip : body->chips()) {
            EXPECT_TRUE(shot.shows(chip)) << chip->objectName().toStdString();
        }
    };
    checkVisible();
    EXPECT_TRUE(shot.shows(body->generatedJson()));
    EXPECT_EQ(body->detailsName()->text(), u"Web Search"_s);
    QStringList chips;
    for (const McpSetupChipView *chip : body->chips()) {
        chips.append(chip->chip().label + u": "_s + chip->chip().value);
    }
    EXPECT_EQ(chips, (QStringList{u"Package: web-search-mcp"_s, u"Transport: stdio"_s,
                                  u"Runtime: uvx"_s, u"Latest: 0.3.2"_s}));
    // The manifest entry for this package has no requirements at all, so the pane shows a sentence
    // instead of an empty space.
    EXPECT_EQ(body->requirementsText()->text(), u"No requirements listed."_s);
    // The generated entry carries the manifest's latest version. The match includes the single
    // space after the colon, so it also depends on how the JSON is formatted.
    EXPECT_TRUE(body->generatedJson()->toPlainText().contains(u"\"packageVersion\": \"0.3.2\""_s));
    EXPECT_FALSE(body->configuredNote()->isVisible());
    EXPECT_TRUE(install->isEnabled());

    // The configured package, in the light theme and the smallest window.
    QTest::mouseClick(body->rows().at(0), Qt::LeftButton);
    applyTheme(AppThemes::lightTheme());
    page->window()->resize(1024, 700);
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_registry_dialog_light_1024"_s);
    checkVisible();
    // Each requirement becomes "name (kind, required or optional)", joined by commas. The entry
    // with kind "", name "Python 3.11" and required false thus reads "Python 3.11 (runtime,
    // optional)".
    EXPECT_EQ(body->requirementsText()->text(),
              u"Linear (account, required), Python 3.11 (runtime, optional)"_s);
    EXPECT_EQ(body->trustText()->text(), u"publisher: Linear, reviewed: 2026-11-02"_s);
    EXPECT_TRUE(body->configuredNote()->isVisible());
    // The id "linear" is taken by the saved server, so the generated entry moves on to "linear_2"
    // instead of replacing it.
    EXPECT_TRUE(body->generatedJson()->toPlainText().contains(u"\"linear_2\""_s));
    applyTheme(AppThemes::darkTheme());
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_registry_dialog_1024"_s);
    checkVisible();

    // A search that matches nothing keeps the first package's details and disables Install.
    QTest::keyClicks(body->searchField(), u"zzz"_s);
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_registry_dialog_no_match_1024"_s);
    EXPECT_TRUE(shot.shows(body->noMatchLabel()));
    EXPECT_EQ(body->detailsName()->text(), u"Linear"_s);
    EXPECT_FALSE(install->isEnabled());

    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return ModalDialog::openIn(page) == nullptr; }));
    EXPECT_EQ(page->controller().servers().size(), 2u);
}

// Without a web site address there is no registry to ask, so the dialog must say so and the page
// must not show an update.
TEST_F(McpSetupDialogsScreenshotTest, RegistryUnavailableWithoutAWebSite)
{
    // SetUp has already built the install service with an address set, so this works only if the
    // address is read when it is needed. It is cleared before the page exists, so the page cannot
    // start a request first.
    platform::BuildSettings::current().webSiteBaseUrl.clear();
    McpSetupPage *page = openPage();
    test::WidgetScreenshot shot(page, QSize(1024, 700));
    ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
    page->controller().tasks().start(u"Installing from the registry"_s,
                                     page->controller().runAddWay(McpAddWay::installFromRegistry));
    ModalDialog *dialog = openedDialog();
    ASSERT_NE(dialog, nullptr);
    InstallFromRegistryDialog *body = InstallFromRegistryDialog::bodyOf(dialog);
    ASSERT_TRUE(
        test::waitUntil([&] { return body->pages()->currentWidget() == body->unavailablePage(); }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"mcp_registry_dialog_unavailable"_s).toStdString());
    EXPECT_TRUE(shot.shows(body->unavailableIcon()));
    EXPECT_FALSE(dialog->findChild<QPushButton *>(u"registry.install"_s)->isEnabled());
    // The local server is still running and would answer, so an empty list shows that neither the
    // page nor the dialog asked for the manifest.
    EXPECT_TRUE(m_site.requestsTo(u"/simple/manifest.json"_s).isEmpty());
    EXPECT_FALSE(page->sidebar()->rows().value(0)->updateMark()->isVisible());
}

// One window size and theme for the sweep test.
struct McpDialogLook
{
    // Becomes part of both the picture names and the test name, so it must be unique and made of
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    bool dark;
    QSize size;
};

// Three window sizes in two themes give six runs. The smallest, 1024x700, is where the dialogs
// have the least room.
const McpDialogLook kMcpDialogLooks[] = {
    {"dark_1024x700", true, {1024, 700}},   {"light_1024x700", false, {1024, 700}},
    {"dark_1400x900", true, {1400, 900}},   {"light_1400x900", false, {1400, 900}},
    {"dark_1920x1080", true, {1920, 1080}}, {"light_1920x1080", false, {1920, 1080}},
};

// GoogleTest finds this function through the type's namespace, so it has to stay in the same one.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const McpDialogLook &look, std::ostream *out)
{
    *out << look.name;
}

// Each shown inside the window and none over another.
void expectApart(const test::WidgetScreenshot &shot, const QList<const QWidget *> &widgets)
{
    // Starting j at i + 1 compares each pair once: six widgets make 15 pairs. Rectangles that
    // merely lie side by side share no pixel and pass, but a widget and its own child would fail,
    // so pass only widgets that lie beside each other.
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        EXPECT_TRUE(shot.shows(widgets[i])) << widgets[i]->objectName().toStdString();
        for (qsizetype j = i + 1; j < widgets.size(); ++j) {
            EXPECT_FALSE(shot.rectOf(widgets[i]).intersects(shot.rectOf(widgets[j])))
                << widgets[i]->objectName().toStdString() << " over "
                << widgets[j]->objectName().toStdString();
        }
    }
}

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class McpSetupDialogsSweepTest : public McpSetupDialogsScreenshotTest,
                                 public ::testing::WithParamInterface<McpDialogLook>
{
};

TEST_P(McpSetupDialogsSweepTest, BothDialogsFitTheWindow)
{
    const McpDialogLook &look = GetParam();
    // Replaces the dark theme from SetUp before the page is built, so the widgets are created
    // under the theme being tested.
    applyTheme(look.dark ? AppThemes::darkTheme() : AppThemes::lightTheme());
    McpSetupPage *page = openPage();
    test::WidgetScreenshot shot(page, look.size);
    ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
    // The page with Linear's update marked in its row and its editor's chips.
    ASSERT_TRUE(test::waitUntil([&] {
        // The mark depends on the manifest request, which settled() does not cover. The row is
        // checked for null because the list may be empty on an early poll.
        const McpServerRow *row = page->sidebar()->rows().value(0);
        return row && row->updateMark()->isVisible();
    }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(
        shot.save(u"mcp_setup_update_mark_"_s + QString::fromLatin1(look.name)).toStdString());
    test_support::expectReadable(shot, page, page);

    page->controller().tasks().start(u"Adding from a URL"_s,
                                     page->controller().runAddWay(McpAddWay::addFromUrl));
    ModalDialog *urlDialog = openedDialog();
    ASSERT_NE(urlDialog, nullptr);
    AddRemoteMcpServerDialog *url = AddRemoteMcpServerDialog::bodyOf(urlDialog);
    // A scheme other than HTTP or HTTPS is used to bring up the error label, so that it takes its
    // space in the layout being checked.
    QTest::keyClicks(url->urlField(), u"ftp://files.example.com/mcp"_s);
    QTest::mouseClick(urlDialog->findChild<QPushButton *>(u"mcp_url.create"_s), Qt::LeftButton);
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_url_dialog_"_s + QString::fromLatin1(look.name));
    // geometry() is relative to the dialog's parent and rect() to the page, so the comparison
    // relies on the dialog being a direct child of the page.
    EXPECT_TRUE(page->rect().contains(urlDialog->geometry()));
    test_support::expectReadable(shot, page, urlDialog);
    expectApart(shot, {url->urlField(), url->displayNameField(), url->serverIdField(),
                       url->errorLabel(), urlDialog->findChild<QPushButton *>(u"mcp_url.cancel"_s),
                       urlDialog->findChild<QPushButton *>(u"mcp_url.create"_s)});
    urlDialog->cancel();
    // The first dialog must be gone before the next action starts, or openedDialog() would return
    // the old one at once.
    ASSERT_TRUE(test::waitUntil([&] { return ModalDialog::openIn(page) == nullptr; }));

    page->controller().tasks().start(u"Installing from the registry"_s,
                                     page->controller().runAddWay(McpAddWay::installFromRegistry));
    ModalDialog *registryDialog = openedDialog();
    ASSERT_NE(registryDialog, nullptr);
    InstallFromRegistryDialog *registry = InstallFromRegistryDialog::bodyOf(registryDialog);
    ASSERT_TRUE(test::waitUntil([&] { return registry->rows().size() == 3; }));
    // Linear, configured already, with its requirements, trust and generated entry.
    QTest::mouseClick(registry->rows().at(0), Qt::LeftButton);
    ASSERT_TRUE(shot.take());
    shot.save(u"mcp_registry_dialog_"_s + QString::fromLatin1(look.name));
    EXPECT_TRUE(page->rect().contains(registryDialog->geometry()));
    EXPECT_TRUE(registry->rows().at(0)->isSelected());
    test_support::expectReadable(shot, page, registryDialog);
    EXPECT_LE(registry->width(), 820);
    EXPECT_LE(registry->height(), 540);
    expectApart(shot, {registry->searchField(), registry->rows().at(0), registry->rows().at(1),
                       registry->rows().at(2), registry->detailsName(), registry->detailsSummary(),
                       registryDialog->findChild<QPushButton *>(u"registry.cancel"_s),
                       registryDialog->findChild<QPushButton *>(u"registry.install"_s)});
    for (const McpSetupChipView *chip : registry->chips()) {
        EXPECT_TRUE(shot.shows(chip)) << chip->objectName().toStdString();
    }
    // This only cancels the dialog; TearDown waits for the action behind it to end.
    registryDialog->cancel();
}

// The lambda names each run after its look, so one can be picked with a filter such as
// *dark_1024x700.
INSTANTIATE_TEST_SUITE_P(McpSweep, McpSetupDialogsSweepTest, ::testing::ValuesIn(kMcpDialogLooks),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrin::ui
