/*
 * Builds the home screen around one ChatPageState and maps that state to what is visible. Every
 * changed signal runs showState, which picks splash, blank or loaded area and, in the loaded area,
 * goes on to showPrimaryView for the workspace or one of the other pages. In the other direction,
 * an event filter watches paints and tells the state when a frame has been drawn. Construction and
 * destruction order matter, since views, chat actions and chrome hold references or pointers to
 * objects this class owns.
 */
#include "ui/home/chat_page.h"

#include "controllers/home/chat_page_state.h"
#include "controllers/home/window_chrome_controller.h"
#include "controllers/home/workspace_inputs.h"
#include "controllers/run_console/chat_actions.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_registry_install_service.h"
#include "ui/explorer/rename_agent_dialog.h"
#include "ui/feedback/feedback_page.h"
#include "ui/home/navigation_pane.h"
#include "ui/home/screen_placeholder.h"
#include "ui/home/startup_splash.h"
#include "ui/home/workspace_view.h"
#include "ui/mcp_setup/mcp_setup_page.h"
#include "ui/run_console/runtime_option_text_dialog.h"
#include "ui/settings/account_sign_in_dialog.h"
#include "ui/settings/first_time_settings_page.h"
#include "ui/usage/fleet_usage_page.h"
#include "ui/web_panel_makers.h"
#include "ui/widgets/confirmation_dialog.h"
#include "ui/widgets/theme_roles.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// The settings form of the window chrome, once it exists.
QCoro::Task<> settingsForm(QPointer<WindowChromeController> chrome)
{
    // The guard is a by-value parameter, so it is kept in the coroutine frame. If there is no
    // chrome, the task simply finishes.
    if (chrome) {
        co_await chrome->showSettingsForm();
    }
}

// An empty row that a later part of the screen fills.
QWidget *slotWidget(const QString &name, QWidget *parent)
{
    auto *slot = new QWidget(parent);
    slot->setObjectName(name);
    auto *layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return slot;
}

} // namespace

ChatPage::ChatPage(HomeScreenServices services, ThemeNotifier &themes, QWidget *parent)
    : ChatPage(std::move(services), themes, ChatPageExtensions{}, parent)
{
}

ChatPage::ChatPage(HomeScreenServices services, ThemeNotifier &themes,
                   ChatPageExtensions extensions, QWidget *parent)
    : QWidget(parent)
    , m_firstRun(std::move(services.firstRun))
{
    setObjectName(u"chatPage"_s);
    m_titleBarSlot = slotWidget(u"titleBarSlot"_s, this);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(u"homeContent"_s);

    m_blank = new QWidget(m_stack);
    m_blank->setObjectName(u"signedOutBlank"_s);
    // The filter on this widget and on the loaded area feeds eventFilter, which reports drawn
    // frames to the state.
    m_blank->installEventFilter(this);
    m_splash = new StartupSplash(themes, m_stack);

    m_loaded = new QWidget(m_stack);
    m_loaded->setObjectName(u"loadedArea"_s);
    m_loaded->installEventFilter(this);
    m_workspaceSlot = slotWidget(u"workspaceSlot"_s, m_loaded);
    m_statusBarSlot = slotWidget(u"statusBarSlot"_s, m_loaded);
    auto *loadedLayout = new QVBoxLayout(m_loaded);
    loadedLayout->setContentsMargins(0, 0, 0, 0);
    loadedLayout->setSpacing(0);
    loadedLayout->addWidget(m_workspaceSlot, 1);
    loadedLayout->addWidget(m_statusBarSlot);

    m_stack->addWidget(m_splash);
    m_stack->addWidget(m_blank);
    m_stack->addWidget(m_loaded);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleBarSlot);
    layout->addWidget(m_stack, 1);

    AccountAuthService &auth = services.chatPage.accountAuthService;
    ChatPageWindow hooks{
        [this, &auth] { return showAccountSignInDialog(this, auth); },
        [this] { return showFirstRunPage(); },
        [this] {
            if (QWidget *main = this->window()) {
                main->close();
            }
        },
    };
    hooks.drawsWorkspace = true;
    m_state =
        std::make_unique<ChatPageState>(services.chatPage, std::move(hooks), std::move(extensions));
    m_state->setAgentManagementDialogs(modalAgentManagementDialogs(this));
    // The prompts come before the chat actions, which receive raw pointers to them. For the same
    // reason the destructor deletes the chat actions by hand, while the prompts still exist.
    m_confirmation = std::make_unique<ModalConfirmationPrompt>(this);
    m_optionText = std::make_unique<ModalRuntimeOptionTextPrompt>(this);
    // The chat actions' "Open Settings" opens the settings form of the window chrome.
    const auto openSettings = [this]() -> QCoro::Task<> { return settingsForm(m_chrome); };
    m_actions.chatActions = new ChatActions(
        *m_state, ChatActionDialogs{m_confirmation.get(), m_optionText.get(), openSettings}, this);
    m_views = new QStackedWidget(m_workspaceSlot);
    m_views->setObjectName(u"primaryViews"_s);
    m_workspaceView = new WorkspaceView(*m_state, m_actions, m_views);
    m_views->addWidget(m_workspaceView);
    m_workspaceSlot->layout()->addWidget(m_views);
    // Needs the workspace view to exist already, because the account footer is placed in its
    // navigation pane.
    buildWindowChrome(themes);

    // Connected last, so that no signal reaches showState before all the widgets it uses have been
    // made. The call after it shows the initial state.
    connect(m_state.get(), &ChatPageState::changed, this, &ChatPage::showState);
    showState();
}

