/*
 * Drives McpService against a scripted stub process and checks the JSON-RPC lines the stub
 * records, the log, the live processes and the stored start problems. Switches in the stub's
 * config make it hang, exit early, send noise or report its environment, and McpServiceTestPeer
 * gives access to the service's internals. A failed launch is logged and kept as a start problem
 * instead of being thrown at the caller that launched it, while a second caller waiting on the
 * same start does get an exception. The stub records its input in another process, so tests wait
 * for the expected number of lines before comparing them.
 */
#include "coro_test.h"
#include "log_capture.h"
#include "mcp_service_test_support.h"
#include "models/app_config.h"
#include "models/auth_profile.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/build_settings.h"
#include "process_check.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "services/config/auth_service.h"
#include "services/mcp/mcp_service.h"
#include "test_environment.h"
#include "test_paths.h"
#include "wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Needed here only to spell out the argument list expected in the start log.
const QString kStub = QStringLiteral(TOVRIN_MCP_STUB_SERVER_PATH);

class McpServiceSessionTest : public test::McpStubServerTest
{
protected:
    // Parses the file that a stub started with --report writes, so the server must have been
    // started before this is called.
    Json report(const QString &path) const { return parseJson(FileIo::readUtf8Strict(path)); }
};

CORO_TEST_F(McpServiceSessionTest, HandshakeAndRequestsOnTheWire)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    co_await mcp.startServer(stub(u"a"_s));
    co_await mcp.startServer(stub(u"b"_s));
    EXPECT_TRUE(mcp.isServerActive(u"a"_s));
    EXPECT_TRUE(logs.contains(u"Initialized Stub a"_s));

    // Ids run across servers from 0; a notification carries no params.
    const QString initialize =
        uR"({"jsonrpc":"2.0","id":%1,"method":"initialize","params":{"protocolVersion":)"
        uR"("2024-11-05","capabilities":{"roots":{"listChanged":true},"sampling":{}},)"
        uR"("clientInfo":{"name":"TovrinAI","version":"1.0.0"}}})"_s;
    const QString notified = uR"({"jsonrpc":"2.0","method":"notifications/initialized"})"_s;
    // The initialized notification gets no reply, so startServer can return before the stub has
    // recorded it. Waiting for b's second line covers the server that was started last.
    CO_ASSERT_TRUE(co_await test::waitUntilAsync([&] { return received(u"b"_s).size() == 2; }));
    EXPECT_EQ(received(u"a"_s), (QStringList{initialize.arg(0), notified}));
    EXPECT_EQ(received(u"b"_s), (QStringList{initialize.arg(1), notified}));

    // Leaving out the params still puts an empty object on the wire for a request, unlike a
    // notification, and the stub echoes that object back.
    const std::optional<Json> echoed = co_await peer.send(u"a"_s, u"test/echo"_s);
    EXPECT_EQ(echoed, Json::object());
    EXPECT_EQ(received(u"a"_s).last(),
              uR"({"jsonrpc":"2.0","id":2,"method":"test/echo","params":{}})"_s);
    const Json params = Json::parse(R"({"x":[1]})");
    const std::optional<Json> given = co_await peer.send(u"b"_s, u"test/echo"_s, params);
    EXPECT_EQ(given, Json::parse(R"({"x":[1]})"));

    // An error reply fails with the error value as received.
    const std::optional<JsonRpcError> failed =
        co_await test::throwsA<JsonRpcError>(peer.send(u"a"_s, u"test/error"_s));
    CO_ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->toText(), u"{code: -32000, message: stub failure}"_s);

    // A time-out removes the entry; the late reply is dropped.
    const Json delay = Json::parse(R"({"delayMs":1300})");
    // The reply is held back for 1300 ms against a time-out of 1 second, so it arrives about 300
    // ms after the request has been given up.
    QCoro::Task<std::optional<Json>> late = peer.send(u"a"_s, u"test/late"_s, delay, 1);
    const std::optional<TimeoutException> timedOut =
        co_await test::throwsA<TimeoutException>(std::move(late));
    CO_ASSERT_TRUE(timedOut.has_value());
    // The id follows from the shared counter: 0 and 1 went to the two handshakes, 2 and 3 to the
    // echoes and 4 to the failing request, so this one is 5.
    EXPECT_EQ(timedOut->message(),
              u"Timed out waiting for MCP response: server=a method=test/late id=5"_s);
    EXPECT_EQ(peer.pendingCount(u"a"_s), 0u);
    // The time-out at 1000 ms plus this pause of 500 ms passes the 1300 ms mark, so the late reply
    // comes in before the next request, which must still get its own answer.
    co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    const std::optional<Json> after = co_await peer.send(u"a"_s, u"test/echo"_s);
    EXPECT_EQ(after, Json::object());

    const std::optional<Exception> inactive =
        co_await test::throwsA<Exception>(peer.send(u"none"_s, u"test/echo"_s));
    CO_ASSERT_TRUE(inactive.has_value());
    EXPECT_EQ(inactive->toText(), u"Exception: Server none not active"_s);
    // Sending to an unknown server must fail without leaving a waiting entry behind.
    EXPECT_EQ(peer.pendingCount(u"none"_s), 0u);
}

