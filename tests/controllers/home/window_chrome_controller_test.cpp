/*
 * Tests the window chrome rules as plain functions, then the controller that acts on File menu
 * choices. The controller reaches the application through a Host of callbacks, which the fixture
 * fills with lambdas that append labels to one list; comparing that whole list checks both what
 * was called and in which order. Choices run as coroutines, and a test blocks on them with
 * QCoro::waitFor before it looks at the list. The build settings are shared through current(), so
 * tests that change them reset them at the end.
 */
#include "controllers/home/window_chrome_controller.h"

#include "controllers/app_themes.h"
#include "controllers/home/window_chrome_rules.h"
#include "controllers/theme_notifier.h"
#include "platform/build_settings.h"
#include "test_environment.h"
#include "wait.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

TEST(WindowChromeRulesTest, FileMenuEntriesFollowTheSignIn)
{
    // List equality is by position, so the order of the menu is checked as well as its content.
    // Signed out, the two entries that remain keep their relative order.
    const QList<FileMenuEntry> signedIn = WindowChromeRules::fileMenuEntries(true);
    EXPECT_EQ(signedIn, (QList<FileMenuEntry>{
                            {u"__settings__"_s, u"Settings"_s},
                            {u"__check_for_updates__"_s, u"Check for Updates"_s},
                            {u"__first_time_setup__"_s, u"First Time Setup"_s},
                            {u"__about__"_s, u"About Tovrin AI Studio"_s},
                        }));
    EXPECT_EQ(WindowChromeRules::fileMenuEntries(false),
              (QList<FileMenuEntry>{{u"__check_for_updates__"_s, u"Check for Updates"_s},
                                    {u"__about__"_s, u"About Tovrin AI Studio"_s}}));
}

TEST(WindowChromeRulesTest, FooterNameInitialAndHeader)
{
    struct Case
    {
        QString email;
        QString name;
        QString initial;
        QString header;
    };
    // The name is the text before the first @, so eve@a@b gives eve. A null or blank email gives
    // Personal, but the header replaces only the null one and passes three spaces through. With
    // nothing before the @ the name is empty, and the initial falls back to T.
    const Case cases[] = {
        {u"alice@example.com"_s, u"alice"_s, u"A"_s, u"alice@example.com"_s},
        {QString(), u"Personal"_s, u"P"_s, u"Signed in"_s},
        {u"   "_s, u"Personal"_s, u"P"_s, u"   "_s},
        {u"@example.com"_s, QString(), u"T"_s, u"@example.com"_s},
        {u"bob"_s, u"bob"_s, u"B"_s, u"bob"_s},
        {u"eve@a@b"_s, u"eve"_s, u"E"_s, u"eve@a@b"_s},
    };
    for (const Case &c : cases) {
        const QString name = WindowChromeRules::accountDisplayName(c.email);
        EXPECT_EQ(name, c.name) << c.email.toStdString();
        EXPECT_EQ(WindowChromeRules::accountInitial(name), c.initial) << c.email.toStdString();
        EXPECT_EQ(WindowChromeRules::accountMenuHeader(c.email), c.header);
    }
}

TEST(WindowChromeRulesTest, ThemeNameAndAboutVersion)
{
    ThemeNotifier themes;
    EXPECT_EQ(WindowChromeRules::currentThemeName(themes), u"Dark"_s);
    AppTheme unlisted = AppThemes::darkTheme();
    // With this seed the theme equals no listed one, and its name is then reported as Light even
    // though the copy started from the dark theme.
    unlisted.seed = 0xFF123456;
    themes.setTheme(unlisted);
    EXPECT_EQ(WindowChromeRules::currentThemeName(themes), u"Light"_s);

    platform::BuildSettings &build = platform::BuildSettings::current();
    build.appVersion = u"1.4.2"_s;
    build.buildNumber = u"77"_s;
    EXPECT_EQ(WindowChromeRules::aboutVersionText(), u"1.4.2 (build 77)"_s);
    // Without the reset, later tests in the same process would still see version 1.4.2.
    platform::BuildSettings::resetForTesting();
}

// Records every operation the actions call, in order.
class WindowChromeControllerTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        WindowChromeController::Host host;
        // The lambdas read the fields when they are called, so a test can change the sign-in or
        // close the screen after the controller has been built.
        host.isShown = [this] { return m_shown; };
        host.isSignedIn = [this] { return m_signedIn; };
        host.activeAccountId = [this] { return m_accountId; };
        host.flushPendingAgentSaves = [this] { return record(u"flush"_s); };
        host.showSettingsDialog = [this](WindowChromeController::SettingsDialogRequest request) {
            // Kept beyond the call so that a test can invoke the dialog's callbacks once the
            // dialog has finished.
            m_request = std::move(request);
            // The user switches accounts inside the dialog.
            m_accountId = u"account-b"_s;
            return record(u"settings dialog"_s);
        };
        host.showFirstTimeSettingsPage = [this] { return answerFirstRun(); };
        host.showAboutDialog = [this](const QString &name, const QString &version) {
            m_calls.append(u"about "_s + name + u" / "_s + version);
        };
        host.reloadModelSettings = [this] { m_calls.append(u"model settings"_s); };
        host.loadUiPreferences = [this] { return record(u"preferences"_s); };
        // Logs the id it is handed. The settings dialog has by then changed m_accountId to
        // account-b, so an entry ending in account-a shows that the controller read the id before
        // it opened the dialog.
        host.handleAccountStateAfterSettings = [this](QString previous) {
            return record(u"account check "_s + previous);
        };
        host.loadAccountSummary = [this] { return record(u"summary"_s); };
        host.handleManualUpdateCheck = [this] { return record(u"update check"_s); };
        host.showMcpSetup = [this] { m_calls.append(u"mcp setup"_s); };
        // The notifier is built first because the controller is given a reference to it; TearDown
        // destroys the two in the opposite order.
        m_themes.emplace();
        m_controller.emplace(std::move(host), *m_themes);
    }

    void TearDown() override
    {
        // Tasks still running may call the host lambdas, which use this fixture, so they get to
        // finish before the controller is destroyed.
        test::waitUntil([&] { return m_controller->tasks().runningCount() == 0; });
        m_controller.reset();
        m_themes.reset();
        TestEnvironment::TearDown();
    }

    // A QCoro task starts running when it is called, so the label is logged at the call itself and
    // not when the result is awaited. The text is taken by value because a coroutine keeps its own
    // copy of such a parameter.
    QCoro::Task<> record(QString call)
    {
        m_calls.append(call);
        co_return;
    }

    QCoro::Task<bool> answerFirstRun()
    {
        m_calls.append(u"first-run page"_s);
        co_return m_firstRunSaved;
    }

    void choose(const QString &value) { QCoro::waitFor(m_controller->chooseFileMenuEntry(value)); }

    bool m_shown = true;
    bool m_signedIn = true;
    bool m_firstRunSaved = true;
    QString m_accountId = u"account-a"_s;
    QStringList m_calls;
    std::optional<WindowChromeController::SettingsDialogRequest> m_request;
    // The optionals put off construction until SetUp and let a test replace the controller with
    // one built on another host.
    std::optional<ThemeNotifier> m_themes;
    std::optional<WindowChromeController> m_controller;
};

