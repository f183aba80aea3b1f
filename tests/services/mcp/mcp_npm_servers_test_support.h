#pragma once

#include "services/mcp/mcp_service.h"
#include "test_environment.h"
#include "test_paths.h"

#include <QFile>
#include <QString>
#include <QStringList>

namespace tovrin::test {

// The script that node runs for the package "server-<name>".
inline QString npmServerEntry(const QString &name)
{
    return QStringLiteral(TOVRIN_MCP_NPM_SERVERS_DIR) + QStringLiteral("/server-") + name
           + QStringLiteral("/dist/index.js");
}

// Tests against the MCP servers from the npm registry that scripts/setup installs into
// tests/support/mcp_servers; the MCP client is reset after each test.
class NpmMcpServerTest : public TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        const QStringList names{QStringLiteral("everything"), QStringLiteral("filesystem"),
                                QStringLiteral("memory")};
        for (const QString &name : names) {
            ASSERT_TRUE(QFile::exists(entryOf(name)))
                << "The MCP servers of the tests are missing (" << entryOf(name).toStdString()
                << "): run scripts/setup, which installs them with npm ci.";
        }
    }
    void TearDown() override
    {
        McpService::resetInstance();
        TestEnvironment::TearDown();
    }

    static QString entryOf(const QString &name) { return npmServerEntry(name); }
};

} // namespace tovrin::test
