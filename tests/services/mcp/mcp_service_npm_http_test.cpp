// The MCP client over HTTP against the npm everything server in its streamable-HTTP mode,
// started as the server's launcher.
#include "coro_test.h"
#include "log_capture.h"
#include "mcp_npm_servers_test_support.h"
#include "mcp_service_test_support.h"
#include "process_check.h"
#include "wait.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Runs the MCP client against a real Node process that serves streamable HTTP on a loopback port,
// and judges it by tool answers, captured log lines and process ids. Each test builds its
// configurations with one helper, starts them through the shared service instance and awaits every
// step, so the checks follow the order of the calls. Configurations built without an explicit port
// share the one picked in set-up and therefore the same endpoint, which the reuse test depends on.
// A peer object exposes session ids and launcher ids, where 0 stands for no launcher. The later
// tests put other processes on the port first, to show which of them a start may end.
class McpNpmHttpTest : public test::NpmMcpServerTest
{
protected:
    void SetUp() override
    {
        NpmMcpServerTest::SetUp();
        // The pause is cut to 10 ms so that a start which fails and tries again does not slow the
        // test down.
        McpServiceTestPeer(McpService::instance()).setRetryPause(std::chrono::milliseconds(10));
        m_port = test::freeLoopbackPort();
    }

    // The everything server launched on the port, or on the given one.
    McpServerConfig everything(const QString &id, std::optional<quint16> port = std::nullopt) const
    {
        // A given port wins over the fixture's own: the tests with a port holder pass its port
        // here, so that the launched server collides with it.
        const quint16 chosen = port.value_or(m_port);
        McpServerConfig config;
        config.serverId = id;
        config.name = id;
        config.transport = u"streamable-http"_s;
        config.command = u"node"_s;
        config.args = {entryOf(u"everything"_s), u"streamableHttp"_s};
        // The launched server gets its port from PORT while the client connects to the URL below,
        // so both must be built from the same value.
        config.env = {{u"PORT"_s, QString::number(chosen)}};
        config.url = u"http://127.0.0.1:%1/mcp"_s.arg(chosen);
        return config;
    }
    // Parameters are taken by value because the coroutine keeps its own copies across suspension,
    // whatever happens to the caller's objects.
    static QCoro::Task<QString> echo(McpServerConfig config, QString agentId = {})
    {
        const Json message = Json::parse(R"({"message":"over http"})");
        QString text =
            co_await McpService::instance().callTool(config, u"echo"_s, message, agentId);
        co_return text;
    }
    // The header part of the logged "HTTP MCP request" lines of the server, in order.
    QStringList loggedHeaders(const QString &serverId) const
    {
        QStringList headers;
        for (const QString &line :
             logs.startingWith(u"HTTP MCP request -> server=%1 "_s.arg(serverId))) {
            // Cuts from "headers=" up to " body=". In "server=s headers={A} body={}" these are at
            // 9 and 20, so 11 characters are taken, "headers={A}", with the closing brace as the
            // last one.
            const qsizetype start = line.indexOf(u"headers="_s);
            headers.append(line.mid(start, line.indexOf(u" body="_s) - start));
        }
        return headers;
    }

    quint16 m_port = 0;
    // As a fixture member it exists before SetUp runs, and it gathers lines for the whole test
    // unless cleared.
    test::LogCapture logs;
};

CORO_TEST_F(McpNpmHttpTest, LaunchesTheServerAndSpeaksWithItInOneSession)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    const McpServerConfig config = everything(u"everything-http"_s);
    co_await mcp.startServer(config);
    // GoogleTest's own ASSERT macros use a plain return, which a coroutine does not allow, hence
    // the CO_ form for checks that later steps rely on.
    CO_ASSERT_TRUE(mcp.isServerActive(u"everything-http"_s));
    EXPECT_TRUE(
        logs.contains(u"Starting MCP server launcher (streamable-http): everything-http "
                      "with command: node [%1, streamableHttp]"_s.arg(entryOf(u"everything"_s))));
    EXPECT_TRUE(logs.contains(u"Connected to MCP server: everything-http"_s));
    EXPECT_TRUE(
        logs.anyContains(u"[everything-http] stderr: MCP Streamable HTTP Server listening"_s));
    EXPECT_GT(peer.launcherId(u"everything-http"_s), 0);

    const std::vector<Json> tools = co_await mcp.listTools(config);
    EXPECT_GE(tools.size(), 10u);
    const QString echoed = co_await echo(config);
    EXPECT_EQ(echoed, u"Echo: over http"_s);

    // No session id or protocol version at "initialize", both on every later request.
    const QStringList headers = loggedHeaders(u"everything-http"_s);
    // The handshake takes two requests, "initialize" and the initialized notification, then come
    // the tool list and the echo call: four at least. The check also guards the index below.
    CO_ASSERT_TRUE(headers.size() >= 4);
    EXPECT_FALSE(headers[0].contains(u"Mcp-Session-Id"_s));
    EXPECT_FALSE(headers[0].contains(u"MCP-Protocol-Version"_s));
    const std::optional<QString> sessionId = peer.httpSessionId(u"everything-http"_s);
    CO_ASSERT_TRUE(sessionId.has_value());
    for (qsizetype i = 1; i < headers.size(); ++i) {
        // Matching the end of the text, brace included, fixes the order of the two headers and
        // lets nothing follow them.
        EXPECT_TRUE(headers[i].endsWith(
            u"Mcp-Session-Id: %1, MCP-Protocol-Version: 2024-11-05}"_s.arg(*sessionId)))
            << headers[i].toStdString();
    }
}

