/*
 * Drives the window chrome of the home screen with synthetic mouse, key and enter events and reads
 * the result back from the widgets and the shared page state. The title bar is given a frame of
 * recording callbacks, so the tests can see which window operation a press, double click or button
 * asked for. The menus are opened, walked with the arrow keys and compared label by label, signed
 * out and signed in. The status bar test steers the updater through download, failure, retry and
 * finish by setting its fields, and waits for each state before checking the look. Sign-in and
 * updater settings come before the window is shown, and asynchronous results are polled with
 * waitUntil.
 */
#include "controllers/home/app_update_controller.h"
#include "controllers/home/chat_page_state.h"
#include "models/exceptions.h"
#include "ui/home/account_footer.h"
#include "ui/home/app_status_bar.h"
#include "ui/home/desktop_title_bar.h"
#include "ui/home/desktop_window_buttons.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"
#include "window_chrome_fixture.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin::ui {
namespace {

using test::waitUntil;
using UpdateState = AppUpdateController::UpdateUiState;

// Separators and entries without text are left out, so the result can be compared with a plain
// list of labels, order included.
QStringList labelsOf(const QMenu *menu)
{
    QStringList labels;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator() && !action->text().isEmpty()) {
            labels.append(action->text());
        }
    }
    return labels;
}

// Moves the menu's keyboard highlight down to the entry labelled label and chooses it with Enter.
bool chooseByKeyboard(QMenu *menu, const QString &label)
{
    // The highlight is checked before Down is pressed, so an entry is found after at most eleven
    // presses. The limit ends the loop with false when the label is missing, even if the highlight
    // wraps around.
    for (int step = 0; step < 12; ++step) {
        // A freshly opened menu may have no highlighted entry yet, hence the null test before
        // text().
        if (menu->activeAction() && menu->activeAction()->text() == label) {
            QTest::keyClick(menu, Qt::Key_Return);
            return true;
        }
        QTest::keyClick(menu, Qt::Key_Down);
    }
    return false;
}

using WindowChromeTest = test_support::WindowChromeFixture;

// The callbacks write into locals captured by reference, so the frame must be taken off the page
// before this test returns.
TEST_F(WindowChromeTest, TheTitleBarMovesAndSizesTheWindowThroughTheFrame)
{
    QStringList calls;
    bool maximized = false;
    // Holds the function the page registers; calling it plays the part of the window system
    // reporting a maximize.
    std::function<void(bool)> listener;
    WindowFrameControls frame;
    frame.startSystemMove = [&] { calls.append(u"move"_s); };
    frame.minimize = [&] { calls.append(u"minimize"_s); };
    frame.toggleMaximized = [&] { calls.append(u"toggle"_s); };
    frame.close = [&] { calls.append(u"close"_s); };
    frame.isMaximized = [&] { return maximized; };
    frame.setMaximizedListener = [&](std::function<void(bool)> l) { listener = std::move(l); };
    m_page->setWindowFrame(frame);

    DesktopTitleBar *bar = m_page->titleBar();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    EXPECT_EQ(bar->height(), 52);
    // The single press gives the one "move" and the double click the first "toggle"; the second
    // "toggle" below comes from the maximize button.
    QTest::mousePress(bar->dragArea(), Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseDClick(bar->dragArea(), Qt::LeftButton, {}, QPoint(20, 20));
    DesktopWindowButtons *buttons = bar->windowButtons();
    QTest::mouseClick(buttons->minimizeButton(), Qt::LeftButton);
    QTest::mouseClick(buttons->maximizeButton(), Qt::LeftButton);
    QTest::mouseClick(buttons->closeButton(), Qt::LeftButton);
    // One comparison covers both which operations ran and their order, and also that none ran
    // twice.
    EXPECT_EQ(calls, (QStringList{u"move"_s, u"toggle"_s, u"minimize"_s, u"toggle"_s, u"close"_s}));

    // Calling an empty std::function throws, so the test stops here if the page registered
    // nothing.
    ASSERT_TRUE(listener);
    EXPECT_FALSE(buttons->maximizeButton()->showsRestore());
    // The local maximized stays false, so the restore glyph can only come from the value passed
    // here, not from asking isMaximized again.
    listener(true);
    EXPECT_TRUE(buttons->maximizeButton()->showsRestore());
    EXPECT_EQ(buttons->maximizeButton()->glyphName(), u"filter_none"_s);

    // The close button turns red with a white glyph under the pointer.
    WindowButton *close = buttons->closeButton();
    EXPECT_EQ(close->backgroundColor(), QColor(Qt::transparent));
    // The event is sent straight to the button, so the result does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(close, &enter);
    EXPECT_EQ(close->glyphColor(), QColor(Qt::white));
    // Loose bounds on red and green accept a range of red shades instead of one exact colour.
    EXPECT_GT(close->backgroundColor().red(), 150);
    EXPECT_LT(close->backgroundColor().green(), 80);

    // The frame's operations refer to this test's locals.
    m_page->setWindowFrame({});
    // The local empties only when the old setMaximizedListener is called with an empty function,
    // so this proves the page unregistered itself.
    EXPECT_FALSE(listener);
}

TEST_F(WindowChromeTest, TheFileMenuOffersWhatTheAccountAllowsAndWorksByKeyboard)
{
    m_window->show();
    ASSERT_TRUE(openSignInDialog());
    DesktopTitleBar *bar = m_page->titleBar();
    EXPECT_EQ(bar->fileMenuButton()->text(), u"File"_s);
    EXPECT_EQ(bar->fileMenuButton()->toolTip(), u"File"_s);

    // Signed out (the sign-in dialog is open): only the update check and About.
    bar->openFileMenu();
    // The arrow keys are sent only once the menu is visible, because chooseByKeyboard relies on
    // its highlight.
    ASSERT_TRUE(waitUntil([&] { return bar->fileMenu()->isVisible(); }));
    EXPECT_EQ(labelsOf(bar->fileMenu()),
              (QStringList{u"Check for Updates"_s, u"About Tovrin AI Studio"_s}));
    ASSERT_TRUE(chooseByKeyboard(bar->fileMenu(), u"About Tovrin AI Studio"_s));
    QMessageBox *about = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The box is looked up by object name among the page's descendants, and polled because it
        // may appear after the key press has returned.
        about = m_page->findChild<QMessageBox *>(u"aboutDialog"_s);
        return about != nullptr;
    }));
    EXPECT_TRUE(about->text().contains(u"Tovrin AI Studio"_s));
    // Just the fixed text before the build number is compared, so the test holds for different
    // builds.
    EXPECT_TRUE(about->text().contains(u" (build "_s));
    about->close();
}

