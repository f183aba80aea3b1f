/*
 * Drives the account sign-in dialog's controller through its chooser, e-mail and code steps
 * without a network or a browser. A scripted service records each call the controller makes and
 * leaves it pending until the test completes it, so the state can be checked both during a call
 * and after it. A typical test sets the texts, presses a button, looks at the busy state,
 * completes the call, lets events settle, then checks step, messages and session. Several tests
 * complete calls late or out of order, because a cancelled sign-in keeps running.
 */
#include "controllers/settings/account_sign_in_dialog_controller.h"

#include "coro_test.h"
#include "models/exceptions.h"

#include <QObject>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <variant>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// One call into the scripted account service, completed by the test when it likes.
class PendingCall final : public QObject
{
    Q_OBJECT

public:
    // Q_OBJECT in a .cpp file needs the generated .moc file, which is why that is included at the
    // very end.
    QString name;
    QStringList arguments;
    bool settled = false;
    // Empty until the call succeeds; the type held has to match the one the waiting coroutine asks
    // for.
    std::variant<std::monostate, AccountSession, DesktopEmailSignInChallenge> value;
    QString error;

    void succeed(std::variant<std::monostate, AccountSession, DesktopEmailSignInChallenge> result)
    {
        value = std::move(result);
        settle();
    }
    // The message must not be empty, because answerOf recognises a failure by its text.
    void fail(const QString &message)
    {
        error = message;
        settle();
    }

Q_SIGNALS:
    void done();

private:
    void settle()
    {
        // Set before the signal, so that a coroutine which starts waiting later sees the call as
        // done.
        settled = true;
        Q_EMIT done();
    }
};

// Awaits the call's completion, then returns its value or throws its error.
template <typename T> QCoro::Task<T> answerOf(std::shared_ptr<PendingCall> call)
{
    // A signal sent before anyone waits is lost. Without this check, a call completed early would
    // be awaited forever.
    if (!call->settled) {
        co_await qCoro(call.get(), &PendingCall::done);
    }
    if (!call->error.isEmpty()) {
        // The tests see this text with "Exception: " in front, which is how the controller's
        // messages show it.
        throw Exception(call->error);
    }
    // Throws std::bad_variant_access if the test completed the call with a result of another kind.
    T result = std::get<T>(call->value);
    co_return result;
}

// The account service's three calls, each waiting until the test completes it.
class ScriptedAccountService final
{
public:
    // The returned functions hold a pointer to this service, so it has to outlive each controller
    // that uses them.
    AccountSignInDialogController::SignInCalls calls()
    {
        AccountSignInDialogController::SignInCalls calls;
        calls.signInWithGoogle = [this](std::function<void(const QString &)> onBrowserFailed) {
            // Each Google sign-in replaces the callback of the one before. A test that needs an
            // older one has to copy it first.
            browserFailed = std::move(onBrowserFailed);
            return answerOf<AccountSession>(record(u"google"_s, {}));
        };
        calls.startEmailSignIn = [this](QString email) {
            return answerOf<DesktopEmailSignInChallenge>(record(u"start"_s, {email}));
        };
        calls.verifyEmailCode = [this](QString challengeId, QString code, QString email) {
            return answerOf<AccountSession>(record(u"verify"_s, {challengeId, code, email}));
        };
        return calls;
    }

    // Kept in call order and never removed from, so its size also proves that a refused action
    // made no call.
    std::deque<std::shared_ptr<PendingCall>> made;
    // How the last Google sign-in reports a browser that could not be opened.
    std::function<void(const QString &)> browserFailed;

    std::shared_ptr<PendingCall> last() const { return made.empty() ? nullptr : made.back(); }

private:
    std::shared_ptr<PendingCall> record(const QString &name, const QStringList &arguments)
    {
        auto call = std::make_shared<PendingCall>();
        call->name = name;
        call->arguments = arguments;
        // Runs before the coroutine is created, so a test can read last() as soon as the button
        // press returns.
        made.push_back(call);
        return call;
    }
};

// The e-mail is what the tests compare to tell which sign-in produced the dialog's session.
AccountSession sessionFor(const QString &email)
{
    AccountSession session;
    session.uid = u"uid-"_s + email;
    session.email = email;
    session.idToken = u"id"_s;
    session.refreshToken = u"refresh"_s;
    return session;
}

