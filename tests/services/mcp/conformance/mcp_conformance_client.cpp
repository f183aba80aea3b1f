// The client command of the MCP conformance suite's client scenarios: connects the program's own
// MCP client to the scenario server whose URL is the last argument, as a "streamable-http"
// server, and makes the calls the scenario named by MCP_CONFORMANCE_SCENARIO asks for. Remote
// sign-in runs the real OAuth client; its browser is a plain request that follows the
// authorization server's redirect back to the loopback listener. Exits 0 when the scenario's
// calls succeeded.
#include "models/file_io.h"
#include "models/mcp_server_config.h"
#include "platform/build_settings.h"
#include "services/config/app_bootstrap_config_service.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_oauth_service.h"
#include "services/mcp/mcp_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

constexpr auto kServerId = "conformance";
// The suite ends the command after 30 s; the client gives up a little earlier and says so.
constexpr int kGiveUpMilliseconds = 27000;

void report(const QString &line)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    std::fflush(stderr);
}

// A home of its own, so that nothing of the user's account or servers is read or changed.
bool useOwnHome(const QTemporaryDir &home)
{
    const QStringList names = QProcessEnvironment::systemEnvironment().keys();
    for (const QString &name : names) {
        if (name.startsWith(u"TOVRINAI_"_s)) {
            qunsetenv(name.toUtf8().constData());
        }
    }
    for (const char *name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE"}) {
        qunsetenv(name);
    }
    const QString root = home.path();
    for (const QString &folder : {u"home"_s, u"config"_s, u"data"_s, u"agents"_s, u"app"_s}) {
        if (!QDir().mkpath(root + u'/' + folder)) {
            return false;
        }
    }
    qputenv("HOME", (root + u"/home"_s).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + u"/config"_s).toUtf8());
    qputenv("XDG_DATA_HOME", (root + u"/data"_s).toUtf8());
    qputenv("TOVRINAI_APP_ROOT", (root + u"/app"_s).toUtf8());
    qputenv("TOVRINAI_AGENTS_ROOT", (root + u"/agents"_s).toUtf8());

    // No remote service of the program is reached.
    platform::BuildSettings &settings = platform::BuildSettings::current();
    for (QString *host :
         {&settings.functionsBaseUrl, &settings.webSiteBaseUrl, &settings.identityBaseUrl,
          &settings.secureTokenBaseUrl, &settings.analyticsHost, &settings.openAiBaseUrl,
          &settings.anthropicBaseUrl, &settings.groqBaseUrl}) {
        host->clear();
    }
    return true;
}

// Stands in for the browser: requests the authorization URL and follows its redirects, which end
// at the loopback listener with the code. Completes once the request is under way.
class RedirectFollower final
{
public:
    McpOAuthService::UrlOpener opener()
    {
        return [this](QString url) -> QCoro::Task<> {
            QNetworkRequest request{QUrl(url, QUrl::StrictMode)};
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::NoLessSafeRedirectPolicy);
            QNetworkReply *reply = m_network.get(request);
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
                report(u"Authorization page: %1 %2"_s.arg(
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toString(),
                    reply->url().toString(QUrl::RemoveQuery)));
                reply->deleteLater();
            });
            co_return;
        };
    }

private:
    QNetworkAccessManager m_network;
};

QString toolNameOf(const Json &tool)
{
    const auto function = tool.find("function");
    if (function == tool.end() || !function->is_object()) {
        return {};
    }
    const auto name = function->find("name");
    return name != function->end() && name->is_string()
               ? QString::fromStdString(name->get<std::string>())
               : QString();
}

// Calls the tool; whether it succeeded.
QCoro::Task<bool> call(McpServerConfig config, QString tool, Json arguments)
{
    const McpService::ToolCallOutcome outcome =
        co_await McpService::instance().callToolWithOutcome(config, tool, std::move(arguments));
    report(u"%1: %2"_s.arg(tool, outcome.text));
    co_return !outcome.failed;
}

QCoro::Task<int> runScenario(QString scenario, QString url)
{
    co_await AppPaths::initialize();
    McpServerConfig config;
    config.serverId = QString::fromLatin1(kServerId);
    config.name = config.serverId;
    config.transport = u"streamable-http"_s;
    config.url = url;
    config.timeoutSeconds = 10;
    McpService &mcp = McpService::instance();
    const std::vector<McpServerConfig> configs{config};
    co_await mcp.saveConfigs(configs);

    co_await mcp.startServer(config);
    if (!mcp.isServerActive(config.serverId)) {
        report(u"The server did not start: %1"_s.arg(
            mcp.lastStartProblem(config.serverId).value_or(u"no reason given"_s)));
        co_return 1;
    }
    if (scenario == u"tools_call"_s) {
        Json arguments = Json::object();
        arguments["a"] = 5;
        arguments["b"] = 3;
        co_return co_await call(config, u"add_numbers"_s, std::move(arguments)) ? 0 : 1;
    }
    if (scenario == u"sse-retry"_s) {
        co_return co_await call(config, u"test_reconnection"_s, Json::object()) ? 0 : 1;
    }
    if (scenario.startsWith(u"elicitation"_s)) {
        co_return co_await call(config, u"test_client_elicitation_defaults"_s, Json::object()) ? 0
                                                                                               : 1;
    }
    // "initialize" and the sign-in scenarios: the handshake, then the tools, each called once
    // without arguments.
    const std::vector<Json> tools = co_await mcp.listTools(config);
    QStringList names;
    for (const Json &tool : tools) {
        names.append(toolNameOf(tool));
    }
    report(u"Tools: %1"_s.arg(names.join(u", "_s)));
    // Behind sign-in every scenario server offers tools; none listed means the listing failed.
    bool succeeded = true;
    if (scenario.startsWith(u"auth/"_s)) {
        succeeded = !names.isEmpty();
        for (const QString &name : names) {
            succeeded = co_await call(config, name, Json::object()) && succeeded;
        }
    }
    co_return succeeded ? 0 : 1;
}

} // namespace
} // namespace tovrin

int main(int argc, char **argv)
{
    using namespace tovrin;
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString scenario = qEnvironmentVariable("MCP_CONFORMANCE_SCENARIO");
    if (arguments.size() < 2 || scenario.isEmpty()) {
        report(u"usage: MCP_CONFORMANCE_SCENARIO=<scenario> %1 <server url>"_s.arg(
            arguments.value(0)));
        return 2;
    }
    QTemporaryDir home;
    if (!home.isValid() || !useOwnHome(home)) {
        report(u"Cannot make a home folder of its own."_s);
        return 2;
    }
    FileIo::writeTextAtomic(
        AppBootstrapConfigService::configPath(),
        AppBootstrapConfigService::encodeToml({u"conformance"_s, u"conformance@localhost"_s}));

    RedirectFollower browser;
    McpOAuthService::instance().setUrlOpener(browser.opener());

    int exitCode = 1;
    QTimer::singleShot(kGiveUpMilliseconds, &application, [&application] {
        report(u"Gave up: the scenario did not end in time."_s);
        application.exit(1);
    });
    auto run = [&]() -> QCoro::Task<> {
        exitCode = co_await runScenario(scenario, arguments.last());
        application.exit(exitCode);
    };
    QTimer::singleShot(0, &application, [&run] { QCoro::connect(run(), qApp, [] {}); });
    const int result = application.exec();
    McpService::instance().stopAllServers();
    return result;
}