// Opens the menu once with Return and once with Space, closing it with Escape in between, so both
// keys are covered.
TEST_F(WindowChromeTest, TheAccountMenuSwitchesViewsByKeyboard)
{
    ASSERT_TRUE(signInEarlier());
    m_window->show();
    ChatPageState &state = m_page->state();
    ASSERT_TRUE(waitUntil([&] { return state.agentsLoaded(); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return state.isSignedIn(); }));

    AccountFooter *footer = m_page->accountFooter();
    AccountFooterButton *button = footer->button();
    EXPECT_EQ(button->displayName(), u"ana"_s);
    EXPECT_EQ(button->initial(), u"A"_s);
    EXPECT_EQ(button->arrowGlyph(), u"keyboard_arrow_up"_s);

    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return footer->menu()->isVisible(); }));
    // The arrow points down while the menu is open and up while it is closed.
    EXPECT_EQ(button->arrowGlyph(), u"keyboard_arrow_down"_s);
    EXPECT_EQ(footer->menu()->width(), 270);
    EXPECT_EQ(labelsOf(footer->menu()), (QStringList{u"MCP Servers"_s, u"Settings"_s, u"Feedback"_s,
                                                     u"Usage"_s, u"Log out"_s}));
    // The address is not an action text, so labelsOf does not list it; it is a label inside the
    // menu with its own object name.
    const QLabel *email = footer->menu()->findChild<QLabel *>(u"accountMenuEmail"_s);
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->text(), u"ana@example.com"_s);
    QTest::keyClick(footer->menu(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !footer->menu()->isVisible(); }));
    EXPECT_EQ(button->arrowGlyph(), u"keyboard_arrow_up"_s);

    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return footer->menu()->isVisible(); }));
    ASSERT_TRUE(chooseByKeyboard(footer->menu(), u"Usage"_s));
    EXPECT_EQ(state.primaryView(), ChatPageState::PrimaryView::usage);
    // Returning to the workspace first gives the check after dispose() a meaning: a switch that
    // still worked would leave the feedback view there.
    state.showWorkspace();
    EXPECT_EQ(state.primaryView(), ChatPageState::PrimaryView::workspace);

    // Signed in, the "File" menu lists all four entries.
    m_page->titleBar()->openFileMenu();
    ASSERT_TRUE(waitUntil([&] { return m_page->titleBar()->fileMenu()->isVisible(); }));
    EXPECT_EQ(labelsOf(m_page->titleBar()->fileMenu()).size(), 4);
    m_page->titleBar()->fileMenu()->close();

    // Once the screen is gone the switches do nothing.
    state.dispose();
    state.showFeedback();
    EXPECT_EQ(state.primaryView(), ChatPageState::PrimaryView::workspace);
}