QCoro::Task<bool> ChatPage::showFirstRunPage()
{
    return showFirstTimeSettingsPage(m_stack, m_firstRun);
}

ChatPage::~ChatPage()
{
    // The state is disposed while everything that refers to it is still alive. Members are
    // destroyed after this body, and QWidget deletes the remaining children only after that, hence
    // the explicit deletes below. Deleting m_views takes the workspace view and any other page
    // with it.
    m_state->dispose();
    // The views hold the state and the actions, which go before the child widgets would.
    delete m_views;
    m_views = nullptr;
    delete m_actions.chatActions;
    m_actions.chatActions = nullptr;
}

QWidget *ChatPage::contentArea() const
{
    return m_stack;
}

QWidget *ChatPage::shownArea() const
{
    return m_stack->currentWidget();
}

QWidget *ChatPage::primaryView() const
{
    return m_views->currentWidget();
}

void ChatPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event arrives each time the widget is shown, so this call is made again after a hide.
    m_state->initialize();
}

bool ChatPage::eventFilter(QObject *watched, QEvent *event)
{
    // The frame that shows the blank has been drawn once this paint has been handled.
    if (watched == m_blank && event->type() == QEvent::Paint && m_state->showSignedOutBlank()) {
        QTimer::singleShot(0, m_state.get(), &ChatPageState::notifyFrameDrawn);
    }
    // Once this paint has been handled, the workspace's first frame is on screen.
    if (watched == m_loaded && event->type() == QEvent::Paint && m_state->agentsLoaded()) {
        // Only the first paint with agents loaded is reported, so the filter has done its work.
        // The blank keeps its filter, because it can be shown and reported repeatedly.
        m_loaded->removeEventFilter(this);
        QTimer::singleShot(0, m_state.get(), &ChatPageState::notifyWorkspaceDrawn);
    }
    return QWidget::eventFilter(watched, event);
}

void ChatPage::showState()
{
    const ChatPageState &state = *m_state;
    // The splash is the fallback. The signed-out blank is tested first and so wins even when
    // agents are loaded.
    QWidget *shown = m_splash;
    if (state.showSignedOutBlank()) {
        shown = m_blank;
    } else if (state.agentsLoaded()) {
        shown = m_loaded;
    }
    if (m_stack->currentWidget() != shown) {
        m_stack->setCurrentWidget(shown);
    }
    if (shown == m_blank) {
        // Asks for a paint even if the blank was already showing; without one, eventFilter would
        // have no frame to report for this state change.
        m_blank->update();
    }
    if (shown == m_loaded) {
        showPrimaryView();
    }
}

void ChatPage::showPrimaryView()
{
    ChatPageState &state = *m_state;
    using View = ChatPageState::PrimaryView;
    const View view = state.primaryView();
    if (view == View::workspace) {
        if (m_otherView) {
            // The pointer and the kind are reset together. With -1 as kind, entering the same page
            // later builds it anew.
            retireOtherView();
            m_otherView = nullptr;
            m_otherViewKind = -1;
        }
        // The workspace view lives as long as the screen and is brought up to date on every state
        // change, not only when it is entered.
        m_workspaceView->sync(WorkspaceInputs::currentAgent(state));
        if (m_views->currentWidget() != m_workspaceView) {
            m_views->setCurrentWidget(m_workspaceView);
        }
        return;
    }
    // The page of the current view stays as it is through further state changes. Building it again
    // here would discard what the user has entered or scrolled to.
    if (m_otherView && m_otherViewKind == int(view)) {
        return;
    }
    if (m_otherView) {
        retireOtherView();
    }
    // Each page is built with its inputs when its view is entered.
    QWidget *page = nullptr;
    switch (view) {
    case View::mcpSetup: {
        // Made on the first visit to this view and kept by the screen, so later pages share the
        // one service.
        if (!m_registryInstall) {
            m_registryInstall = std::make_unique<McpRegistryInstallService>(AppPaths::instance());
        }
        const McpSetupPageInputs inputs = WorkspaceInputs::mcpSetupPage(state, *m_registryInstall);
        page = new McpSetupPage(inputs, m_views);
        break;
    }
    case View::feedback: {
        page = new FeedbackPage(WorkspaceInputs::feedbackPage(state), m_views);
        break;
    }
    case View::usage: {
        auto *usage = new FleetUsagePage(m_views);
        usage->setInputs(WorkspaceInputs::fleetUsagePage(state));
        page = usage;
        break;
    }
    // Handled by the early return above; listed so that the switch names the value.
    case View::workspace:
        break;
    }
    // Going from feedback to usage, for example, the kinds differ, so the feedback page is retired
    // and the usage page built, recorded here and shown. The next state change finds the kind
    // equal and returns early.
    m_otherView = page;
    m_otherViewKind = int(view);
    m_views->addWidget(page);
    m_views->setCurrentWidget(page);
}

void ChatPage::retireOtherView()
{
    // The page may be the one whose button asked for the change: it goes once that click has
    // been handled, and shows or reports nothing meanwhile.
    if (auto *mcpSetup = qobject_cast<McpSetupPage *>(m_otherView)) {
        mcpSetup->closePage();
    }
    // Until the event loop deletes it, the old page remains in the stack, which drops it on
    // deletion. m_otherView still points to it after this call, so the caller has to clear or
    // replace the pointer at once.
    m_otherView->deleteLater();
}

void ChatPage::setWebPanels(const WebPanelMakers &makers)
{
    m_workspaceView->setWebPanels(makers);
}

} // namespace tovrin::ui
