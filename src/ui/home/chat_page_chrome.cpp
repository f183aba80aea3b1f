/*
 * Assembles the window chrome of the chat page: a controller, the title bar, the status bar and
 * the account footer. The controller reaches back into the screen through callbacks for the
 * settings, first-run and about dialogs, while the footer's menu entries call the state or the
 * controller. buildWindowChrome runs once from the constructor, after the state, the slots and the
 * workspace view have been made.
 */
#include "controllers/home/chat_page_state.h"
#include "controllers/home/window_chrome_controller.h"
#include "ui/home/account_footer.h"
#include "ui/home/app_status_bar.h"
#include "ui/home/chat_page.h"
#include "ui/home/desktop_title_bar.h"
#include "ui/home/navigation_pane.h"
#include "ui/home/window_frame_controls.h"
#include "ui/home/workspace_view.h"
#include "ui/settings/first_time_settings_page.h"
#include "ui/settings/settings_dialog.h"

#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QStackedWidget>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// The toolkit's about box, not modal to the rest of the program's work.
void showAboutBox(QWidget *parent, const QString &name, const QString &versionText)
{
    // Both texts are escaped because the box shows rich text. The two-argument form of arg fills
    // both places in one pass, so a percent sequence inside the name is not expanded again.
    auto *box =
        new QMessageBox(QMessageBox::NoIcon, u"About "_s + name,
                        u"<b>%1</b><br>%2"_s.arg(name.toHtmlEscaped(), versionText.toHtmlEscaped()),
                        QMessageBox::Ok, parent);
    box->setObjectName(u"aboutDialog"_s);
    // open returns at once, so no caller is left to delete the box; it deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIconPixmap(parent->window()->windowIcon().pixmap(64, 64));
    box->open();
}

QCoro::Task<> openSettingsDialog(QPointer<QWidget> parent,
                                 WindowChromeController::SettingsDialogRequest request)
{
    // The page may be gone by the time the dialog is asked for; then the task ends without opening
    // anything.
    if (!parent) {
        co_return;
    }
    QCoro::Task<> dialog =
        showSettingsDialog(parent, std::move(request.onOpenMcpSetup),
                           std::move(request.onThemeChanged), std::move(request.currentThemeName));
    co_await std::move(dialog);
}

} // namespace

void ChatPage::buildWindowChrome(ThemeNotifier &themes)
{
    ChatPageState &state = *m_state;
    const QPointer<QWidget> self(this);
    WindowChromeController::ScreenParts parts;
    parts.showSettingsDialog = [self](WindowChromeController::SettingsDialogRequest request) {
        return openSettingsDialog(self, std::move(request));
    };
    parts.showFirstTimeSettingsPage = [this] { return showFirstRunPage(); };
    parts.showAboutDialog = [this](const QString &name, const QString &versionText) {
        showAboutBox(this, name, versionText);
    };
    // Comes before the title bar, which takes a reference to it. As a child of the page it is
    // deleted by Qt.
    m_chrome = new WindowChromeController(WindowChromeController::hostOf(state, std::move(parts)),
                                          themes, this);

    m_titleBar = new DesktopTitleBar(state, *m_chrome, {}, m_titleBarSlot);
    m_titleBarSlot->layout()->addWidget(m_titleBar);

    m_statusBar = new AppStatusBar(state, state.services().externalUrlService, m_statusBarSlot);
    m_statusBarSlot->layout()->addWidget(m_statusBar);

    // The state is owned through a member and is destroyed before the page's remaining child
    // widgets. With the guard, an entry triggered after that does nothing.
    const QPointer<ChatPageState> screen(&state);
    AccountFooter::Actions actions;
    actions.showMcpSetup = [screen] {
        if (screen) {
            screen->showMcpSetup();
        }
    };
    actions.showSettings = [this] {
        m_chrome->tasks().start(u"Opening the settings"_s, m_chrome->showSettingsForm());
    };
    actions.showFeedback = [screen] {
        if (screen) {
            screen->showFeedback();
        }
    };
    actions.showUsage = [screen] {
        if (screen) {
            screen->showUsage();
        }
    };
    actions.logOut = [screen] {
        if (screen) {
            // Runs on the state's own task runner, whereas opening the settings runs on that of
            // the chrome controller.
            screen->tasks().start(u"Logging out"_s, screen->handleAccountLogout());
        }
    };
    // Created without a parent and handed straight to the navigation pane, since it belongs in the
    // workspace and not in one of the page's slots.
    m_accountFooter = new AccountFooter(state, std::move(actions));
    m_workspaceView->navigationPane()->setAccountFooter(m_accountFooter);
}

void ChatPage::setWindowFrame(WindowFrameControls frame)
{
    m_titleBar->setFrame(std::move(frame));
}

} // namespace tovrin::ui
