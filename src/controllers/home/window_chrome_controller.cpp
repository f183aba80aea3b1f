/*
 * Runs the menu actions as coroutines over a Host, a set of functions that hostOf() builds from
 * the screen's state and the window's dialogs. The settings and first-run flows note the active
 * account id, open their dialog and finish in reloadAfterSettings(), which gets that earlier id.
 * The controller or the screen can go away while a flow is suspended, so both are checked again
 * after a wait before the next step.
 */
#include "controllers/home/window_chrome_controller.h"

#include "controllers/app_themes.h"
#include "controllers/controllers_logging.h"
#include "controllers/home/app_update_controller.h"
#include "controllers/home/chat_page_state.h"
#include "controllers/home/window_chrome_rules.h"
#include "controllers/theme_notifier.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/telemetry/telemetry_service.h"

#include <QLoggingCategory>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

WindowChromeController::WindowChromeController(Host host, ThemeNotifier &themes, QObject *parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_themes(themes)
{
}

WindowChromeController::~WindowChromeController() = default;

WindowChromeController::Host WindowChromeController::hostOf(ChatPageState &state, ScreenParts parts)
{
    // The guarded pointer turns null when the state is destroyed, so isShown and isSignedIn then
    // answer false and the flows stop instead of reaching a dead screen.
    const QPointer<ChatPageState> screen(&state);
    Host host;
    host.isShown = [screen] { return screen && screen->isShown(); };
    host.isSignedIn = [screen] { return screen && screen->isSignedIn(); };
    host.activeAccountId = [] { return AppPaths::instance().activeAccountUid(); };
    // A function supplied by the window takes precedence; the state's own operation fills in when
    // none was given. The account check below is chosen the same way.
    host.flushPendingAgentSaves = parts.flushPendingAgentSaves
                                      ? std::move(parts.flushPendingAgentSaves)
                                      : [&state] { return state.flushPendingAgentSaves(); };
    host.showSettingsDialog = std::move(parts.showSettingsDialog);
    host.showFirstTimeSettingsPage = std::move(parts.showFirstTimeSettingsPage);
    host.showAboutDialog = std::move(parts.showAboutDialog);
    host.reloadModelSettings = [screen] {
        if (screen) {
            screen->services().llmService.loadInitialSettings();
            screen->syncSelectedRunLlmFromService();
        }
    };
    host.loadUiPreferences = [&state] { return state.loadUiPreferences(); };
    host.handleAccountStateAfterSettings =
        parts.handleAccountStateAfterSettings
            ? std::move(parts.handleAccountStateAfterSettings)
            : [&state](QString previousAccountId) {
                  return state.handleAccountStateAfterSettings(std::move(previousAccountId));
              };
    host.loadAccountSummary = [&state] { return state.loadAccountSummary(); };
    host.handleManualUpdateCheck = [&state] { return state.appUpdate().handleManualUpdateCheck(); };
    host.showMcpSetup = [screen] {
        if (screen) {
            screen->showMcpSetup();
        }
    };
    return host;
}

QCoro::Task<> WindowChromeController::chooseFileMenuEntry(QString value)
{
    // Entries are matched by value, not by label, so a label can change without affecting the
    // routing.
    if (value == WindowChromeRules::kSettingsEntry) {
        co_await showSettingsForm();
    } else if (value == WindowChromeRules::kCheckForUpdatesEntry) {
        if (m_host.handleManualUpdateCheck) {
            QCoro::Task<> checking = m_host.handleManualUpdateCheck();
            co_await std::move(checking);
        }
    } else if (value == WindowChromeRules::kFirstTimeSetupEntry) {
        co_await showFirstTimeSetupFromMenu();
    } else if (value == WindowChromeRules::kAboutEntry) {
        showAboutDialog();
    }
}

QCoro::Task<> WindowChromeController::showSettingsForm()
{
    if (!isShown() || !m_host.isSignedIn() || !m_host.showSettingsDialog) {
        co_return;
    }
    // Taken before the first wait, because afterwards this object may no longer exist and its
    // members can't be read to find out.
    const QPointer<WindowChromeController> self(this);
    const QString themeName = WindowChromeRules::currentThemeName(m_themes);
    // Read before the dialog opens, since the id may be a different one once it closes; the later
    // account check needs the one from before.
    const QString previousAccountId = m_host.activeAccountId();
    // Started in the task scope and not awaited, so the dialog doesn't wait for telemetry.
    m_tasks.start(u"settings_opened"_s, TelemetryService::instance().track(u"settings_opened"_s));
    // Changes still waiting for their delayed save are written while the paths still name the
    // account they belong to: the dialog may switch accounts.
    if (m_host.flushPendingAgentSaves) {
        QCoro::Task<> flushing = m_host.flushPendingAgentSaves();
        co_await std::move(flushing);
        // The order matters: isShown() reads m_host, so self has to be tested first. The same
        // holds for the checks after the later waits.
        if (!self || !isShown()) {
            co_return;
        }
    }
    // The theme callback runs while the dialog is open, so a theme applies before the dialog
    // closes. It holds the guarded pointer because the dialog may call it after the controller is
    // gone.
    SettingsDialogRequest request{
        m_host.showMcpSetup,
        [self](const QString &name) {
            if (self) {
                self->applyThemeName(name);
            }
        },
        themeName,
    };
    QCoro::Task<> dialog = m_host.showSettingsDialog(std::move(request));
    co_await std::move(dialog);
    if (!self || !isShown()) {
        co_return;
    }
    QCoro::Task<> reloading = reloadAfterSettings(previousAccountId);
    co_await std::move(reloading);
}

QCoro::Task<> WindowChromeController::showFirstTimeSetupFromMenu()
{
    if (!isShown() || !m_host.isSignedIn() || !m_host.showFirstTimeSettingsPage) {
        co_return;
    }
    const QPointer<WindowChromeController> self(this);
    const QString previousAccountId = m_host.activeAccountId();
    QCoro::Task<bool> page = m_host.showFirstTimeSettingsPage();
    const bool saved = co_await std::move(page);
    // A page left without saving ends the flow here, with no reload at all.
    if (!saved || !self || !isShown()) {
        co_return;
    }
    // Only this flow reloads the model settings; showSettingsForm() goes straight to the shared
    // reloads. It runs first, so the screen has its run model before the preferences and account
    // data are loaded.
    m_host.reloadModelSettings();
    QCoro::Task<> reloading = reloadAfterSettings(previousAccountId);
    co_await std::move(reloading);
}

// The steps run strictly one after another: the account summary is loaded last, after the account
// check has completed. The id is taken by value so that the coroutine keeps its own copy across
// the waits.
QCoro::Task<> WindowChromeController::reloadAfterSettings(QString previousAccountId)
{
    const QPointer<WindowChromeController> self(this);
    QCoro::Task<> preferences = m_host.loadUiPreferences();
    co_await std::move(preferences);
    if (!self || !isShown()) {
        co_return;
    }
    // Without an account check the flow only logs a warning and still loads the summary.
    if (m_host.handleAccountStateAfterSettings) {
        QCoro::Task<> accountCheck = m_host.handleAccountStateAfterSettings(previousAccountId);
        co_await std::move(accountCheck);
        if (!self || !isShown()) {
            co_return;
        }
    } else {
        qCWarning(lcControllers) << "No account check follows the settings.";
    }
    QCoro::Task<> summary = m_host.loadAccountSummary();
    co_await std::move(summary);
}

void WindowChromeController::showAboutDialog()
{
    const QString versionText = WindowChromeRules::aboutVersionText();
    if (isShown() && m_host.showAboutDialog) {
        m_host.showAboutDialog(u"Tovrin AI Studio"_s, versionText);
    }
}

void WindowChromeController::applyThemeName(const QString &themeName)
{
    // find() gives null for a name that is not listed, which leaves the current theme in place.
    if (const AppTheme *theme = AppThemes::find(themeName)) {
        m_themes.setTheme(*theme);
    }
}

bool WindowChromeController::isShown() const
{
    // A host without an isShown function counts as not shown, so the dialog actions then do
    // nothing.
    return m_host.isShown && m_host.isShown();
}

} // namespace tovrin
