/*
 * Runs an AppUpdateController through its checks, downloads, restarts and failures with an updater
 * that does nothing until a test tells it to. The fixture gives the controller this updater and
 * host callbacks that record status messages and exit codes, and keeps a raw pointer to steer the
 * updater afterwards. A check needs its answer queued beforehand, as an unscripted one throws. A
 * download stays open until the test fills in its shared record, on which the controller's
 * coroutine is waiting. The static text and progress functions are tested without the fixture.
 */
#include "controllers/home/app_update_controller.h"

#include "log_capture.h"
#include "log_rules.h"
#include "models/exceptions.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using State = AppUpdateController::UpdateUiState;
using Tone = ChatPageState::AppStatusTone;
using test::waitUntil;

// Readable failures for optional texts.
std::string shown(const std::optional<QString> &text)
{
    return text ? text->toStdString() : std::string("<none>");
}

// An answer the test gives later: a value or an error text.
template <typename T> struct Pending
{
    // With both fields empty the answer is still open. If both were set, the error would win,
    // because answer() looks at it first.
    std::optional<T> value;
    std::optional<QString> error;
    bool settled() const { return value.has_value() || error.has_value(); }
};

// Keeps what the controller passed in, so a test can report progress by hand, even for a download
// that has already ended or been replaced.
struct PendingDownload : Pending<QString>
{
    WindowsReleaseManifest manifest;
    AppUpdater::Progress progress;
};

// An updater whose checks and downloads answer when the test says so.
class ScriptedUpdater final : public AppUpdater
{
public:
    QCoro::Task<WindowsUpdateCheckResult> checkForUpdate() override
    {
        // This function is not a coroutine itself, so the error leaves the call directly instead
        // of waiting for a co_await. The queue entry is likewise taken at the moment of the call,
        // so answers go to checks in the order the checks are started.
        if (checks.empty()) {
            throw StateError(u"No check scripted."_s);
        }
        std::shared_ptr<Pending<WindowsUpdateCheckResult>> check = checks.front();
        checks.pop_front();
        return answer(std::move(check));
    }

    QCoro::Task<QString> downloadInstaller(WindowsReleaseManifest manifest,
                                           Progress progress) override
    {
        auto download = std::make_shared<PendingDownload>();
        download->manifest = manifest;
        download->progress = std::move(progress);
        downloads.append(download);
        // The template argument is spelled out because deduction would not turn a pointer to
        // PendingDownload into one to its base Pending<QString>. The record was put in the list
        // first, so test and coroutine share it.
        return answer<QString>(std::move(download));
    }

    QCoro::Task<> launchInstaller(QString file) override
    {
        // Recorded before the error is raised, so a failed launch also appears in the list.
        launched.append(file);
        if (launchError) {
            throw StateError(*launchError);
        }
        co_return;
    }

    bool canInstallUpdates() const override { return installs; }

    // The answer once the test has given it.
    template <typename T> static QCoro::Task<T> answer(std::shared_ptr<Pending<T>> pending)
    {
        // The predicate holds its own share of the record, so the wait stays valid even if the
        // test lets go of its pointer.
        const std::function<bool()> settled = [pending] { return pending->settled(); };
        QCoro::Task<bool> waiting = test::waitUntilAsync(settled);
        co_await std::move(waiting);
        if (pending->error) {
            throw Exception(*pending->error);
        }
        // Copied, not moved, so the record the test holds keeps the value it was given.
        const T value = *pending->value;
        co_return value;
    }

    // A check that answers at once with the result.
    std::shared_ptr<Pending<WindowsUpdateCheckResult>>
    scriptCheck(std::optional<WindowsUpdateCheckResult> result, std::optional<QString> error = {})
    {
        // With an empty result and an error text the check fails. With neither, it stays open
        // until the test fills in the returned record.
        auto check = std::make_shared<Pending<WindowsUpdateCheckResult>>();
        check->value = std::move(result);
        check->error = std::move(error);
        checks.push_back(check);
        return check;
    }

    // Taken from the front. Entries left over at the end of a test show that no check asked for
    // them.
    std::deque<std::shared_ptr<Pending<WindowsUpdateCheckResult>>> checks;
    // Ended downloads stay in the list, so its size is the number of downloads started and the
    // last entry is the newest.
    QList<std::shared_ptr<PendingDownload>> downloads;
    QStringList launched;
    std::optional<QString> launchError;
    bool installs = true;
};