// Lets the resumed coroutine of a completed call run to its end.
QCoro::Task<> settleEvents()
{
    // Even a zero delay goes back through the event loop. Checks on the outcome of a completed
    // call belong after this.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

class AccountSignInDialogControllerTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, so the controller goes before the service whose
    // functions it holds.
    ScriptedAccountService service;
    std::unique_ptr<AccountSignInDialogController> dialog =
        std::make_unique<AccountSignInDialogController>(service.calls());

    // Starts an operation as a button does: not awaited.
    void press(QCoro::Task<> task) { m_tasks.push_back(std::move(task)); }

    // Reaches the code step for the address typed on the chooser.
    QCoro::Task<> reachCodeStep(QString typed, QString normalised)
    {
        // The typed and the returned address are separate, so a test can show which of them is
        // used later.
        dialog->setEmailText(typed);
        press(dialog->continueWithEmail());
        service.last()->succeed(DesktopEmailSignInChallenge{u"ch-1"_s, normalised});
        co_await settleEvents();
    }

    // Holds the tasks of pressed buttons for the length of the test, as nobody awaits them.
    std::vector<QCoro::Task<>> m_tasks;
};

CORO_TEST_F(AccountSignInDialogControllerTest, ABlankEmailIsRefusedOnTheEmailStepAndBackClearsIt)
{
    // Blanks count as empty. The dialog still moves to the e-mail step, where the error is shown,
    // and no call is made.
    dialog->setEmailText(u"   "_s);
    co_await dialog->continueWithEmail();
    EXPECT_EQ(dialog->step(), DesktopAuthStep::email);
    EXPECT_EQ(dialog->errorMessage(), u"Email cannot be empty."_s);
    EXPECT_TRUE(service.made.empty());
    EXPECT_TRUE(dialog->inputsEnabled());

    dialog->back();
    EXPECT_EQ(dialog->step(), DesktopAuthStep::chooser);
    EXPECT_TRUE(dialog->errorMessage().isEmpty());
    // Going back clears the error but leaves the typed text exactly as it was, blanks included.
    EXPECT_EQ(dialog->emailText(), u"   "_s);
}

CORO_TEST_F(AccountSignInDialogControllerTest, ASentCodeShowsTheAddressAsTheServiceReturnedIt)
{
    dialog->setEmailText(u"  Ana@Example.COM "_s);
    press(dialog->continueWithEmail());
    // While sending: the email step, busy, and nothing but "Cancel" — which is disabled too.
    EXPECT_EQ(dialog->step(), DesktopAuthStep::email);
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_FALSE(dialog->inputsEnabled());
    EXPECT_FALSE(dialog->canCancel());
    EXPECT_EQ(dialog->statusMessage(), u"Sending verification code..."_s);
    // The CO_ form is needed because gtest's own ASSERT macros contain a plain return, which a
    // coroutine may not have.
    CO_ASSERT_EQ(service.made.size(), size_t(1));
    // The address is trimmed before it is sent, but its case is kept. Lower case comes from the
    // service's answer, and that is the form shown afterwards.
    EXPECT_EQ(service.last()->arguments, QStringList{u"Ana@Example.COM"_s});
    // Buttons pressed while busy do nothing.
    dialog->back();
    dialog->cancel();
    // Can be awaited directly because it returns at once while busy. Had it made a call, the test
    // would hang here.
    co_await dialog->sendCode();
    EXPECT_EQ(service.made.size(), size_t(1));
    EXPECT_EQ(dialog->step(), DesktopAuthStep::email);

    service.last()->succeed(DesktopEmailSignInChallenge{u"ch-1"_s, u"ana@example.com"_s});
    co_await settleEvents();
    EXPECT_EQ(dialog->step(), DesktopAuthStep::code);
    EXPECT_FALSE(dialog->isBusy());
    EXPECT_EQ(dialog->statusMessage(), u"Enter the code sent to ana@example.com."_s);
    CO_ASSERT_TRUE(dialog->challenge().has_value());
    EXPECT_EQ(dialog->challenge()->email, u"ana@example.com"_s);
    EXPECT_EQ(dialog->challenge()->challengeId, u"ch-1"_s);
}

