/*
 * Puts the sign-in and disconnect buttons into a layout row and turns their clicks into tasks,
 * which the controller supplies and its task scope runs. Nothing here listens for changes in the
 * controller, so the owner has to call showState() whenever its answers may differ; the
 * constructor does it once for the first state.
 */
#include "ui/mcp_setup/mcp_sign_in_buttons.h"

#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "services/task_scope.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QHBoxLayout>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

QPushButton *outlinedButton(const QString &text, const QString &icon, const QString &objectName,
                            QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setIcon(PaneFonts::icon(icon, ThemeRole::primary));
    // The editor restyles the buttons that carry their look when the theme changes.
    button->setProperty("tovrinButtonLook", int(ButtonLook::outlined));
    // In a dialog, an auto-default button could be pressed by Enter typed into a field.
    button->setAutoDefault(false);
    button->setMinimumHeight(36);
    ButtonStyle::apply(button, ButtonLook::outlined);
    return button;
}

} // namespace

// The row must already sit in a widget: parentWidget() is null for a loose layout, and this object
// would then have no parent to delete it.
McpSignInButtons::McpSignInButtons(McpSetupController &controller, QHBoxLayout *row)
    : QObject(row->parentWidget())
    , m_controller(controller)
{
    QWidget *parent = row->parentWidget();
    m_signIn = outlinedButton(u"Sign in"_s, u"login"_s, u"mcp.editor.sign_in"_s, parent);
    m_disconnect =
        outlinedButton(u"Disconnect"_s, u"link_off"_s, u"mcp.editor.disconnect"_s, parent);
    row->addWidget(m_signIn);
    row->addWidget(m_disconnect);
    connect(m_signIn, &QPushButton::clicked, this, [this] {
        m_controller.tasks().start(u"Signing in to the MCP server"_s,
                                   m_controller.handleOAuthSignInSelected());
    });
    connect(m_disconnect, &QPushButton::clicked, this, [this] {
        m_controller.tasks().start(u"Disconnecting the MCP server"_s,
                                   m_controller.handleOAuthDisconnectSelected());
    });
    showState();
}

void McpSignInButtons::showState()
{
    const bool shown = m_controller.oauthControlsShown();
    m_signIn->setVisible(shown);
    m_disconnect->setVisible(shown);
    // Hidden buttons keep their old text and enabled state, which are brought up to date by the
    // next call that shows them.
    if (!shown) {
        return;
    }
    m_signIn->setText(m_controller.signInLabel());
    m_signIn->setEnabled(m_controller.signInEnabled());
    m_disconnect->setEnabled(m_controller.disconnectEnabled());
}

} // namespace tovrin::ui