// The size matters when a progress report carries no total: with the default 1000, 400 received
// bytes come out as 0.4. A size of 0 leaves no total to fall back on.
WindowsReleaseManifest release(const QString &version, qint64 size = 1000,
                               std::optional<QString> notes = u"https://example.com/notes"_s)
{
    WindowsReleaseManifest manifest;
    manifest.version = version;
    manifest.releaseNotesUrl = std::move(notes);
    manifest.windows.sizeBytes = size;
    return manifest;
}

WindowsUpdateCheckResult found(const WindowsReleaseManifest &manifest, bool required = false)
{
    // The first flag is what separates this result from upToDate(), where it is false. The last
    // field is the version that the up-to-date message shows.
    return {manifest, true, required, u"1.0.0+5"_s};
}

WindowsUpdateCheckResult upToDate()
{
    return {release(u"1.0.0+5"_s), false, false, u"1.0.0+5"_s};
}

struct StatusLine
{
    QString text;
    Tone tone;
    bool operator==(const StatusLine &) const = default;
    // GoogleTest finds this function through argument-dependent lookup, so a failed comparison
    // prints the text and tone instead of raw bytes.
    friend void PrintTo(const StatusLine &line, std::ostream *out)
    {
        *out << line.text.toStdString() << " (tone " << int(line.tone) << ")";
    }
};

class AppUpdateControllerTest : public ::testing::Test
{
protected:
    AppUpdateControllerTest()
    {
        auto updater = std::make_unique<ScriptedUpdater>();
        // Taken before the move below, after which the unique pointer is null. The raw pointer is
        // good for as long as the controller keeps the updater.
        m_updater = updater.get();
        AppUpdateController::Host host;
        // Reads the member at each call, so a test can take the screen away halfway by setting
        // m_shown to false.
        host.isShown = [this] { return m_shown; };
        host.setAppStatusMessage = [this](const QString &text, Tone tone) {
            m_messages.append({text, tone});
        };
        host.exitApplication = [this](int code) { m_exitCodes.append(code); };
        m_controller.emplace(std::move(host), std::move(updater));
    }

    void TearDown() override
    {
        // A download left open would keep its task running and make the wait below fail. Open
        // checks are not settled here, so a test that queues one has to answer it itself.
        for (const std::shared_ptr<PendingDownload> &download : m_updater->downloads) {
            if (!download->settled()) {
                download->error = u"test over"_s;
            }
        }
        // The tasks have to end while the fixture is still whole, because the host callbacks write
        // into its members.
        EXPECT_TRUE(waitUntil([&] { return m_controller->tasks().runningCount() == 0; }));
    }

    // Starts the silent check and waits until the first download has started.
    void startDownloading(const WindowsReleaseManifest &manifest, bool required = false)
    {
        // The check ends without waiting for the download, which goes on as a task of the
        // controller, so the start of the download needs a wait of its own. A failed assertion
        // here leaves just this helper, and the calling test carries on.
        m_updater->scriptCheck(found(manifest, required));
        QCoro::waitFor(m_controller->checkForApplicationUpdates());
        ASSERT_TRUE(waitUntil([&] { return !m_updater->downloads.isEmpty(); }));
    }

    // Needs a started download, since QList::last() must not be called on an empty list.
    std::shared_ptr<PendingDownload> lastDownload() const { return m_updater->downloads.last(); }

    void finishDownload(const std::shared_ptr<PendingDownload> &download, const QString &file)
    {
        download->value = file;
        // Waits for all of the controller's tasks, not just this download's, so any other open
        // download has to be settled before this is called.
        ASSERT_TRUE(waitUntil([&] { return m_controller->tasks().runningCount() == 0; }));
    }

    AppUpdateController &controller() { return *m_controller; }
    QString text() const { return m_controller->updateStatusMessage().value_or(u"<none>"_s); }

    ScriptedUpdater *m_updater = nullptr;
    std::optional<AppUpdateController> m_controller;
    bool m_shown = true;
    QList<StatusLine> m_messages;
    QList<int> m_exitCodes;
};

