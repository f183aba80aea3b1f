#pragma once

#include "controllers/settings/first_time_setup_page_controller.h"
#include "services/task_scope.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tovrin::ui {

class BusyRing;
class Pill;

// Opens the first-run setup page over parent (the main window's content below its title bar)
// and waits for it: true only after a successful save; false for "Cancel", the close control,
// Esc and every other way the page goes.
QCoro::Task<bool> showFirstTimeSettingsPage(QWidget *parent,
                                            FirstTimeSetupPageController::Services services);

// The first-run setup page: shows its controller's state and forwards the user's typing and
// buttons to it. It lies over its parent, follows the parent's size and deletes itself when its
// controller closes.
class FirstTimeSettingsPage final : public QWidget
{
    Q_OBJECT

public:
    FirstTimeSettingsPage(FirstTimeSetupPageController::Services services,
                          FirstTimeSetupPageController::TraceSink trace, QWidget *parent);
    ~FirstTimeSettingsPage() override;

    // Shows the page over its parent, takes the focus and starts the load.
    void present();

    FirstTimeSetupPageController &controller() { return m_controller; }
    TaskScope &tasks() { return m_tasks; }

    QToolButton *closeControl() const { return m_close; }
    QLabel *title() const { return m_title; }
    QProgressBar *loadingBar() const { return m_loadingBar; }
    QComboBox *providerChoice() const { return m_provider; }
    QLineEdit *apiKeyField() const { return m_apiKey; }
    QComboBox *openAiModelChoice() const { return m_openAiModel; }
    QPushButton *refreshModelsButton() const { return m_refreshModels; }
    QLineEdit *remoteModelField() const { return m_remoteModel; }
    QWidget *providerCard() const { return m_providerCard; }
    QWidget *installationCard() const { return m_installCard; }
    QWidget *modelCard() const { return m_modelCard; }
    Pill *providerBadge() const { return m_providerBadge; }
    Pill *installationBadge() const { return m_installBadge; }
    Pill *modelBadge() const { return m_modelBadge; }
    QPushButton *installButton() const { return m_install; }
    QPushButton *manualInstallButton() const { return m_manualInstall; }
    QPushButton *retryInstallationButton() const { return m_retryInstall; }
    QComboBox *localModelChoice() const { return m_localModel; }
    QPushButton *downloadButton() const { return m_download; }
    QPushButton *retryModelButton() const { return m_retryModel; }
    QLabel *statusLine() const { return m_status; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *saveButton() const { return m_save; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showState();
    void restyle();
    // The two message lines take the error colour when their text is an error.
    void restyleMessages();
    void start(const QString &what, QCoro::Task<> task);

    FirstTimeSetupPageController m_controller;
    TaskScope m_tasks;

    QLabel *m_title = nullptr;
    QToolButton *m_close = nullptr;
    QLabel *m_step = nullptr;
    QProgressBar *m_loadingBar = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_intro = nullptr;

    QWidget *m_providerCard = nullptr;
    QLabel *m_providerMark = nullptr;
    Pill *m_providerBadge = nullptr;
    QComboBox *m_provider = nullptr;
    QLabel *m_providerNote = nullptr;
    QLabel *m_apiKeyLabel = nullptr;
    QLineEdit *m_apiKey = nullptr;
    QWidget *m_openAiRow = nullptr;
    QComboBox *m_openAiModel = nullptr;
    BusyRing *m_checkingModels = nullptr;
    QPushButton *m_refreshModels = nullptr;
    QLabel *m_modelMessage = nullptr;
    QLabel *m_remoteModelLabel = nullptr;
    QLineEdit *m_remoteModel = nullptr;

    QWidget *m_installCard = nullptr;
    QLabel *m_installMark = nullptr;
    Pill *m_installBadge = nullptr;
    QLabel *m_installHeadline = nullptr;
    QLabel *m_installLine = nullptr;
    QLabel *m_installDetail = nullptr;
    QPushButton *m_install = nullptr;
    QPushButton *m_manualInstall = nullptr;
    QPushButton *m_retryInstall = nullptr;

    QWidget *m_modelCard = nullptr;
    QLabel *m_modelMark = nullptr;
    Pill *m_modelBadge = nullptr;
    QComboBox *m_localModel = nullptr;
    QLabel *m_supportedModels = nullptr;
    QLabel *m_modelDetail = nullptr;
    QPushButton *m_download = nullptr;
    QPushButton *m_retryModel = nullptr;

    QLabel *m_agentsRootLine = nullptr;
    QLabel *m_configPathLine = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    // Whether the last state shown was checking the OpenAI models.
    bool m_shownCheckingModels = false;
};

} // namespace tovrin::ui
