/*
 * Checks a release manifest for a newer version, downloads and verifies its installer, and starts
 * it, with one public coroutine for each stage. The caller hands the manifest from checkForUpdate
 * to downloadInstaller, and the path that returns to launchInstaller; no stage starts the next by
 * itself. The private request and receive coroutines do the network work and throw, while the
 * public ones around them catch, report to telemetry and rethrow the same exception. The requests
 * share m_network and the tasks use this object's members, so the service must outlive every task
 * it has returned.
 */
#include "services/update/windows_updater_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/build_settings.h"
#include "services/config/app_launch_options.h"
#include "services/config/app_paths.h"
#include "services/http_exchange.h"
#include "services/signal_wait.h"
#include "services/telemetry/telemetry_service.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <qcoro/qcoroiodevice.h>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <array>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kManifestPath = u"/downloads/windows/stable.json"_s;
const QStringList kInstallerArguments = {
    u"/CURRENTUSER"_s,       u"/VERYSILENT"_s,          u"/SUPPRESSMSGBOXES"_s, u"/NORESTART"_s,
    u"/CLOSEAPPLICATIONS"_s, u"/RESTARTAPPLICATIONS"_s, u"/launchafter=1"_s};
// Used only while waiting for the response headers, so a reply is noticed at most about this much
// late; the body is paced by readyRead instead.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Four numbers compared from major down to build. Text that cannot be read becomes zeros instead
// of an error, so a comparison has a result for any input.
struct Version
{
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;
    qint64 build = 0;

    // Zero for text that is not wholly a number or does not fit 64 bits: "7" gives 7, while
    // "7-beta" gives 0.
    static qint64 number(const QString &text)
    {
        bool ok = false;
        const qint64 value = text.trimmed().toLongLong(&ok);
        return ok ? value : 0;
    }

    // "1.4.2+37" becomes 1, 4, 2, 37 and "1.4" becomes 1, 4, 0, 0. Dotted parts after the third
    // and anything after a second "+" are ignored.
    static Version parse(const QString &text)
    {
        const QString trimmed = text.trimmed();
        Version version;
        if (trimmed.isEmpty()) {
            return version;
        }
        const QStringList halves = trimmed.split(u'+');
        const QStringList parts = halves.at(0).split(u'.');
        version.major = parts.size() > 0 ? number(parts[0]) : 0;
        version.minor = parts.size() > 1 ? number(parts[1]) : 0;
        version.patch = parts.size() > 2 ? number(parts[2]) : 0;
        version.build = halves.size() > 1 ? number(halves[1]) : 0;
        return version;
    }

    // The first differing number decides. Comparing numbers and not text puts 1.10.0 above 1.9.5,
    // since 10 > 9; the build counts only when the three others are equal.
    int compareTo(const Version &other) const
    {
        const std::array mine{major, minor, patch, build};
        const std::array theirs{other.major, other.minor, other.patch, other.build};
        for (std::size_t i = 0; i < mine.size(); ++i) {
            if (mine[i] != theirs[i]) {
                return mine[i] < theirs[i] ? -1 : 1;
            }
        }
        return 0;
    }
};

// The manifest names the installer and its digest, so its transport is what the download is
// trusted on: https only, plain http only for this machine.
void requireManifestTransport(const QUrl &url)
{
    if (HttpExchange::isSecureTransport(url)) {
        return;
    }
    throw ArgumentError(u"Update manifest address must use https: "_s + url.toString());
}

// Plain http is accepted for any host here because the bytes are checked later against the digest
// from the manifest, which has the stricter rule. An address without a scheme is refused too, its
// scheme being empty.
void requireInstallerTransport(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https"_s && scheme != u"http"_s) {
        throw ArgumentError(u"Installer address must use http or https: "_s + url.toString());
    }
}

// Builds the text with composeVersion so that it has the form compareVersions reads.
QString currentVersion()
{
    const platform::BuildSettings &settings = platform::BuildSettings::current();
    return WindowsUpdaterService::composeVersion(settings.appVersion, settings.buildNumber);
}

} // namespace

