#pragma once

#include "models/windows_release_manifest.h"
#include "platform/installer_support.h"
#include "platform/process_launcher.h"
#include "services/task_scope.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tovrin {

// What a check for updates found.
struct WindowsUpdateCheckResult
{
    WindowsReleaseManifest manifest;
    bool updateAvailable = false;
    bool required = false;
    QString currentVersion;
};

// Keeps the installed program current: fetches the release manifest from the maker's web site,
// compares versions, downloads the installer into "<data root>/updates" with progress and checks
// its SHA-256, and starts it. Every step records product telemetry; every failure reaches the
// caller as an exception after its record. Keeps no state between calls.
class WindowsUpdaterService final
{
public:
    struct Options
    {
        // The manifest must arrive within this; the installer's response within the second (its
        // body then streams without a limit).
        std::chrono::milliseconds manifestLimit = std::chrono::seconds(8);
        std::chrono::milliseconds downloadResponseLimit = std::chrono::seconds(300);
        // Whether this system runs the (Windows) installer; elsewhere launching is refused.
        bool installerLaunchSupported = platform::canLaunchUpdateInstaller();
    };

    // (bytes received so far, total bytes when the reply names them)
    using Progress = std::function<void(qint64, std::optional<qint64>)>;

    explicit WindowsUpdaterService(
        std::unique_ptr<platform::ProcessLauncher> launcher = platform::ProcessLauncher::create());
    WindowsUpdaterService(std::unique_ptr<platform::ProcessLauncher> launcher, Options options);
    ~WindowsUpdaterService();
    Q_DISABLE_COPY_MOVE(WindowsUpdaterService)

    QCoro::Task<WindowsUpdateCheckResult> checkForUpdate();
    // The validated manifest. The address must be https (http only for a loopback host); a
    // blank address (no web site in this build) is a state error.
    QCoro::Task<WindowsReleaseManifest> fetchManifest();
    // The verified installer file; a digest mismatch deletes it and throws FormatException.
    QCoro::Task<QString> downloadInstaller(WindowsReleaseManifest manifest, Progress progress);
    // Starts the installer detached and silent; the caller ends the program right after.
    QCoro::Task<> launchInstaller(QString file);

    // The launch option when present, else the web site setting + "/downloads/windows/stable.json";
    // empty when neither is set.
    QString manifestUrl() const;

    // Negative, zero or positive as a is older than, equal to or newer than b
    // ("major.minor.patch+build", missing or non-numeric pieces counting 0).
    static int compareVersions(const QString &a, const QString &b);
    // The running version text: "<version>+<build>", or the version alone without a build.
    static QString composeVersion(const QString &version, const QString &buildNumber);
    // The file's SHA-256 in lower-case hexadecimal.
    static QCoro::Task<QString> computeSha256(QString file);
    // "TovrinAIStudioSetup-<version with "+" as "-build-" and "." as "_">.exe"
    static QString installerFileName(const QString &version);

private:
    QCoro::Task<WindowsReleaseManifest> requestManifest(QString url);
    QCoro::Task<QString> receiveInstaller(WindowsReleaseManifest manifest, QString file,
                                          Progress progress);
    QCoro::Task<> recordError(QString eventName, std::exception_ptr error, Json properties);

    std::unique_ptr<platform::ProcessLauncher> m_launcher;
    Options m_options;
    std::unique_ptr<QNetworkAccessManager> m_network;
    TaskScope m_background;
};

} // namespace tovrin
