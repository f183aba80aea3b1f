/*
 * Turns registry package descriptions into server configurations and checks the result field by
 * field: server ids, placeholder expansion, updates of an installed server and the launch
 * arguments for an upgrade. Package JSON goes through package(), which parses it with fixed index
 * URLs, and then to createConfig or updateConfigFromRegistry. The service under test is built on
 * the AppPaths singleton, so the fixture ties its lifetime to the test environment, and the state
 * root test changes the active account halfway.
 */
#include "services/mcp/mcp_registry_install_service.h"

#include "coro_test.h"
#include "models/file_io.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// The first URL is the registry for packages that name none, the second the public index. They
// come back in the arguments after --default-index and --index.
const McpRegistryPackageMetadata::Indexes kIndexes{u"https://site.test/simple"_s,
                                                   u"https://index.test/simple"_s};

// Json::parse throws on malformed text, so a typing error in a test's JSON cannot pass as an empty
// package.
McpRegistryPackageMetadata package(const char *json)
{
    return McpRegistryPackageMetadata::fromJson(Json::parse(json), kIndexes);
}

class McpRegistryInstallServiceTest : public test::TestEnvironment
{
protected:
    // Made after the environment has reset the singletons, so it holds the paths of this test.
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_install = std::make_unique<McpRegistryInstallService>(AppPaths::instance());
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp, so the service does not outlive the environment
        // whose paths it was built on.
        m_install.reset();
        TestEnvironment::TearDown();
    }

    McpRegistryInstallService &install() { return *m_install; }

private:
    std::unique_ptr<McpRegistryInstallService> m_install;
};