WindowsUpdaterService::WindowsUpdaterService(std::unique_ptr<platform::ProcessLauncher> launcher)
    : WindowsUpdaterService(std::move(launcher), Options{})
{
}

WindowsUpdaterService::WindowsUpdaterService(std::unique_ptr<platform::ProcessLauncher> launcher,
                                             Options options)
    : m_launcher(std::move(launcher))
    , m_options(options)
    , m_network(std::make_unique<QNetworkAccessManager>())
{
}

// Defined here, where QNetworkAccessManager is a complete type; the header only declares it, and
// the unique_ptr needs the full type to delete it.
WindowsUpdaterService::~WindowsUpdaterService() = default;

int WindowsUpdaterService::compareVersions(const QString &a, const QString &b)
{
    return Version::parse(a).compareTo(Version::parse(b));
}

// "1.4.2" and "37" give "1.4.2+37". A blank version becomes "0.0.0", which makes any release with
// a number above zero count as newer.
QString WindowsUpdaterService::composeVersion(const QString &version, const QString &buildNumber)
{
    QString text = version.trimmed();
    if (text.isEmpty()) {
        text = u"0.0.0"_s;
    }
    const QString build = buildNumber.trimmed();
    return build.isEmpty() ? text : text + u'+' + build;
}

// "1.4.2+37" gives "TovrinAIStudioSetup-1_4_2-build-37.exe". The name depends on the version
// alone, so downloading the same version again writes to the same file.
QString WindowsUpdaterService::installerFileName(const QString &version)
{
    QString sanitized = version;
    sanitized.replace(u"+"_s, u"-build-"_s).replace(u'.', u'_');
    return u"TovrinAIStudioSetup-"_s + sanitized + u".exe"_s;
}

QString WindowsUpdaterService::manifestUrl() const
{
    // A launch option of only spaces counts as absent, so it falls through to the built-in site
    // setting.
    const std::optional<QString> option = AppLaunchOptions::current().updateManifestUrl;
    if (option && !option->trimmed().isEmpty()) {
        return option->trimmed();
    }
    QString base = platform::BuildSettings::current().webSiteBaseUrl.trimmed();
    // The path brings its own leading slash, so every trailing slash of the base has to go or the
    // address would hold a double one.
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    return base.isEmpty() ? QString() : base + kManifestPath;
}

QCoro::Task<WindowsUpdateCheckResult> WindowsUpdaterService::checkForUpdate()
{
    // Started in the background so that the check does not wait for telemetry; m_background holds
    // the task while it runs.
    m_background.start(u"Update check telemetry"_s,
                       TelemetryService::instance().track(u"update_check_started"_s));
    WindowsUpdateCheckResult result;
    result.currentVersion = currentVersion();
    result.manifest = co_await fetchManifest();
    // Strictly newer only: a manifest with the running version or an older one offers no update.
    result.updateAvailable = compareVersions(result.manifest.version, result.currentVersion) > 0;
    // Judged apart from updateAvailable. With 1.2.0 running and a minimum of 1.3.0 the update is
    // required; a manifest without a minimum requires nothing.
    result.required =
        result.manifest.minimumSupportedVersion
        && compareVersions(result.currentVersion, *result.manifest.minimumSupportedVersion) < 0;
    if (result.updateAvailable || result.required) {
        const Json properties{{"current_version", result.currentVersion},
                              {"target_version", result.manifest.version},
                              {"required", result.required}};
        co_await TelemetryService::instance().track(u"update_available"_s, properties);
    }
    co_return result;
}

