/*
 * Builds the chat screen, a title bar slot above a stack of splash, blank and loaded areas, and
 * switches between these areas. ChatPageState holds the data, and its changed signal runs
 * showState, which picks the area from the state's flags. Showing the page initializes the state,
 * and painting the blank area reports a drawn frame back to it. Dialogs and closing the window are
 * given to the state as callbacks.
 */
#include "ui/chat_page.h"

#include "app/app_services.h"
#include "controllers/chat_page_state.h"
#include "ui/account_sign_in_dialog.h"
#include "ui/first_time_settings_page.h"
#include "ui/rename_agent_dialog.h"
#include "ui/startup_splash.h"
#include "ui/widgets/theme_roles.h"

#include <QEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

ChatPageServices ChatPage::servicesOf(AppServices &services)
{
    // The values are matched by position, so their order must follow the fields of
    // ChatPageServices.
    return ChatPageServices{services.agentService(),
                            services.agentTemplateService(),
                            services.appConfigService(),
                            services.accountAuthService(),
                            services.externalUrlService(),
                            services.llmService(),
                            services.ollamaSetupService(),
                            services.firstTimeSetupService(),
                            services.remoteRunConsoleAccessService(),
                            services.remoteRunConsoleSyncService()};
}

namespace {

// An empty row that a later part of the screen fills.
QWidget *slotWidget(const QString &name, QWidget *parent)
{
    auto *slot = new QWidget(parent);
    slot->setObjectName(name);
    auto *layout = new QVBoxLayout(slot);
    // With zero margins and spacing, a slot that holds nothing asks for no room.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return slot;
}

} // namespace

ChatPage::ChatPage(AppServices &services, ThemeNotifier &themes, QWidget *parent)
    : ChatPage(services, themes, ChatPageExtensions{}, parent)
{
}

ChatPage::ChatPage(AppServices &services, ThemeNotifier &themes, ChatPageExtensions extensions,
                   QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"chatPage"_s);
    m_titleBarSlot = slotWidget(u"titleBarSlot"_s, this);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(u"homeContent"_s);

    m_blank = new QWidget(m_stack);
    m_blank->setObjectName(u"signedOutBlank"_s);
    // The blank is a plain QWidget, so its paint events are watched through eventFilter instead of
    // an override.
    m_blank->installEventFilter(this);
    m_splash = new StartupSplash(themes, m_stack);

    m_loaded = new QWidget(m_stack);
    m_loaded->setObjectName(u"loadedArea"_s);
    m_workspaceSlot = slotWidget(u"workspaceSlot"_s, m_loaded);
    m_placeholder = styledLabel(
        QString(), TextStyle{15, QFont::Normal, ThemeRole::onSurfaceVariant}, m_workspaceSlot);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_workspaceSlot->layout()->addWidget(m_placeholder);
    m_statusBarSlot = slotWidget(u"statusBarSlot"_s, m_loaded);
    auto *loadedLayout = new QVBoxLayout(m_loaded);
    loadedLayout->setContentsMargins(0, 0, 0, 0);
    loadedLayout->setSpacing(0);
    // The stretch factor gives spare height to the workspace, leaving the status bar at its own
    // height.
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

    AccountAuthService &auth = services.accountAuthService();
    // The callbacks hold references to the services and a pointer to this page, so the services
    // must outlive the page.
    ChatPageWindow hooks{
        [this, &auth] { return showAccountSignInDialog(this, auth); },
        [this, &services] { return showFirstTimeSettingsPage(m_stack, services); },
        [this] {
            if (QWidget *main = this->window()) {
                main->close();
            }
        },
    };
    m_state = std::make_unique<ChatPageState>(servicesOf(services), std::move(hooks),
                                              std::move(extensions));
    m_state->setAgentManagementDialogs(modalAgentManagementDialogs(this));
    buildWindowChrome(services, themes);
    connect(m_state.get(), &ChatPageState::changed, this, &ChatPage::showState);
    // The signal only reports changes made after the connection, so the starting state is shown by
    // a direct call.
    showState();
}

ChatPage::~ChatPage()
{
    // This runs while the state and the child widgets still exist: members are destroyed after
    // this body, and children later still, in the QWidget destructor.
    m_state->dispose();
}

QWidget *ChatPage::contentArea() const
{
    return m_stack;
}

QWidget *ChatPage::shownArea() const
{
    return m_stack->currentWidget();
}

void ChatPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the page is shown again after being hidden, so this call can
    // happen more than once.
    m_state->initialize();
}

bool ChatPage::eventFilter(QObject *watched, QEvent *event)
{
    // The frame that shows the blank has been drawn once this paint has been handled.
    if (watched == m_blank && event->type() == QEvent::Paint && m_state->showSignedOutBlank()) {
        // A filter runs before the watched widget gets its event, so the zero timer puts the call
        // off until the event loop runs again. With the state as context object, the call is
        // dropped if the state is destroyed first.
        QTimer::singleShot(0, m_state.get(), &ChatPageState::notifyFrameDrawn);
    }
    return QWidget::eventFilter(watched, event);
}

void ChatPage::showState()
{
    const ChatPageState &state = *m_state;
    QWidget *shown = m_splash;
    // The blank takes precedence: it is shown even when the agents are already loaded.
    if (state.showSignedOutBlank()) {
        shown = m_blank;
    } else if (state.agentsLoaded()) {
        shown = m_loaded;
    }
    if (m_stack->currentWidget() != shown) {
        m_stack->setCurrentWidget(shown);
    }
    if (shown == m_blank) {
        // Requests a paint even when the blank was already the current area. Without it, no new
        // paint event might reach eventFilter, and the state would not hear of a drawn frame.
        m_blank->update();
    }
    if (shown == m_loaded) {
        // The text is rebuilt from the full agent list on each change, one name per line, so
        // renamed and removed agents need no tracking.
        QStringList names;
        for (const std::shared_ptr<Agent> &agent : state.agents()) {
            names.append(agent->name);
        }
        m_placeholder->setText(names.isEmpty() ? u"No agents yet."_s : names.join(u'\n'));
    }
}

} // namespace tovrin::ui