TEST(AppUpdateTexts, DownloadReadyAndAvailableTexts)
{
    const WindowsReleaseManifest manifest = release(u"2.1.0"_s);
    struct Case
    {
        State state;
        bool required;
        std::optional<double> progress;
        QString text;
    };
    // The percentage is rounded to the nearest whole number, halves upwards: 0.995 gives 100%,
    // 0.994 gives 99% and 0.005 gives 1%. Without a progress value the brackets are left out. A
    // ready release ignores its progress of 1.0.
    const Case cases[] = {
        {State::downloading, false, std::nullopt,
         u"Version 2.1.0 is downloading in the background."_s},
        {State::downloading, true, std::nullopt,
         u"Version 2.1.0 is required and is downloading in the background."_s},
        {State::downloading, false, 0.995,
         u"Version 2.1.0 is downloading in the background (100%)."_s},
        {State::downloading, false, 0.994,
         u"Version 2.1.0 is downloading in the background (99%)."_s},
        {State::downloading, true, 0.005,
         u"Version 2.1.0 is required and is downloading in the background (1%)."_s},
        {State::readyToRestart, false, 1.0,
         u"Version 2.1.0 is ready. Restart to install the update."_s},
        {State::readyToRestart, true, 1.0,
         u"Version 2.1.0 is ready. Restart to continue on a supported version."_s},
        {State::available, false, std::nullopt, u"Version 2.1.0 is available."_s},
        {State::available, true, std::nullopt, u"Version 2.1.0 is required."_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AppUpdateController::buildUpdateStatusMessage(manifest, c.required, c.state,
                                                                c.progress),
                  c.text);
    }
    // The failed state has no text here. The failure texts seen in the fixture's tests depend on
    // which step failed, which this function is not told.
    EXPECT_EQ(AppUpdateController::buildUpdateStatusMessage(manifest, false, State::failed),
              std::nullopt);
}

TEST(AppUpdateTexts, ProgressUsesTheTotalElseTheReleaseSizeAndStaysWithinOne)
{
    struct Case
    {
        qint64 received;
        std::optional<qint64> total;
        qint64 manifestSize;
        std::optional<double> progress;
    };
    // A reported total takes precedence, so 250 of 1000 is 0.25 although the release size is 0.
    // Without a total the release size steps in: 250 of 500 is 0.5. Results are held between 0 and
    // 1, as 1500 of 1000 and -5 of 100 show. A reported total of 0 gives no progress at all and
    // does not fall back to the release size of 1000.
    const Case cases[] = {
        {250, 1000, 0, 0.25},        {250, std::nullopt, 500, 0.5},
        {1500, 1000, 0, 1.0},        {10, std::nullopt, 0, std::nullopt},
        {10, 0, 1000, std::nullopt}, {-5, 100, 0, 0.0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AppUpdateController::downloadProgress(c.received, c.total, c.manifestSize),
                  c.progress)
            << c.received;
    }
}

TEST_F(AppUpdateControllerTest, TheStartUpCheckDownloadsAndOffersTheRestart)
{
    startDownloading(release(u"2.0.0"_s));
    EXPECT_EQ(controller().updateUiState(), State::downloading);
    EXPECT_EQ(text(), u"Version 2.0.0 is downloading in the background."_s);
    // Before the first report the progress is absent, not zero, which is why the text above has no
    // percentage.
    EXPECT_EQ(controller().updateProgress(), std::nullopt);
    EXPECT_TRUE(m_messages.isEmpty()) << "the start-up check announces nothing";

    std::shared_ptr<PendingDownload> download = lastDownload();
    // No total is given, so the release size of 1000 is the divisor and 400 bytes make 40%.
    download->progress(400, std::nullopt);
    EXPECT_EQ(controller().updateProgress(), 0.4);
    EXPECT_EQ(text(), u"Version 2.0.0 is downloading in the background (40%)."_s);

    finishDownload(download, u"/tmp/setup.exe"_s);
    EXPECT_EQ(controller().updateUiState(), State::readyToRestart);
    // Finishing sets the progress to 1.0 by itself; the last report stood at 0.4.
    EXPECT_EQ(controller().updateProgress(), 1.0);
    EXPECT_EQ(controller().downloadedInstaller(), u"/tmp/setup.exe"_s);
    EXPECT_EQ(m_messages,
              (QList<StatusLine>{
                  {u"Version 2.0.0 is ready. Restart to finish the update."_s, Tone::success}}));

    // Dismiss never drops a ready installer.
    controller().clearTransientUpdateStatus();
    EXPECT_EQ(controller().updateUiState(), State::readyToRestart);

    QCoro::waitFor(controller().restartToInstallUpdate());
    EXPECT_EQ(m_updater->launched, QStringList{u"/tmp/setup.exe"_s});
    EXPECT_EQ(controller().updateUiState(), State::installing);
    EXPECT_EQ(text(), u"Closing Tovrin AI Studio and starting the installer for version 2.0.0."_s);
    // The host callback merely records the code, so the controller lives on and its installing
    // state can still be checked.
    EXPECT_EQ(m_exitCodes, QList<int>{0});
    controller().clearTransientUpdateStatus();
    EXPECT_EQ(controller().updateUiState(), State::installing);
}

