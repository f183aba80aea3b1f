// The MCP setup page's sign-in and tools area against real servers: the reference server from
// the npm registry and the OAuth-protected server built on the MCP SDK
// (tests/support/mcp_servers/oauth_server.mjs), with the real OAuth service.
#include "../../services/mcp/mcp_npm_servers_test_support.h"
#include "../../services/mcp/mcp_oauth_fixture_server.h"
#include "../../services/mcp/mcp_oauth_test_support.h"
#include "controllers/mcp_setup/mcp_tool_entry.h"
#include "coro_test.h"
#include "mcp_setup_controller_fixture.h"
#include "wait.h"

#include <QStandardPaths>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Binds the page to the process-wide OAuth service and runs it against real server processes. The
// tests wait for the tools area to settle before they read it, since listing goes on after a
// handler has returned.
class McpSetupSignInNpmTest : public test::McpSetupControllerTest
{
protected:
    void SetUp() override
    {
        McpSetupControllerTest::SetUp();
        // A fatal failure in SetUp() skips the test body, so a missing install gives this one
        // message instead of a chain of start failures.
        ASSERT_TRUE(QFile::exists(test::npmServerEntry(u"everything"_s)))
            << "The MCP servers of the tests are missing: run scripts/setup.";
    }
    void TearDown() override
    {
        McpSetupControllerTest::TearDown();
        oauthServer.reset();
        // Its opener refers to this test's browser.
        McpOAuthService::resetInstance();
    }

    // The page bound to the process-wide OAuth service, as the home screen binds it.
    QCoro::Task<> openSignedInPage()
    {
        McpSetupPageInputs bound = inputs();
        // Each callback asks for the instance when it is called and does not hold a reference, so
        // the page follows the service even after it has been reset.
        bound.oauthStatusFor = [](QString serverId) {
            return McpOAuthService::instance().statusForServer(std::move(serverId));
        };
        bound.authorize = [](McpServerConfig config, QMap<QString, QString> headers) {
            return McpOAuthService::instance().authorizeForServer(std::move(config),
                                                                  std::move(headers));
        };
        bound.disconnect = [](QString serverId) {
            return McpOAuthService::instance().disconnect(std::move(serverId));
        };
        page = std::make_unique<McpSetupController>(bound);
        co_await page->open();
    }
    // Returns an empty string when the selected server has no OAuth chip, which no expected value
    // in these tests equals.
    QString oauthValue() const
    {
        for (const McpSetupChip &chip : page->editorChips()) {
            if (chip.kind == McpSetupChip::Kind::oauth) {
                return chip.value;
            }
        }
        return QString();
    }
    QStringList shownToolNames() const
    {
        QStringList names;
        for (const Json &tool : page->toolsState().tools) {
            names.append(toolName(tool));
        }
        return names;
    }
    QCoro::Task<> toolsSettled()
    {
        // Allows half a minute for a real server to answer. The result is dropped, so a time-out
        // does not fail here but in the checks that follow the wait.
        QCoro::Task<bool> waiting = test::waitUntilAsync(
            [this] { return !page->toolsState().loading; }, std::chrono::seconds(30));
        co_await std::move(waiting);
    }

    // The service's URL opener refers to this object. Members are destroyed after TearDown(), so
    // the browser is still there when the service is reset.
    test::BrowserStandIn browser;
    std::optional<test::OAuthServerProcess> oauthServer;
};