CORO_TEST_F(AccountSignInDialogControllerTest, SendingAgainUsesTheChooserTextAndKeepsTheCode)
{
    co_await reachCodeStep(u"ana@example.com"_s, u"ana@example.com"_s);
    dialog->setCodeText(u"123"_s);
    // The e-mail field is not shown on the code step, but its text is what is sent again.
    dialog->setEmailText(u"bo@example.com"_s);
    press(dialog->sendCode());
    EXPECT_EQ(service.last()->arguments, QStringList{u"bo@example.com"_s});

    service.last()->fail(u"mail server down"_s);
    co_await settleEvents();
    EXPECT_EQ(dialog->step(), DesktopAuthStep::code);
    EXPECT_TRUE(dialog->statusMessage().isEmpty());
    EXPECT_EQ(dialog->errorMessage(),
              u"Could not send verification code: Exception: mail server down"_s);
    // A failed resend keeps the earlier challenge, so the code already sent can still be verified.
    EXPECT_EQ(dialog->challenge()->challengeId, u"ch-1"_s);

    press(dialog->sendCode());
    // The old error goes when the new attempt starts, not when it ends.
    EXPECT_TRUE(dialog->errorMessage().isEmpty());
    service.last()->succeed(DesktopEmailSignInChallenge{u"ch-2"_s, u"bo@example.com"_s});
    co_await settleEvents();
    EXPECT_EQ(dialog->challenge()->challengeId, u"ch-2"_s);
    EXPECT_EQ(dialog->statusMessage(), u"Enter the code sent to bo@example.com."_s);
    // The typed code survives both the failed and the successful resend.
    EXPECT_EQ(dialog->codeText(), u"123"_s);
}

CORO_TEST_F(AccountSignInDialogControllerTest, AFailedFirstSendStaysOnTheEmailStep)
{
    dialog->setEmailText(u"ana@example.com"_s);
    press(dialog->continueWithEmail());
    service.last()->fail(u"refused"_s);
    co_await settleEvents();
    EXPECT_EQ(dialog->step(), DesktopAuthStep::email);
    EXPECT_EQ(dialog->errorMessage(), u"Could not send verification code: Exception: refused"_s);
    EXPECT_TRUE(dialog->inputsEnabled());
    EXPECT_TRUE(dialog->canCancel());
    EXPECT_EQ(dialog->emailText(), u"ana@example.com"_s);
    // "Cancel" off the chooser resets instead of closing.
    dialog->cancel();
    EXPECT_TRUE(dialog->isOpen());
    EXPECT_EQ(dialog->step(), DesktopAuthStep::chooser);
    EXPECT_TRUE(dialog->errorMessage().isEmpty());
    EXPECT_EQ(dialog->emailText(), u"ana@example.com"_s);
}

CORO_TEST_F(AccountSignInDialogControllerTest, VerifyingRefusesMissingInputThenClosesWithTheSession)
{
    // No code has been sent yet, so there is no challenge to verify against.
    co_await dialog->verifyCode();
    EXPECT_EQ(dialog->errorMessage(), u"Start email sign-in first."_s);

    co_await reachCodeStep(u" Ana@Example.com"_s, u"ana@example.com"_s);
    dialog->setCodeText(u"  "_s);
    co_await dialog->verifyCode();
    EXPECT_EQ(dialog->errorMessage(), u"Verification code cannot be empty."_s);
    // The one call is the send from reachCodeStep; the blank code never got as far as the service.
    EXPECT_EQ(service.made.size(), size_t(1));

    dialog->setCodeText(u" 123456 "_s);
    press(dialog->verifyCode());
    EXPECT_EQ(dialog->statusMessage(), u"Verifying email code..."_s);
    EXPECT_TRUE(dialog->errorMessage().isEmpty());
    EXPECT_FALSE(dialog->canCancel());
    EXPECT_EQ(service.last()->arguments,
              (QStringList{u"ch-1"_s, u"123456"_s, u"ana@example.com"_s}));
    service.last()->fail(u"wrong code"_s);
    co_await settleEvents();
    EXPECT_EQ(dialog->errorMessage(),
              u"There was an error verifying your code: Exception: wrong code"_s);
    EXPECT_TRUE(dialog->statusMessage().isEmpty());
    // The text stays as typed after a failure, so the retry below needs no new input.
    EXPECT_EQ(dialog->codeText(), u" 123456 "_s);

    // Counts the signal as well as checking isOpen, so that closing twice would be noticed.
    int closings = 0;
    QObject::connect(dialog.get(), &AccountSignInDialogController::closed, [&] { ++closings; });
    press(dialog->verifyCode());
    service.last()->succeed(sessionFor(u"ana@example.com"_s));
    co_await settleEvents();
    EXPECT_EQ(closings, 1);
    EXPECT_FALSE(dialog->isOpen());
    CO_ASSERT_TRUE(dialog->session().has_value());
    EXPECT_EQ(dialog->session()->email, u"ana@example.com"_s);
    // The typed texts are released.
    EXPECT_TRUE(dialog->emailText().isEmpty());
    EXPECT_TRUE(dialog->codeText().isEmpty());
}

