/*
 * Runs the Windows updater service against two local fake servers, one serving the manifest and
 * installer and one collecting telemetry. The fixture points the global build settings at the
 * first server, so a check goes from settings to manifest address to parsed manifest, and a
 * download goes on to a file that must match its digest. Each failure is judged by its exact error
 * text and usually by the telemetry event it leaves. Launches end in a vector owned by the
 * fixture, so no process starts. Build settings are read at call time, which lets a test change
 * them after the service is made.
 */
#include "services/update/windows_updater_service.h"

#include "analytics_events.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/build_settings.h"
#include "services/config/app_launch_options.h"
#include "services/config/app_paths.h"
#include "services/telemetry/telemetry_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;
using test::FakeHttpServer;
using test::FakeResponse;

namespace {

// Records what would be started instead of starting it.
class RecordingLauncher final : public platform::ProcessLauncher
{
public:
    struct Started
    {
        platform::LaunchCommand command;
        QString workingDirectory;
    };

    // The vector is borrowed, not owned. The service takes ownership of the launcher, so the
    // records have to live outside it for a test to read them.
    explicit RecordingLauncher(std::vector<Started> *started)
        : m_started(started)
    {
    }
    // Reports the same positive number for each start, so the service sees a successful launch
    // although no process exists. The stream choice is not recorded.
    qint64 startDetached(const platform::LaunchCommand &command, const QString &workingDirectory,
                         platform::DetachedStreams) override
    {
        m_started->push_back({command, workingDirectory});
        return 4242;
    }
    // Does nothing, so a request to exit cannot end the test process.
    void exitNow(int) override {}

private:
    std::vector<Started> *m_started;
};

// The text is 19 bytes long, so the whole is 95000 bytes. That divides evenly into the five pieces
// of the download test.
const QByteArray kInstaller = QByteArray("MZ installer bytes ").repeated(5000);

class WindowsUpdaterServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        test::sendTelemetryTo(analytics);
        platform::BuildSettings &settings = platform::BuildSettings::current();
        settings.appVersion = u"1.2.0"_s;
        settings.buildNumber = u"5"_s;
        // The added slash checks the joining of addresses: the tests register
        // "/downloads/windows/stable.json" with a single slash, so a trailing slash on the base
        // must not be doubled.
        settings.webSiteBaseUrl = server.baseUrl() + u'/';
    }

    // Both limits are 300 ms, so a hanging server costs little time. Launching is off unless a
    // test asks for it.
    std::unique_ptr<WindowsUpdaterService> makeService(bool installerLaunchSupported = false)
    {
        WindowsUpdaterService::Options options;
        options.manifestLimit = std::chrono::milliseconds(300);
        options.downloadResponseLimit = std::chrono::milliseconds(300);
        options.installerLaunchSupported = installerLaunchSupported;
        return std::make_unique<WindowsUpdaterService>(
            std::make_unique<RecordingLauncher>(&started), options);
    }

    // The size is sent as text on purpose, and the check test expects the number 1234 from it. It
    // is also not the real length: the 95000-byte installer downloads without complaint, so the
    // digest decides.
    Json manifest(const QString &version, const QByteArray &digest) const
    {
        return Json{{"version", version},
                    {"channel", "stable"},
                    {"publishedAt", "2026-12-01"},
                    {"windows",
                     {{"installerUrl", server.baseUrl() + u"/setup.exe"_s},
                      {"installerSha256", QString::fromLatin1(digest)},
                      {"sizeBytes", "1234"}}}};
    }

    static QByteArray sha256(const QByteArray &bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }

    // The order is the one the helper returns, not the order of sending: the download test finds
    // the finished event ahead of the started one.
    QStringList events() const { return test::analyticsEvents(analytics); }

    FakeHttpServer server;
    // Kept apart from the update server, so clearing recorded telemetry leaves the update routes
    // alone.
    FakeHttpServer analytics;
    std::vector<RecordingLauncher::Started> started;
};