CORO_TEST_F(McpServiceSessionTest, BadLinesServerRequestsAndDigitIds)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    // All the disturbances are switched on at once, so the handshake has to succeed in spite of
    // them.
    const QStringList options{u"--noise"_s, u"--ask-client"_s, u"--digit-ids"_s, u"--stderr"_s,
                              u"hi"_s};
    const McpServerConfig config = stub(u"n"_s, options);
    co_await mcp.startServer(config);
    EXPECT_TRUE(logs.contains(u"Initialized Stub n"_s));
    // A line that is not JSON and bytes that are not UTF-8 are logged separately, and neither ends
    // the session.
    EXPECT_TRUE(logs.contains(u"[n] Invalid JSON: this is not json"_s));
    EXPECT_TRUE(
        logs.contains(u"[Stub n] stdout error: FormatException: Invalid UTF-8 byte sequence"_s));
    EXPECT_TRUE(logs.contains(u"[Stub n] stderr: hi\n"_s));

    // The roots request is answered with none (no agent), the unknown method with -32601.
    CO_ASSERT_TRUE(co_await test::waitUntilAsync([&] { return received(u"n"_s).size() == 4; }));
    const QStringList lines = received(u"n"_s);
    // The four lines are initialize, the notification and two answers. The answers are looked up
    // without regard to position, and each must return the request's id in its own type: the
    // string "r1" and the number 7.
    EXPECT_TRUE(lines.contains(uR"({"jsonrpc":"2.0","id":"r1","result":{"roots":[]}})"_s));
    EXPECT_TRUE(lines.contains(
        uR"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found"}})"_s));

    const Json params = Json::parse(R"({"k":1})");
    // The stub runs with --digit-ids here, and its reply must still be matched to the waiting
    // request.
    const std::optional<Json> echoed = co_await peer.send(u"n"_s, u"test/echo"_s, params);
    EXPECT_EQ(echoed, Json::parse(R"({"k":1})"));
}

TEST_F(McpServiceSessionTest, InitializePlanFollowsTheRequestTimeOut)
{
    McpServiceTestPeer peer(McpService::instance());
    // Five attempts are planned from one request time-out. The values fit limits of 4 to 8, 6 to
    // 15 and 10 to 30 for the first three attempts, and a cap of 60 for the last two. A time-out
    // of 20 thus gives 8, 15, 20, 20, 20, while 2 is raised to 4, 6 and 10 and then used as it is.
    EXPECT_EQ(peer.plan(20), (std::vector<qint64>{8, 15, 20, 20, 20}));
    EXPECT_EQ(peer.plan(2), (std::vector<qint64>{4, 6, 10, 2, 2}));
    EXPECT_EQ(peer.plan(100), (std::vector<qint64>{8, 15, 30, 60, 60}));
}

