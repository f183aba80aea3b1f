/*
 * Copies the generated build constants into one process-wide settings object and lets a build
 * without a cloud point its hosts at a local one. The object behind current() is filled from
 * defaults() on first use and shared by reference, so a change made through it reaches later
 * readers. applyLocalDevelopmentCloud() edits the object it is called on, so it has to run before
 * code that copies the hosts out.
 */
#include "platform/build_settings.h"

#include "build_settings_config.h"
#include "models/exceptions.h"
#include "platform/codex_console.h"

#include <QProcessEnvironment>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

BuildSettings BuildSettings::defaults()
{
    namespace g = generated;
    BuildSettings s;
    s.appVersion = QString::fromUtf8(g::kAppVersion);
    s.buildNumber = QString::fromUtf8(g::kBuildNumber);
    s.functionsBaseUrl = QString::fromUtf8(g::kFunctionsBaseUrl);
    s.webSiteBaseUrl = QString::fromUtf8(g::kWebSiteBaseUrl);
    s.identityBaseUrl = QString::fromUtf8(g::kIdentityBaseUrl);
    s.secureTokenBaseUrl = QString::fromUtf8(g::kSecureTokenBaseUrl);
    s.identityWebKey = QString::fromUtf8(g::kIdentityWebKey);
    s.analyticsHost = QString::fromUtf8(g::kAnalyticsHost);
    s.analyticsKey = QString::fromUtf8(g::kAnalyticsKey);
    s.googleOAuthClientId = QString::fromUtf8(g::kGoogleOAuthClientId);
    s.googleOAuthClientSecret = QString::fromUtf8(g::kGoogleOAuthClientSecret);
    s.openAiBaseUrl = QString::fromUtf8(g::kOpenAiBaseUrl);
    s.anthropicBaseUrl = QString::fromUtf8(g::kAnthropicBaseUrl);
    s.groqBaseUrl = QString::fromUtf8(g::kGroqBaseUrl);
    s.ollamaBaseUrl = QString::fromUtf8(g::kOllamaBaseUrl);
    s.ollamaDownloadUrl = QString::fromUtf8(g::kOllamaDownloadUrl);
    s.weatherServiceUrl = QString::fromUtf8(g::kWeatherServiceUrl);
    s.pythonPackageIndexUrl = QString::fromUtf8(g::kPythonPackageIndexUrl);
    s.codexLauncherPath = QString::fromUtf8(g::kCodexLauncher);
    // An empty build constant means that no launcher was configured, so the system's own default
    // takes its place.
    if (s.codexLauncherPath.isEmpty()) {
        s.codexLauncherPath = CodexConsole::defaultExecLauncher();
    }
    s.launchAppRoot = QString::fromUtf8(g::kLaunchAppRoot);
    s.launchAppDataRoot = QString::fromUtf8(g::kLaunchAppDataRoot);
    s.launchBootstrapConfigPath = QString::fromUtf8(g::kLaunchBootstrapConfigPath);
    s.launchAgentsRoot = QString::fromUtf8(g::kLaunchAgentsRoot);
    s.launchLlmConfigPath = QString::fromUtf8(g::kLaunchLlmConfigPath);
    s.launchMcpConfigPath = QString::fromUtf8(g::kLaunchMcpConfigPath);
    s.launchAuthConfigPath = QString::fromUtf8(g::kLaunchAuthConfigPath);
    s.launchUpdateManifestUrl = QString::fromUtf8(g::kLaunchUpdateManifestUrl);
    return s;
}

BuildSettings &BuildSettings::current()
{
    // Initialized once, on the first call, even when several threads arrive together; later writes
    // to the fields are not synchronized.
    static BuildSettings settings = defaults();
    return settings;
}

void BuildSettings::resetForTesting()
{
    // Assigns into the existing object, so references obtained from current() stay valid and see
    // the default values again.
    current() = defaults();
}

QString BuildSettings::cloudFunctionUrl(const QString &functionsBaseUrl, const QString &name)
{
    QString base = functionsBaseUrl.trimmed();
    // Slashes go before the emptiness test, so a base of only "/" is refused too; "base//" with
    // the name "sync" gives "base/sync".
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    if (base.isEmpty()) {
        throw StateError(u"TOVRINAI_FUNCTIONS_BASE_URL is not configured."_s);
    }
    return base + u'/' + name;
}

bool BuildSettings::namesCloud() const
{
    // Both are needed: a build with just one of them set names no cloud and may still take the
    // local one.
    return !functionsBaseUrl.trimmed().isEmpty() && !identityWebKey.trimmed().isEmpty();
}

BuildSettings::LocalCloudChoice
BuildSettings::applyLocalDevelopmentCloud(const QProcessEnvironment &environment)
{
    const QString address = environment.value(u"TOVRINAI_LOCAL_CLOUD_URL"_s).trimmed();
    if (address.isEmpty()) {
        return {};
    }
    // A successful call sets both values that namesCloud() tests, so a second call on the same
    // object ends here.
    if (namesCloud()) {
        return {false, u"This build names a cloud; TOVRINAI_LOCAL_CLOUD_URL is ignored."_s, false};
    }
    const QUrl url(address, QUrl::StrictMode);
    const QString host = url.host().toLower();
    const bool loopback = host == u"127.0.0.1"_s || host == u"::1"_s || host == u"localhost"_s;
    // cloudFunctionUrl() appends the function name to the stored base, so a query or fragment
    // would swallow it.
    if (!url.isValid() || url.scheme() != u"http"_s || !loopback || !url.userInfo().isEmpty()
        || url.hasQuery() || url.hasFragment()) {
        return {false,
                u"TOVRINAI_LOCAL_CLOUD_URL is refused: only an http address on 127.0.0.1, ::1 or "
                u"localhost can name the local development cloud."_s,
                true};
    }
    const QString key = environment.value(u"TOVRINAI_LOCAL_CLOUD_KEY"_s).trimmed();
    if (key.isEmpty()) {
        return {false,
                u"TOVRINAI_LOCAL_CLOUD_URL is refused: TOVRINAI_LOCAL_CLOUD_KEY is not set."_s,
                true};
    }
    QString base = url.toString(QUrl::FullyEncoded);
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    // The refusals above return before the first assignment, so the hosts and the key change
    // together or not at all.
    functionsBaseUrl = base;
    webSiteBaseUrl = base;
    identityBaseUrl = base;
    secureTokenBaseUrl = base;
    identityWebKey = key;
    return {true, u"Using the local development cloud at %1."_s.arg(base), false};
}

} // namespace tovrin::platform
