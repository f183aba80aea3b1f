/*
 * Checks which programs are reported missing for an MCP server installed from the registry, and
 * that servers from other sources are not checked. The first test lets the service do its own
 * lookup against a PATH rebuilt for each case. The second hands it a lookup that records each name
 * and finds nothing, so an ok status there can only mean that the lookup was skipped. Both start
 * from registryServer(), and the second overwrites its two source fields.
 */
#include "services/mcp/mcp_prerequisite_service.h"

#include "coro_test.h"
#include "models/file_io.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

class McpPrerequisiteServiceTest : public test::TestEnvironment
{
protected:
    // A PATH of one folder holding empty executable files of these names (a folder for a name
    // ending with "/").
    void onlyOnPath(const QStringList &programs)
    {
        // Each call gets a new folder (bin1, bin2 and so on), so programs made for one case cannot
        // be found in the next.
        const QString bin = tempFolder(u"bin%1"_s.arg(++m_folders));
        for (const QString &program : programs) {
            const QString path = bin + u'/' + program;
            if (program.endsWith(u'/')) {
                QDir().mkpath(path);
                continue;
            }
            FileIo::writeTextAtomic(path, QString());
            // Writing the text does not mark the file as a program; the owner's execute bit does.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Replaces PATH instead of extending it, so a uv installed on the machine running the test
        // has no effect.
        setEnv("PATH", bin);
    }

    static McpServerConfig registryServer()
    {
        McpServerConfig config;
        config.serverId = u"notes"_s;
        config.command = u"uvx"_s;
        config.source = u"tovrinaiRegistry"_s;
        return config;
    }

private:
    int m_folders = 0;
};

CORO_TEST_F(McpPrerequisiteServiceTest, RegistryServersNeedUvAndUvxOnPath)
{
    struct Case
    {
        QStringList present;
        McpPrerequisiteStatus status;
    };
    const Case cases[] = {
        {{}, {false, {u"uv"_s, u"uvx"_s}, u"uv and uvx were not found on PATH."_s}},
        {{u"uv"_s}, {false, {u"uvx"_s}, u"uvx was not found on PATH."_s}},
        {{u"uvx"_s}, {false, {u"uv"_s}, u"uv was not found on PATH."_s}},
        {{u"uv"_s, u"uvx"_s}, {true, {}, u""_s}},
        // A folder of that name is not a program.
        {{u"uv"_s, u"uvx/"_s}, {false, {u"uvx"_s}, u"uvx was not found on PATH."_s}},
    };
    McpPrerequisiteService service;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.present.join(u' ').toStdString());
        onlyOnPath(c.present);
        const McpPrerequisiteStatus status = co_await service.statusForServer(registryServer());
        EXPECT_EQ(status, c.status);
    }
}

CORO_TEST_F(McpPrerequisiteServiceTest, OnlyRegistryServersAreChecked)
{
    struct Case
    {
        const char *name;
        std::optional<QString> source;
        std::optional<QString> presetSource;
        bool checked;
    };
    // presetSource counts only while source is absent: "manual" beside a registry presetSource is
    // left unchecked.
    const Case cases[] = {
        {"source", u"tovrinaiRegistry"_s, std::nullopt, true},
        {"earlier source name", std::nullopt, u"tovrinaiRegistry"_s, true},
        {"another source wins", u"manual"_s, u"tovrinaiRegistry"_s, false},
        {"hand-configured uvx", std::nullopt, std::nullopt, false},
        {"case matters", u"TovrinaiRegistry"_s, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList asked;
        McpPrerequisiteService service([&asked](const QString &program) {
            asked.append(program);
            // Finding nothing must not end the check early: after uv is missing, uvx is still
            // asked for.
            return false;
        });
        McpServerConfig config = registryServer();
        config.source = c.source;
        config.presetSource = c.presetSource;
        const McpPrerequisiteStatus status = co_await service.statusForServer(config);
        EXPECT_EQ(asked, (c.checked ? QStringList{u"uv"_s, u"uvx"_s} : QStringList{}));
        EXPECT_EQ(status.ok, !c.checked);
    }
}

} // namespace
} // namespace tovrin