// Starts the reference server from the page and follows its tools from the first listing to the
// parameter line of a single tool.
CORO_TEST_F(McpSetupSignInNpmTest, LoadingTheReferenceServerListsItsTools)
{
    McpServerConfig everything = server(u"everything"_s, u"Everything"_s);
    everything.command = QStandardPaths::findExecutable(u"node"_s);
    // Runs the installed entry script directly with Node, so the start needs no package runner.
    everything.args = {test::npmServerEntry(u"everything"_s), u"stdio"_s};
    store({everything});
    co_await openPage();
    EXPECT_EQ(page->toolsBody(), McpToolsBody::serverInactive);

    co_await page->handleLoadSelectedServer();
    CO_ASSERT_TRUE(page->isActive(u"everything"_s));
    co_await toolsSettled();
    EXPECT_EQ(page->toolsBody(), McpToolsBody::listed);
    const QStringList names = shownToolNames();
    // Only one known tool is asked for, and the header is compared with the number of names
    // received. The test therefore does not depend on the full tool list of the reference server.
    EXPECT_TRUE(names.contains(u"echo"_s)) << names.join(u", "_s).toStdString();
    EXPECT_EQ(page->toolsHeaderLine(), u"%1 available"_s.arg(names.size()));
    for (const Json &tool : page->toolsState().tools) {
        if (toolName(tool) == u"echo"_s) {
            EXPECT_FALSE(toolDescription(tool).isEmpty());
            EXPECT_EQ(parameterSummary(toolParameters(tool)), u"Parameters: message"_s);
        }
    }
}

// Takes one server through the whole life of a grant: none, granted and used by two sessions, then
// removed together with both sessions.
CORO_TEST_F(McpSetupSignInNpmTest, SignInAndDisconnectThroughTheProtectedServer)
{
    co_await signIn();
    McpOAuthService::instance().setUrlOpener(browser.opener());
    oauthServer.emplace();
    // The config is only asked for once the server process is known to run.
    CO_ASSERT_TRUE(oauthServer->started);
    const McpServerConfig config = oauthServer->config(u"protected"_s);
    store({config});
    co_await openSignedInPage();
    EXPECT_EQ(oauthValue(), u"Not signed in"_s);
    EXPECT_TRUE(page->signInEnabled());
    EXPECT_FALSE(page->disconnectEnabled());
    EXPECT_EQ(page->toolsBody(), McpToolsBody::serverInactive);

    co_await page->handleOAuthSignInSelected();
    EXPECT_EQ(page->statusMessage(), u"Signed in to \"protected\"."_s);
    EXPECT_EQ(browser.opened.size(), 1);
    // Read from the service itself, so the chip's "Signed in" is backed by a stored grant and not
    // only by the page's own state.
    std::optional<McpOAuthGrant> grant =
        co_await McpOAuthService::instance().loadGrant(u"protected"_s);
    EXPECT_TRUE(grant.has_value());
    EXPECT_TRUE(page->isActive(u"protected"_s));
    EXPECT_EQ(oauthValue(), u"Signed in"_s);
    EXPECT_EQ(page->signInLabel(), u"Reconnect"_s);
    EXPECT_TRUE(page->disconnectEnabled());
    co_await toolsSettled();
    EXPECT_TRUE(shownToolNames().contains(u"whoami"_s)) << page->toolsState().error.toStdString();
    EXPECT_EQ(invalidations, 1);

    // An agent's session of the server, started with the stored grant, ends with the disconnect.
    McpService &mcp = McpService::instance();
    co_await mcp.startServer(config, u"a1"_s);
    CO_ASSERT_TRUE(mcp.isServerActive(u"protected"_s, u"a1"_s));
    co_await page->handleOAuthDisconnectSelected();
    EXPECT_EQ(page->statusMessage(), u"Disconnected OAuth for \"protected\"."_s);
    grant = co_await McpOAuthService::instance().loadGrant(u"protected"_s);
    EXPECT_FALSE(grant.has_value());
    EXPECT_FALSE(mcp.isServerActive(u"protected"_s, u"a1"_s));
    EXPECT_FALSE(mcp.isServerActive(u"protected"_s));
    EXPECT_EQ(oauthValue(), u"Not signed in"_s);
    EXPECT_FALSE(page->disconnectEnabled());
    EXPECT_EQ(page->toolsBody(), McpToolsBody::serverInactive);
    // Still the one visit from the sign-in: the agent's session used the stored grant, and neither
    // its start nor the disconnect opened the browser again.
    EXPECT_EQ(browser.opened.size(), 1);
    EXPECT_TRUE(errors.isEmpty());
}

} // namespace
} // namespace tovrin