QCoro::Task<WindowsReleaseManifest> WindowsUpdaterService::fetchManifest()
{
    // C++ forbids co_await inside a catch block, so the exception is kept here and the telemetry
    // call follows after the block. downloadInstaller and launchInstaller use the same pattern.
    std::exception_ptr failure;
    try {
        const QString url = manifestUrl();
        if (url.isEmpty()) {
            throw StateError(u"The update manifest address is not configured in this build."_s);
        }
        QCoro::Task<WindowsReleaseManifest> request = requestManifest(url);
        co_return co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    const Json properties{{"stage", "fetch_manifest"}};
    co_await recordError(u"updater_error"_s, failure, properties);
    std::rethrow_exception(failure);
}

QCoro::Task<WindowsReleaseManifest> WindowsUpdaterService::requestManifest(QString url)
{
    const QUrl address(url);
    requireManifestTransport(address);
    std::optional<HttpExchange::Reply> reply = co_await HttpExchange::send(
        *m_network, QNetworkRequest(address), "GET", {}, m_options.manifestLimit);
    // An empty reply means the limit ran out. Dividing by 1000.0 keeps fractions in the message:
    // 1500 ms reads as 1.5 seconds.
    if (!reply) {
        throw TimeoutException(u"No update manifest within %1 seconds"_s.arg(
            QString::number(double(m_options.manifestLimit.count()) / 1000.0)));
    }
    // Other success codes such as 204 are refused as well, since only a 200 is taken to carry the
    // manifest.
    if (reply->status != 200) {
        throw HttpException(reply->status, QString::fromUtf8(reply->body), url,
                            u"Update manifest request failed with status %1."_s.arg(reply->status));
    }
    const Json json = parseJson(reply->body);
    if (!json.is_object()) {
        throw FormatException(u"Update manifest must be a JSON object."_s);
    }
    WindowsReleaseManifest manifest = WindowsReleaseManifest::fromJson(json);
    // Validated before it is returned, so the version comparison and the download work on a
    // manifest that passed these checks.
    manifest.validate();
    co_return manifest;
}

QCoro::Task<QString> WindowsUpdaterService::downloadInstaller(WindowsReleaseManifest manifest,
                                                              Progress progress)
{
    const Json started{{"target_version", manifest.version}};
    co_await TelemetryService::instance().track(u"update_download_started"_s, started);
    const QString folder = AppPaths::join(AppPaths::instance().appDataRoot(), u"updates"_s);
    // The folder has to exist before receiveInstaller opens its file in it.
    FileIo::ensureDirectory(folder);
    const QString file = AppPaths::join(folder, installerFileName(manifest.version));
    std::exception_ptr failure;
    try {
        // The manifest is copied and not moved, because the failure record below still reads its
        // version.
        QCoro::Task<QString> receiving = receiveInstaller(manifest, file, std::move(progress));
        co_return co_await std::move(receiving);
    } catch (...) {
        failure = std::current_exception();
    }
    const Json properties{{"stage", "download_installer"}, {"target_version", manifest.version}};
    co_await recordError(u"updater_error"_s, failure, properties);
    std::rethrow_exception(failure);
}

// Works in four steps: wait for the headers, refuse any status but 200, stream the body to the
// file, then hash the file. The path is returned only after the digest has matched.
QCoro::Task<QString> WindowsUpdaterService::receiveInstaller(WindowsReleaseManifest manifest,
                                                             QString file, Progress progress)
{
    const QUrl address(manifest.windows.installerUrl);
    requireInstallerTransport(address);
    std::unique_ptr<QNetworkReply> reply(m_network->get(QNetworkRequest(address)));

    // The response (its status line and headers) must arrive in time; the body may take longer.
    const auto deadline = std::chrono::steady_clock::now() + m_options.downloadResponseLimit;
    // A request that fails before any response, such as a refused connection, finishes without a
    // status; testing isFinished as well ends the wait at once and leaves the error to the check
    // below.
    while (!reply->isFinished()
           && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            reply->abort();
            throw TimeoutException(u"No reply from the installer download within %1 seconds"_s.arg(
                QString::number(double(m_options.downloadResponseLimit.count()) / 1000.0)));
        }
        co_await QCoro::sleepFor(kPollInterval);
    }
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) {
        throw Exception(
            u"Request to %1 failed: %2"_s.arg(address.toString(), reply->errorString()));
    }
    const int status = statusValue.toInt();
    if (status != 200) {
        // The whole error body is awaited first so that the exception can carry it.
        co_await qCoro(reply.get()).waitForFinished();
        throw HttpException(status, QString::fromUtf8(reply->readAll()), address.toString(),
                            u"Installer download failed with status %1."_s.arg(status));
    }

    // A reply without a content length, as with chunked transfer, leaves the total empty, and
    // progress then reports only the bytes received.
    const QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
    const std::optional<qint64> total =
        lengthHeader.isValid() ? std::optional(lengthHeader.toLongLong()) : std::nullopt;
    {
        // This inner block closes the file, and so flushes it, before computeSha256 opens it
        // again. Truncate clears what an earlier attempt left under the same name.
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw FileSystemException(u"Cannot open file for writing: "_s + out.errorString(),
                                      file);
        }
        qint64 received = 0;
        for (;;) {
            const QByteArray chunk = reply->readAll();
            if (!chunk.isEmpty()) {
                if (out.write(chunk) != chunk.size()) {
                    throw FileSystemException(u"Cannot write file: "_s + out.errorString(), file);
                }
                received += chunk.size();
                if (progress) {
                    progress(received, total);
                }
                continue;
            }
            // Tested only after a read came back empty, so bytes that arrived together with the
            // end of the reply are written before the loop stops.
            if (reply->isFinished()) {
                break;
            }
            // The reply may end without another readyRead; the 100 ms bound brings the loop back
            // to the isFinished test.
            auto more =
                waitForSignal(reply.get(), &QIODevice::readyRead, std::chrono::milliseconds(100));
            co_await std::move(more);
        }
        // A connection lost midway still has status 200, so the error has to be checked once the
        // stream has ended.
        if (reply->error() != QNetworkReply::NoError) {
            throw Exception(
                u"Request to %1 failed: %2"_s.arg(address.toString(), reply->errorString()));
        }
    }

    // Hashes what is on disk and not the chunks in memory, so damage from writing is caught too.
    // Both digests are lowered because the manifest may use capitals.
    const QString digest = co_await computeSha256(file);
    if (digest.toLower() != manifest.windows.installerSha256.toLower()) {
        QFile::remove(file);
        throw FormatException(u"Installer checksum verification failed after download."_s);
    }
    const Json finished{{"target_version", manifest.version}};
    co_await TelemetryService::instance().track(u"update_download_finished"_s, finished);
    co_return file;
}

