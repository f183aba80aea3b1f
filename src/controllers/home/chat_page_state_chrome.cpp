/*
 * Switches the main area between the workspace, MCP setup, feedback and usage views, and builds
 * the controller for application updates. The view methods share one setter, which ignores
 * requests while the screen is not shown. The update controller calls back through functions
 * holding a QPointer, so it may outlive the state.
 */
#include "controllers/home/app_update_controller.h"
#include "controllers/home/app_updater.h"
#include "controllers/home/chat_page_state.h"
#include "services/update/windows_updater_service.h"

#include <QCoreApplication>
#include <QPointer>

namespace tovrin {

void ChatPageState::showWorkspace()
{
    showPrimaryView(PrimaryView::workspace);
}

void ChatPageState::showMcpSetup()
{
    showPrimaryView(PrimaryView::mcpSetup);
}

void ChatPageState::showFeedback()
{
    showPrimaryView(PrimaryView::feedback);
}

void ChatPageState::showUsage()
{
    showPrimaryView(PrimaryView::usage);
}

void ChatPageState::showPrimaryView(PrimaryView view)
{
    if (!isShown()) {
        return;
    }
    repaint([this, view] { m_primaryView = view; });
}

std::unique_ptr<AppUpdateController> ChatPageState::makeAppUpdateController()
{
    const QPointer<ChatPageState> self(this);
    AppUpdateController::Host host;
    host.isShown = [self] { return self && self->isShown(); };
    host.setAppStatusMessage = [self](const QString &message, AppStatusTone tone) {
        if (self) {
            self->setAppStatusMessage(message, tone);
        }
    };
    // An extension's own exit function wins; otherwise the Qt event loop is ended with the given
    // code.
    host.exitApplication = m_extensions.exitApplication
                               ? m_extensions.exitApplication
                               : [](int exitCode) { QCoreApplication::exit(exitCode); };
    std::unique_ptr<AppUpdater> updater =
        m_extensions.makeAppUpdater
            ? m_extensions.makeAppUpdater()
            : AppUpdater::over([self] { return self ? self->windowsUpdaterService() : nullptr; });
    auto controller = std::make_unique<AppUpdateController>(std::move(host), std::move(updater));
    // Passes the controller's changes on as changes of this state, so listeners need only one
    // signal.
    connect(controller.get(), &AppUpdateController::changed, this, &ChatPageState::changed);
    return controller;
}

} // namespace tovrin