TEST(WindowsUpdaterVersionsTest, CompareVersions)
{
    struct Case
    {
        const char *a;
        const char *b;
        int sign;
    };
    // Parts compare as numbers, so 1.10.0 is above 1.9.9. Missing parts and a missing or
    // non-numeric build count as 0, which puts "1.2.0" below "1.2.0+5". Outer spaces, a "-beta"
    // suffix and anything after a second plus have no effect.
    const Case cases[] = {
        {"1.2.0+6", "1.2.0+5", 1},  {"1.2.0", "1.2.0+5", -1}, {"1.2", "1.2.0", 0},
        {"1.2.3-beta", "1.2.0", 0}, {"", "0.0.0+0", 0},       {" 2.0.0 ", "10.0.0", -1},
        {"1.10.0", "1.9.9", 1},     {"1.2.0+x", "1.2.0", 0},  {"1.2.0+7+9", "1.2.0+7", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int result =
            WindowsUpdaterService::compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        // Just the sign is compared, so the size of the result stays free: 7 gives 1 - 0 = 1, and
        // -3 gives 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
    EXPECT_EQ(WindowsUpdaterService::composeVersion(u" 1.4.0 "_s, u" 27 "_s), u"1.4.0+27"_s);
    // A blank version falls back to 0.0.0, and an empty build adds no plus sign.
    EXPECT_EQ(WindowsUpdaterService::composeVersion(u" "_s, QString()), u"0.0.0"_s);
    // Dots turn into underscores and the plus into "-build-", so 1.4.0+27 becomes 1_4_0-build-27.
    EXPECT_EQ(WindowsUpdaterService::installerFileName(u"1.4.0+27"_s),
              u"TovrinAIStudioSetup-1_4_0-build-27.exe"_s);
}

CORO_TEST_F(WindowsUpdaterServiceTest, ChecksAgainstTheRunningVersion)
{
    struct Case
    {
        const char *name;
        Json manifest;
        bool available;
        bool required;
    };
    // Offers 1.2.0, which is older than the running 1.2.0+5, but demands at least 1.3.0. This
    // separates "required" from "available": the first can hold without the second.
    Json requiredOnly = manifest(u"1.2.0"_s, "ab");
    requiredOnly["minimumSupportedVersion"] = "1.3.0";
    const Case cases[] = {
        {"newer build", manifest(u"1.2.0+6"_s, "ab"), true, false},
        {"build 0 is older than build 5", manifest(u"1.2.0"_s, "ab"), false, false},
        {"minimum newer than running", requiredOnly, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", u"/downloads/windows/stable.json"_s, FakeResponse::json(c.manifest));
        // Events of the previous case would otherwise satisfy the wait below.
        analytics.clearRequests();
        auto service = makeService();
        const WindowsUpdateCheckResult result = co_await service->checkForUpdate();
        EXPECT_EQ(result.currentVersion, u"1.2.0+5"_s);
        EXPECT_EQ(result.updateAvailable, c.available);
        EXPECT_EQ(result.required, c.required);
        EXPECT_EQ(result.manifest.windows.sizeBytes, 1234);
        // The telemetry request may arrive after the check has returned, so the test polls for it
        // instead of looking once.
        const bool recorded = co_await test::waitUntilAsync(
            [this] { return events().join(u'\n').contains(u"update_check_started"_s); });
        EXPECT_TRUE(recorded);
        // The event is expected for a required update too, even when no newer version is on offer.
        EXPECT_EQ(events().join(u'\n').contains(u"update_available"_s), c.available || c.required);
    }
}

CORO_TEST_F(WindowsUpdaterServiceTest, ManifestFailuresAreRecordedAndRaised)
{
    Json noWindows = manifest(u"1.3.0"_s, "ab");
    // A block of the wrong type gets the same error as an absent one.
    noWindows["windows"] = "none";
    Json zeroSize = manifest(u"1.3.0"_s, "ab");
    zeroSize["windows"]["sizeBytes"] = 0;
    Json noChannel = manifest(u"1.3.0"_s, "ab");
    noChannel.erase("channel");
    FakeResponse hanging;
    // No answer comes at all, so the 300 ms manifest limit has to end the request. It shows up as
    // "0.3 seconds" in the error.
    hanging.hang = true;
    struct Case
    {
        const char *name;
        FakeResponse response;
        QString error;
    };
    // The 404 body is not JSON, yet the error names the status, so the status is checked before
    // the body is parsed.
    const Case cases[] = {
        {"not found", FakeResponse::text("gone", 404),
         u"HttpException: Update manifest request failed with status 404., uri = "_s
             + server.baseUrl() + u"/downloads/windows/stable.json"_s},
        {"not an object", FakeResponse::json(Json::array()),
         u"FormatException: Update manifest must be a JSON object."_s},
        {"windows block", FakeResponse::json(noWindows),
         u"FormatException: Release manifest is missing a windows block."_s},
        {"size", FakeResponse::json(zeroSize),
         u"FormatException: Windows installer size must be positive."_s},
        {"channel", FakeResponse::json(noChannel),
         u"FormatException: Release manifest channel is required."_s},
        {"time-out", hanging, u"TimeoutException: No update manifest within 0.3 seconds"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", u"/downloads/windows/stable.json"_s, c.response);
        analytics.clearRequests();
        auto service = makeService();
        const QString error = co_await test::errorTextOf(service->fetchManifest());
        EXPECT_EQ(error, c.error);
        // Comparing the whole list proves one event per failure and no other event beside it.
        EXPECT_EQ(events(), QStringList{u"updater_error {\"stage\":\"fetch_manifest\"}"_s});
    }
}

CORO_TEST_F(WindowsUpdaterServiceTest, TheManifestAddressMustBeConfiguredAndSafe)
{
    auto service = makeService();
    // Cleared after the service exists: the address is worked out on each call and not stored by
    // the constructor.
    platform::BuildSettings::current().webSiteBaseUrl.clear();
    EXPECT_EQ(service->manifestUrl(), QString());
    const QString missing = co_await test::errorTextOf(service->fetchManifest());
    EXPECT_EQ(missing,
              u"Bad state: The update manifest address is not configured in this build."_s);
    // The failure is recorded even though no request could be sent.
    EXPECT_EQ(events(), QStringList{u"updater_error {\"stage\":\"fetch_manifest\"}"_s});

    // The refusal depends on the address alone, before any answer is needed, and the error quotes
    // the full manifest address.
    platform::BuildSettings::current().webSiteBaseUrl = u"http://updates.example.test"_s;
    const QString plain = co_await test::errorTextOf(service->fetchManifest());
    EXPECT_EQ(plain, u"Invalid argument(s): Update manifest address must use https: "
                     "http://updates.example.test/downloads/windows/stable.json"_s);

    // This setting takes priority over the site address, which is still set. The launch options
    // are reset so that they pick up the change. manifestUrl returns the address as given;
    // fetchManifest is what refuses the scheme.
    platform::BuildSettings::current().launchUpdateManifestUrl = u"file:///tmp/stable.json"_s;
    AppLaunchOptions::resetCurrent();
    EXPECT_EQ(service->manifestUrl(), u"file:///tmp/stable.json"_s);
    const QString file = co_await test::errorTextOf(service->fetchManifest());
    EXPECT_EQ(file, u"Invalid argument(s): Update manifest address must use https: "
                    "file:///tmp/stable.json"_s);
}

CORO_TEST_F(WindowsUpdaterServiceTest, DownloadsAndVerifiesTheInstaller)
{
    FakeResponse installer;
    for (int i = 0; i < 5; ++i) {
        // Piece i starts at i * 19000, so the last one covers bytes 76000 to 94999. The 5 ms
        // delays spread the body over several reads. A length not divisible by 5 would lose its
        // tail here.
        installer.chunks.push_back(
            {kInstaller.mid(i * kInstaller.size() / 5, kInstaller.size() / 5),
             std::chrono::milliseconds(5)});
    }
    server.on("GET", u"/setup.exe"_s, installer);
    auto service = makeService();
    // The digest in upper case still matches.
    const WindowsReleaseManifest release =
        WindowsReleaseManifest::fromJson(manifest(u"1.4.0+27"_s, sha256(kInstaller).toUpper()));
    std::vector<qint64> progress;
    const QString file = co_await service->downloadInstaller(
        release,
        [&progress](qint64 received, std::optional<qint64>) { progress.push_back(received); });
    EXPECT_EQ(file, AppPaths::instance().appDataRoot()
                        + u"/updates/TovrinAIStudioSetup-1_4_0-build-27.exe"_s);
    EXPECT_EQ(FileIo::readBytes(file), kInstaller);
    // The coroutine form of the assertion is needed because the plain one uses return. It has to
    // stop the test here, since back() on an empty vector is undefined.
    CO_ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), kInstaller.size());
    // Equal neighbours are allowed; a falling count is not.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(events(),
              (QStringList{u"update_download_finished {\"target_version\":\"1.4.0+27\"}"_s,
                           u"update_download_started {\"target_version\":\"1.4.0+27\"}"_s}));
}

CORO_TEST_F(WindowsUpdaterServiceTest, AMismatchDeletesTheDownload)
{
    // The transfer itself succeeds, so the wrong digest is the one cause of the failure.
    server.on("GET", u"/setup.exe"_s, FakeResponse::text(kInstaller));
    auto service = makeService();
    const WindowsReleaseManifest release =
        WindowsReleaseManifest::fromJson(manifest(u"1.4.0"_s, sha256("other bytes")));
    // An empty progress callback is accepted.
    const QString error = co_await test::errorTextOf(service->downloadInstaller(release, {}));
    EXPECT_EQ(error, u"FormatException: Installer checksum verification failed after download."_s);
    EXPECT_FALSE(FileIo::exists(AppPaths::instance().appDataRoot()
                                + u"/updates/TovrinAIStudioSetup-1_4_0.exe"_s));
    // Looks for one entry and not the whole list, since the download can record its start as well.
    EXPECT_TRUE(events().contains(
        u"updater_error {\"stage\":\"download_installer\",\"target_version\":\"1.4.0\"}"_s));

    // The same service is used again after the failed download. A bad status is reported as such
    // and not as a checksum error.
    server.on("GET", u"/setup.exe"_s, FakeResponse::text("no", 500));
    const QString status = co_await test::errorTextOf(service->downloadInstaller(release, {}));
    EXPECT_EQ(status, u"HttpException: Installer download failed with status 500., uri = "_s
                          + server.baseUrl() + u"/setup.exe"_s);
}

CORO_TEST_F(WindowsUpdaterServiceTest, LaunchingStartsTheInstallerOnlyWhereItRuns)
{
    const QString file = tempRoot() + u"/updates/TovrinAIStudioSetup-1_4_0.exe"_s;
    auto unsupported = makeService(false);
    // The missing file is reported even though launching is unsupported, so existence is checked
    // first. This path records no event.
    const QString missing = co_await test::errorTextOf(unsupported->launchInstaller(file));
    EXPECT_EQ(missing, u"Bad state: Installer not found at "_s + file);
    EXPECT_TRUE(events().isEmpty());

    // Two bytes are enough, because this test needs a file that exists and not a working
    // installer.
    FileIo::writeBytesAtomic(file, "MZ");
    const QString refused = co_await test::errorTextOf(unsupported->launchInstaller(file));
    EXPECT_EQ(refused, u"Bad state: Installing updates is not supported on this system."_s);
    EXPECT_EQ(events(),
              QStringList{u"update_install_launch_failed {\"stage\":\"launch_installer\"}"_s});
    EXPECT_TRUE(started.empty());

    auto supported = makeService(true);
    co_await supported->launchInstaller(file);
    // Guards the index accesses below.
    CO_ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].command.program, file);
    // The order counts in this comparison. The leading switches ask Inno Setup for a per-user
    // install without windows, prompts or a reboot.
    EXPECT_EQ(
        started[0].command.arguments,
        (QStringList{u"/CURRENTUSER"_s, u"/VERYSILENT"_s, u"/SUPPRESSMSGBOXES"_s, u"/NORESTART"_s,
                     u"/CLOSEAPPLICATIONS"_s, u"/RESTARTAPPLICATIONS"_s, u"/launchafter=1"_s}));
    // The working directory is the folder that holds the installer.
    EXPECT_EQ(started[0].workingDirectory, tempRoot() + u"/updates"_s);
}

} // namespace
