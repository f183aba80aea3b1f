/*
 * Lets the program's clients for sign-in, feedback, updates and the MCP registry talk to a
 * DevCloud inside the test process, and compares what they get with what the cloud printed. A
 * request goes from the client through the loopback server to the cloud, whose printed lines are
 * gathered in lines. The server comes first because the cloud and the build settings need its base
 * URL. A test can put another cloud behind the same server by calling startCloud again.
 */
#include "coro_test.h"
#include "devcloud/dev_cloud.h"
#include "devcloud/loopback_http_server.h"
#include "models/feedback_submission.h"
#include "platform/build_settings.h"
#include "services/account/account_auth_service.h"
#include "services/account/feedback_service.h"
#include "services/config/app_paths.h"
#include "services/http_exchange.h"
#include "services/mcp/mcp_registry_catalog_service.h"
#include "services/mcp/mcp_registry_install_service.h"
#include "services/update/windows_updater_service.h"
#include "test_environment.h"

#include <QNetworkAccessManager>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;
using namespace tovrin::devcloud;

namespace {

// The cloud served in process on loopback, the build settings pointing at it, and the real
// clients of the program talking to it.
class DevCloudPeersTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // The handler looks up the cloud member at each request, so a cloud put in later is used
        // at once. The member is still null here: no request may arrive before startCloud has run.
        server = std::make_unique<LoopbackHttpServer>(
            [this](const HttpRequest &request, QTcpSocket *socket) {
                cloud->answer(request, socket);
            },
            LoopbackHttpServer::Options{DevCloud::kMaxBodyBytes});
        // Listening comes before startCloud, which hands the server's base URL to the cloud and to
        // the settings.
        ASSERT_TRUE(server->listen());
        startCloud({});
    }

    void TearDown() override
    {
        // The server goes first, as its handler uses cloud and would find a null pointer after the
        // reset below.
        server.reset();
        cloud.reset();
        TestEnvironment::TearDown();
    }

    void startCloud(const QString &manifestVersion)
    {
        DevCloud::Options options;
        options.baseUrl = server->baseUrl();
        options.webKey = u"peer-key"_s;
        options.stateFile = tempFolder(u"state"_s) + u"/local-cloud.json"_s;
        options.manifestVersion = manifestVersion;
        options.output = [this](const QString &line) { lines.append(line); };
        cloud = std::make_unique<DevCloud>(options);
        QProcessEnvironment environment;
        environment.insert(u"TOVRINAI_LOCAL_CLOUD_URL"_s, server->baseUrl());
        // Must equal options.webKey, since the cloud refuses identity calls that bring another
        // key.
        environment.insert(u"TOVRINAI_LOCAL_CLOUD_KEY"_s, u"peer-key"_s);
        // Clients are made after this, as they find the cloud through the settings. A second
        // startCloud repeats the same URL and key, so a client made before it reaches the new
        // cloud too.
        platform::BuildSettings::current().applyLocalDevelopmentCloud(environment);
    }

    QString printedCode() const
    {
        const QRegularExpression code(u"^Sign-in code for .*: (\\d{6})$"_s);
        // Takes the first code printed for whichever address, so it fits tests with a single
        // e-mail sign-in. Without a code the result is empty.
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = code.match(line);
            if (match.hasMatch()) {
                return match.captured(1);
            }
        }
        return {};
    }

    std::unique_ptr<DevCloud> cloud;
    std::unique_ptr<LoopbackHttpServer> server;
    QStringList lines;
};

CORO_TEST_F(DevCloudPeersTest, FeedbackAfterSignInGetsTheCloudsReference)
{
    AccountAuthService auth;
    const DesktopEmailSignInChallenge challenge =
        co_await auth.startEmailSignIn(u"ana@example.com"_s);
    // The printed code needs no wait: the cloud runs in this process and has printed it by the
    // time the challenge is answered.
    const AccountSession session =
        co_await auth.verifyEmailCode(challenge.challengeId, printedCode(), challenge.email);
    EXPECT_EQ(session.uid, DevCloud::uidForEmail(u"ana@example.com"_s));

    FeedbackService feedback(auth);
    FeedbackSubmission report;
    report.title = u"Run hangs"_s;
    report.body = {{u"actual"_s, u"It hangs"_s}};
    report.area = u"Agent run"_s;
    report.severity = u"High"_s;
    const FeedbackSubmitResult result = co_await feedback.submit(report);
    EXPECT_EQ(result.referenceId, u"local-1"_s);
    // The report names neither a sender nor a type. The cloud takes the address from the session
    // the feedback service sends along, and the type arrives as bug.
    EXPECT_TRUE(lines.contains(u"Feedback local-1 from ana@example.com: bug \"Run hangs\""_s))
        << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(u"POST /submitFeedback 200"_s));
    co_await auth.waitForBackgroundWork();
}