CORO_TEST_F(McpServiceSessionTest, HandshakeRetriesUntilAnAttemptIsAnswered)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    // Only the second attempt is answered; the first answer comes late and is dropped.
    McpServerConfig config = stub(u"r"_s, {u"--answer-initialize"_s, u"2"_s});
    // A small time-out puts the first attempt at the short end of the plan, so the retry comes
    // sooner.
    config.timeoutSeconds = 1;
    co_await mcp.startServer(config);
    const QString firstFailure = u"Initialize attempt 1/5 failed for Stub r: TimeoutException: "
                                 u"Timed out waiting for MCP response: server=r method=initialize "
                                 u"id=0"_s;
    // Comparing the whole list shows that exactly one attempt failed, with nothing logged for the
    // answered one.
    EXPECT_EQ(logs.startingWith(u"Initialize attempt"_s), QStringList{firstFailure});
    EXPECT_TRUE(logs.contains(u"Initialized Stub r"_s));
    co_await peer.initialized(u"r"_s);
    EXPECT_EQ(peer.pendingCount(u"r"_s), 0u);
    // Three lines are two initialize requests and one notification, so the notification is sent
    // only once the handshake has succeeded, not once per attempt.
    CO_ASSERT_TRUE(co_await test::waitUntilAsync([&] { return received(u"r"_s).size() == 3; }));
    const QString notified = uR"({"jsonrpc":"2.0","method":"notifications/initialized"})"_s;
    EXPECT_EQ(received(u"r"_s).last(), notified);
}

CORO_TEST_F(McpServiceSessionTest, ExitBeforeInitializationFailsTheWaiters)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    McpServerConfig config = stub(u"x"_s, {u"--exit-before-answer"_s, u"3"_s});
    // A QCoro task runs at once up to its first suspension, so the launch is already under way
    // when the second call arrives and joins it. The task is held without being awaited because it
    // is still going through its retries when the test ends.
    QCoro::Task<> starting = mcp.startServer(config);
    const std::optional<Exception> joined =
        co_await test::throwsA<Exception>(mcp.startServer(config));
    CO_ASSERT_TRUE(joined.has_value());
    // The process exit reaches the joined caller directly, with the code 3 chosen in the options,
    // without waiting for the remaining attempts.
    EXPECT_EQ(joined->toText(),
              u"Exception: MCP server Stub x exited before initialization (code 3)"_s);
    EXPECT_TRUE(logs.contains(u"MCP server Stub x exited with code 3"_s));
    EXPECT_FALSE(mcp.isServerActive(u"x"_s));
    McpService::resetInstance(); // the start, still retrying, touches nothing when it resumes
    // The pause runs the event loop so that the suspended start can resume while the test is still
    // there to notice. The references mcp and peer belong to the instance before the reset and
    // must not be used from here on.
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    Q_UNUSED(starting);
}

CORO_TEST_F(McpServiceSessionTest, OverlappingStartsLaunchOneProcessAndStopReleasesThem)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    // Answering only attempt 99 means no answer at all, since five attempts are planned.
    McpServerConfig hanging = stub(u"h"_s, {u"--answer-initialize"_s, u"99"_s});
    hanging.timeoutSeconds = 1;
    QCoro::Task<> first = mcp.startServer(hanging);
    QCoro::Task<> second = mcp.startServer(hanging);
    // Once the stub has recorded initialize, the process is known to be running and its id can be
    // read.
    CO_ASSERT_TRUE(co_await test::waitUntilAsync([&] { return received(u"h"_s).size() == 1; }));
    const qint64 pid = peer.processId(u"h"_s);
    EXPECT_GT(pid, 0);

    co_await mcp.stopServer(u"h"_s);
    // The joined caller is released with an exception, while the caller that launched the server,
    // awaited below, ends normally.
    const std::optional<Exception> released = co_await test::throwsA<Exception>(std::move(second));
    CO_ASSERT_TRUE(released.has_value());
    EXPECT_EQ(released->toText(),
              u"Exception: MCP server Stub h was stopped before initialization."_s);
    co_await std::move(first);
    EXPECT_TRUE(test::processIsGone(pid));
    // One recorded line and one start entry together show that neither the second call nor a retry
    // after the stop reached a process.
    EXPECT_EQ(received(u"h"_s).size(), 1);
    EXPECT_EQ(logs.startingWith(u"Started MCP server: Stub h"_s).size(), 1);
    // Joining a start in progress is not the same as starting a server that is already active;
    // only the latter writes this entry.
    EXPECT_TRUE(logs.contains(u"Server Stub h is already running."_s) == false);
    EXPECT_FALSE(mcp.isServerActive(u"h"_s));
}