// The updater's outcome field decides how a download ends: unset keeps it running, a null string
// makes it fail and a path completes it.
TEST_F(WindowChromeTest, TheStatusBarFollowsTheUpdateAndTheMessage)
{
    // Set before sign-in and show, so the page already finds a required update when it starts.
    m_updater->required = true;
    ASSERT_TRUE(signInEarlier());
    m_window->show();
    ChatPageState &state = m_page->state();
    AppStatusBar *bar = m_page->statusBar();
    // The progress callback is filled once a download has begun. It is called directly further
    // down, which would throw if it were still empty.
    ASSERT_TRUE(waitUntil([&] { return bool(m_updater->progress); }, 30s));
    const ThemeRoles &roles = ThemeRoles::current();

    // Downloading: the update hides a message while its time runs.
    state.setAppStatusMessage(u"Agent saved."_s, ChatPageState::AppStatusTone::success);
    EXPECT_TRUE(bar->inUpdateMode());
    EXPECT_FALSE(bar->messageLabel()->isVisible());
    EXPECT_EQ(bar->look().icon, u"system_update"_s);
    EXPECT_EQ(bar->look().background, roles.surfaceContainerLow);
    EXPECT_TRUE(bar->progressBar()->isVisible());
    // QProgressBar shows a busy indicator when its minimum and maximum are both 0.
    EXPECT_EQ(bar->progressBar()->maximum(), 0) << "no value yet: the bar runs";
    // 400 of 1000 bytes gives 40% in the label, while the bar takes the 400 itself as its value.
    m_updater->progress(400, 1000);
    EXPECT_EQ(bar->updateLabel()->text(),
              u"Version 2.0.0 is required and is downloading in the background (40%)."_s);
    EXPECT_EQ(bar->progressBar()->value(), 400);
    EXPECT_TRUE(bar->releaseNotesButton()->isVisible());
    EXPECT_FALSE(bar->retryButton()->isVisible());

    // Failed: the error look, the detail, Dismiss and Retry.
    m_updater->outcome = QString();
    ASSERT_TRUE(
        waitUntil([&] { return state.appUpdate().updateUiState() == UpdateState::failed; }));
    EXPECT_EQ(bar->look().icon, u"error_outline"_s);
    EXPECT_NE(bar->look().background, roles.surfaceContainerLow);
    EXPECT_EQ(bar->errorDetail()->text(), u"Exception: connection reset"_s);
    EXPECT_EQ(bar->errorDetail()->maximumLines(), 2);
    EXPECT_TRUE(bar->dismissButton()->isVisible());
    EXPECT_TRUE(bar->retryButton()->isVisible());
    EXPECT_FALSE(bar->progressBar()->isVisible());

    // Retry downloads again; the finished download offers "Restart Now".
    m_updater->outcome.reset();
    // Emptied so that the wait below is met by the second download's callback and not at once by
    // the first one's.
    m_updater->progress = {};
    QTest::mouseClick(bar->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return bool(m_updater->progress); }));
    m_updater->outcome = u"/tmp/setup.exe"_s;
    ASSERT_TRUE(waitUntil(
        [&] { return state.appUpdate().updateUiState() == UpdateState::readyToRestart; }));
    EXPECT_EQ(bar->look().icon, u"restart_alt"_s);
    EXPECT_EQ(bar->look().background, roles.primaryContainer);
    EXPECT_TRUE(bar->restartButton()->isVisible());
    EXPECT_EQ(bar->restartButton()->text(), u"Restart Now"_s);
    EXPECT_FALSE(bar->dismissButton()->isVisible());

    // Back in message mode the bar shows the message in its tone.
    state.appUpdate().setUpdateUiState(UpdateState::idle, std::nullopt, true);
    state.setAppStatusMessage(u"Could not save."_s, ChatPageState::AppStatusTone::error);
    EXPECT_FALSE(bar->inUpdateMode());
    EXPECT_TRUE(bar->messageLabel()->isVisible());
    EXPECT_EQ(bar->messageLabel()->text(), u"Could not save."_s);
    EXPECT_EQ(bar->look().icon, u"error_outline"_s);
    EXPECT_FALSE(bar->releaseNotesButton()->isVisible());
    state.setAppStatusMessage(u"Done."_s, ChatPageState::AppStatusTone::neutral);
    // The neutral tone has no icon, so the label is hidden too, unlike the error tone just before.
    EXPECT_TRUE(bar->look().icon.isEmpty());
    EXPECT_FALSE(bar->iconLabel()->isVisible());
}

} // namespace
} // namespace tovrin::ui