// The tool makes the server send a request of its own back to the client in the middle of the
// call. The client has to refuse it while still waiting for the call's result.
CORO_TEST_F(McpNpmHttpTest, AnswersASamplingRequestInsideAToolCallsStream)
{
    McpService &mcp = McpService::instance();
    const McpServerConfig config = everything(u"sampling"_s);
    co_await mcp.startServer(config);
    CO_ASSERT_TRUE(mcp.isServerActive(u"sampling"_s));

    // Taken after the start, so that launching the process does not count towards the ten seconds.
    const auto started = std::chrono::steady_clock::now();
    const Json arguments = Json::parse(R"({"prompt":"hello","maxTokens":5})");
    const QString text = co_await mcp.callTool(config, u"trigger-sampling-request"_s, arguments);
    // The server waits for the answer before it ends the call's stream: the refusal went out by
    // a separate POST while that stream was open, long before the call's 20 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_FALSE(text.contains(u"Timed out"_s)) << text.toStdString();
    // The quick return alone would not show how the server's request was answered; the logged
    // JSON-RPC error does.
    EXPECT_TRUE(
        logs.anyContains(u"\"error\":{\"code\":-32601,\"message\":\"Method not found\"}"_s));
}

CORO_TEST_F(McpNpmHttpTest, SessionsOfTwoAgentsShareOneLauncherUntilTheLastStops)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    const McpServerConfig config = everything(u"shared"_s);
    co_await mcp.startServer(config, u"agent-a"_s);
    co_await mcp.startServer(config, u"agent-b"_s);
    const qint64 launcher = peer.launcherId(u"shared"_s);
    CO_ASSERT_TRUE(launcher > 0);
    // Two starts but one launcher line: the second agent joined the running process.
    EXPECT_EQ(logs.startingWith(u"Starting MCP server launcher"_s).size(), 1);
    const std::optional<QString> first = peer.httpSessionId(u"shared"_s, u"agent-a"_s);
    const std::optional<QString> second = peer.httpSessionId(u"shared"_s, u"agent-b"_s);
    CO_ASSERT_TRUE(first && second);
    // Sharing the process must not mean sharing the session, since each agent can be stopped on
    // its own.
    EXPECT_NE(*first, *second);

    co_await mcp.stopServer(u"shared"_s, u"agent-a"_s);
    EXPECT_FALSE(mcp.isServerActive(u"shared"_s, u"agent-a"_s));
    EXPECT_EQ(peer.launcherId(u"shared"_s), launcher);
    // With a zero wait this asks about the present moment; the check after the last stop uses the
    // default wait instead, as a process needs time to exit.
    EXPECT_FALSE(test::processIsGone(launcher, std::chrono::milliseconds(0)));
    const QString echoed = co_await echo(config, u"agent-b"_s);
    EXPECT_EQ(echoed, u"Echo: over http"_s);

    co_await mcp.stopServer(u"shared"_s, u"agent-b"_s);
    EXPECT_TRUE(test::processIsGone(launcher));
    EXPECT_EQ(peer.launcherId(u"shared"_s), 0);

    // A stopped server starts again.
    co_await mcp.startServer(config, u"agent-a"_s);
    const QString again = co_await echo(config, u"agent-a"_s);
    EXPECT_EQ(again, u"Echo: over http"_s);
}