TEST_F(AppUpdateControllerTest, TheStartUpCheckRunsOnceAndFailsSilently)
{
    test::LogCapture log;
    // A Qt logging rule that enables debug messages of the tovrin.controllers category, so that
    // the line about the failed check can be captured below.
    const test::LogRules debugLines(u"tovrin.controllers.debug=true"_s);
    m_updater->scriptCheck(std::nullopt, u"manifest unreachable"_s);
    QCoro::waitFor(controller().checkForApplicationUpdates());
    EXPECT_EQ(controller().updateUiState(), State::idle);
    EXPECT_EQ(controller().updateStatusMessage(), std::nullopt);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_TRUE(log.anyContains(u"Auto-update check failed: Exception: manifest unreachable"_s))
        << log.messages().join(u'\n').toStdString();

    // This answer is meant to stay in the queue: a second start-up check that reached the updater
    // would take it out. The failed first check already counts as the one run.
    m_updater->scriptCheck(found(release(u"2.0.0"_s)));
    QCoro::waitFor(controller().checkForApplicationUpdates());
    EXPECT_EQ(m_updater->checks.size(), 1u) << "a second start-up check never asks";
}

TEST_F(AppUpdateControllerTest, ManualChecksReportUpToDateAndFailure)
{
    m_updater->scriptCheck(upToDate());
    QCoro::waitFor(controller().handleManualUpdateCheck());
    EXPECT_EQ(controller().updateUiState(), State::idle);
    EXPECT_FALSE(controller().inUpdateMode());
    EXPECT_EQ(m_messages.last(),
              (StatusLine{u"Tovrin AI Studio is up to date (version 1.0.0+5)."_s, Tone::neutral}));

    m_updater->scriptCheck(std::nullopt, u"offline"_s);
    QCoro::waitFor(controller().handleManualUpdateCheck());
    EXPECT_EQ(controller().updateUiState(), State::failed);
    EXPECT_EQ(text(), u"Update check failed."_s);
    EXPECT_EQ(controller().updateErrorDetail(), u"Exception: offline"_s)
        << shown(controller().updateErrorDetail());
    EXPECT_EQ(m_messages.last(),
              (StatusLine{u"Update check failed: Exception: offline"_s, Tone::error}));

    // Retry without a release checks again; the earlier detail stays while checking.
    auto pending = std::make_shared<Pending<WindowsUpdateCheckResult>>();
    m_updater->checks.push_back(pending);
    // A QCoro task runs at once up to its first suspension, so the checking state can be read
    // before anything waits for the task.
    QCoro::Task<> retry = controller().retryBackgroundUpdate();
    EXPECT_EQ(controller().updateUiState(), State::checking);
    EXPECT_EQ(controller().updateErrorDetail(), u"Exception: offline"_s);
    // The answer has to be set before the wait below, which would otherwise not end.
    pending->value = upToDate();
    QCoro::waitFor(std::move(retry));
    EXPECT_EQ(controller().updateUiState(), State::idle);
    EXPECT_EQ(controller().updateErrorDetail(), std::nullopt);
}

