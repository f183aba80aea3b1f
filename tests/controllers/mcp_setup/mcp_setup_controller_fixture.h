#pragma once

#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/mcp_oauth_grant_status.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_service.h"
#include "services/task_scope.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace tovrin::test {

// The sign-in state of a remote server as the page reads it at each reload, or a failed read.
inline QCoro::Task<McpOAuthGrantStatus> scriptedOAuthStatus(bool fail)
{
    if (fail) {
        throw Exception(QStringLiteral("the grant store could not be read"));
    }
    co_return McpOAuthGrantStatus{true, false, std::nullopt};
}

// The MCP setup page's logic on a signed-in temporary account with the real MCP client: what
// the page reported through its status callbacks and how often it dropped the tool lists.
class McpSetupControllerTest : public TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        QCoro::waitFor(signIn());
    }
    void TearDown() override
    {
        if (page) {
            page->close();
            QCoro::waitFor(page->tasks().waitForAll());
        }
        page.reset();
        McpService::resetInstance();
        TestEnvironment::TearDown();
    }

    McpSetupPageInputs inputs()
    {
        McpSetupPageInputs inputs;
        inputs.mcpService = &McpService::instance();
        inputs.invalidateToolsCache = [this] { ++invalidations; };
        inputs.oauthStatusFor = [this](QString) { return scriptedOAuthStatus(failOAuth); };
        inputs.onStatus = [this](const QString &message) { reported.append(message); };
        inputs.onError = [this](const QString &message) { errors.append(message); };
        return inputs;
    }
    // Makes the page's logic and waits for its first reload.
    QCoro::Task<> openPage()
    {
        page = std::make_unique<McpSetupController>(inputs());
        co_await page->open();
    }
    static QString configPath() { return AppPaths::instance().mcpConfigPath(); }
    // The file's helpers wait here: a braced list inside a co_await is what g++ 12 miscompiles.
    static void store(const std::vector<McpServerConfig> &servers)
    {
        QCoro::waitFor(McpService::instance().saveConfigs(servers));
    }
    // The ids in the file, in file order; none when it cannot be read.
    static std::optional<QStringList> storedIds()
    {
        const std::optional<std::vector<McpServerConfig>> read =
            QCoro::waitFor(McpService::instance().tryLoadConfigs());
        if (!read) {
            return std::nullopt;
        }
        QStringList ids;
        for (const McpServerConfig &config : *read) {
            ids.append(config.serverId);
        }
        return ids;
    }
    static std::optional<McpServerConfig> storedServer(const QString &serverId)
    {
        const std::vector<McpServerConfig> read =
            QCoro::waitFor(McpService::instance().loadConfigs());
        for (const McpServerConfig &config : read) {
            if (config.serverId == serverId) {
                return config;
            }
        }
        return std::nullopt;
    }
    static McpServerConfig server(const QString &id, const QString &name)
    {
        McpServerConfig config = McpSetupController::blankServer(id);
        config.name = name;
        config.displayName = name;
        config.command = QStringLiteral("tovrin-no-such-program");
        return config;
    }
    // A folder of its own on PATH alone, holding executable scripts named after the programs.
    void pathWithPrograms(const QStringList &programs, const QString &script = {})
    {
        const QString bin = tempFolder(QStringLiteral("bin"));
        for (const QString &program : programs) {
            QFile file(bin + u'/' + program);
            file.open(QIODevice::WriteOnly);
            file.write(script.isEmpty() ? QByteArray("#!/bin/sh\nexit 0\n") : script.toUtf8());
            file.close();
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                | QFileDevice::ExeOwner);
        }
        setEnv("PATH", bin);
    }

    std::unique_ptr<McpSetupController> page;
    QStringList reported;
    QStringList errors;
    int invalidations = 0;
    bool failOAuth = false;
};

} // namespace tovrin::test
