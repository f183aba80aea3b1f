/*
 * Drives account sign-in as a small state machine: a chooser, an email step, a code step, and a
 * Google sign-in that runs in the browser. An operation that calls the service first checks that
 * inputs are enabled, then raises the busy flag, awaits the result, and makes sure the controller
 * still exists and is open before it touches a member. Exceptions from the service end up in the
 * error message. Observers follow changed(), and close() ends the dialog with or without a
 * session.
 */
#include "controllers/settings/account_sign_in_dialog_controller.h"

#include "controllers/panes/pane_guard.h"
#include "models/exceptions.h"
#include "services/account/account_auth_service.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

AccountSignInDialogController::SignInCalls
AccountSignInDialogController::SignInCalls::through(AccountAuthService &service)
{
    SignInCalls calls;
    calls.signInWithGoogle = [&service](std::function<void(const QString &)> onBrowserFailed) {
        return service.signInWithGoogle(std::move(onBrowserFailed));
    };
    calls.startEmailSignIn = [&service](QString email) {
        return service.startEmailSignIn(std::move(email));
    };
    calls.verifyEmailCode = [&service](QString challengeId, QString code, QString email) {
        return service.verifyEmailCode(std::move(challengeId), std::move(code), std::move(email));
    };
    return calls;
}

AccountSignInDialogController::AccountSignInDialogController(SignInCalls calls, QObject *parent)
    : QObject(parent)
    , m_calls(std::move(calls))
{
}

AccountSignInDialogController::~AccountSignInDialogController() = default;

void AccountSignInDialogController::setEmailText(const QString &text)
{
    // An equal text emits nothing, so a view that writes the text back on changed() does not start
    // a loop.
    if (m_open && m_emailText != text) {
        m_emailText = text;
        Q_EMIT changed();
    }
}

void AccountSignInDialogController::setCodeText(const QString &text)
{
    if (m_open && m_codeText != text) {
        m_codeText = text;
        Q_EMIT changed();
    }
}

QCoro::Task<> AccountSignInDialogController::continueWithEmail()
{
    // Checked here as well as in sendCode, so that a call while busy cannot change the step or
    // wipe the messages of the running operation.
    if (!inputsEnabled()) {
        co_return;
    }
    // The step changes before the address is checked, so a blank address leaves the dialog on the
    // email step with the error shown.
    m_step = DesktopAuthStep::email;
    m_statusMessage.clear();
    m_errorMessage.clear();
    Q_EMIT changed();
    co_await sendCode();
}

void AccountSignInDialogController::showError(const QString &message)
{
    m_errorMessage = message;
    Q_EMIT changed();
}

void AccountSignInDialogController::beginBusy(const QString &status, bool googlePending)
{
    // Raising busy makes inputsEnabled() false, which turns away a second operation at its first
    // check. With googlePending set, canCancel() stays true; during an email call it is false.
    m_busy = true;
    m_googleSignInPending = googlePending;
    m_errorMessage.clear();
    m_statusMessage = status;
    Q_EMIT changed();
}

QCoro::Task<> AccountSignInDialogController::sendCode()
{
    if (!inputsEnabled()) {
        co_return;
    }
    const QString email = m_emailText.trimmed();
    if (email.isEmpty()) {
        showError(u"Email cannot be empty."_s);
        co_return;
    }
    beginBusy(u"Sending verification code..."_s, false);

    // Made before the wait and tested first after it, because the controller may be destroyed
    // meanwhile and reading m_open would then be invalid.
    const PaneGuard guard(this);
    std::optional<DesktopEmailSignInChallenge> challenge;
    QString error;
    try {
        challenge = co_await m_calls.startEmailSignIn(email);
    } catch (const std::exception &failure) {
        error = errorText(failure);
    }
    if (!guard || !m_open) {
        co_return;
    }
    m_busy = false;
    if (challenge) {
        m_step = DesktopAuthStep::code;
        // Built before the challenge is moved into the member below, and from the address in the
        // challenge, not the typed text.
        m_statusMessage = u"Enter the code sent to "_s + challenge->email + u"."_s;
        m_challenge = std::move(challenge);
    } else {
        // The step and any earlier challenge stay as they were, so a failed resend from the code
        // step does not throw the user back.
        m_statusMessage.clear();
        m_errorMessage = u"Could not send verification code: "_s + error;
    }
    Q_EMIT changed();
}

