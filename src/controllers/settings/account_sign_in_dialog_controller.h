#pragma once

#include "models/account_session.h"
#include "models/desktop_email_sign_in_challenge.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tovrin {

class AccountAuthService;

// The steps of the sign-in dialog: choosing a way, sending the e-mail code, typing it in.
enum class DesktopAuthStep {
    chooser,
    email,
    code,
};

// The logic of the account sign-in dialog: the step, the two typed texts, the pending e-mail
// challenge, the busy and Google-pending flags and the two messages, and the operations behind
// its buttons. Every failure of the account service becomes the error message; the dialog never
// fails. Results that arrive after the dialog closed (or after the controller is gone) are
// dropped. The dialog closes itself with a session after a successful sign-in, and without one
// after "Cancel" on an idle chooser.
class AccountSignInDialogController final : public QObject
{
    Q_OBJECT

public:
    // The three calls the dialog makes into the account service.
    struct SignInCalls
    {
        // Its argument is told when the browser could not be opened, with the address.
        std::function<QCoro::Task<AccountSession>(
            std::function<void(const QString &message)> onBrowserFailed)>
            signInWithGoogle;
        std::function<QCoro::Task<DesktopEmailSignInChallenge>(QString email)> startEmailSignIn;
        std::function<QCoro::Task<AccountSession>(QString challengeId, QString code, QString email)>
            verifyEmailCode;

        // The calls of the product's account service, which must outlive every call.
        static SignInCalls through(AccountAuthService &service);
    };

    explicit AccountSignInDialogController(SignInCalls calls, QObject *parent = nullptr);
    ~AccountSignInDialogController() override;
    Q_DISABLE_COPY_MOVE(AccountSignInDialogController)

    DesktopAuthStep step() const { return m_step; }
    const QString &emailText() const { return m_emailText; }
    const QString &codeText() const { return m_codeText; }
    const std::optional<DesktopEmailSignInChallenge> &challenge() const { return m_challenge; }
    bool isBusy() const { return m_busy; }
    bool isGoogleSignInPending() const { return m_googleSignInPending; }
    const QString &statusMessage() const { return m_statusMessage; }
    const QString &errorMessage() const { return m_errorMessage; }
    bool isOpen() const { return m_open; }
    // The session the dialog closed with; none while open and after a cancel.
    const std::optional<AccountSession> &session() const { return m_session; }

    // Both text fields and every button but "Cancel" follow this.
    bool inputsEnabled() const { return m_open && !m_busy; }
    bool canCancel() const { return m_open && (!m_busy || m_googleSignInPending); }

    // The user's typing; ignored once the dialog closed.
    void setEmailText(const QString &text);
    void setCodeText(const QString &text);

    // "Continue with email": to the email step with the messages cleared, then sends the code.
    QCoro::Task<> continueWithEmail();
    // "Try sending again" (and the second half of "Continue with email"): sends a code to the
    // trimmed e-mail text; a blank text is refused without calling the service.
    QCoro::Task<> sendCode();
    // "Verify Email Address": needs a challenge and a non-blank code.
    QCoro::Task<> verifyCode();
    // "Continue with Google": waits for the browser sign-in, which cannot be stopped from here.
    // A browser that could not be opened is shown as the error message, with the address to
    // open by hand, while the sign-in goes on waiting.
    QCoro::Task<> signInWithGoogle();
    // "Back": to the chooser, dropping the challenge, the code and the messages.
    void back();
    // "Cancel": resets to the chooser while something is pending or off the chooser, otherwise
    // closes the dialog without a session.
    void cancel();

Q_SIGNALS:
    void changed();
    // Emitted once, when the dialog should go; session() tells how it ended.
    void closed();

private:
    void resetToChooser();
    void showError(const QString &message);
    void beginBusy(const QString &status, bool googlePending);
    void close(std::optional<AccountSession> session);

    SignInCalls m_calls;
    DesktopAuthStep m_step = DesktopAuthStep::chooser;
    QString m_emailText;
    QString m_codeText;
    std::optional<DesktopEmailSignInChallenge> m_challenge;
    bool m_busy = false;
    bool m_googleSignInPending = false;
    QString m_statusMessage;
    QString m_errorMessage;
    bool m_open = true;
    std::optional<AccountSession> m_session;
    // Counts the Google sign-ins started and those left behind by "Cancel": only the newest one
    // still owns the busy and pending flags.
    quint64 m_googleAttempt = 0;
};

} // namespace tovrin