CORO_TEST_F(DevCloudPeersTest, TheUpdaterFindsNoUpdateForThisBuildAndOneForAnother)
{
    WindowsUpdaterService updater;
    const WindowsUpdateCheckResult same = co_await updater.checkForUpdate();
    EXPECT_FALSE(same.updateAvailable);
    EXPECT_FALSE(same.required);
    // Without a version from the test, the manifest names this build, so the updater compares two
    // equal versions.
    EXPECT_EQ(same.manifest.version, same.currentVersion);

    startCloud(u"99.0.0+1"_s);
    // The same updater asks again and gets the new manifest, so it does not answer from its
    // earlier check.
    const WindowsUpdateCheckResult newer = co_await updater.checkForUpdate();
    EXPECT_TRUE(newer.updateAvailable);
    EXPECT_FALSE(newer.required);
}

CORO_TEST_F(DevCloudPeersTest, TheRegistryListsPinnedReferenceServersStartedByNpx)
{
    // The endpoints come from the build settings, which SetUp has pointed at this server.
    McpRegistryCatalogService catalog(std::make_unique<QNetworkAccessManager>(),
                                      McpRegistryCatalogService::Endpoints::fromBuildSettings());
    const std::vector<McpRegistryPackageMetadata> packages = co_await catalog.listPackages();
    CO_ASSERT_EQ(packages.size(), 3u);
    QStringList ids;
    for (const McpRegistryPackageMetadata &package : packages) {
        ids.append(package.serverId.value_or(QString()));
        SCOPED_TRACE(package.packageName.toStdString());
        EXPECT_TRUE(package.packageName.startsWith(u"@modelcontextprotocol/server-"_s));
        EXPECT_EQ(package.command, u"npx"_s);
        EXPECT_EQ(package.args.value(1),
                  package.packageName + u'@' + package.latestStableVersion.value_or(QString()));
        EXPECT_EQ(package.registryUrl, server->baseUrl() + u"/simple"_s);
    }
    EXPECT_EQ(ids, (QStringList{u"everything"_s, u"filesystem"_s, u"memory"_s}));
    EXPECT_TRUE(lines.contains(u"GET /simple/manifest.json 200"_s));

    // Installing one gives an entry that starts the pinned package.
    const McpServerConfig config =
        McpRegistryInstallService(AppPaths::instance()).createConfig(packages.front());
    EXPECT_EQ(config.serverId, u"everything"_s);
    EXPECT_EQ(config.command, u"npx"_s);
    EXPECT_EQ(
        config.args,
        (QStringList{u"-y"_s, u"@modelcontextprotocol/server-everything@2026.8.31"_s, u"stdio"_s}));
    EXPECT_EQ(config.packageVersion, u"2026.8.31"_s);
}

CORO_TEST_F(DevCloudPeersTest, ABodyOverTheLimitGets413)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(server->baseUrl() + u"/startDesktopEmailSignIn"_s));
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    // The filling alone has kMaxBodyBytes bytes; the JSON around it adds 12 and takes the body
    // over the limit.
    const QByteArray large = "{\"email\":\"" + QByteArray(DevCloud::kMaxBodyBytes, 'a') + "\"}";
    const HttpExchange::Reply reply = co_await HttpExchange::send(network, request, "POST", large);
    EXPECT_EQ(reply.status, 413);
    // The refusal is printed by the cloud, so the server passes an oversized request on to it
    // instead of dropping it.
    EXPECT_TRUE(lines.contains(u"POST /startDesktopEmailSignIn 413"_s));
}

} // namespace