CORO_TEST_F(McpNpmHttpTest, ReusesAnAnsweringEndpointOrEndsItsOwnLauncherWhenToldTo)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    const McpServerConfig first = everything(u"first"_s);
    co_await mcp.startServer(first);
    const qint64 launcher = peer.launcherId(u"first"_s);
    CO_ASSERT_TRUE(launcher > 0);

    // It differs from the first configuration only in its id and name; the URL is the same, so the
    // endpoint already answers when this start begins.
    const McpServerConfig reusing = everything(u"reusing"_s);
    co_await mcp.startServer(reusing);
    EXPECT_TRUE(logs.contains(u"MCP HTTP endpoint already reachable for reusing; reusing existing "
                              "server at %1"_s.arg(*reusing.url)));
    // The reusing server owns no process, so it has no launcher id.
    EXPECT_EQ(peer.launcherId(u"reusing"_s), 0);
    const QString echoed = co_await echo(reusing);
    EXPECT_EQ(echoed, u"Echo: over http"_s);

    // Told to always launch, the start ends the launcher that holds the port, which ends the
    // sessions that used it.
    McpServerConfig always = everything(u"always"_s);
    always.alwaysLaunchCommand = true;
    co_await mcp.startServer(always);
    EXPECT_TRUE(test::processIsGone(launcher));
    EXPECT_GT(peer.launcherId(u"always"_s), 0);
    // The end of the old session is noticed some time after its process is gone, so the state is
    // polled rather than read once.
    const bool firstEnded =
        co_await test::waitUntilAsync([&mcp] { return !mcp.isServerActive(u"first"_s); });
    EXPECT_TRUE(firstEnded);
    EXPECT_TRUE(logs.anyContains(u"MCP server first exited with code "_s));
    const QString fresh = co_await echo(always);
    EXPECT_EQ(fresh, u"Echo: over http"_s);
}

CORO_TEST_F(McpNpmHttpTest, AlwaysLaunchEndsOnlyAMarkedLeftover)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    // The last argument says whether the holder carries the mark, the one before it whether it
    // belongs to this program's own job. This holder has neither.
    test::PortHolder foreign(peer, false, false);
    McpServerConfig refused = everything(u"refused"_s, foreign.port());
    refused.alwaysLaunchCommand = true;
    co_await mcp.startServer(refused);
    EXPECT_FALSE(mcp.isServerActive(u"refused"_s));
    EXPECT_TRUE(logs.contains(u"Failed to start MCP server refused: Exception: "
                              "alwaysLaunchCommand=true, but endpoint %1 is already in use and "
                              "could not be stopped."_s.arg(*refused.url)));
    // The refusal must leave the process on the port untouched, not merely report an error.
    EXPECT_TRUE(foreign.running());

    // Marked but outside the job: the mark alone is enough for a start that is told to always
    // launch.
    test::PortHolder leftover(peer, false, true);
    McpServerConfig freed = everything(u"freed"_s, leftover.port());
    freed.alwaysLaunchCommand = true;
    co_await mcp.startServer(freed);
    EXPECT_TRUE(test::processIsGone(leftover.pid()));
    CO_ASSERT_TRUE(mcp.isServerActive(u"freed"_s));
    const QString echoed = co_await echo(freed);
    EXPECT_EQ(echoed, u"Echo: over http"_s);
}

// Without alwaysLaunchCommand the mark does not count. Only membership in the program's own job
// lets the start end the holder, as the two rounds of the loop and the final case show together.
CORO_TEST_F(McpNpmHttpTest, RetriesOnceAfterEndingItsOwnStaleProcessOnly)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    // Processes the test started itself, marked or not, are never ended by the retry.
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "marked" : "unmarked");
        // Declared inside the loop, so each round has its own holder, destroyed before the next
        // round begins.
        test::PortHolder holder(peer, false, marked);
        co_await mcp.startServer(everything(u"kept"_s, holder.port()));
        EXPECT_FALSE(mcp.isServerActive(u"kept"_s));
        EXPECT_TRUE(logs.anyContains(u"Failed to start MCP server kept: "_s));
        EXPECT_FALSE(logs.anyContains(u"Killed stale process"_s));
        EXPECT_TRUE(holder.running());
        // Without this the failure line of the first round would satisfy the same check in the
        // second.
        logs.clear();
    }

    // A process of this program's own job that holds the port is ended, and the start repeated.
    test::PortHolder stale(peer, true, false);
    // Built from the holder's port, so the first launch attempt finds it taken and only the
    // repeated one can succeed.
    const McpServerConfig config = everything(u"stale"_s, stale.port());
    co_await mcp.startServer(config);
    EXPECT_TRUE(logs.contains(
        u"Killed stale process on port %1 for stale; retrying startup once."_s.arg(stale.port())));
    EXPECT_TRUE(test::processIsGone(stale.pid()));
    CO_ASSERT_TRUE(mcp.isServerActive(u"stale"_s));
    const QString echoed = co_await echo(config);
    EXPECT_EQ(echoed, u"Echo: over http"_s);
}

} // namespace
} // namespace tovrin
