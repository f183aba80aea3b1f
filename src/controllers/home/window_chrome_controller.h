#pragma once

#include "services/task_scope.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tovrin {

class ChatPageState;
class ThemeNotifier;

// The actions of the title bar's "File" menu and of the account menu: the settings dialog and
// the first-run page opened from there with the reloads that follow them, the about dialog and
// the routing of every entry. Every flow stops silently once the screen is no longer shown.
class WindowChromeController final : public QObject
{
    Q_OBJECT

public:
    // What the settings dialog is opened with.
    struct SettingsDialogRequest
    {
        std::function<void()> onOpenMcpSetup;
        std::function<void(const QString &themeName)> onThemeChanged;
        QString currentThemeName;
    };

    // The screen's operations and dialogs the actions call.
    struct Host
    {
        std::function<bool()> isShown;
        std::function<bool()> isSignedIn;
        // The account id AppPaths holds now.
        std::function<QString()> activeAccountId;
        // Writes the agents' pending delayed saves; completes once written.
        std::function<QCoro::Task<>()> flushPendingAgentSaves;
        // Completes once the dialog has closed.
        std::function<QCoro::Task<>(SettingsDialogRequest)> showSettingsDialog;
        // True only when the page was saved.
        std::function<QCoro::Task<bool>()> showFirstTimeSettingsPage;
        std::function<void(const QString &applicationName, const QString &versionText)>
            showAboutDialog;
        // The gateway reloads its settings and the screen takes its run model.
        std::function<void()> reloadModelSettings;
        std::function<QCoro::Task<>()> loadUiPreferences;
        std::function<QCoro::Task<>(QString previousAccountId)> handleAccountStateAfterSettings;
        std::function<QCoro::Task<>()> loadAccountSummary;
        std::function<QCoro::Task<>()> handleManualUpdateCheck;
        std::function<void()> showMcpSetup;
    };

    WindowChromeController(Host host, ThemeNotifier &themes, QObject *parent = nullptr);
    ~WindowChromeController() override;
    Q_DISABLE_COPY_MOVE(WindowChromeController)

    // The host of the screen's own state; the dialogs and the account changes come from the
    // window, so they are given.
    struct ScreenParts
    {
        std::function<QCoro::Task<>(SettingsDialogRequest)> showSettingsDialog;
        std::function<QCoro::Task<bool>()> showFirstTimeSettingsPage;
        std::function<void(const QString &, const QString &)> showAboutDialog;
        std::function<QCoro::Task<>()> flushPendingAgentSaves;
        std::function<QCoro::Task<>(QString)> handleAccountStateAfterSettings;
    };
    static Host hostOf(ChatPageState &state, ScreenParts parts);

    // The "File" menu entry chosen by its value; any other value does nothing.
    QCoro::Task<> chooseFileMenuEntry(QString value);
    // Settings and the first-run page act only while an account is signed in.
    QCoro::Task<> showSettingsForm();
    QCoro::Task<> showFirstTimeSetupFromMenu();
    void showAboutDialog();

    // A theme chosen in the settings: a listed name is put in force at once; others are ignored.
    void applyThemeName(const QString &themeName);

    // Actions that the menus start without awaiting them.
    TaskScope &tasks() { return m_tasks; }

private:
    // The preferences, the account check and the account summary, once the settings closed.
    QCoro::Task<> reloadAfterSettings(QString previousAccountId);
    bool isShown() const;

    Host m_host;
    ThemeNotifier &m_themes;
    TaskScope m_tasks;
};

} // namespace tovrin
