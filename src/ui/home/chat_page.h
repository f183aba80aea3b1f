#pragma once

#include "controllers/home/chat_page_state.h"
#include "controllers/home/workspace_actions.h"
#include "controllers/settings/first_time_setup_page_controller.h"

#include <QWidget>

#include <memory>

class QLabel;
class QStackedWidget;

namespace tovrin {
class ChatPageState;
class ConfirmationPrompt;
class McpRegistryInstallService;
class RuntimeOptionTextPrompt;
class ThemeNotifier;
class WindowChromeController;
struct ChatPageExtensions;
} // namespace tovrin

namespace tovrin::ui {

class AccountFooter;
class AppStatusBar;
class DesktopTitleBar;
class StartupSplash;
class WorkspaceView;
struct WebPanelMakers;
struct WindowFrameControls;

// The services the home screen and its first-run page take (the program builds them from its
// service bundle).
struct HomeScreenServices
{
    ChatPageServices chatPage;
    FirstTimeSetupPageController::Services firstRun;
};

// The home screen: a title-bar slot over one of three screen states of its ChatPageState: the
// signed-out blank (an empty area while the sign-in dialog runs), the start-up splash, or the
// loaded area (a workspace slot over a status-bar slot). It makes its state, starts it when the
// screen first shows and disposes it when it goes; otherwise it only shows the state and
// forwards to it.
class ChatPage final : public QWidget
{
    Q_OBJECT

public:
    ChatPage(HomeScreenServices services, ThemeNotifier &themes, QWidget *parent = nullptr);
    // As above, with the parts of the screen that other parts of the program supply.
    ChatPage(HomeScreenServices services, ThemeNotifier &themes, ChatPageExtensions extensions,
             QWidget *parent = nullptr);
    ~ChatPage() override;

    ChatPageState &state() { return *m_state; }

    // Rows that later parts of the screen fill.
    QWidget *titleBarSlot() const { return m_titleBarSlot; }
    QWidget *workspaceSlot() const { return m_workspaceSlot; }
    QWidget *statusBarSlot() const { return m_statusBarSlot; }
    // The area below the title bar, over which the first-run page lies.
    QWidget *contentArea() const;
    // Which screen state is showing.
    QWidget *signedOutBlank() const { return m_blank; }
    StartupSplash *splash() const { return m_splash; }
    QWidget *loadedArea() const { return m_loaded; }
    QWidget *shownArea() const;
    // The primary view showing in the loaded area, and the workspace view among them.
    QWidget *primaryView() const;
    WorkspaceView *workspaceView() const { return m_workspaceView; }
    // The operations the workspace's panes call; test seam for the parts not wired yet.
    WorkspaceActions &workspaceActions() { return m_actions; }

    // The window chrome: the title bar, the account footer, the status bar and the actions of
    // their menus.
    WindowChromeController &chrome() const { return *m_chrome; }
    DesktopTitleBar *titleBar() const { return m_titleBar; }
    AccountFooter *accountFooter() const { return m_accountFooter; }
    AppStatusBar *statusBar() const { return m_statusBar; }
    // The window operations of the title bar's drag area and buttons.
    void setWindowFrame(WindowFrameControls frame);
    // How the workspace makes its page viewers, file previews and report cards; without this
    // they show as placeholders and text.
    void setWebPanels(const WebPanelMakers &makers);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showState();

    // Shows the first-run page over the content area: true only when it was saved.
    QCoro::Task<bool> showFirstRunPage();

    FirstTimeSetupPageController::Services m_firstRun;
    std::unique_ptr<ChatPageState> m_state;
    QWidget *m_titleBarSlot = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_blank = nullptr;
    StartupSplash *m_splash = nullptr;
    QWidget *m_loaded = nullptr;
    QWidget *m_workspaceSlot = nullptr;
    QWidget *m_statusBarSlot = nullptr;
    // Window chrome.
    void buildWindowChrome(ThemeNotifier &themes);
    WindowChromeController *m_chrome = nullptr;
    DesktopTitleBar *m_titleBar = nullptr;
    AccountFooter *m_accountFooter = nullptr;
    AppStatusBar *m_statusBar = nullptr;

    // Workspace layout.
    void showPrimaryView();
    // Lets the page of another view go: closed at once, deleted once control is back.
    void retireOtherView();
    WorkspaceActions m_actions;
    std::unique_ptr<ConfirmationPrompt> m_confirmation;
    std::unique_ptr<RuntimeOptionTextPrompt> m_optionText;
    std::unique_ptr<McpRegistryInstallService> m_registryInstall;
    QStackedWidget *m_views = nullptr;
    WorkspaceView *m_workspaceView = nullptr;
    // The page of the view other than the workspace shown last, made anew on each switch.
    QWidget *m_otherView = nullptr;
    int m_otherViewKind = -1;
};

} // namespace tovrin::ui
