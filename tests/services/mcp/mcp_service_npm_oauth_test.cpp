// The MCP client over HTTP against a server behind OAuth built on the MCP SDK
// (tests/support/mcp_servers/oauth_server.mjs): the sign-in after a 401, the stored token, its
// refresh ahead of expiry and after a rejection.
#include "coro_test.h"
#include "log_capture.h"
#include "mcp_npm_servers_test_support.h"
#include "mcp_oauth_fixture_server.h"
#include "mcp_oauth_test_support.h"
#include "mcp_service_test_support.h"
#include "models/exceptions.h"
#include "wait.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {
namespace {

class McpNpmOAuthTest : public test::NpmMcpServerTest
{
protected:
    void SetUp() override
    {
        NpmMcpServerTest::SetUp();
        McpOAuthService::instance().setUrlOpener(browser.opener());
        server.emplace();
        ASSERT_TRUE(server->started) << "The OAuth fixture server did not start.";
    }
    void TearDown() override
    {
        server.reset();
        NpmMcpServerTest::TearDown();
        // Its opener refers to this test's browser.
        McpOAuthService::resetInstance();
    }

    static QCoro::Task<std::optional<McpOAuthGrant>> grant(QString serverId)
    {
        return McpOAuthService::instance().loadGrant(std::move(serverId));
    }
    // Stores the grant again as expired a moment ago.
    static QCoro::Task<> expire(McpOAuthGrant grant)
    {
        grant.expiresAt = Timestamp::nowUtc().addSecs(-5);
        co_await McpOAuthService::instance().saveGrant(std::move(grant));
    }
    static QStringList toolNames(const std::vector<Json> &tools)
    {
        QStringList names;
        for (const Json &tool : tools) {
            names.append(QString::fromStdString(tool["function"]["name"].get<std::string>()));
        }
        return names;
    }

