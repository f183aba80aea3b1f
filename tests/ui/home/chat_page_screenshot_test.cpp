#include "chat_page_fixture.h"
#include "fake_http_server.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "services/agents/agent_service.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "ui/home/app_status_bar.h"
#include "ui/home/startup_splash.h"
#include "ui/settings/first_time_settings_page.h"
#include "ui/widgets/theme_roles.h"
#include "widget_screenshot.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

const QSize kWindowSize(1200, 800);

using ChatPageScreenshotTest = test_support::ChatPageFixture;

// Pixels of the area that differ clearly from the surface behind them.
int markedPixels(const test::WidgetScreenshot &shot, QRect area, QColor surface)
{
    return shot.countPixels(area, [&](QColor c) { return test::colorDistance(c, surface) > 60; });
}

TEST_F(ChatPageScreenshotTest, LoadingShowsTheSplash)
{
    // The local runtime is installed but its server never answers, so the first-run check
    // keeps the screen starting for its three seconds.
    ASSERT_TRUE(signInEarlier());
    QCoro::waitFor(AppConfigService().saveConfig(AppConfig::freeLocalDefaults(agentsRoot())));
    const QString program = homePath() + u"/.local/bin/ollama"_s;
    FileIo::writeTextAtomic(program, u"#!/bin/sh\nexit 0\n"_s);
    QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
    test::FakeHttpServer runtime;
    test::FakeResponse silent;
    silent.hang = true;
    runtime.onAny([silent](const test::RecordedRequest &) { return silent; });
    platform::BuildSettings::current().ollamaBaseUrl = runtime.baseUrl();

    test::WidgetScreenshot shot(m_window, kWindowSize);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"home_screen_loading"_s).toStdString());
    ASSERT_EQ(m_page->shownArea(), m_page->splash());
    EXPECT_EQ(m_window->findChild<FirstTimeSettingsPage *>(), nullptr);
    EXPECT_TRUE(shot.shows(m_page->splash()));
    // The splash fills the window below the 52-high title bar.
    EXPECT_EQ(shot.rectOf(m_page->splash()).size(), kWindowSize - QSize(0, 52));
    // The splash's product name, in the light on-surface colour, in the middle of the window.
    EXPECT_GT(
        shot.countPixels(QRect(300, 200, 600, 400), [](QColor c) { return c.lightnessF() > 0.9; }),
        500);
}

TEST_F(ChatPageScreenshotTest, TheGateShowsTheSignInDialogOverTheBlank)
{
    test::WidgetScreenshot shot(m_window, kWindowSize);
    AccountSignInDialog *dialog = openSignInDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"home_screen_sign_in_gate"_s).toStdString());
    EXPECT_EQ(m_page->shownArea(), m_page->signedOutBlank());
    EXPECT_FALSE(m_page->statusBarSlot()->isVisible());
    EXPECT_FALSE(m_page->splash()->isVisible());
    EXPECT_TRUE(shot.shows(dialog->emailField()));
    EXPECT_TRUE(shot.shows(dialog->googleButton()));
    // The blank is plain: the corners away from the dialog hold nothing but the backdrop.
    const QColor corner = shot.colorAt(QPoint(4, kWindowSize.height() - 4));
    EXPECT_EQ(markedPixels(shot, QRect(0, kWindowSize.height() - 120, 200, 120), corner), 0);
    const QRect card = shot.rectOf(dialog);
    EXPECT_GT(markedPixels(shot, card, corner), 500);
}

TEST_F(ChatPageScreenshotTest, HomeShowsTheLoadedArea)
{
    ASSERT_TRUE(signInEarlier());
    AgentService store(AppPaths::instance());
    QCoro::waitFor(
        store.saveAgents({std::make_shared<Agent>(u"a1"_s, u"Researcher"_s, Timestamp::now()),
                          std::make_shared<Agent>(u"a2"_s, u"Writer"_s, Timestamp::now())}));

    test::WidgetScreenshot shot(m_window, kWindowSize);
    ChatPageState &state = m_page->state();
    ASSERT_TRUE(waitUntil([&] { return state.agentsLoaded(); }, 30s));
    state.setAppStatusMessage(u"Agents loaded."_s, ChatPageState::AppStatusTone::success);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"home_screen_loaded"_s).toStdString());
    EXPECT_EQ(m_page->shownArea(), m_page->loadedArea());
    EXPECT_TRUE(shot.shows(m_page->workspaceSlot()));
    EXPECT_TRUE(shot.shows(m_page->statusBarSlot()));
    // The status bar lies along the bottom edge, below the workspace.
    const QRect bar = shot.rectOf(m_page->statusBarSlot());
    EXPECT_EQ(bar.bottom(), kWindowSize.height() - 1);
    EXPECT_GE(bar.top(), shot.rectOf(m_page->workspaceSlot()).bottom());
    const QLabel *status = m_page->statusBar()->messageLabel();
    EXPECT_EQ(status->text(), u"Agents loaded."_s);
    EXPECT_GT(shot.countPixels(bar, [](QColor c) { return c.lightnessF() > 0.8; }), 30);
}

} // namespace
} // namespace tovrin::ui