TEST_F(AppUpdateControllerTest, AFailedDownloadOffersRetryAndDismiss)
{
    startDownloading(release(u"2.0.0"_s), true);
    lastDownload()->error = u"digest mismatch"_s;
    ASSERT_TRUE(waitUntil([&] { return controller().updateUiState() == State::failed; }));
    EXPECT_EQ(text(), u"App update failed."_s);
    EXPECT_EQ(controller().updateErrorDetail(), u"Exception: digest mismatch"_s);
    EXPECT_EQ(controller().updateProgress(), std::nullopt);
    EXPECT_EQ(m_messages.last(),
              (StatusLine{u"Update failed: Exception: digest mismatch"_s, Tone::error}));

    const int generation = controller().updateGeneration();
    // The release is still known, so the retry goes straight to a new download without a check;
    // none is scripted here. The required flag survives the retry, as the text below shows.
    QCoro::waitFor(controller().retryBackgroundUpdate());
    EXPECT_EQ(controller().updateUiState(), State::downloading);
    EXPECT_EQ(controller().updateGeneration(), generation + 1);
    EXPECT_EQ(controller().updateErrorDetail(), std::nullopt);
    EXPECT_EQ(text(), u"Version 2.0.0 is required and is downloading in the background."_s);
    EXPECT_EQ(m_messages.last(),
              (StatusLine{u"Downloading version 2.0.0 in the background."_s, Tone::neutral}));
    // Asserted because lastDownload() must now be the second download. The first has already
    // settled, and a new error on it would do nothing.
    ASSERT_EQ(m_updater->downloads.size(), 2);

    lastDownload()->error = u"again"_s;
    ASSERT_TRUE(waitUntil([&] { return controller().updateUiState() == State::failed; }));
    // In the failed state a dismissal forgets the release and its required flag too, so a later
    // retry would have nothing to download.
    controller().clearTransientUpdateStatus();
    EXPECT_EQ(controller().updateUiState(), State::idle);
    EXPECT_EQ(controller().pendingUpdateManifest(), std::nullopt);
    EXPECT_FALSE(controller().updateRequired());
}

TEST_F(AppUpdateControllerTest, AManualCheckDuringADownloadKeepsItOrStartsAfresh)
{
    const WindowsReleaseManifest manifest = release(u"2.0.0"_s);
    startDownloading(manifest);
    std::shared_ptr<PendingDownload> first = lastDownload();

    // A progress event between the check's start and its answer: the download goes on.
    auto pending = std::make_shared<Pending<WindowsUpdateCheckResult>>();
    m_updater->checks.push_back(pending);
    QCoro::Task<> check = controller().handleManualUpdateCheck();
    EXPECT_EQ(controller().updateUiState(), State::checking);
    // The report moves the state from checking back to downloading. The check's answer then finds
    // the same release under way and leaves it alone.
    first->progress(500, 1000);
    EXPECT_EQ(controller().updateUiState(), State::downloading);
    pending->value = found(manifest);
    QCoro::waitFor(std::move(check));
    EXPECT_EQ(m_updater->downloads.size(), 1);
    EXPECT_EQ(
        m_messages.last(),
        (StatusLine{u"Version 2.0.0 is already downloading in the background."_s, Tone::neutral}));

    // No progress in between: the download starts over and the first one's end is dropped.
    m_updater->scriptCheck(found(manifest));
    // The state is still checking when the answer arrives, so the controller starts a second
    // download, which replaces the first.
    QCoro::waitFor(controller().handleManualUpdateCheck());
    ASSERT_EQ(m_updater->downloads.size(), 2);
    first->value = u"/tmp/stale.exe"_s;
    // Two downloads were running. The count falls to one when the replaced one ends, and its file
    // must not be taken over.
    ASSERT_TRUE(waitUntil([&] { return controller().tasks().runningCount() == 1; }));
    EXPECT_EQ(controller().updateUiState(), State::downloading);
    EXPECT_EQ(controller().downloadedInstaller(), std::nullopt);
    // A late report from the replaced download would read as 1.0 if it were accepted; the progress
    // stays absent instead.
    first->progress(1000, 1000);
    EXPECT_EQ(controller().updateProgress(), std::nullopt);

    finishDownload(lastDownload(), u"/tmp/fresh.exe"_s);
    EXPECT_EQ(controller().updateUiState(), State::readyToRestart);
    EXPECT_EQ(controller().downloadedInstaller(), u"/tmp/fresh.exe"_s);
}

