/*
 * Opens the account sign-in dialog with scripted sign-in calls, brings it into a state that shows
 * an error and checks the rendered picture. The first test drives the controller through the email
 * steps to a refused code. The second leaves a Google sign-in pending after its browser failed to
 * open, once in each theme. That pending call is ended through a global flag, which has to be
 * cleared before each pass and set at its end.
 */
#include "controllers/app_themes.h"
#include "models/exceptions.h"
#include "pane_test.h"
#include "ui/settings/account_sign_in_dialog.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// Fills the Google slot in a test that does not use it. The unreachable co_return is what makes
// this function a coroutine: the exception is then stored in the task and reaches whoever awaits
// it, instead of leaving the call itself.
QCoro::Task<AccountSession> googleUnused(std::function<void(const QString &)>)
{
    throw Exception(u"unused"_s);
    co_return AccountSession{};
}

// Shared by the second test and the coroutine below, which is a free function and has no other way
// to hear from the test.
bool g_browserSignInEnds = false;

// A browser sign-in whose browser never opened: it says so and waits until the test ends it.
QCoro::Task<AccountSession> googleWithoutBrowser(std::function<void(const QString &)> failed)
{
    // The message goes through the callback and not through an exception, so the sign-in is still
    // running while the dialog shows the error.
    failed(u"The browser could not be opened (xdg-open: no method available). Open this address "
           u"in a browser: https://example.com/auth?desktop=1&session=5f1c"_s);
    // Each sleep hands control back to the event loop, so the dialog can repaint and the test's
    // own waits can proceed.
    while (!g_browserSignInEnds) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    // Ends the task with a failure, so no session comes out of this sign-in.
    throw Exception(u"ended by the test"_s);
    co_return AccountSession{};
}

// Succeeds at once and returns the address in lower case, as the challenge for the code step.
QCoro::Task<DesktopEmailSignInChallenge> sendCode(QString email)
{
    co_return DesktopEmailSignInChallenge{u"ch-1"_s, email.toLower()};
}

// Refuses whatever code it is given. The text thrown here turns up at the end of the dialog's
// error line.
QCoro::Task<AccountSession> refuseCode(QString, QString, QString)
{
    throw Exception(u"The code has expired."_s);
    co_return AccountSession{};
}

using AccountSignInDialogScreenshotTest = test::PaneTest;

TEST_F(AccountSignInDialogScreenshotTest, TheCodeStepWithAnError)
{
    auto *window = new QWidget;
    test::WidgetScreenshot shot(window, QSize(900, 640));
    ModalDialog *modal = AccountSignInDialog::create({.signInWithGoogle = googleUnused,
                                                      .startEmailSignIn = sendCode,
                                                      .verifyEmailCode = refuseCode});
    // The cast is unchecked and relies on create() having put an AccountSignInDialog into the
    // modal as its content.
    auto *dialog = static_cast<AccountSignInDialog *>(modal->content());
    modal->open(window);
    dialog->controller().setEmailText(u"ana@example.com"_s);
    // Runs the event loop until the send has finished, so the controller has its challenge before
    // a code is entered and verified.
    QCoro::waitFor(dialog->controller().continueWithEmail());
    dialog->controller().setCodeText(u"123456"_s);
    // The refusal is expected to end up in the error line and not to come out of this wait, where
    // it would break off the test.
    QCoro::waitFor(dialog->controller().verifyCode());
    ASSERT_TRUE(test::waitUntil([&] { return dialog->errorLine()->isVisible(); }));

    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"account_sign_in_code_step_error"_s).toStdString());
    const QLabel *title = modal->findChild<QLabel *>(u"modal.title"_s);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), u"Sign In"_s);
    // The casts give all elements one type. A braced list of different widget pointer types could
    // not be deduced for the loop.
    for (const QWidget *part :
         {static_cast<const QWidget *>(title), static_cast<const QWidget *>(dialog->codeLine()),
          static_cast<const QWidget *>(dialog->codeField()),
          static_cast<const QWidget *>(dialog->backButton()),
          static_cast<const QWidget *>(dialog->verifyButton()),
          static_cast<const QWidget *>(dialog->retryButton()),
          static_cast<const QWidget *>(dialog->cancelButton()),
          static_cast<const QWidget *>(dialog->errorLine())}) {
        EXPECT_TRUE(shot.shows(part)) << part->objectName().toStdString();
    }
    EXPECT_EQ(dialog->codeLine()->text(),
              u"Enter the code generated from the link sent to ana@example.com"_s);
    EXPECT_EQ(dialog->errorLine()->text(),
              u"There was an error verifying your code: Exception: The code has expired."_s);
    // The controls of the first step have to be gone while the code is asked for.
    EXPECT_FALSE(dialog->emailField()->isVisible());
    EXPECT_FALSE(dialog->googleButton()->isVisible());

    // The error is drawn in the theme's error colour, and the parts stand in their order.
    const QColor error = ThemeRoles::current().error;
    // The distance of 40 also accepts glyph edges that are blended with the background, and more
    // than 20 such pixels show that text was really drawn.
    EXPECT_GT(shot.countPixels(shot.rectOf(dialog->errorLine()),
                               [&](QColor c) { return test::colorDistance(c, error) < 40; }),
              20);
    EXPECT_LT(shot.rectOf(title).bottom(), shot.rectOf(dialog->backButton()).top());
    EXPECT_LT(shot.rectOf(dialog->backButton()).bottom(), shot.rectOf(dialog->codeLine()).top());
    EXPECT_LT(shot.rectOf(dialog->codeField()).bottom(), shot.rectOf(dialog->verifyButton()).top());
    EXPECT_LT(shot.rectOf(dialog->errorLine()).bottom(), shot.rectOf(dialog->cancelButton()).top());
    // "Cancel" lies wholly in the right half: even its left edge is past the middle of the code
    // field.
    EXPECT_GT(shot.rectOf(dialog->cancelButton()).left(),
              shot.rectOf(dialog->codeField()).center().x());
}