TEST_F(McpRegistryInstallServiceTest, ServerIdsFromPackagesAreMadeUnique)
{
    struct Case
    {
        const char *json;
        QSet<QString> existing;
        QString id;
    };
    // An id comes from the package name: " __My  Tool__-mcp-mcp " is trimmed and lower-cased,
    // loses one "-mcp" ending, and each remaining run of other characters becomes a single "_",
    // giving "my_tool_mcp". If nothing is left, as for "@@@!", it is "mcp_server". A taken id gets
    // the first free number from 2 upwards. A blank "serverId" counts as absent.
    const Case cases[] = {
        {R"({"packageName": "Tovrinai-Notes-MCP"})", {}, u"tovrinai_notes"_s},
        {R"({"packageName": "Tovrinai-Notes-MCP"})",
         {u"tovrinai_notes"_s, u"tovrinai_notes_2"_s},
         u"tovrinai_notes_3"_s},
        {R"({"packageName": "@@@!"})", {}, u"mcp_server"_s},
        {R"({"packageName": "-mcp"})", {u"mcp_server"_s}, u"mcp_server_2"_s},
        {R"({"packageName": " __My  Tool__-mcp-mcp "})", {}, u"my_tool_mcp"_s},
        {R"({"packageName": "x-mcp", "serverId": " custom "})", {}, u"custom"_s},
        {R"({"packageName": "x-mcp", "serverId": "  "})", {u"x"_s}, u"x_2"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(install().createConfig(package(c.json), c.existing).serverId, c.id);
    }
}

TEST_F(McpRegistryInstallServiceTest, ConfigurationOfAPackage)
{
    // "url" is given beside "urlTemplate" to show that the template wins. The {serverId}
    // placeholder takes the derived id "notes", not the package name "notes-mcp".
    const McpServerConfig config = install().createConfig(package(R"({
        "packageName": "notes-mcp", "displayName": "Notes", "transport": "streamable-http",
        "urlTemplate": "http://127.0.0.1:{port}/{serverId}", "url": "http://unused",
        "alwaysLaunchCommand": true, "latestStableVersion": "1.2.3",
        "state": {"env": {"PORT": "{port}", "PKG": "{packageName}"}},
        "auth": {"mode": "stdio_provider", "provider": "google"}})"));
    McpServerConfig expected;
    expected.serverId = u"notes"_s;
    expected.name = u"Notes"_s;
    expected.transport = u"streamable-http"_s;
    expected.command = u"uvx"_s;
    expected.args = {u"--default-index"_s, u"https://site.test/simple"_s, u"--index"_s,
                     u"https://index.test/simple"_s, u"notes-mcp"_s};
    // No "defaultPort": 8765.
    expected.url = u"http://127.0.0.1:8765/notes"_s;
    expected.env = {{u"PORT"_s, u"8765"_s}, {u"PKG"_s, u"notes-mcp"_s}};
    expected.alwaysLaunchCommand = true;
    expected.source = u"tovrinaiRegistry"_s;
    expected.displayName = u"Notes"_s;
    expected.registryUrl = u"https://site.test/simple"_s;
    expected.packageName = u"notes-mcp"_s;
    expected.packageVersion = u"1.2.3"_s;
    expected.auth = McpServerAuthConfig{u"stdio_provider"_s, u"google"_s};
    // Comparing whole structures also catches a field that was filled in unexpectedly.
    EXPECT_EQ(config, expected);

    // A blank "urlTemplate" falls back to "url"; neither gives no URL.
    EXPECT_EQ(install()
                  .createConfig(package(R"({"packageName": "p", "urlTemplate": " ",
                                            "url": "http://x:{port}", "defaultPort": 9000})"))
                  .url,
              u"http://x:9000"_s);
    EXPECT_EQ(install().createConfig(package(R"({"packageName": "p", "url": " "})")).url,
              std::nullopt);
}

CORO_TEST_F(McpRegistryInstallServiceTest, StateRootTemplatesExpandToTheAccountStorage)
{
    // An argument that is exactly the state root plus {serverId}, after trimming and with either
    // slash, is treated as one unit: it becomes the server's storage folder with a cleaned id, or
    // an empty string without an account. In a longer path each placeholder is replaced on its
    // own, so "My Server" stays as written.
    const char *json = R"({"packageName": "p", "serverId": "My Server",
        "commandTemplate": {"args": ["{mcpStateRoot}/{serverId}", " {mcpStateRoot}\\{serverId} ",
            "{mcpStateRoot}/{serverId}/data", "--port={port}"]}})";
    // Without an account the state root is empty.
    EXPECT_EQ(install().createConfig(package(json)).args,
              (QStringList{u""_s, u""_s, u"/My Server/data"_s, u"--port=8765"_s}));

    // The account has to be on disk before initialize() runs. The service was created earlier in
    // SetUp, so the new paths below also show that it looks up the state root on each call.
    FileIo::writeTextAtomic(dataRoot() + u"/app_config.toml"_s, u"active_account_uid = 'abc'\n"_s);
    co_await AppPaths::initialize();
    const QString root = dataRoot() + u"/a/1a47e90b/mcp_storage"_s;
    EXPECT_EQ(install().createConfig(package(json)).args,
              (QStringList{root + u"/my_server"_s, root + u"/my_server"_s,
                           root + u"/My Server/data"_s, u"--port=8765"_s}));
}

