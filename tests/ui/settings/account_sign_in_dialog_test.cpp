/*
 * Drives the account sign-in dialog with real key presses and clicks and checks focus, enabled
 * controls and the answer its task gives. Two tests use scripted calls, in which the Google
 * sign-in hangs on a gate until the test releases it and sending a code fails. The third signs in
 * by email code against a cloud process started on this machine. In each test the dialog's task is
 * started first, the test acts on the open dialog, and the task is awaited last.
 */
#include "ui/settings/account_sign_in_dialog.h"

#include "coro_test.h"
#include "dev_cloud_process.h"
#include "models/exceptions.h"
#include "pane_test.h"
#include "services/account/account_auth_service.h"
#include "services/config/app_paths.h"
#include "test_paths.h"
#include "ui/widgets/modal_dialog.h"
#include "wait.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

// Holds the Google sign-in of a test until it is released.
class Gate final : public QObject
{
    Q_OBJECT

public:
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    // A signal is not remembered: only a coroutine that is already waiting is resumed, so the
    // Google sign-in must be started before the gate is released.
    void released();
};

// Points to the gate of the running test. The scripted call is a free function and cannot reach
// the fixture, so SetUp sets this before any dialog is made.
Gate *g_gate = nullptr;

// Stays suspended until the gate's signal and then succeeds, which lets a test place other
// actions, such as "Cancel", between the start and the session.
QCoro::Task<AccountSession> googleAfterGate(std::function<void(const QString &)>)
{
    co_await qCoro(g_gate, &Gate::released);
    AccountSession session;
    session.uid = u"g-1"_s;
    session.email = u"g@example.com"_s;
    co_return session;
}

// Fails every send. The co_return after the throw makes this a coroutine, so the error is
// delivered through the task.
QCoro::Task<DesktopEmailSignInChallenge> sendNowhere(QString)
{
    throw Exception(u"no mail today"_s);
    co_return DesktopEmailSignInChallenge{};
}

// Fills the slot for checking a code. With these calls the send fails first, so no code step is
// reached.
QCoro::Task<AccountSession> verifyNever(QString, QString, QString)
{
    throw Exception(u"never"_s);
    co_return AccountSession{};
}

class AccountSignInDialogTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        g_gate = &m_gate;
        m_window = new QWidget;
        m_window->resize(800, 640);
        m_window->show();
        m_window->activateWindow();
        // Focus and key checks need an active window, since QApplication::focusWidget() reports
        // nothing useful while the application has none.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
    }

    static AccountSignInDialogController::SignInCalls scriptedCalls()
    {
        return {.signInWithGoogle = googleAfterGate,
                .startEmailSignIn = sendNowhere,
                .verifyEmailCode = verifyNever};
    }

    // Searches the window anew on each call and gives null when no dialog is inside.
    AccountSignInDialog *body() const { return m_window->findChild<AccountSignInDialog *>(); }

    Gate m_gate;
    QWidget *m_window = nullptr;
};

TEST_F(AccountSignInDialogTest, KeysScrimAndEnablingFollowTheController)
{
    // The task is kept and awaited at the end. The dialog is already there when the call returns,
    // as the lookup right below runs without any wait.
    QCoro::Task<std::optional<QVariant>> answer =
        ModalDialog::run(m_window, AccountSignInDialog::create(scriptedCalls()));
    AccountSignInDialog *dialog = body();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), dialog->emailField());
    EXPECT_EQ(dialog->emailField()->placeholderText(), u"name@example.com"_s);
    EXPECT_FALSE(dialog->backButton()->isVisible());
    EXPECT_FALSE(dialog->codeField()->isVisible());

    // A click outside does nothing.
    QTest::mouseClick(m_window->findChild<QWidget *>(u"modal.scrim"_s), Qt::LeftButton, {},
                      QPoint(5, 5));
    EXPECT_NE(ModalDialog::openIn(m_window), nullptr);

    // Enter in "Email" runs "Continue with email"; the failed send stays on the email step.
    QTest::keyClicks(dialog->emailField(), u"ana@example.com"_s);
    // The send ends in sendNowhere, whose text appears at the end of the expected error line.
    QTest::keyClick(dialog->emailField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return dialog->errorLine()->isVisible(); }));
    EXPECT_EQ(dialog->errorLine()->text(),
              u"Could not send verification code: Exception: no mail today"_s);
    EXPECT_FALSE(dialog->emailField()->isVisible());
    EXPECT_TRUE(dialog->backButton()->isVisible());
    // The focus is on the step's only control, never on "Cancel".
    EXPECT_EQ(QApplication::focusWidget(), dialog->backButton());
    // Esc is "Cancel": back to the chooser with the e-mail kept.
    QTest::keyClick(dialog->backButton(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->emailField()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), dialog->emailField());
    EXPECT_EQ(dialog->emailField()->text(), u"ana@example.com"_s);
    EXPECT_FALSE(dialog->errorLine()->isVisible());

    // While Google is pending everything but "Cancel" is disabled.
    QTest::mouseClick(dialog->googleButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->statusLine()->text(), u"Opening browser for Google sign-in..."_s);
    for (QWidget *input : {static_cast<QWidget *>(dialog->googleButton()),
                           static_cast<QWidget *>(dialog->emailField()),
                           static_cast<QWidget *>(dialog->emailButton())}) {
        EXPECT_FALSE(input->isEnabled());
    }
    EXPECT_TRUE(dialog->cancelButton()->isEnabled());
    // With a sign-in pending, "Cancel" goes back to the usable chooser and leaves the dialog open.
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog->googleButton()->isEnabled());
    EXPECT_FALSE(dialog->statusLine()->isVisible());
    EXPECT_NE(ModalDialog::openIn(m_window), nullptr);

    // Esc on the idle chooser closes without an answer.
    QTest::keyClick(dialog->emailField(), Qt::Key_Escape);
    // Runs the event loop until the dialog has answered. An empty optional stands for closing
    // without a session.
    const std::optional<QVariant> result = QCoro::waitFor(std::move(answer));
    EXPECT_FALSE(result.has_value());
    // Nothing has released the gate so far, so the cancelled Google call may still be waiting on
    // it. This lets it run to its end.
    m_gate.release();
}