CORO_TEST_F(McpServiceSessionTest, StopsEndTheirProcessesPerAgent)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    const McpServerConfig config = stub(u"s"_s);
    // The agent id is trimmed, so this session is the one that the third start below finds already
    // running under "agent-a".
    co_await mcp.startServer(config, u" agent-a "_s);
    co_await mcp.startServer(config, u"agent-b"_s);
    co_await mcp.startServer(config, u"agent-a"_s);
    EXPECT_TRUE(logs.contains(u"Server Stub s is already running."_s));
    const qint64 a = peer.processId(u"s"_s, u"agent-a"_s);
    const qint64 b = peer.processId(u"s"_s, u"agent-b"_s);
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b);
    // An empty agent id is a session of its own and does not match either agent, whereas leaving
    // the argument out asks about the server under any agent.
    EXPECT_FALSE(mcp.isServerActive(u"s"_s, u""_s));

    co_await mcp.stopServer(u"s"_s, u"agent-a"_s);
    EXPECT_TRUE(test::processIsGone(a));
    EXPECT_FALSE(mcp.isServerActive(u"s"_s, u"agent-a"_s));
    // This is still true because agent-b's session counts when no agent is given; the stop that
    // follows, also without an agent, then ends that session.
    EXPECT_TRUE(mcp.isServerActive(u"s"_s));
    co_await mcp.stopServer(u"s"_s);
    EXPECT_TRUE(test::processIsGone(b));
    EXPECT_FALSE(mcp.isServerActive(u"s"_s));

    co_await mcp.startServer(config);
    co_await mcp.startServer(stub(u"t"_s));
    const qint64 c = peer.processId(u"s"_s);
    const qint64 d = peer.processId(u"t"_s);
    // This call is not awaited, so both processes have to be gone by the time it returns.
    mcp.stopAllServers();
    EXPECT_FALSE(mcp.isServerActive(u"s"_s));
    EXPECT_FALSE(mcp.isServerActive(u"t"_s));
    EXPECT_TRUE(test::processIsGone(c));
    EXPECT_TRUE(test::processIsGone(d));
}

CORO_TEST_F(McpServiceSessionTest, RefusedAndSkippedStarts)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    // A command of spaces counts as no command, and the refusal then names the transport, in the
    // spelling of the config, even though stdio itself is a known transport.
    McpServerConfig noCommand = stub(u"c"_s);
    noCommand.transport = u"STDIO"_s;
    noCommand.command = u"  "_s;
    // Here the command is usable and only the transport is at fault, yet the error has the same
    // form.
    McpServerConfig unknown = stub(u"u"_s);
    unknown.transport = u"carrier"_s;
    struct Refusal
    {
        McpServerConfig config;
        QString error;
        QString log;
    };
    const std::vector<Refusal> cases{
        {noCommand, u"Exception: Unsupported or invalid MCP transport \"STDIO\""_s,
         u"Unsupported or invalid MCP transport \"STDIO\" for Stub c."_s},
        {unknown, u"Exception: Unsupported or invalid MCP transport \"carrier\""_s,
         u"Unsupported or invalid MCP transport \"carrier\" for Stub u."_s},
    };
    for (const auto &refused : cases) {
        SCOPED_TRACE(refused.config.serverId.toStdString());
        co_await mcp.startServer(refused.config);
        EXPECT_TRUE(logs.contains(refused.log));
        // The start returns normally, so the refusal has to be read from the session's
        // initialization result, which carries the same text as the stored problem.
        const std::optional<Exception> error =
            co_await test::throwsA<Exception>(peer.initialized(refused.config.serverId));
        CO_ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->toText(), refused.error);
        EXPECT_FALSE(mcp.isServerActive(refused.config.serverId));
        EXPECT_EQ(mcp.lastStartProblem(refused.config.serverId), refused.error);
    }

    // A registry server whose package runner is missing is skipped with nothing registered.
    McpServerConfig registry = stub(u"g"_s);
    registry.command = u"uvx"_s;
    registry.source = u"tovrinaiRegistry"_s;
    // With PATH pointing at an empty folder, no runner can be found whatever is installed on the
    // machine.
    setEnv("PATH", tempFolder(u"empty-path"_s));
    co_await mcp.startServer(registry);
    EXPECT_EQ(logs.startingWith(u"Skipping MCP server \"Stub g\": "_s).size(), 1);
    EXPECT_FALSE(mcp.isServerActive(u"g"_s));
    // The reason is kept even though no session was registered, and it has no "Exception: " prefix
    // because it comes from a skipped start, not a failed one.
    EXPECT_EQ(mcp.lastStartProblem(u"g"_s), u"uv and uvx were not found on PATH."_s);
}