CORO_TEST_F(AccountSignInDialogControllerTest, BackFromTheCodeStepDropsChallengeAndCode)
{
    co_await reachCodeStep(u"ana@example.com"_s, u"ana@example.com"_s);
    dialog->setCodeText(u"99"_s);
    dialog->back();
    EXPECT_EQ(dialog->step(), DesktopAuthStep::chooser);
    EXPECT_FALSE(dialog->challenge().has_value());
    EXPECT_TRUE(dialog->codeText().isEmpty());
    EXPECT_TRUE(dialog->statusMessage().isEmpty());
    // The address belongs to the chooser and stays, while the code and challenge belong to the
    // step being left.
    EXPECT_EQ(dialog->emailText(), u"ana@example.com"_s);
}

CORO_TEST_F(AccountSignInDialogControllerTest, GoogleSignInSucceedsOrShowsItsError)
{
    press(dialog->signInWithGoogle());
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_TRUE(dialog->isGoogleSignInPending());
    EXPECT_FALSE(dialog->inputsEnabled());
    // Unlike sending or verifying, a Google sign-in can be cancelled while busy, since the user
    // may never finish in the browser.
    EXPECT_TRUE(dialog->canCancel());
    EXPECT_EQ(dialog->statusMessage(), u"Opening browser for Google sign-in..."_s);
    // The message itself starts with an exception name, so the text shown carries both prefixes.
    service.last()->fail(u"TimeoutException: gave up"_s);
    co_await settleEvents();
    EXPECT_FALSE(dialog->isBusy());
    EXPECT_FALSE(dialog->isGoogleSignInPending());
    EXPECT_TRUE(dialog->statusMessage().isEmpty());
    EXPECT_EQ(dialog->errorMessage(),
              u"Google sign-in failed: Exception: TimeoutException: gave up"_s);

    press(dialog->signInWithGoogle());
    EXPECT_TRUE(dialog->errorMessage().isEmpty());
    service.last()->succeed(sessionFor(u"g@example.com"_s));
    co_await settleEvents();
    EXPECT_FALSE(dialog->isOpen());
    EXPECT_EQ(dialog->session()->email, u"g@example.com"_s);
}

CORO_TEST_F(AccountSignInDialogControllerTest, ABrowserThatCannotOpenIsShownWhileTheSignInWaits)
{
    const QString failure = u"The browser could not be opened (xdg-open: no method available). "
                            u"Open this address in a browser: https://example.com/signin?s=1"_s;
    press(dialog->signInWithGoogle());
    // The controller hands over this callback when it starts the sign-in, so it must be there
    // before the call completes.
    CO_ASSERT_TRUE(bool(service.browserFailed));
    service.browserFailed(failure);
    // The address is on screen and the sign-in still waits for the browser.
    EXPECT_EQ(dialog->errorMessage(), failure);
    EXPECT_TRUE(dialog->isGoogleSignInPending());
    EXPECT_TRUE(dialog->canCancel());
    service.last()->succeed(sessionFor(u"g@example.com"_s));
    co_await settleEvents();
    EXPECT_FALSE(dialog->isOpen());

    // A sign-in left behind by "Cancel" no longer speaks for the dialog.
    auto other = std::make_unique<AccountSignInDialogController>(service.calls());
    press(other->signInWithGoogle());
    // Copied so that it can still be called after the sign-in was cancelled and the controller
    // destroyed.
    const std::function<void(const QString &)> leftBehind = service.browserFailed;
    other->cancel();
    leftBehind(failure);
    EXPECT_TRUE(other->errorMessage().isEmpty());
    // From here on the callback and the pending call belong to a controller that no longer exists.
    // Neither may touch it; the test passes if both run through without a crash.
    other.reset();
    leftBehind(failure);
    service.last()->fail(u"gone"_s);
    co_await settleEvents();
}

