/*
 * Takes an update from the check, through the download, to the start of the installer, and holds
 * the state that the status bar shows. Both checks go through runCheck() and hand a found release
 * to beginBackgroundUpdate(), which either announces it or starts downloadApplicationUpdate() as a
 * task in m_tasks. The path of the finished download waits in m_downloadedInstaller until
 * restartToInstallUpdate() launches it and asks the host to exit. After a co_await the coroutines
 * test a QPointer before touching the object again, since it may have been destroyed meanwhile. A
 * generation number ties progress and results to the latest download.
 */
#include "controllers/home/app_update_controller.h"

#include "controllers/controllers_logging.h"
#include "models/exceptions.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

QString versionText(const WindowsReleaseManifest &manifest)
{
    return u"Version "_s + manifest.version;
}

// The progress as a whole percentage, halves rounded upwards.
int percentOf(double progress)
{
    // For example, 0.125 becomes 12.5 + 0.5 = 13.0 and gives 13, while 0.994 becomes 99.9 and
    // gives 99.
    return static_cast<int>(std::floor(progress * 100.0 + 0.5));
}

} // namespace

// The updater must not be null, because it is used without a check. The host's functions may be
// empty: without isShown the screen counts as not shown, and without the other two the message or
// the exit is skipped.
AppUpdateController::AppUpdateController(Host host, std::unique_ptr<AppUpdater> updater,
                                         QObject *parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_updater(std::move(updater))
{
}

// Members are destroyed in reverse order of declaration, so m_tasks goes first, while m_updater
// and the update state still exist.
AppUpdateController::~AppUpdateController() = default;

// An address made up of spaces trims to nothing and counts as none, so a returned value has text
// in it.
std::optional<QString> AppUpdateController::releaseNotesUrl() const
{
    if (!m_pendingManifest || !m_pendingManifest->releaseNotesUrl) {
        return std::nullopt;
    }
    const QString url = m_pendingManifest->releaseNotesUrl->trimmed();
    return url.isEmpty() ? std::nullopt : std::optional<QString>(url);
}

// clearError wins over error when both are given. Progress is not remembered: a call that leaves
// it out erases the old value, so a caller that wants to keep it must pass it again.
void AppUpdateController::setUpdateUiState(UpdateUiState state, std::optional<QString> message,
                                           bool clearError, std::optional<QString> error,
                                           std::optional<double> progress)
{
    if (!isShown()) {
        return;
    }
    update([&] {
        m_state = state;
        m_statusMessage = std::move(message);
        if (clearError) {
            m_errorDetail.reset();
        } else if (error) {
            m_errorDetail = std::move(error);
        }
        m_progress = progress;
        // Done inside the same update, so that one changed signal reports both the idle state and
        // the dropped release.
        if (state == UpdateUiState::idle) {
            m_pendingManifest.reset();
            m_downloadedInstaller.reset();
            m_updateRequired = false;
        }
    });
}

QCoro::Task<> AppUpdateController::checkForApplicationUpdates()
{
    // A call made before the screen is shown leaves the flag unset, so a later call can still run
    // the check.
    if (m_startupCheckRan || !isShown()) {
        co_return;
    }
    // Set before the first co_await; otherwise a second call arriving during the check would start
    // another one.
    m_startupCheckRan = true;
    const QPointer<AppUpdateController> self(this);
    setUpdateUiState(UpdateUiState::checking, u"Checking for app updates in the background."_s);
    QCoro::Task<CheckOutcome> checking = runCheck();
    const CheckOutcome outcome = co_await std::move(checking);
    if (!self) {
        co_return;
    }
    // A failure here goes to the debug log and puts the indicator back to idle, because the user
    // did not ask for this check.
    if (outcome.error) {
        clearTransientUpdateStatus();
        qCDebug(lcControllers).noquote() << u"Auto-update check failed: "_s + *outcome.error;
        co_return;
    }
    // Without an error the result is set, because runCheck() fills exactly one of the two.
    const WindowsUpdateCheckResult &result = *outcome.result;
    if (isShown() && (result.required || result.updateAvailable)) {
        beginBackgroundUpdate(result.manifest, result.required);
        co_return;
    }
    clearTransientUpdateStatus();
}

// Unlike the start-up check, this one can be repeated and reports each outcome to the user: a
// failure, a release found, or a program that is up to date.
QCoro::Task<> AppUpdateController::handleManualUpdateCheck()
{
    if (!isShown()) {
        co_return;
    }
    const QPointer<AppUpdateController> self(this);
    setUpdateUiState(UpdateUiState::checking, u"Checking for app updates."_s);
    QCoro::Task<CheckOutcome> checking = runCheck();
    const CheckOutcome outcome = co_await std::move(checking);
    if (!self || !isShown()) {
        co_return;
    }
    if (outcome.error) {
        setUpdateUiState(UpdateUiState::failed, u"Update check failed."_s, false, outcome.error);
        showStatus(u"Update check failed: "_s + *outcome.error, Tone::error);
        co_return;
    }
    const WindowsUpdateCheckResult &result = *outcome.result;
    if (result.required || result.updateAvailable) {
        beginBackgroundUpdate(result.manifest, result.required, true);
        co_return;
    }
    // Going to idle also drops a release held from an earlier check, since the service has just
    // said that there is nothing to install.
    setUpdateUiState(UpdateUiState::idle, std::nullopt, true);
    showStatus(u"Tovrin AI Studio is up to date (version "_s + result.currentVersion + u")."_s,
               Tone::neutral);
}

// Decides what happens to a found release. One that is already downloaded or downloading is left
// alone, one that cannot be installed here is announced, and otherwise a new download starts.
// announceStart adds a status message; the start-up check leaves it off and so changes only the
// indicator.
void AppUpdateController::beginBackgroundUpdate(const WindowsReleaseManifest &manifest,
                                                bool required, bool announceStart)
{
    if (!isShown()) {
        return;
    }
    const QString version = versionText(manifest);
    // Releases are compared by version text alone, so a manifest with the same version but other
    // details counts as the same release.
    const bool sameVersion = m_pendingManifest && m_pendingManifest->version == manifest.version;
    if (m_state == UpdateUiState::readyToRestart && sameVersion && m_downloadedInstaller) {
        if (announceStart) {
            showStatus(version + u" is already ready. Restart to install it."_s, Tone::success);
        }
        return;
    }
    if (m_state == UpdateUiState::downloading && sameVersion) {
        if (announceStart) {
            showStatus(version + u" is already downloading in the background."_s, Tone::neutral);
        }
        return;
    }

    // A system that cannot run the installer only learns of the release.
    if (!m_updater->canInstallUpdates()) {
        // Never empty here, because buildUpdateStatusMessage() has a text for available. That is
        // why it can be dereferenced below.
        const std::optional<QString> text =
            buildUpdateStatusMessage(manifest, required, UpdateUiState::available);
        update([&] {
            m_pendingManifest = manifest;
            m_downloadedInstaller.reset();
            m_updateRequired = required;
            m_state = UpdateUiState::available;
            m_statusMessage = text;
            m_errorDetail.reset();
            m_progress.reset();
        });
        if (announceStart) {
            showStatus(*text, Tone::neutral);
        }
        return;
    }

    // The installer of an earlier release is forgotten at once, so that a restart cannot launch it
    // under the new version's name.
    m_pendingManifest = manifest;
    m_downloadedInstaller.reset();
    m_updateRequired = required;
    // Makes earlier downloads outdated. If download 1 is still running when download 2 starts, its
    // progress and result carry 1, no longer match m_generation and are ignored.
    const int generation = ++m_generation;
    setUpdateUiState(UpdateUiState::downloading,
                     buildUpdateStatusMessage(manifest, required, UpdateUiState::downloading),
                     true);
    if (announceStart) {
        showStatus(u"Downloading version "_s + manifest.version + u" in the background."_s,
                   Tone::neutral);
    }
    // A QCoro task starts running as soon as it is called, so the release, the generation and the
    // downloading state have to be in place before this line. Set later, they could overwrite a
    // failure that was reported at once.
    m_tasks.start(u"Downloading version "_s + manifest.version,
                  downloadApplicationUpdate(manifest, required, generation));
}

// The manifest is taken by value because the coroutine goes on after beginBackgroundUpdate() has
// returned and the caller's manifest may be gone.
QCoro::Task<> AppUpdateController::downloadApplicationUpdate(WindowsReleaseManifest manifest,
                                                             bool required, int generation)
{
    const QPointer<AppUpdateController> self(this);
    // True while the controller exists, its screen is shown and no newer download has begun. The
    // order matters: self is tested before anything is read through it.
    const auto current = [&self, generation] {
        return self && self->isShown() && self->m_generation == generation;
    };
    // Holds a QPointer and copies, not references into this coroutine, so a report that comes
    // after the controller is gone does nothing.
    AppUpdater::Progress progress = [self, manifest, required,
                                     generation](qint64 received, std::optional<qint64> total) {
        if (self) {
            self->onDownloadProgress(manifest, required, generation, received, total);
        }
    };
    QCoro::Task<DownloadOutcome> downloading = runDownload(manifest, std::move(progress));
    const DownloadOutcome outcome = co_await std::move(downloading);
    if (!current()) {
        co_return;
    }
    if (outcome.error) {
        m_downloadedInstaller.reset();
        setUpdateUiState(UpdateUiState::failed, u"App update failed."_s, false, outcome.error);
        showStatus(u"Update failed: "_s + *outcome.error, Tone::error);
        co_return;
    }
    // Stored before the state changes, so that whoever reacts to readyToRestart already finds the
    // file that restartToInstallUpdate() needs.
    m_downloadedInstaller = outcome.installer;
    setUpdateUiState(UpdateUiState::readyToRestart,
                     buildUpdateStatusMessage(manifest, required, UpdateUiState::readyToRestart),
                     false, std::nullopt, 1.0);
    showStatus(versionText(manifest) + u" is ready. Restart to finish the update."_s,
               Tone::success);
}

// Turns exceptions into the text of the outcome, so callers handle failures without a try block.
// After the co_await it touches only its own locals, so it can finish even if the controller has
// been destroyed.
QCoro::Task<AppUpdateController::CheckOutcome> AppUpdateController::runCheck()
{
    CheckOutcome outcome;
    try {
        QCoro::Task<WindowsUpdateCheckResult> checking = m_updater->checkForUpdate();
        const WindowsUpdateCheckResult result = co_await std::move(checking);
        outcome.result.emplace(result);
    } catch (const std::exception &) {
        outcome.error.emplace(currentErrorText());
    }
    co_return outcome;
}

// Works like runCheck(): exactly one of installer and error is set, and nothing of the controller
// is used after the co_await.
QCoro::Task<AppUpdateController::DownloadOutcome>
AppUpdateController::runDownload(WindowsReleaseManifest manifest, AppUpdater::Progress progress)
{
    DownloadOutcome outcome;
    try {
        QCoro::Task<QString> downloading =
            m_updater->downloadInstaller(std::move(manifest), std::move(progress));
        const QString installer = co_await std::move(downloading);
        outcome.installer.emplace(installer);
    } catch (const std::exception &) {
        outcome.error.emplace(currentErrorText());
    }
    co_return outcome;
}

void AppUpdateController::onDownloadProgress(const WindowsReleaseManifest &manifest, bool required,
                                             int generation, qint64 received,
                                             std::optional<qint64> total)
{
    // The generation check keeps an older download from overwriting the text and percentage of the
    // newer one.
    if (!isShown() || generation != m_generation) {
        return;
    }
    const std::optional<double> progress =
        downloadProgress(received, total, manifest.windows.sizeBytes);
    setUpdateUiState(
        UpdateUiState::downloading,
        buildUpdateStatusMessage(manifest, required, UpdateUiState::downloading, progress), false,
        std::nullopt, progress);
}

// Needs a finished download and its release; without either, the call does nothing. If the launch
// fails, the installer and the release are kept.
QCoro::Task<> AppUpdateController::restartToInstallUpdate()
{
    if (!isShown() || !m_downloadedInstaller || !m_pendingManifest) {
        co_return;
    }
    const QPointer<AppUpdateController> self(this);
    // Copied because the member may be reset, or destroyed with the controller, while the launch
    // is awaited.
    const QString installer = *m_downloadedInstaller;
    setUpdateUiState(UpdateUiState::installing,
                     u"Closing Tovrin AI Studio and starting the installer for version "_s
                         + m_pendingManifest->version + u"."_s);
    try {
        QCoro::Task<> launching = m_updater->launchInstaller(installer);
        co_await std::move(launching);
    } catch (const std::exception &) {
        const QString error = currentErrorText();
        if (self && isShown()) {
            setUpdateUiState(UpdateUiState::failed, u"Failed to start the installer."_s, false,
                             error);
            showStatus(u"Update failed: "_s + error, Tone::error);
        }
        co_return;
    }
    // The installer replaces the program's files: the program ends whether or not the screen
    // is still shown.
    if (self && m_host.exitApplication) {
        m_host.exitApplication(0);
    }
}

// With a release in hand the download is started again without a new check. Without one, for
// instance after a failed check, the whole check is repeated.
QCoro::Task<> AppUpdateController::retryBackgroundUpdate()
{
    if (!m_pendingManifest) {
        co_await handleManualUpdateCheck();
        co_return;
    }
    // A copy, because beginBackgroundUpdate() takes a reference and assigns m_pendingManifest
    // itself.
    const WindowsReleaseManifest manifest = *m_pendingManifest;
    beginBackgroundUpdate(manifest, m_updateRequired, true);
}

// Resets the fields itself, because setUpdateUiState() would keep the error detail unless told to
// clear it.
void AppUpdateController::clearTransientUpdateStatus()
{
    if (!isShown() || m_state == UpdateUiState::readyToRestart
        || m_state == UpdateUiState::installing) {
        return;
    }
    update([this] {
        m_state = UpdateUiState::idle;
        m_statusMessage.reset();
        m_errorDetail.reset();
        m_progress.reset();
        m_updateRequired = false;
        m_pendingManifest.reset();
        m_downloadedInstaller.reset();
    });
}

std::optional<QString>
AppUpdateController::buildUpdateStatusMessage(const WindowsReleaseManifest &manifest, bool required,
                                              UpdateUiState state, std::optional<double> progress)
{
    const QString version = versionText(manifest);
    switch (state) {
    case UpdateUiState::downloading: {
        const QString lead = required
                                 ? version + u" is required and is downloading in the background"_s
                                 : version + u" is downloading in the background"_s;
        if (!progress) {
            return lead + u"."_s;
        }
        return lead + u" ("_s + QString::number(percentOf(*progress)) + u"%)."_s;
    }
    case UpdateUiState::readyToRestart:
        return required ? version + u" is ready. Restart to continue on a supported version."_s
                        : version + u" is ready. Restart to install the update."_s;
    case UpdateUiState::available:
        return required ? version + u" is required."_s : version + u" is available."_s;
    // Idle, checking, installing and failed have no text here; the callers that set those states
    // pass their own.
    default:
        return std::nullopt;
    }
}

std::optional<double> AppUpdateController::downloadProgress(qint64 received,
                                                            std::optional<qint64> total,
                                                            qint64 manifestSize)
{
    // The size from the manifest stands in when the download reports no total. With 50 bytes
    // received, no total and a manifest size of 200, the result is 0.25, shown as 25%.
    const qint64 size = total.value_or(manifestSize);
    if (size < 1) {
        return std::nullopt;
    }
    // The clamp keeps the share at 1.0 when more bytes arrive than the stated size, so the text
    // does not go above 100%.
    return std::clamp(static_cast<double>(received) / static_cast<double>(size), 0.0, 1.0);
}

bool AppUpdateController::isShown() const
{
    return m_host.isShown && m_host.isShown();
}

void AppUpdateController::showStatus(const QString &message, Tone tone)
{
    if (m_host.setAppStatusMessage) {
        m_host.setAppStatusMessage(message, tone);
    }
}

} // namespace tovrin
