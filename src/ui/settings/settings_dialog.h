#pragma once

#include "controllers/settings/settings_dialog_controller.h"
#include "ui/widgets/modal_dialog.h"

#include <QMap>
#include <qcoro/qcorotask.h>

#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tovrin::ui {

class ProviderModelSection;
class SegmentedChoice;
class ToggleSwitch;

// The settings dialog over the main window: the sections listed on the left, the selected one on
// the right, "Close" at the bottom right, and three handles that resize it. Shows the state of
// its controller and forwards the user's actions to it; the loading at opening starts after the
// first frame.
class SettingsDialog final : public ModalDialog
{
    Q_OBJECT

public:
    using McpSetupCallback = std::function<void()>;

    SettingsDialog(SettingsDialogServices services, const QString &currentThemeName,
                   McpSetupCallback onOpenMcpSetup,
                   SettingsDialogController::ThemeCallback onThemeChanged);
    ~SettingsDialog() override;

    SettingsDialogController &controller() { return *m_controller; }

    QAbstractButton *navRow(SettingsSection section) const { return m_navRows.value(section); }
    // The page of a section in the body stack.
    QWidget *page(SettingsSection section) const { return m_pages.value(section); }
    QStackedWidget *body() const { return m_stack; }
    QWidget *workArea() const { return m_workArea; }
    QWidget *rightHandle() const { return m_rightHandle; }
    QWidget *bottomHandle() const { return m_bottomHandle; }
    QWidget *cornerHandle() const { return m_cornerHandle; }
    QPushButton *closeButton() const { return m_close; }

    QLabel *generalHeading() const { return m_generalHeading; }
    QProgressBar *generalProgress() const { return m_progress; }
    QLineEdit *agentsDirectoryField() const { return m_agentsField; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *browseButton() const { return m_browse; }
    QPushButton *resetButton() const { return m_reset; }
    QLabel *overrideNote() const { return m_overrideNote; }
    ToggleSwitch *telemetrySwitch() const { return m_telemetry; }
    QLabel *telemetryText() const { return m_telemetryText; }
    QLabel *generalStatus() const { return m_status; }
    ToggleSwitch *timestampsSwitch() const { return m_timestamps; }
    ToggleSwitch *autoExpandSwitch() const { return m_autoExpand; }
    SegmentedChoice *themeChoice() const { return m_theme; }
    QPushButton *openMcpSetupButton() const { return m_openMcpSetup; }
    QLabel *versionLine() const { return m_version; }
    ProviderModelSection *providerModelSection() const { return m_providerModel; }

protected:
    QSize sizeInWindow(QSize windowSize) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildNavigation();
    QWidget *buildGeneralPage();
    QWidget *buildMcpPage();
    QWidget *buildAboutPage();
    void placeHandles();
    void showState();
    void openMcpSetup();

    SettingsDialogController *m_controller = nullptr;
    McpSetupCallback m_onOpenMcpSetup;
    bool m_firstFramePainted = false;

    QWidget *m_workArea = nullptr;
    QMap<SettingsSection, QAbstractButton *> m_navRows;
    QMap<SettingsSection, QWidget *> m_pages;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_rightHandle = nullptr;
    QWidget *m_bottomHandle = nullptr;
    QWidget *m_cornerHandle = nullptr;
    QPushButton *m_close = nullptr;

    QLabel *m_generalHeading = nullptr;
    QProgressBar *m_progress = nullptr;
    QLineEdit *m_agentsField = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_browse = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_overrideNote = nullptr;
    ToggleSwitch *m_telemetry = nullptr;
    QLabel *m_telemetryText = nullptr;
    QLabel *m_status = nullptr;
    ToggleSwitch *m_timestamps = nullptr;
    ToggleSwitch *m_autoExpand = nullptr;
    SegmentedChoice *m_theme = nullptr;
    QPushButton *m_openMcpSetup = nullptr;
    QLabel *m_version = nullptr;
    ProviderModelSection *m_providerModel = nullptr;
    AppConfig::FeatureFlags m_sectionFlags;
};

// Opens the settings dialog over parent's window with the program's own services and completes
// once it has closed and its widgets are gone. "Open MCP Setup" closes it and then calls
// onOpenMcpSetup; a theme choice calls onThemeChanged with the theme's name at once.
QCoro::Task<> showSettingsDialog(QWidget *parent, std::function<void()> onOpenMcpSetup,
                                 std::function<void(const QString &)> onThemeChanged,
                                 QString currentThemeName);

// The same with the services given, for callers that bring their own.
QCoro::Task<> showSettingsDialog(QWidget *parent, SettingsDialogServices services,
                                 std::function<void()> onOpenMcpSetup,
                                 std::function<void(const QString &)> onThemeChanged,
                                 QString currentThemeName);

} // namespace tovrin::ui