TEST_F(AccountSignInDialogScreenshotTest, AGoogleSignInWhoseBrowserNeverOpenedInBothThemes)
{
    for (const AppTheme &theme : {AppThemes::darkTheme(), AppThemes::lightTheme()}) {
        const QString themeName = AppThemes::nameOf(theme);
        SCOPED_TRACE(themeName.toStdString());
        // The first pass leaves the flag set. Without this reset the second sign-in would skip its
        // loop and fail at once instead of staying pending.
        g_browserSignInEnds = false;
        // Applied before the window and the dialog are built, so that they are created under the
        // theme being tested.
        applyTheme(theme);
        auto *window = new QWidget;
        test::WidgetScreenshot shot(window, QSize(1024, 700));
        ModalDialog *modal = AccountSignInDialog::create({.signInWithGoogle = googleWithoutBrowser,
                                                          .startEmailSignIn = sendCode,
                                                          .verifyEmailCode = refuseCode});
        auto *dialog = static_cast<AccountSignInDialog *>(modal->content());
        modal->open(window);
        // Started as a background task because it does not finish until the flag is set further
        // down. Waiting for it here would block the test for good.
        dialog->tasks().start(u"Google sign-in"_s, dialog->controller().signInWithGoogle());
        ASSERT_TRUE(test::waitUntil([&] { return dialog->errorLine()->isVisible(); }));

        ASSERT_TRUE(shot.take());
        SCOPED_TRACE(
            shot.save(u"account_sign_in_google_no_browser_"_s + themeName.toLower()).toStdString());
        // The status line and the error line have to be visible together, since the sign-in is
        // still pending.
        EXPECT_TRUE(shot.shows(dialog->statusLine()));
        EXPECT_TRUE(shot.shows(dialog->errorLine()));
        EXPECT_TRUE(shot.shows(dialog->cancelButton()));
        // Checks the end of the text, so the address must arrive whole with its query, whatever
        // the dialog puts in front.
        EXPECT_TRUE(dialog->errorLine()->text().endsWith(
            u"Open this address in a browser: https://example.com/auth?desktop=1&session=5f1c"_s));
        // The address can be selected and copied; only "Cancel" stays pressable.
        EXPECT_TRUE(dialog->errorLine()->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_FALSE(dialog->googleButton()->isEnabled());
        EXPECT_TRUE(dialog->cancelButton()->isEnabled());
        const QColor error = ThemeRoles::current().error;
        EXPECT_GT(shot.countPixels(shot.rectOf(dialog->errorLine()),
                                   [&](QColor c) { return test::colorDistance(c, error) < 40; }),
                  20);
        // Lets the coroutine leave its loop and waits until the dialog has no running task. A
        // sign-in left over from this pass would see the flag cleared again by the next one and go
        // on polling.
        g_browserSignInEnds = true;
        ASSERT_TRUE(test::waitUntil([&] { return dialog->tasks().runningCount() == 0; }));
    }
}

} // namespace
} // namespace tovrin::ui