CORO_TEST_F(McpServiceSessionTest, TheLastStartsProblemIsKeptPerSession)
{
    McpService &mcp = McpService::instance();
    McpServerConfig config = stub(u"p"_s);
    // The working program is put aside so that the same config, under the same id and agent, can
    // first fail and then succeed.
    const QString program = config.command.value_or(QString());
    config.command = u"tovrin-no-such-program"_s;
    EXPECT_EQ(mcp.lastStartProblem(u"p"_s), std::nullopt);

    co_await mcp.startServer(config, u"a1"_s);
    const std::optional<QString> problem = mcp.lastStartProblem(u"p"_s, u"a1"_s);
    CO_ASSERT_TRUE(problem.has_value());
    EXPECT_TRUE(problem->startsWith(u"Exception: "_s)) << problem->toStdString();
    EXPECT_TRUE(logs.contains(u"Failed to start MCP server Stub p: "_s + *problem));
    // The problem belongs to a1's session alone. Unlike isServerActive, a query without an agent
    // does not look through the sessions of the agents.
    EXPECT_EQ(mcp.lastStartProblem(u"p"_s), std::nullopt);

    // A start that works clears it; stopping keeps what the last start left.
    config.command = program;
    co_await mcp.startServer(config, u"a1"_s);
    EXPECT_TRUE(mcp.isServerActive(u"p"_s, u"a1"_s));
    EXPECT_EQ(mcp.lastStartProblem(u"p"_s, u"a1"_s), std::nullopt);
    co_await mcp.stopServer(u"p"_s);
    EXPECT_EQ(mcp.lastStartProblem(u"p"_s, u"a1"_s), std::nullopt);
}