QCoro::Task<> AccountSignInDialogController::verifyCode()
{
    if (!inputsEnabled()) {
        co_return;
    }
    if (!m_challenge) {
        showError(u"Start email sign-in first."_s);
        co_return;
    }
    const QString code = m_codeText.trimmed();
    if (code.isEmpty()) {
        showError(u"Verification code cannot be empty."_s);
        co_return;
    }
    beginBusy(u"Verifying email code..."_s, false);

    const DesktopEmailSignInChallenge challenge = *m_challenge;
    const PaneGuard guard(this);
    std::optional<AccountSession> session;
    QString error;
    try {
        session = co_await m_calls.verifyEmailCode(challenge.challengeId, code, challenge.email);
    } catch (const std::exception &failure) {
        error = errorText(failure);
    }
    // The dialog can close during this wait: a Google sign-in left behind by "Cancel" may succeed
    // first, and this result is then dropped.
    if (!guard || !m_open) {
        co_return;
    }
    if (session) {
        // Busy stays on until the dialog is gone.
        close(std::move(session));
        co_return;
    }
    // The step, the challenge and the typed code are kept, so the user can correct the code and
    // try again.
    m_busy = false;
    m_statusMessage.clear();
    m_errorMessage = u"There was an error verifying your code: "_s + error;
    Q_EMIT changed();
}

QCoro::Task<> AccountSignInDialogController::signInWithGoogle()
{
    if (!inputsEnabled()) {
        co_return;
    }
    // Identifies this attempt. If it is 1, "Cancel" raises the counter to 2 and a new start makes
    // it 3, so the first attempt no longer matches when it returns.
    const quint64 attempt = ++m_googleAttempt;
    beginBusy(u"Opening browser for Google sign-in..."_s, true);

    const PaneGuard guard(this);
    // The callback is handed to the service and may run after the controller is gone, so it holds
    // a QPointer instead of this.
    const QPointer<AccountSignInDialogController> self(this);
    const auto browserFailed = [self, attempt](const QString &message) {
        // Only while this sign-in is still the one the dialog waits for.
        if (self && self->m_open && self->m_googleSignInPending
            && attempt == self->m_googleAttempt) {
            self->m_errorMessage = message;
            Q_EMIT self->changed();
        }
    };
    std::optional<AccountSession> session;
    QString error;
    try {
        session = co_await m_calls.signInWithGoogle(browserFailed);
    } catch (const std::exception &failure) {
        error = errorText(failure);
    }
    if (!guard || !m_open) {
        co_return;
    }
    if (session) {
        // Also after "Cancel": the browser sign-in went on and its session is the user's.
        close(std::move(session));
        co_return;
    }
    // A sign-in left behind by "Cancel" shows its error, but the flags belong to whatever the
    // user started since.
    if (attempt == m_googleAttempt) {
        m_busy = false;
        m_googleSignInPending = false;
    }
    // If another operation is running by now, the status text is its own and must stay.
    if (!m_busy) {
        m_statusMessage.clear();
    }
    m_errorMessage = u"Google sign-in failed: "_s + error;
    Q_EMIT changed();
}

void AccountSignInDialogController::back()
{
    if (!inputsEnabled() || m_step == DesktopAuthStep::chooser) {
        return;
    }
    m_step = DesktopAuthStep::chooser;
    m_challenge.reset();
    // The typed address is kept, so it need not be entered again.
    m_codeText.clear();
    m_statusMessage.clear();
    m_errorMessage.clear();
    Q_EMIT changed();
}

void AccountSignInDialogController::cancel()
{
    if (!canCancel()) {
        return;
    }
    // Off the chooser, the first cancel returns to it and a second one closes the dialog.
    if (m_googleSignInPending || m_step != DesktopAuthStep::chooser) {
        resetToChooser();
        Q_EMIT changed();
        return;
    }
    close(std::nullopt);
}

void AccountSignInDialogController::resetToChooser()
{
    // Must come before the pending flag is cleared below, since that flag tells whether an attempt
    // is being left behind.
    if (m_googleSignInPending) {
        ++m_googleAttempt;
    }
    m_busy = false;
    m_googleSignInPending = false;
    m_step = DesktopAuthStep::chooser;
    m_challenge.reset();
    m_codeText.clear();
    m_statusMessage.clear();
    m_errorMessage.clear();
}

void AccountSignInDialogController::close(std::optional<AccountSession> session)
{
    // The end state is set before the signals, so slots that read isOpen() or session() see the
    // outcome. Callers check m_open beforehand and return right afterwards without touching
    // members.
    m_open = false;
    m_session = std::move(session);
    // The typed texts go with the dialog.
    m_emailText.clear();
    m_codeText.clear();
    Q_EMIT changed();
    Q_EMIT closed();
}

} // namespace tovrin
