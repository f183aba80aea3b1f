/*
 * Presents the steps of a sign-in in one widget whose visible state is derived from its
 * controller. Typing goes to the controller directly, and the buttons that send, verify or sign in
 * start its coroutines in m_tasks; the controller's changed signal leads back to showState(),
 * which updates the widgets. create() wraps the body in a modal and turns the controller's closed
 * signal into the modal's end. showAccountSignInDialog() runs that modal and returns the session
 * copied out at the same signal.
 */
#include "ui/settings/account_sign_in_dialog.h"

#include "ui/widgets/button_style.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// A declaration without a selector, so it applies to the widget it is set on.
QString colorCss(const QColor &color)
{
    return u"color: "_s + cssRgba(color) + u";"_s;
}

// The label has no parent yet; the layout it is added to gives it one. Its text can be selected
// with the mouse, so a status or error message can be copied.
QLabel *smallLabel(const QString &objectName)
{
    auto *label = new QLabel;
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(TextStyle{.pixelSize = 12}.apply(label->font()));
    return label;
}

} // namespace

AccountSignInDialog::AccountSignInDialog(AccountSignInDialogController::SignInCalls calls,
                                         QWidget *parent)
    : QWidget(parent)
    , m_controller(std::move(calls))
{
    setObjectName(u"signIn.body"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // The chooser and the code step are each one container, so showState() switches a whole step
    // with a single setVisible().
    m_chooser = new QWidget;
    auto *chooser = new QVBoxLayout(m_chooser);
    chooser->setContentsMargins(0, 0, 0, 0);
    chooser->setSpacing(10);
    m_google = new QPushButton(u"Continue with Google"_s);
    m_google->setObjectName(u"signIn.google"_s);
    m_google->setIcon(PaneFonts::icon(u"login"_s, ThemeRole::primary));
    m_or = new QLabel(u"OR"_s);
    m_or->setObjectName(u"signIn.or"_s);
    m_or->setAlignment(Qt::AlignCenter);
    m_emailLabel = new QLabel(u"Email"_s);
    m_email = new QLineEdit;
    m_email->setObjectName(u"signIn.email"_s);
    m_email->setPlaceholderText(u"name@example.com"_s);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_emailLabel->setBuddy(m_email);
    m_continueWithEmail = new QPushButton(u"Continue with email"_s);
    m_continueWithEmail->setObjectName(u"signIn.emailContinue"_s);
    chooser->addWidget(m_google);
    chooser->addWidget(m_or);
    chooser->addWidget(m_emailLabel);
    chooser->addWidget(m_email);
    chooser->addWidget(m_continueWithEmail);
    layout->addWidget(m_chooser);

    m_back = new QPushButton(u"Back"_s);
    m_back->setObjectName(u"signIn.back"_s);
    layout->addWidget(m_back, 0, Qt::AlignLeft);

    m_codeStep = new QWidget;
    auto *codeStep = new QVBoxLayout(m_codeStep);
    codeStep->setContentsMargins(0, 0, 0, 0);
    codeStep->setSpacing(10);
    m_codeLine = new QLabel;
    m_codeLine->setObjectName(u"signIn.codeLine"_s);
    m_codeLine->setWordWrap(true);
    m_codeLabel = new QLabel(u"Verification code"_s);
    m_code = new QLineEdit;
    m_code->setObjectName(u"signIn.code"_s);
    m_code->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_codeLabel->setBuddy(m_code);
    m_verify = new QPushButton(u"Verify Email Address"_s);
    m_verify->setObjectName(u"signIn.verify"_s);
    m_retry = new QPushButton(u"Try sending again"_s);
    m_retry->setObjectName(u"signIn.retry"_s);
    auto *codeButtons = new QHBoxLayout;
    codeButtons->setSpacing(8);
    codeButtons->addWidget(m_verify);
    codeButtons->addWidget(m_retry);
    codeButtons->addStretch(1);
    codeStep->addWidget(m_codeLine);
    codeStep->addWidget(m_codeLabel);
    codeStep->addWidget(m_code);
    codeStep->addLayout(codeButtons);
    layout->addWidget(m_codeStep);

    m_status = smallLabel(u"signIn.status"_s);
    m_error = smallLabel(u"signIn.error"_s);
    layout->addWidget(m_status);
    layout->addWidget(m_error);

    // textEdited fires for the user's typing and not for setText(), so the texts that showState()
    // copies into the fields do not come back to the controller as new input.
    connect(m_email, &QLineEdit::textEdited, &m_controller,
            &AccountSignInDialogController::setEmailText);
    connect(m_code, &QLineEdit::textEdited, &m_controller,
            &AccountSignInDialogController::setCodeText);
    // Shared by the button and by Enter in the field, so both start the same task under the same
    // label.
    const auto continueWithEmail = [this] {
        m_tasks.start(u"Sending the sign-in code"_s, m_controller.continueWithEmail());
    };
    const auto verify = [this] {
        m_tasks.start(u"Verifying the sign-in code"_s, m_controller.verifyCode());
    };
    connect(m_continueWithEmail, &QPushButton::clicked, this, continueWithEmail);
    connect(m_email, &QLineEdit::returnPressed, this, continueWithEmail);
    connect(m_verify, &QPushButton::clicked, this, verify);
    connect(m_code, &QLineEdit::returnPressed, this, verify);
    // Sending again calls sendCode() directly, where the chooser goes through continueWithEmail().
    connect(m_retry, &QPushButton::clicked, this,
            [this] { m_tasks.start(u"Sending the sign-in code"_s, m_controller.sendCode()); });
    connect(m_google, &QPushButton::clicked, this,
            [this] { m_tasks.start(u"Google sign-in"_s, m_controller.signInWithGoogle()); });
    connect(m_back, &QPushButton::clicked, &m_controller, &AccountSignInDialogController::back);
    connect(&m_controller, &AccountSignInDialogController::changed, this,
            &AccountSignInDialog::showState);

    // Both calls touch the child widgets, so they come after all of those are built. m_cancel is
    // still null here, which showState() allows for.
    restyle();
    showState();
}

AccountSignInDialog::~AccountSignInDialog() = default;

ModalDialog *AccountSignInDialog::create(AccountSignInDialogController::SignInCalls calls)
{
    auto *body = new AccountSignInDialog(std::move(calls));
    auto *dialog = new ModalDialog(u"Sign In"_s, body, ModalDialog::ScrimMode::ignoreClicks);
    dialog->setObjectName(u"signIn.dialog"_s);
    // Esc is "Cancel", which may only reset the dialog: the modal must not end on its own.
    dialog->setEscapeCancels(false);
    dialog->setInitialFocus(body->m_email);
    body->m_cancel = dialog->addButton(u"Cancel"_s, ModalDialog::ButtonKind::text);
    body->m_cancel->setObjectName(u"signIn.cancel"_s);
    AccountSignInDialogController *controller = &body->m_controller;
    connect(body->m_cancel, &QPushButton::clicked, controller,
            &AccountSignInDialogController::cancel);
    // Takes over Esc from the modal and leads it to the same controller call as the button. The
    // context limits it to the times when focus is inside the dialog.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), dialog);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, controller, &AccountSignInDialogController::cancel);
    // A session at closing time is what tells success from cancelling. The true is only a mark
    // that the modal was answered; the session itself is read from the controller.
    connect(controller, &AccountSignInDialogController::closed, dialog, [dialog, controller] {
        if (controller->session()) {
            dialog->finish(true);
        } else {
            dialog->cancel();
        }
    });
    // The constructor's call ran before m_cancel existed, so the button gets its enabled state
    // here.
    body->showState();
    return dialog;
}

// Brings the widgets into line with the controller and can run repeatedly. What was shown last
// matters only for the focus decision near the end.
void AccountSignInDialog::showState()
{
    const AccountSignInDialogController &state = m_controller;
    const DesktopAuthStep step = state.step();
    // "Back" shows in each step but the chooser, the code fields in the code step alone. A step
    // that is neither therefore shows "Back" with the status and error lines.
    m_chooser->setVisible(step == DesktopAuthStep::chooser);
    m_back->setVisible(step != DesktopAuthStep::chooser);
    m_codeStep->setVisible(step == DesktopAuthStep::code);
    m_codeLine->setVisible(state.challenge().has_value());
    if (state.challenge()) {
        m_codeLine->setText(u"Enter the code generated from the link sent to "_s
                            + state.challenge()->email);
    }
    // Written only when the texts differ, because setText() moves the cursor to the end: typing in
    // the middle of an address would otherwise lose its place on each change. Once the controller
    // is closed the fields keep what they show.
    if (m_email->text() != state.emailText() && state.isOpen()) {
        m_email->setText(state.emailText());
    }
    if (m_code->text() != state.codeText() && state.isOpen()) {
        m_code->setText(state.codeText());
    }
    m_status->setText(state.statusMessage());
    m_status->setVisible(!state.statusMessage().isEmpty());
    m_error->setText(state.errorMessage());
    m_error->setVisible(!state.errorMessage().isEmpty());

    const bool enabled = state.inputsEnabled();
    // The casts give the braced list one element type, which the loop needs to deduce it.
    for (QWidget *input : {static_cast<QWidget *>(m_google), static_cast<QWidget *>(m_email),
                           static_cast<QWidget *>(m_continueWithEmail),
                           static_cast<QWidget *>(m_back), static_cast<QWidget *>(m_code),
                           static_cast<QWidget *>(m_verify), static_cast<QWidget *>(m_retry)}) {
        input->setEnabled(enabled);
    }
    if (m_cancel) {
        m_cancel->setEnabled(state.canCancel());
    }
    // Disabling the focused input while busy hands the focus on to "Cancel", where Enter would
    // cancel the sign-in; a step that is ready for input takes it back to its own field.
    if (enabled && (step != m_shownStep || !m_shownEnabled)) {
        // "Back" is the fallback for a step without a field. If the code step goes busy and then
        // ready again, the step is unchanged but m_shownEnabled is false, so the code field
        // regains the focus; a change that alters neither leaves the focus where the user put it.
        QWidget *field = m_back;
        if (step == DesktopAuthStep::chooser) {
            field = m_email;
        } else if (step == DesktopAuthStep::code) {
            field = m_code;
        }
        field->setFocus(Qt::OtherFocusReason);
    }
    // Recorded last, since the test above compares with the previous call. The initial values,
    // chooser and true, mean that a first call with an enabled chooser takes no focus and leaves
    // that to setInitialFocus().
    m_shownStep = step;
    m_shownEnabled = enabled;
}

// The label colours are written as fixed strings from the current theme, so they go stale when the
// theme changes; changeEvent() runs this again on a palette change.
void AccountSignInDialog::restyle()
{
    const ThemeRoles &roles = ThemeRoles::current();
    ButtonStyle::apply(m_google, ButtonLook::outlined);
    ButtonStyle::apply(m_continueWithEmail, ButtonLook::raised);
    ButtonStyle::apply(m_back, ButtonLook::text);
    ButtonStyle::apply(m_verify, ButtonLook::raised);
    ButtonStyle::apply(m_retry, ButtonLook::text);
    m_or->setStyleSheet(colorCss(roles.onSurfaceVariant));
    m_emailLabel->setStyleSheet(colorCss(roles.onSurfaceVariant));
    m_codeLabel->setStyleSheet(colorCss(roles.onSurfaceVariant));
    m_codeLine->setStyleSheet(colorCss(roles.onSurface));
    m_status->setStyleSheet(colorCss(roles.onSurfaceVariant));
    m_error->setStyleSheet(colorCss(roles.error));
}

void AccountSignInDialog::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

QCoro::Task<std::optional<AccountSession>> showAccountSignInDialog(QWidget *parent,
                                                                   AccountAuthService &service)
{
    ModalDialog *dialog =
        AccountSignInDialog::create(AccountSignInDialogController::SignInCalls::through(service));
    auto *body = static_cast<AccountSignInDialog *>(dialog->content());
    // The body goes with the modal; its session is copied out as it closes.
    auto session = std::make_shared<std::optional<AccountSession>>();
    AccountSignInDialogController *controller = &body->controller();
    // The lambda and this coroutine share ownership of the optional, so it stays valid whichever
    // of them goes first. If closed is never emitted, it stays empty and the result is no session.
    QObject::connect(controller, &AccountSignInDialogController::closed, dialog,
                     [session, controller] { *session = controller->session(); });
    co_await ModalDialog::run(parent, dialog);
    // Only the shared optional is read after the wait, since body and controller may be gone by
    // then.
    std::optional<AccountSession> result = *session;
    co_return result;
}

} // namespace tovrin::ui