TEST_F(McpRegistryInstallServiceTest, UpdateKeepsTheUsersChoicesAndTakesTheRest)
{
    // Each field set here differs from what the package would give, so the checks below show which
    // side won. The id, names, enabled state, timeout and auth profile stay; command, arguments,
    // environment, working folder and version follow the package, even where it names none and the
    // old value is cleared.
    McpServerConfig existing = install().createConfig(package(R"({"packageName": "notes-mcp"})"));
    existing.name = u"My notes"_s;
    existing.displayName = u"Mine"_s;
    existing.enabled = false;
    existing.timeoutSeconds = 90;
    existing.authProfileId = u"work"_s;
    existing.cwd = u"/somewhere"_s;
    existing.args = {u"edited"_s};
    existing.env = {{u"OLD"_s, u"1"_s}};

    const McpServerConfig updated = install().updateConfigFromRegistry(
        existing, package(R"({"packageName": "notes-mcp", "serverId": "other",
                              "displayName": "Notes 2", "latestStableVersion": "2.0",
                              "commandTemplate": {"command": "uv", "args": ["run", "x"]}})"));
    EXPECT_EQ(updated.serverId, u"notes"_s);
    EXPECT_EQ(updated.name, u"My notes"_s);
    EXPECT_EQ(updated.displayName, u"Mine"_s);
    EXPECT_FALSE(updated.enabled);
    EXPECT_EQ(updated.timeoutSeconds, 90);
    EXPECT_EQ(updated.authProfileId, u"work"_s);
    EXPECT_EQ(updated.cwd, std::nullopt);
    EXPECT_EQ(updated.command, u"uv"_s);
    EXPECT_EQ(updated.args, (QStringList{u"run"_s, u"x"_s}));
    EXPECT_TRUE(updated.env.isEmpty());
    EXPECT_EQ(updated.packageVersion, u"2.0"_s);
}

TEST_F(McpRegistryInstallServiceTest, UpgradeLaunchAddsTheUpgradeFlagOnce)
{
    McpServerConfig config = install().createConfig(package(R"({"packageName": "notes-mcp"})"));
    config.enabled = false;
    // The flag has to go before the package name, because uvx hands whatever follows the tool's
    // name to the tool itself. The launch copy is also enabled, although the stored configuration
    // is disabled.
    const McpServerConfig upgraded = McpRegistryInstallService::createUpgradeLaunchConfig(config);
    EXPECT_TRUE(upgraded.enabled);
    EXPECT_EQ(upgraded.args, (QStringList{u"--default-index"_s, u"https://site.test/simple"_s,
                                          u"--index"_s, u"https://index.test/simple"_s,
                                          u"--upgrade-package"_s, u"notes-mcp"_s, u"notes-mcp"_s}));
    // A second pass finds the flag already there and changes nothing.
    EXPECT_EQ(McpRegistryInstallService::createUpgradeLaunchConfig(upgraded), upgraded);

    struct Case
    {
        const char *name;
        std::optional<QString> command;
        std::optional<QString> packageName;
        QStringList args;
        QStringList expected;
        bool upgraded;
    };
    // The command is matched after trimming and without regard to case, so " UVX " counts. If the
    // package name is not among the arguments, the flag and the name go at the end. "-P" is the
    // short form of the flag, so nothing is added, yet the configuration still counts as an
    // upgrade launch.
    const Case cases[] = {
        {"name not among the arguments",
         u" UVX "_s,
         u" pkg "_s,
         {u"--from"_s, u"x"_s},
         {u"--from"_s, u"x"_s, u"--upgrade-package"_s, u"pkg"_s},
         true},
        {"short flag present", u"uvx"_s, u"pkg"_s, {u"-P"_s, u"pkg"_s}, {u"-P"_s, u"pkg"_s}, true},
        {"another command", u"uv"_s, u"pkg"_s, {u"run"_s, u"pkg"_s}, {u"run"_s, u"pkg"_s}, false},
        {"no command", std::nullopt, u"pkg"_s, {u"pkg"_s}, {u"pkg"_s}, false},
        {"blank package name", u"uvx"_s, u" "_s, {u"pkg"_s}, {u"pkg"_s}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        McpServerConfig other;
        // Starts disabled, so an enabled result shows that the configuration was accepted for
        // upgrading even when its arguments did not change.
        other.enabled = false;
        other.command = c.command;
        other.packageName = c.packageName;
        other.args = c.args;
        const McpServerConfig result = McpRegistryInstallService::createUpgradeLaunchConfig(other);
        EXPECT_EQ(result.args, c.expected);
        EXPECT_EQ(result.enabled, c.upgraded);
    }
}

} // namespace
} // namespace tovrin