TEST_F(WindowChromeControllerTest, SettingsFlushFirstAndReloadAfterTheDialog)
{
    choose(u"__settings__"_s);
    // Pending saves are flushed before the dialog opens, and the three reloads follow only after
    // it has closed.
    EXPECT_EQ(m_calls, (QStringList{u"flush"_s, u"settings dialog"_s, u"preferences"_s,
                                    u"account check account-a"_s, u"summary"_s}));
    ASSERT_TRUE(m_request);
    EXPECT_EQ(m_request->currentThemeName, u"Dark"_s);

    // The theme callback puts a listed theme in force at once and ignores any other name.
    m_request->onThemeChanged(u"Light"_s);
    EXPECT_EQ(m_themes->theme(), AppThemes::lightTheme());
    m_request->onThemeChanged(u"Solarized"_s);
    EXPECT_EQ(m_themes->theme(), AppThemes::lightTheme());
    m_calls.clear();
    m_request->onOpenMcpSetup();
    EXPECT_EQ(m_calls, QStringList{u"mcp setup"_s});
}

TEST_F(WindowChromeControllerTest, FirstRunFromTheMenuReloadsOnlyAfterASave)
{
    choose(u"__first_time_setup__"_s);
    // Unlike the settings entry, this one flushes nothing and reloads the model settings ahead of
    // the preferences.
    EXPECT_EQ(m_calls, (QStringList{u"first-run page"_s, u"model settings"_s, u"preferences"_s,
                                    u"account check account-a"_s, u"summary"_s}));

    m_calls.clear();
    m_firstRunSaved = false;
    choose(u"__first_time_setup__"_s);
    EXPECT_EQ(m_calls, QStringList{u"first-run page"_s});
}

TEST_F(WindowChromeControllerTest, EntriesActByValueAndOnlyWhileAllowed)
{
    // Set after SetUp has built the controller, so the About text has to be read at the moment the
    // entry is chosen.
    platform::BuildSettings::current().appVersion = u"2.0.1"_s;
    platform::BuildSettings::current().buildNumber = u"9"_s;
    choose(u"__check_for_updates__"_s);
    choose(u"__about__"_s);
    choose(u"__unknown__"_s);
    EXPECT_EQ(m_calls,
              (QStringList{u"update check"_s, u"about Tovrin AI Studio / 2.0.1 (build 9)"_s}));

    // Signed out: the settings and the first-run page do not open even when chosen.
    m_calls.clear();
    // The signed-out menu does not list these two entries, yet the controller checks the sign-in
    // itself when given their values.
    m_signedIn = false;
    choose(u"__settings__"_s);
    choose(u"__first_time_setup__"_s);
    EXPECT_TRUE(m_calls.isEmpty());

    // Once the screen is gone nothing opens.
    m_signedIn = true;
    // The user is signed in again here, so the closed screen is the one reason left for nothing to
    // open.
    m_shown = false;
    choose(u"__settings__"_s);
    choose(u"__about__"_s);
    // Called directly, without a menu value, the first-run page obeys the same check.
    QCoro::waitFor(m_controller->showFirstTimeSetupFromMenu());
    EXPECT_TRUE(m_calls.isEmpty());
    platform::BuildSettings::resetForTesting();
}

TEST_F(WindowChromeControllerTest, AScreenClosedDuringTheDialogReloadsNothing)
{
    m_controller.reset();
    WindowChromeController::Host host;
    host.isShown = [this] { return m_shown; };
    host.isSignedIn = [] { return true; };
    host.activeAccountId = [] { return u"a"_s; };
    host.showSettingsDialog = [this](WindowChromeController::SettingsDialogRequest) {
        // The screen is still shown when the dialog opens and gone when it returns, so the
        // controller must ask isShown again before it reloads.
        m_shown = false;
        return record(u"settings dialog"_s);
    };
    host.loadUiPreferences = [this] { return record(u"preferences"_s); };
    host.loadAccountSummary = [this] { return record(u"summary"_s); };
    m_controller.emplace(std::move(host), *m_themes);
    QCoro::waitFor(m_controller->showSettingsForm());
    EXPECT_EQ(m_calls, QStringList{u"settings dialog"_s});
}

} // namespace
} // namespace tovrin
