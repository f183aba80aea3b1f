#pragma once

#include "log_capture.h"
#include "models/app_config.h"
#include "models/auth_profile.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "platform/process_job.h"
#include "services/config/app_config_service.h"
#include "services/config/auth_service.h"
#include "services/mcp/mcp_endpoint_connector.h"
#include "services/mcp/mcp_oauth_client.h"
#include "services/mcp/mcp_service.h"
#include "test_environment.h"
#include "test_paths.h"

#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

// Reaches the session layer and the tables of the client.
class McpServiceTestPeer
{
public:
    explicit McpServiceTestPeer(McpService &service)
        : m_service(service)
    {
    }

    QCoro::Task<std::optional<Json>> send(QString serverId, QString method,
                                          std::optional<Json> params = std::nullopt,
                                          std::optional<qint64> timeout = std::nullopt)
    {
        return m_service.sendRequest(McpService::keyOf({}, serverId), std::move(method),
                                     std::move(params), timeout);
    }
    qint64 processId(const QString &serverId, const QString &agentId = {}) const
    {
        return m_service.processIdOf(McpService::keyOf(agentId, serverId));
    }
    std::size_t pendingCount(const QString &serverId) const
    {
        return m_service.pendingCountOf(McpService::keyOf({}, serverId));
    }
    std::vector<qint64> plan(qint64 timeoutSeconds)
    {
        const McpService::SessionKey key = McpService::keyOf({}, QStringLiteral("plan"));
        m_service.setRequestTimeout(key, timeoutSeconds);
        return m_service.initializeTimeoutPlanForServer(key);
    }
    QCoro::Task<> initialized(const QString &serverId, const QString &agentId = {})
    {
        return m_service.waitForInitialization(McpService::keyOf(agentId, serverId));
    }

    QCoro::Task<bool> freePort(QUrl url, bool includeLeftovers)
    {
        return m_service.killListeningProcessOnPort(std::move(url), includeLeftovers);
    }
    platform::ProcessJob &job() { return *m_service.m_processJob; }

    // The HTTP transport's seams and views.
    void setOAuthClient(std::unique_ptr<McpOAuthClient> client)
    {
        m_service.m_oauth = std::move(client);
    }
    void setConnector(std::unique_ptr<McpEndpointConnector> connector)
    {
        m_service.m_connector = std::move(connector);
    }
    void setHttpServerWait(std::chrono::milliseconds wait) { m_service.m_httpServerWait = wait; }
    // Shortens the handshake's pauses between attempts.
    void setRetryPause(std::chrono::milliseconds pause)
    {
        m_service.m_retryPauses.assign(m_service.m_retryPauses.size(), pause);
    }
    qint64 launcherId(const QString &serverId) const { return m_service.launcherIdOf(serverId); }
    std::optional<QString> httpSessionId(const QString &serverId, const QString &agentId = {}) const
    {
        return m_service.httpSessionIdOf(McpService::keyOf(agentId, serverId));
    }

private:
    McpService &m_service;
};

namespace test {

// Tests of the MCP client against the scripted stub server (tests/support/mcp_stub_server.py):
// each test's servers record what they receive in a file of their own, and the client is reset
// after each test.
class McpStubServerTest : public TestEnvironment
{
protected:
    void TearDown() override
    {
        McpService::resetInstance();
        TestEnvironment::TearDown();
    }

    // A stub server named "Stub <id>" with further options of the stub.
    McpServerConfig stub(const QString &id, QStringList options = {}) const
    {
        McpServerConfig config;
        config.serverId = id;
        config.name = QStringLiteral("Stub ") + id;
        config.command = QStringLiteral("python3");
        config.args = QStringList{QStringLiteral(TOVRIN_MCP_STUB_SERVER_PATH),
                                  QStringLiteral("--record"), recordFile(id)}
                      + options;
        return config;
    }
    QString recordFile(const QString &id) const
    {
        return tempFolder(QStringLiteral("records")) + u'/' + id;
    }
    // The lines that the stub servers of this id received so far.
    QStringList received(const QString &id) const
    {
        const std::optional<QString> text = FileIo::readUtf8IfExists(recordFile(id));
        return text ? text->split(u'\n', Qt::SkipEmptyParts) : QStringList{};
    }

    LogCapture logs;
};

// Turns authentication profiles on for the signed-in account and saves the profile "p", whose
// variable "LAYERED" carries "from-profile".
// A loopback port that was free a moment ago.
inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A python3 program started by the test that listens on a loopback port and closes every
// connection it accepts, so an HTTP request to it fails at once: in the client's process job or
// outside it, carrying the owner marker of an earlier run or not.
class PortHolder final
{
public:
    PortHolder(McpServiceTestPeer &peer, bool inJob, bool marked)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString marker = QString::fromLatin1(platform::ProcessJob::kOwnerVariable);
        environment.remove(marker);
        if (marked) {
            environment.insert(marker, QStringLiteral("12345"));
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral("python3"));
        m_process.setArguments({QStringLiteral("-c"), QString::fromLatin1(kProgram)});
        if (inJob) {
            peer.job().prepare(m_process);
        }
        m_process.start();
        m_process.waitForStarted();
        if (inJob) {
            peer.job().assign(m_process);
        }
        m_process.waitForReadyRead(10000);
        m_port = quint16(m_process.readLine().trimmed().toUInt());
    }
    ~PortHolder()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    Q_DISABLE_COPY_MOVE(PortHolder)

    quint16 port() const { return m_port; }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_port)); }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    static constexpr const char *kProgram = "import socket\n"
                                            "s = socket.socket()\n"
                                            // as servers do, so that the connections it closed
                                            // never keep a later server off the port
                                            "s.setsockopt(socket.SOL_SOCKET, "
                                            "socket.SO_REUSEADDR, 1)\n"
                                            "s.bind(('127.0.0.1', 0))\n"
                                            "s.listen()\n"
                                            "print(s.getsockname()[1], flush=True)\n"
                                            "while True:\n"
                                            "    s.accept()[0].close()\n";

    QProcess m_process;
    quint16 m_port = 0;
};

inline QCoro::Task<> saveLayeredEnvironmentProfile(QString agentsRoot)
{
    AppConfig appConfig = AppConfig::freeLocalDefaults(agentsRoot);
    appConfig.featureFlags = {{QStringLiteral("authentication_profiles"), true}};
    co_await AppConfigService().saveConfig(appConfig);
    AuthProfile profile;
    profile.id = QStringLiteral("p");
    profile.name = QStringLiteral("P");
    profile.secret = QStringLiteral("from-profile");
    profile.envKey = QStringLiteral("LAYERED");
    const QList<AuthProfile> profiles{profile};
    co_await AuthService::instance().saveProfiles(profiles);
}

} // namespace test
} // namespace tovrin