CORO_TEST_F(McpServiceSessionTest, LaunchEnvironmentLayersFolderAndOwnerMarker)
{
    co_await signIn();
    co_await test::saveLayeredEnvironmentProfile(agentsRoot());
    // Build settings are trimmed: " client-id " reaches the server as "client-id", and a secret of
    // spaces counts as unset, so its variable is left out altogether instead of being passed
    // empty.
    platform::BuildSettings::current().googleOAuthClientId = u" client-id "_s;
    platform::BuildSettings::current().googleOAuthClientSecret = u"  "_s;

    const QString reportFile = tempFolder(u"reports"_s) + u"/env.json"_s;
    McpServerConfig config = stub(u"e"_s, {u"--report"_s, reportFile});
    // The config tries to set the storage folder as well, to show that the service's own value
    // wins over the env layer.
    config.env = {{u"LAYERED"_s, u"from-env"_s},
                  {u"ONLY_ENV"_s, u"kept"_s},
                  {u"TOVRINAI_MCP_STORAGE_DIR"_s, u"from-env"_s}};
    config.authProfileId = u"p"_s;
    config.auth = McpServerAuthConfig{u"stdio_provider"_s, u"google"_s};
    // Neither "made" nor "here" exists yet, and the path is padded with spaces below, so the
    // launch has to trim the path and create both levels before the process can start in it.
    const QString work = tempFolder(u"work"_s) + u"/made/here"_s;
    config.cwd = u"  "_s + work + u" "_s;

    McpService &mcp = McpService::instance();
    co_await mcp.startServer(config);
    CO_ASSERT_TRUE(mcp.isServerActive(u"e"_s));
    const Json seen = report(reportFile);
    const Json &env = seen["env"];
    const QString storage = AppPaths::instance().mcpServerStoragePath(u"e"_s);
    EXPECT_EQ(env.value("LAYERED", ""), "from-profile");
    EXPECT_EQ(env.value("ONLY_ENV", ""), "kept");
    EXPECT_EQ(QString::fromStdString(env.value("TOVRINAI_MCP_STORAGE_DIR", "")), storage);
    EXPECT_EQ(env.value("GOOGLE_CLIENT_ID", ""), "client-id");
    EXPECT_FALSE(env.contains("GOOGLE_CLIENT_SECRET"));
    // The marker holds the process id of the application that launched the server, which is this
    // test program.
    EXPECT_EQ(QString::fromStdString(env.value("TOVRINAI_PROCESS_OWNER", "")),
              QString::number(QCoreApplication::applicationPid()));
    EXPECT_TRUE(QDir(storage).exists());
    EXPECT_EQ(QString::fromStdString(seen["cwd"].get<std::string>()), QDir(work).canonicalPath());

    // The start lines give the arguments in their list form.
    EXPECT_TRUE(
        logs.contains(u"Starting MCP server (stdio): Stub e with command: python3 [%1, "
                      u"--record, %2, --report, %3]"_s.arg(kStub, recordFile(u"e"_s), reportFile)));

    // An unknown provider is refused during the launch; the error goes to the log and the awaited
    // start still returns normally.
    McpServerConfig other = stub(u"o"_s);
    other.auth = McpServerAuthConfig{u"stdio_provider"_s, u"elsewhere"_s};
    co_await mcp.startServer(other);
    EXPECT_TRUE(
        logs.contains(u"Failed to start MCP server Stub o: Bad state: Unsupported stdio MCP "
                      u"auth provider \"elsewhere\" for \"o\"."_s));
    EXPECT_FALSE(mcp.isServerActive(u"o"_s));
}

CORO_TEST_F(McpServiceSessionTest, SignInServerWithoutAnAccountFails)
{
    McpServerConfig config = stub(u"q"_s);
    // This is the auth setup that works in the test before, but without signIn, so the missing
    // account is the only reason to fail.
    config.auth = McpServerAuthConfig{u"stdio_provider"_s, u"google"_s};
    co_await McpService::instance().startServer(config);
    EXPECT_TRUE(logs.contains(u"Failed to start MCP server Stub q: Bad state: Cannot launch stdio "
                              u"auth MCP server \"q\" before a user is signed in."_s));
}

CORO_TEST_F(McpServiceSessionTest, ResetEndsServersThatStillHang)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    const McpServerConfig config = stub(u"z"_s, {u"--answer-initialize"_s, u"99"_s});
    QCoro::Task<> starting = mcp.startServer(config);
    // The reset must hit a process that is running and halfway through its handshake, so the test
    // first waits for the recorded request.
    CO_ASSERT_TRUE(co_await test::waitUntilAsync([&] { return received(u"z"_s).size() == 1; }));
    const qint64 pid = peer.processId(u"z"_s);
    // The process has to be gone as soon as the reset returns, with no stop awaited beforehand;
    // the id was read earlier because peer cannot be used after this.
    McpService::resetInstance();
    EXPECT_TRUE(test::processIsGone(pid));
    // Gives the interrupted start a chance to resume after its service was reset, which it must
    // survive.
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    Q_UNUSED(starting);
}

} // namespace
} // namespace tovrin
