#pragma once

#include <QString>

class QProcessEnvironment;

namespace tovrin::platform {

// The settings fixed when the program is built: remote hosts and keys, provider base URLs, the
// eight launch options and the program's version. One process-wide object that every service
// reads when it needs a value; tests point the hosts at loopback fakes and reset it afterwards.
struct BuildSettings
{
    QString appVersion;
    QString buildNumber;

    QString functionsBaseUrl;
    QString webSiteBaseUrl;
    QString identityBaseUrl;
    QString secureTokenBaseUrl;
    QString identityWebKey;
    QString analyticsHost;
    QString analyticsKey;
    QString googleOAuthClientId;
    QString googleOAuthClientSecret;

    QString openAiBaseUrl;
    QString anthropicBaseUrl;
    QString groqBaseUrl;
    QString ollamaBaseUrl;
    // The local model server's public download page, opened for a manual installation.
    QString ollamaDownloadUrl;
    // The public weather service that the start-of-day template's workflow fetches from.
    QString weatherServiceUrl;
    // The "simple" root of the public Python package index, the second index that registry MCP
    // servers are installed from.
    QString pythonPackageIndexUrl;

    // The launcher of the coding agent's command line for headless runs.
    QString codexLauncherPath;

    QString launchAppRoot;
    QString launchAppDataRoot;
    QString launchBootstrapConfigPath;
    QString launchAgentsRoot;
    QString launchLlmConfigPath;
    QString launchMcpConfigPath;
    QString launchAuthConfigPath;
    QString launchUpdateManifestUrl;

    // The values the build was configured with.
    static BuildSettings defaults();
    // The settings in force for this process.
    static BuildSettings &current();
    static void resetForTesting();

    // The URL of one of the maker's cloud functions: the base without trailing "/", "/" and the
    // name. A blank base is a StateError ("TOVRINAI_FUNCTIONS_BASE_URL is not configured.").
    static QString cloudFunctionUrl(const QString &functionsBaseUrl, const QString &name);

    // Whether these settings name a cloud: its functions base URL and identity web key are set.
    bool namesCloud() const;

    struct LocalCloudChoice
    {
        bool applied = false;
        // The line to log; empty when the variables are not set.
        QString message;
        bool refused = false;
    };
    // Settings that name no cloud take the local development cloud that the environment names:
    // "TOVRINAI_LOCAL_CLOUD_URL", an http address on a loopback host, becomes the functions,
    // web-site, identity and secure-token hosts and "TOVRINAI_LOCAL_CLOUD_KEY" the web key.
    // Settings naming a cloud ignore both; another host, a malformed address or a blank key change
    // nothing.
    LocalCloudChoice applyLocalDevelopmentCloud(const QProcessEnvironment &environment);
};

} // namespace tovrin::platform
