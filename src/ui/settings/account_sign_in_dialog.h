#pragma once

#include "controllers/settings/account_sign_in_dialog_controller.h"
#include "services/task_scope.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tovrin {
class AccountAuthService;
}

namespace tovrin::ui {

class ModalDialog;

// Opens the sign-in dialog over parent's window and waits for it: the session of a successful
// sign-in, none after "Cancel" or when the window goes away.
QCoro::Task<std::optional<AccountSession>> showAccountSignInDialog(QWidget *parent,
                                                                   AccountAuthService &service);

// The body of the sign-in dialog: shows its controller's state and forwards the user's typing
// and buttons to it. Lives inside a modal that a click outside does not close.
class AccountSignInDialog final : public QWidget
{
    Q_OBJECT

public:
    explicit AccountSignInDialog(AccountSignInDialogController::SignInCalls calls,
                                 QWidget *parent = nullptr);
    ~AccountSignInDialog() override;

    // A modal titled "Sign In" holding a new body and its "Cancel"; not yet open. The modal
    // ends answered after a sign-in and cancelled otherwise.
    static ModalDialog *create(AccountSignInDialogController::SignInCalls calls);

    AccountSignInDialogController &controller() { return m_controller; }
    TaskScope &tasks() { return m_tasks; }

    QPushButton *googleButton() const { return m_google; }
    QLabel *orLabel() const { return m_or; }
    QLineEdit *emailField() const { return m_email; }
    QPushButton *emailButton() const { return m_continueWithEmail; }
    QPushButton *backButton() const { return m_back; }
    QLabel *codeLine() const { return m_codeLine; }
    QLineEdit *codeField() const { return m_code; }
    QPushButton *verifyButton() const { return m_verify; }
    QPushButton *retryButton() const { return m_retry; }
    QLabel *statusLine() const { return m_status; }
    QLabel *errorLine() const { return m_error; }
    // Set by create(); null for a body made alone.
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void showState();
    void restyle();

    AccountSignInDialogController m_controller;
    TaskScope m_tasks;
    QWidget *m_chooser = nullptr;
    QWidget *m_codeStep = nullptr;
    QPushButton *m_google = nullptr;
    QLabel *m_or = nullptr;
    QLabel *m_emailLabel = nullptr;
    QLineEdit *m_email = nullptr;
    QPushButton *m_continueWithEmail = nullptr;
    QPushButton *m_back = nullptr;
    QLabel *m_codeLine = nullptr;
    QLabel *m_codeLabel = nullptr;
    QLineEdit *m_code = nullptr;
    QPushButton *m_verify = nullptr;
    QPushButton *m_retry = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    // The step and enabling last shown, to tell when a step is newly ready for input.
    DesktopAuthStep m_shownStep = DesktopAuthStep::chooser;
    bool m_shownEnabled = true;
};

} // namespace tovrin::ui
