#pragma once

#include "log_capture.h"
#include "models/app_config.h"
#include "models/auth_profile.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "platform/process_job.h"
#include "services/config/app_config_service.h"
#include "services/config/auth_service.h"
#include "services/mcp/mcp_service.h"
#include "test_environment.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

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
