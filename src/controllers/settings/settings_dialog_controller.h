#pragma once

#include "controllers/settings/auth_profiles_section_controller.h"
#include "controllers/settings/provider_model_section_controller.h"
#include "controllers/settings/settings_dialog_services.h"
#include "controllers/settings/settings_dialog_state.h"
#include "services/task_scope.h"

#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tovrin {

// The logic of one opening of the settings dialog: its state, the navigation, the size rules,
// the loading at opening and the General section's operations. Every change of the state is one
// update followed by one changed signal. Work still running when the dialog closes goes on, but
// its results are dropped: every operation checks after each await that the controller still
// exists and the dialog is still open.
class SettingsDialogController final : public QObject
{
    Q_OBJECT

public:
    using ThemeCallback = std::function<void(const QString &themeName)>;

    SettingsDialogController(SettingsDialogServices services, QString currentThemeName,
                             ThemeCallback onThemeChanged, QObject *parent = nullptr);
    ~SettingsDialogController() override;
    Q_DISABLE_COPY_MOVE(SettingsDialogController)

    const SettingsDialogState &state() const { return m_state; }
    const SettingsDialogServices &services() const { return m_services; }
    ProviderModelSectionController &providerModel() { return m_providerModel; }
    AuthProfilesSectionController &authProfiles() { return m_authProfiles; }
    // The loading at opening and the work the widget starts without awaiting it.
    TaskScope &tasks() { return m_tasks; }

    // A build of the dialog in a window of windowSize: the first one of the opening sets the
    // wanted size to 75 % of the window and marks the loading as scheduled. Gives the laid-out
    // size (the wanted size within the limits); no signal.
    QSizeF layoutFor(QSizeF windowSize);
    // The limits of the last build.
    const SettingsDialogLimits &limits() const { return m_limits; }
    // One update: the wanted size moved by the deltas, within the limits of the last build.
    void resizeDialog(qreal deltaWidth, qreal deltaHeight);

    // The value of "authentication_profiles" in the dialog's flags, else the built-in default.
    bool authenticationProfilesEnabled() const;
    // The navigation entries in order; "Auth" only while its flag is on.
    QList<SettingsSection> navigationSections() const;
    // The section whose body shows: the selected one, but About for "Auth" while its flag is off.
    SettingsSection bodySection() const;
    void selectSection(SettingsSection section);

    // The dialog closed, by whatever means: results arriving later change nothing.
    void close();
    // Open, not yet closed.
    bool isOpen() const { return m_state.dialogOpen; }

    // After the first frame: reloads the gateway's settings, then starts the loading steps
    // through tasks(). Runs once, and only while the dialog is open.
    void startInitialLoad();

    // The General section. The field's text is the widget's; setting it is no update.
    void setAgentsDirectoryText(const QString &text) { m_state.agentsDirectoryText = text; }
    QCoro::Task<AppConfig::FeatureFlags> loadGeneralSettings();
    // A switch change: one update of the pending value, then the save of all three switches.
    QCoro::Task<> changeTelemetryEnabled(bool enabled);
    QCoro::Task<> changeShowMessageTimestamps(bool shown);
    QCoro::Task<> changeAutoExpandToolEvents(bool expanded);
    QCoro::Task<> saveGeneralToggles(QString statusMessage);
    QCoro::Task<> saveGeneralSettings();
    QCoro::Task<> chooseAgentsDirectory();
    void resetGeneralSettings();
    QCoro::Task<> restartApplication();
    // One update of the Theme choice, then the theme callback; nothing is stored.
    void selectTheme(const QString &themeName);
    // " Unsaved change." follows the telemetry text.
    bool telemetryChangeUnsaved() const
    {
        return m_state.pendingTelemetryEnabled != m_state.savedTelemetryEnabled;
    }

    QCoro::Task<> loadMcpServers();

    // "Version <version> (build <build number>)" from the build, "Version unavailable" when
    // either is blank.
    static QString aboutVersionLine();

Q_SIGNALS:
    void changed();

private:
    // Applies one update and signals it.
    template <typename Change> void update(Change &&change)
    {
        change(m_state);
        Q_EMIT changed();
    }
    QCoro::Task<> runInitialLoad();

    SettingsDialogServices m_services;
    ThemeCallback m_onThemeChanged;
    SettingsDialogState m_state;
    SettingsDialogLimits m_limits;
    // A General load has succeeded in this opening, so featureFlags holds the account's flags.
    bool m_generalLoaded = false;
    bool m_initialLoadRan = false;
    ProviderModelSectionController m_providerModel{*this};
    AuthProfilesSectionController m_authProfiles{*this};
    TaskScope m_tasks;
};

} // namespace tovrin