// The hash reads the file through the device, so the installer is not loaded into memory as a
// whole. The body has no suspension point and runs to its end on the calling thread.
QCoro::Task<QString> WindowsUpdaterService::computeSha256(QString file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        throw FileSystemException(u"Cannot open file: "_s + in.errorString(), file);
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&in)) {
        throw FileSystemException(u"Cannot read file"_s, file);
    }
    co_return QString::fromLatin1(hash.result().toHex());
}

QCoro::Task<> WindowsUpdaterService::launchInstaller(QString file)
{
    if (!FileIo::isFile(file)) {
        throw StateError(u"Installer not found at "_s + file);
    }
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a refusal is recorded in the same way as a failed start.
        if (!m_options.installerLaunchSupported) {
            throw StateError(u"Installing updates is not supported on this system."_s);
        }
        const QString folder = QFileInfo(file).absolutePath();
        m_launcher->startDetached(platform::LaunchCommand{file, kInstallerArguments}, folder);
        // Leaves on success; the code after the try runs only with a failure in hand.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    const Json properties{{"stage", "launch_installer"}};
    co_await recordError(u"update_install_launch_failed"_s, failure, properties);
    std::rethrow_exception(failure);
}

// Takes its arguments by value, since a coroutine may outlive the temporaries of its caller. The
// "stage" property tells which step failed.
QCoro::Task<> WindowsUpdaterService::recordError(QString eventName, std::exception_ptr error,
                                                 Json properties)
{
    co_await TelemetryService::instance().trackError(std::move(eventName), std::move(error),
                                                     std::move(properties));
}

} // namespace tovrin