TEST_F(AppUpdateControllerTest, AReadyReleaseIsAnnouncedAsReadyAgain)
{
    const WindowsReleaseManifest manifest = release(u"2.0.0"_s);
    startDownloading(manifest);
    auto pending = std::make_shared<Pending<WindowsUpdateCheckResult>>();
    m_updater->checks.push_back(pending);
    QCoro::Task<> check = controller().handleManualUpdateCheck();
    // The download ends while the check runs.
    lastDownload()->value = u"/tmp/setup.exe"_s;
    ASSERT_TRUE(waitUntil([&] { return controller().updateUiState() == State::readyToRestart; }));
    // The answer names the release that has just been downloaded, so it is announced again and no
    // second download starts.
    pending->value = found(manifest);
    QCoro::waitFor(std::move(check));
    EXPECT_EQ(controller().updateUiState(), State::readyToRestart);
    EXPECT_EQ(
        m_messages.last(),
        (StatusLine{u"Version 2.0.0 is already ready. Restart to install it."_s, Tone::success}));
    EXPECT_EQ(m_updater->downloads.size(), 1);
}

TEST_F(AppUpdateControllerTest, AFailedLaunchKeepsTheProgramRunning)
{
    startDownloading(release(u"2.0.0"_s));
    finishDownload(lastDownload(), u"/tmp/missing.exe"_s);
    // The updater throws this as a StateError, whose text starts with "Bad state:", whereas the
    // scripted answers fail with an Exception and start with "Exception:".
    m_updater->launchError = u"Installer not found at /tmp/missing.exe"_s;
    QCoro::waitFor(controller().restartToInstallUpdate());
    EXPECT_EQ(controller().updateUiState(), State::failed);
    EXPECT_EQ(text(), u"Failed to start the installer."_s);
    EXPECT_EQ(controller().updateErrorDetail(),
              u"Bad state: Installer not found at /tmp/missing.exe"_s);
    EXPECT_EQ(m_messages.last().tone, Tone::error);
    // The exit is requested after a successful launch, so a failed one must leave this list empty.
    EXPECT_TRUE(m_exitCodes.isEmpty());
}

TEST_F(AppUpdateControllerTest, WithoutAnInstallerTheReleaseIsOnlyAnnounced)
{
    m_updater->installs = false;
    m_updater->scriptCheck(found(release(u"3.0.0"_s), true));
    QCoro::waitFor(controller().checkForApplicationUpdates());
    EXPECT_EQ(controller().updateUiState(), State::available);
    EXPECT_TRUE(controller().inUpdateMode());
    EXPECT_EQ(text(), u"Version 3.0.0 is required."_s);
    EXPECT_EQ(controller().releaseNotesUrl(), u"https://example.com/notes"_s) << shown(
        controller().pendingUpdateManifest() ? controller().pendingUpdateManifest()->releaseNotesUrl
                                             : std::optional<QString>(u"no manifest"_s));
    EXPECT_TRUE(m_updater->downloads.isEmpty());
    EXPECT_TRUE(m_messages.isEmpty());

    // The second answer replaces the first one completely: the release is no longer required and
    // the link to the notes is gone. Being a manual check, it also announces the result, which the
    // start-up check did not.
    m_updater->scriptCheck(found(release(u"3.0.0"_s, 0, std::nullopt)));
    QCoro::waitFor(controller().handleManualUpdateCheck());
    EXPECT_EQ(text(), u"Version 3.0.0 is available."_s);
    EXPECT_EQ(controller().releaseNotesUrl(), std::nullopt);
    EXPECT_EQ(m_messages.last(), (StatusLine{u"Version 3.0.0 is available."_s, Tone::neutral}));
    controller().clearTransientUpdateStatus();
    EXPECT_EQ(controller().updateUiState(), State::idle);
}

TEST_F(AppUpdateControllerTest, NothingChangesOnceTheScreenIsGone)
{
    startDownloading(release(u"2.0.0"_s));
    m_shown = false;
    int changes = 0;
    // Connected after the download has started, so the changes made up to then are not counted.
    QObject::connect(&controller(), &AppUpdateController::changed, [&] { ++changes; });
    lastDownload()->progress(100, 1000);
    finishDownload(lastDownload(), u"/tmp/setup.exe"_s);
    // No check is scripted, so one that reached the updater would throw. The unchanged state and
    // the empty message list show that the controller stops before that.
    QCoro::waitFor(controller().handleManualUpdateCheck());
    controller().clearTransientUpdateStatus();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(controller().updateUiState(), State::downloading);
    EXPECT_TRUE(m_messages.isEmpty());
}

} // namespace
} // namespace tovrin