// "Cancel" returns to the chooser but does not discard the call already under way: when the gate
// opens afterwards, its session still closes the dialog with a result.
TEST_F(AccountSignInDialogTest, ALateGoogleSessionIsTheDialogsResult)
{
    QCoro::Task<std::optional<QVariant>> answer =
        ModalDialog::run(m_window, AccountSignInDialog::create(scriptedCalls()));
    AccountSignInDialog *dialog = body();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->googleButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    m_gate.release();
    const std::optional<QVariant> result = QCoro::waitFor(std::move(answer));
    EXPECT_TRUE(result.has_value());
}

class CloudProcess final : public test::DevCloudProcess
{
public:
    explicit CloudProcess(const QString &stateFile)
        : DevCloudProcess(QString::fromUtf8(TOVRIN_DEVCLOUD_PATH), stateFile)
    {
    }
};

// The body is a coroutine, so it uses the CO_ASSERT forms. The plain ASSERT macros leave with a
// return statement, which a coroutine may not contain.
CORO_TEST_F(AccountSignInDialogTest, SignsInByEmailCodeAgainstTheLocalCloud)
{
    // The state file lies in a temporary folder of the test, so accounts from another run are not
    // picked up.
    CloudProcess cloud(tempFolder(u"cloud"_s) + u"/local-cloud.json"_s);
    const bool ready = co_await cloud.waitUntilReady();
    CO_ASSERT_TRUE(ready);
    // The settings are pointed at the local process once it is ready and before the service is
    // created, so that the service does not start out with other settings.
    cloud.useInSettings();
    AccountAuthService service;

    QCoro::Task<std::optional<AccountSession>> signIn = showAccountSignInDialog(m_window, service);
    AccountSignInDialog *dialog = body();
    CO_ASSERT_TRUE(dialog != nullptr);
    QTest::keyClicks(dialog->emailField(), u" Ana@Example.com"_s);
    QTest::mouseClick(dialog->emailButton(), Qt::LeftButton);
    const bool codeStep =
        co_await test::waitUntilAsync([&] { return dialog->codeField()->isVisible(); });
    CO_ASSERT_TRUE(codeStep);
    EXPECT_EQ(dialog->codeLine()->text(),
              u"Enter the code generated from the link sent to ana@example.com"_s);
    EXPECT_EQ(dialog->statusLine()->text(), u"Enter the code sent to ana@example.com."_s);
    // Enter now verifies the code; it never reaches "Cancel".
    EXPECT_EQ(QApplication::focusWidget(), dialog->codeField());

    // Asked for after the code step has appeared, when the request for a code has gone through.
    const QString code = co_await cloud.codeFor(u"ana@example.com"_s);
    CO_ASSERT_FALSE(code.isEmpty());
    QTest::keyClicks(dialog->codeField(), code);
    QTest::keyClick(dialog->codeField(), Qt::Key_Return);
    const std::optional<AccountSession> session = co_await signIn;
    CO_ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->email, u"ana@example.com"_s);
    EXPECT_TRUE(session->uid.startsWith(u"local-"_s));
    // The service is a local variable, so its background work has to finish before it goes out of
    // scope.
    co_await service.waitForBackgroundWork();
    EXPECT_EQ(ModalDialog::openIn(m_window), nullptr);
    // Account data must lie under the test's own data root and not in the user's real folders.
    EXPECT_TRUE(AppPaths::instance().accountDataRoot().startsWith(dataRoot()));
}

} // namespace
} // namespace tovrin::ui

#include "account_sign_in_dialog_test.moc"