CORO_TEST_F(AccountSignInDialogControllerTest, CancelDuringGoogleResetsAtOnceAndALaterSuccessCloses)
{
    dialog->setEmailText(u"ana@example.com"_s);
    press(dialog->signInWithGoogle());
    // During a Google sign-in this returns to an idle chooser instead of closing the dialog. The
    // service call is not stopped.
    dialog->cancel();
    EXPECT_TRUE(dialog->isOpen());
    EXPECT_FALSE(dialog->isBusy());
    EXPECT_FALSE(dialog->isGoogleSignInPending());
    EXPECT_EQ(dialog->step(), DesktopAuthStep::chooser);
    EXPECT_TRUE(dialog->statusMessage().isEmpty());
    EXPECT_EQ(dialog->emailText(), u"ana@example.com"_s);

    // The browser sign-in went on and finishes: its session is the dialog's result.
    service.last()->succeed(sessionFor(u"late@example.com"_s));
    co_await settleEvents();
    EXPECT_FALSE(dialog->isOpen());
    CO_ASSERT_TRUE(dialog->session().has_value());
    EXPECT_EQ(dialog->session()->email, u"late@example.com"_s);
}

CORO_TEST_F(AccountSignInDialogControllerTest, AGoogleFailureAfterCancelLeavesNewerWorkBusy)
{
    press(dialog->signInWithGoogle());
    // Kept by hand, because last() will point to the e-mail send once that starts.
    const std::shared_ptr<PendingCall> first = service.last();
    dialog->cancel();
    dialog->setEmailText(u"ana@example.com"_s);
    press(dialog->continueWithEmail());
    const std::shared_ptr<PendingCall> send = service.last();

    // The older sign-in ends while the newer send is running. Its error is shown, but it must not
    // clear the busy state, or the inputs would open in the middle of a send.
    first->fail(u"browser closed"_s);
    co_await settleEvents();
    EXPECT_EQ(dialog->errorMessage(), u"Google sign-in failed: Exception: browser closed"_s);
    // The send still runs and still owns the flags.
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_FALSE(dialog->canCancel());
    EXPECT_EQ(dialog->statusMessage(), u"Sending verification code..."_s);

    // The send then finishes as usual and moves on to the code step.
    send->succeed(DesktopEmailSignInChallenge{u"ch-1"_s, u"ana@example.com"_s});
    co_await settleEvents();
    EXPECT_EQ(dialog->step(), DesktopAuthStep::code);
    EXPECT_FALSE(dialog->isBusy());
}

CORO_TEST_F(AccountSignInDialogControllerTest, CancelOnAnIdleChooserClosesWithoutASession)
{
    int closings = 0;
    QObject::connect(dialog.get(), &AccountSignInDialogController::closed, [&] { ++closings; });
    // With nothing running on the chooser, cancelling closes the dialog; in the other states
    // tested it resets or is ignored.
    dialog->cancel();
    EXPECT_EQ(closings, 1);
    EXPECT_FALSE(dialog->isOpen());
    EXPECT_FALSE(dialog->session().has_value());
    EXPECT_FALSE(dialog->canCancel());
    // Nothing happens any more once closed.
    dialog->cancel();
    // Awaited directly: a closed dialog returns without calling the service, so there is nothing
    // to wait for.
    co_await dialog->signInWithGoogle();
    EXPECT_EQ(closings, 1);
    EXPECT_TRUE(service.made.empty());
}

CORO_TEST_F(AccountSignInDialogControllerTest, ResultsAfterTheDialogClosedAreDropped)
{
    // A send in flight when a cancelled Google sign-in closes the dialog.
    press(dialog->signInWithGoogle());
    const std::shared_ptr<PendingCall> google = service.last();
    dialog->cancel();
    dialog->setEmailText(u"ana@example.com"_s);
    press(dialog->continueWithEmail());
    // The cancelled sign-in still closes the dialog on success, even though a send is in flight.
    google->succeed(sessionFor(u"g@example.com"_s));
    co_await settleEvents();
    CO_ASSERT_FALSE(dialog->isOpen());
    // The send fails after closing. Its error is dropped and the session already set stays in
    // place.
    service.last()->fail(u"late"_s);
    co_await settleEvents();
    EXPECT_TRUE(dialog->errorMessage().isEmpty());
    EXPECT_EQ(dialog->session()->email, u"g@example.com"_s);

    // A controller gone before its call ends: the result touches nothing.
    auto other = std::make_unique<AccountSignInDialogController>(service.calls());
    press(other->signInWithGoogle());
    // Destroyed while its call is pending, so the resumed coroutine has to notice that its
    // controller is gone before using it.
    other.reset();
    service.last()->succeed(sessionFor(u"gone@example.com"_s));
    co_await settleEvents();
}

} // namespace
} // namespace tovrin

#include "account_sign_in_dialog_controller_test.moc"
