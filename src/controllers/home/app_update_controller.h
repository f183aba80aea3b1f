#pragma once

#include "controllers/home/app_updater.h"
#include "controllers/home/chat_page_state.h"
#include "models/windows_release_manifest.h"
#include "services/task_scope.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// The status bar's update indicator: checking for a newer version of the program, downloading
// its installer with progress, offering the restart that starts the installer, and failures with
// Retry and Dismiss. Where the system cannot install updates, an update found stops in the state
// available (announced, never downloaded). Every change is one update followed by one changed
// signal; nothing happens once the screen is no longer shown. Failures never escape: they become
// the failed state and an error-tone status message (the start-up check only logs them).
class AppUpdateController final : public QObject
{
    Q_OBJECT

public:
    using Tone = ChatPageState::AppStatusTone;

    enum class UpdateUiState {
        idle,
        checking,
        downloading,
        readyToRestart,
        installing,
        failed,
        available
    };

    // What the controller asks of its screen.
    struct Host
    {
        std::function<bool()> isShown;
        std::function<void(const QString &message, Tone tone)> setAppStatusMessage;
        // Ends the program in order with the exit code, after the installer has started.
        std::function<void(int exitCode)> exitApplication;
    };

    AppUpdateController(Host host, std::unique_ptr<AppUpdater> updater, QObject *parent = nullptr);
    ~AppUpdateController() override;
    Q_DISABLE_COPY_MOVE(AppUpdateController)

    UpdateUiState updateUiState() const { return m_state; }
    const std::optional<QString> &updateStatusMessage() const { return m_statusMessage; }
    const std::optional<QString> &updateErrorDetail() const { return m_errorDetail; }
    const std::optional<double> &updateProgress() const { return m_progress; }
    const std::optional<WindowsReleaseManifest> &pendingUpdateManifest() const
    {
        return m_pendingManifest;
    }
    const std::optional<QString> &downloadedInstaller() const { return m_downloadedInstaller; }
    bool updateRequired() const { return m_updateRequired; }
    int updateGeneration() const { return m_generation; }
    // The bar shows the update instead of the status message.
    bool inUpdateMode() const { return m_state != UpdateUiState::idle; }
    // The release-notes address of the held release, when it has one.
    std::optional<QString> releaseNotesUrl() const;

    // In one update: the state and its text; the error detail cleared, replaced by error, or
    // kept; the progress as given. Idle drops the release, the installer and the required flag.
    void setUpdateUiState(UpdateUiState state, std::optional<QString> message,
                          bool clearError = false, std::optional<QString> error = std::nullopt,
                          std::optional<double> progress = std::nullopt);

    // The silent check when the screen starts; runs at most once.
    QCoro::Task<> checkForApplicationUpdates();
    // "Check for Updates" of the "File" menu.
    QCoro::Task<> handleManualUpdateCheck();
    void beginBackgroundUpdate(const WindowsReleaseManifest &manifest, bool required,
                               bool announceStart = false);
    QCoro::Task<> restartToInstallUpdate();
    QCoro::Task<> retryBackgroundUpdate();
    // Back to idle, except while the installer is ready or starting.
    void clearTransientUpdateStatus();

    // The update texts: downloading (with or without progress) and readyToRestart; the
    // available text for available; none for the other states.
    static std::optional<QString>
    buildUpdateStatusMessage(const WindowsReleaseManifest &manifest, bool required,
                             UpdateUiState state, std::optional<double> progress = std::nullopt);
    // The progress of received bytes over the total, else the release's size; none below 1.
    static std::optional<double> downloadProgress(qint64 received, std::optional<qint64> total,
                                                  qint64 manifestSize);

    // The downloads nobody awaits.
    TaskScope &tasks() { return m_tasks; }

Q_SIGNALS:
    void changed();

private:
    // How a check or a download ended: its result, or the text of its failure.
    struct CheckOutcome
    {
        std::optional<WindowsUpdateCheckResult> result;
        std::optional<QString> error;
    };
    struct DownloadOutcome
    {
        std::optional<QString> installer;
        std::optional<QString> error;
    };

    QCoro::Task<CheckOutcome> runCheck();
    QCoro::Task<DownloadOutcome> runDownload(WindowsReleaseManifest manifest,
                                             AppUpdater::Progress progress);
    bool isShown() const;
    void showStatus(const QString &message, Tone tone);
    QCoro::Task<> downloadApplicationUpdate(WindowsReleaseManifest manifest, bool required,
                                            int generation);
    void onDownloadProgress(const WindowsReleaseManifest &manifest, bool required, int generation,
                            qint64 received, std::optional<qint64> total);
    template <typename Change> void update(Change &&change)
    {
        change();
        Q_EMIT changed();
    }

    Host m_host;
    std::unique_ptr<AppUpdater> m_updater;
    UpdateUiState m_state = UpdateUiState::idle;
    std::optional<QString> m_statusMessage;
    std::optional<QString> m_errorDetail;
    std::optional<double> m_progress;
    std::optional<WindowsReleaseManifest> m_pendingManifest;
    std::optional<QString> m_downloadedInstaller;
    bool m_updateRequired = false;
    int m_generation = 0;
    bool m_startupCheckRan = false;
    TaskScope m_tasks;
};

} // namespace tovrin