    test::BrowserStandIn browser;
    std::optional<test::OAuthServerProcess> server;
    test::LogCapture logs;
};

CORO_TEST_F(McpNpmOAuthTest, SignsInOnceThenUsesAndRefreshesTheStoredGrant)
{
    co_await signIn();
    McpService &mcp = McpService::instance();
    const McpServerConfig config = server->config(u"protected"_s);
    co_await mcp.startServer(config);
    CO_ASSERT_TRUE(mcp.isServerActive(u"protected"_s));
    EXPECT_EQ(browser.opened.size(), 1);
    EXPECT_TRUE(toolNames(co_await mcp.listTools(config)).contains(u"whoami"_s));

    const std::optional<McpOAuthGrant> signedIn = co_await grant(u"protected"_s);
    CO_ASSERT_TRUE(signedIn.has_value());
    EXPECT_EQ(signedIn->resourceUrl, *config.url);
    EXPECT_TRUE(signedIn->expiresAt.has_value());
    Json received = co_await server->received();
    EXPECT_EQ(received["registrations"].size(), 1u) << received.dump();
    EXPECT_EQ(received["exchanges"].size(), 1u);
    CO_ASSERT_TRUE(!received["registrations"].empty() && !received["authorizations"].empty()
                   && !received["exchanges"].empty());
    const Json redirect = received["registrations"][0]["redirect_uris"][0];
    // The network client may repeat the page request; each repeat is of the same sign-in.
    for (const Json &authorization : received["authorizations"]) {
        EXPECT_EQ(authorization["redirectUri"], redirect);
        EXPECT_EQ(authorization["state"], received["authorizations"][0]["state"]);
    }
    EXPECT_EQ(received["exchanges"][0]["redirectUri"], redirect);
    EXPECT_EQ(received["authorizations"][0]["resource"], utf8ForJson(*config.url));
    EXPECT_EQ(received["exchanges"][0]["resource"], utf8ForJson(*config.url));
    EXPECT_TRUE(logs.contains(u"MCP OAuth token saved for protected."_s));
    // "initialize" went once without a token and once more with the new one.
    const Json bearers = received["bearers"];
    CO_ASSERT_TRUE(!bearers.empty());
    EXPECT_EQ(bearers[0], utf8ForJson(signedIn->accessToken));

    // A later start uses the stored token: no browser, no registration.
    co_await mcp.stopServer(u"protected"_s);
    co_await mcp.startServer(config);
    CO_ASSERT_TRUE(mcp.isServerActive(u"protected"_s));
    EXPECT_EQ(browser.opened.size(), 1);

    // An expired grant is refreshed before the next request.
    co_await expire(*signedIn);
    EXPECT_TRUE(toolNames(co_await mcp.listTools(config)).contains(u"whoami"_s));
    const std::optional<McpOAuthGrant> refreshed = co_await grant(u"protected"_s);
    CO_ASSERT_TRUE(refreshed.has_value());
    EXPECT_NE(refreshed->accessToken, signedIn->accessToken);
    EXPECT_FALSE(refreshed->isExpired());
    received = co_await server->received();
    EXPECT_EQ(received["refreshes"].size(), 1u);
    EXPECT_EQ(received["registrations"].size(), 1u);
    EXPECT_EQ(received["bearers"].back(), utf8ForJson(refreshed->accessToken));
    EXPECT_EQ(browser.opened.size(), 1);

    // A refused refresh fails the request and removes the grant.
    co_await server->control(Json::parse(R"({"refuseRefresh":true})"));
    co_await expire(*refreshed);
    McpServiceTestPeer peer(mcp);
    EXPECT_EQ(co_await test::errorTextOf(peer.send(u"protected"_s, u"tools/list"_s)),
              u"Sign in required for protected; OAuth refresh failed."_s);
    EXPECT_EQ(co_await grant(u"protected"_s), std::nullopt);
    EXPECT_EQ(browser.opened.size(), 1);
}

CORO_TEST_F(McpNpmOAuthTest, AGrantWithoutExpiryIsRefreshedWhenTheServerRejectsIt)
{
    co_await signIn();
    McpService &mcp = McpService::instance();
    const McpServerConfig config = server->config(u"lasting"_s);
    co_await mcp.startServer(config);
    CO_ASSERT_TRUE(mcp.isServerActive(u"lasting"_s));
    const std::optional<McpOAuthGrant> signedIn = co_await grant(u"lasting"_s);
    CO_ASSERT_TRUE(signedIn.has_value());

    // A refresh answered without "expires_in" leaves the expiry unknown, and such a grant is
    // not refreshed again ahead of time.
    co_await server->control(Json::parse(R"({"lifetime":null})"));
    co_await expire(*signedIn);
    co_await mcp.listTools(config);
    const std::optional<McpOAuthGrant> lasting = co_await grant(u"lasting"_s);
    CO_ASSERT_TRUE(lasting.has_value());
    EXPECT_EQ(lasting->expiresAt, std::nullopt);
    co_await mcp.listTools(config);
    Json received = co_await server->received();
    EXPECT_EQ(received["refreshes"].size(), 1u);

    // Revoked on the server, it is refreshed once after the 401 and the request sent again.
    co_await server->control(Json::parse(R"({"revoke":true})"));
    EXPECT_TRUE(toolNames(co_await mcp.listTools(config)).contains(u"whoami"_s));
    const std::optional<McpOAuthGrant> renewed = co_await grant(u"lasting"_s);
    CO_ASSERT_TRUE(renewed.has_value());
    EXPECT_NE(renewed->accessToken, lasting->accessToken);
    received = co_await server->received();
    EXPECT_EQ(received["refreshes"].size(), 2u);
    const Json bearers = received["bearers"];
    CO_ASSERT_TRUE(bearers.size() >= 2u);
    EXPECT_EQ(bearers[bearers.size() - 2], utf8ForJson(lasting->accessToken));
    EXPECT_EQ(bearers.back(), utf8ForJson(renewed->accessToken));
    EXPECT_EQ(browser.opened.size(), 1);
}

} // namespace
} // namespace tovrin
