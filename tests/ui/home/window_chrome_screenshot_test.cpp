#include "controllers/home/chat_page_state.h"
#include "ui/home/account_footer.h"
#include "ui/home/app_status_bar.h"
#include "ui/home/desktop_title_bar.h"
#include "ui/widgets/theme_roles.h"
#include "widget_screenshot.h"
#include "window_chrome_fixture.h"

#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin::ui {
namespace {

using test::waitUntil;
using UpdateState = AppUpdateController::UpdateUiState;

const QSize kChromeWindowSize(1200, 800);

class WindowChromeScreenshotTest : public test_support::WindowChromeFixture
{
protected:
    // Pixels of the area that differ clearly from its colour.
    static int pixelsApartFrom(const test::WidgetScreenshot &shot, QRect area, QColor color)
    {
        return shot.countPixels(area, [&](QColor c) { return test::colorDistance(c, color) > 60; });
    }

    // Where a popup lies, in the window's coordinates.
    QRect inWindow(const QWidget *popup) const
    {
        return QRect(popup->pos() - m_window->mapToGlobal(QPoint(0, 0)), popup->size());
    }

    // Opens the "File" menu, photographs the window with it and gives the menu's place.
    QRect photographFileMenu(test::WidgetScreenshot &shot, const QString &name)
    {
        DesktopTitleBar *bar = m_page->titleBar();
        bar->openFileMenu();
        EXPECT_TRUE(waitUntil([&] { return bar->fileMenu()->isVisible(); }));
        EXPECT_TRUE(shot.take());
        SCOPED_TRACE(shot.save(name).toStdString());
        const QRect menu = inWindow(bar->fileMenu());
        EXPECT_GE(menu.top(), shot.rectOf(bar).bottom());
        return menu;
    }
};

TEST_F(WindowChromeScreenshotTest, TitleBarWithTheFileMenuSignedOut)
{
    test::WidgetScreenshot shot(m_window, kChromeWindowSize);
    ASSERT_TRUE(openSignInDialog());
    const QRect menu = photographFileMenu(shot, u"title_bar_file_menu_signed_out"_s);
    EXPECT_EQ(m_page->titleBar()->fileMenu()->actions().size(), 2);
    EXPECT_GT(pixelsApartFrom(shot, menu, shot.colorAt(menu.center())), 20);
}

TEST_F(WindowChromeScreenshotTest, TitleBarWithTheFileMenuSignedIn)
{
    ASSERT_TRUE(signInEarlier());
    test::WidgetScreenshot shot(m_window, kChromeWindowSize);
    ChatPageState &state = m_page->state();
    ASSERT_TRUE(waitUntil([&] { return state.agentsLoaded() && state.isSignedIn(); }, 30s));
    const QRect menu = photographFileMenu(shot, u"title_bar_file_menu_signed_in"_s);
    DesktopTitleBar *bar = m_page->titleBar();
    EXPECT_EQ(bar->fileMenu()->actions().size(), 4);
    const QRect title = shot.rectOf(bar);
    EXPECT_EQ(title, QRect(0, 0, kChromeWindowSize.width(), 52));
    // The low surface-container colour with the product name on it, and the menu below.
    const QColor low = ThemeRoles::current().surfaceContainerLow;
    EXPECT_LT(test::colorDistance(shot.colorAt(QPoint(600, 26)), low), 12);
    EXPECT_GT(pixelsApartFrom(shot, QRect(30, 10, 140, 32), low), 40);
    EXPECT_GT(pixelsApartFrom(shot, menu, shot.colorAt(menu.center())), 20);
}

TEST_F(WindowChromeScreenshotTest, AccountMenuOpenAboveTheFooter)
{
    ASSERT_TRUE(signInEarlier());
    test::WidgetScreenshot shot(m_window, kChromeWindowSize);
    ChatPageState &state = m_page->state();
    ASSERT_TRUE(waitUntil([&] { return state.agentsLoaded() && state.isSignedIn(); }, 30s));
    AccountFooter *footer = m_page->accountFooter();
    footer->toggleMenu();
    ASSERT_TRUE(waitUntil([&] { return footer->menu()->isVisible(); }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"account_menu_open"_s).toStdString());
    EXPECT_TRUE(shot.shows(footer->button()));
    const QRect menu = inWindow(footer->menu());
    EXPECT_EQ(menu.width(), 270);
    EXPECT_LE(menu.bottom(), shot.rectOf(footer->button()).top());
    const QColor backdrop = shot.colorAt(QPoint(kChromeWindowSize.width() - 4, 400));
    EXPECT_GT(pixelsApartFrom(shot, menu, backdrop), 300);
    footer->menu()->close();
}

TEST_F(WindowChromeScreenshotTest, StatusBarErrorDownloadAndRestart)
{
    ASSERT_TRUE(signInEarlier());
    test::WidgetScreenshot shot(m_window, kChromeWindowSize);
    ChatPageState &state = m_page->state();
    AppStatusBar *bar = m_page->statusBar();
    ASSERT_TRUE(waitUntil([&] { return bool(m_updater->progress); }, 30s));

    m_updater->progress(400, 1000);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"status_bar_downloading"_s).toStdString());
    QRect area = shot.rectOf(bar);
    EXPECT_EQ(area.bottom(), kChromeWindowSize.height() - 1);
    EXPECT_TRUE(shot.shows(bar->progressBar()));
    // The bar is filled with the primary colour for 40 % of its width.
    const QRect progress = shot.rectOf(bar->progressBar());
    const QColor primary = ThemeRoles::current().primary;
    const int filled =
        shot.countPixels(QRect(progress.left(), progress.center().y(), progress.width(), 1),
                         [&](QColor c) { return test::colorDistance(c, primary) < 40; });
    EXPECT_NEAR(filled, progress.width() * 0.4, progress.width() * 0.05);

    m_updater->outcome = u"/tmp/setup.exe"_s;
    ASSERT_TRUE(waitUntil(
        [&] { return state.appUpdate().updateUiState() == UpdateState::readyToRestart; }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"status_bar_ready_to_restart"_s).toStdString());
    EXPECT_TRUE(shot.shows(bar->restartButton()));
    EXPECT_LT(test::colorDistance(shot.colorAt(shot.rectOf(bar).topLeft() + QPoint(4, 6)),
                                  ThemeRoles::current().primaryContainer),
              12);

    state.appUpdate().setUpdateUiState(UpdateState::idle, std::nullopt, true);
    state.setAppStatusMessage(u"Could not save the agent."_s, ChatPageState::AppStatusTone::error);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"status_bar_error_message"_s).toStdString());
    EXPECT_TRUE(shot.shows(bar->messageLabel()));
    EXPECT_TRUE(shot.shows(bar->iconLabel()));
    EXPECT_LT(test::colorDistance(shot.colorAt(shot.rectOf(bar).topLeft() + QPoint(4, 6)),
                                  bar->look().background),
              12);
    EXPECT_GT(pixelsApartFrom(shot, shot.rectOf(bar->messageLabel()), bar->look().background), 30);
}

} // namespace
} // namespace tovrin::ui
