/*
 * Runs the MCP service's HTTP transport against a scripted endpoint on a local fake server and
 * checks requests, replies, sign-in, logging and the handling of ports. The fixture replaces the
 * service's OAuth client with one driven by a shared script, so a test can change tokens and
 * answers between requests and afterwards read what was asked. A test normally sets the endpoint's
 * callbacks, starts a server, which sends "initialize" and then a notification, and sends further
 * requests through the service or its test peer. Failures to start are read from the log, as
 * startServer does not throw them to the test.
 */
#include "coro_test.h"
#include "fake_http_server.h"
#include "mcp_service_test_support.h"
#include "models/exceptions.h"
#include "process_check.h"
#include "wait.h"

#include <QNetworkProxy>
#include <QUrl>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::FakeResponse;
using test::RecordedRequest;

// What the scripted OAuth client was asked and what it answers.
struct OAuthScript
{
    // The token offered before a request; blank means that the client has none to give.
    QString token;
    // The token a sign-in gives; a blank one refuses the sign-in.
    QString signInToken;
    // The token after a 401 to a request that carried one; blank: none.
    QString refreshedToken;
    // Counts the times a token was asked for, including those where none was available.
    int tokenRequests = 0;
    // One entry for each sign-in asked for, holding the headers of the refusal that led to it.
    QList<QMap<QString, QString>> challenges;
    QStringList rejectedTokens;
};

// Answers from the script as it stands at the moment of each call. The service owns this client,
// so the test keeps its own hold on the script through the shared pointer.
class ScriptedOAuthClient final : public McpOAuthClient
{
public:
    explicit ScriptedOAuthClient(std::shared_ptr<OAuthScript> script)
        : m_script(std::move(script))
    {
    }
    QCoro::Task<std::optional<QString>> accessTokenForRequest(McpServerConfig) override
    {
        ++m_script->tokenRequests;
        const QString token = m_script->token;
        co_return token.isEmpty() ? std::nullopt : std::optional(token);
    }
    QCoro::Task<QString> authorizeForServer(McpServerConfig,
                                            QMap<QString, QString> challengeHeaders) override
    {
        // Recorded before the refusal below, so refused sign-ins are counted too.
        m_script->challenges.append(challengeHeaders);
        if (m_script->signInToken.isEmpty()) {
            throw McpOAuthRequiredException(u"Sign-in refused."_s);
        }
        const QString token = m_script->signInToken; // a member given to co_return is moved
        co_return token;
    }
    QCoro::Task<std::optional<QString>> tokenAfterRejection(McpServerConfig,
                                                            QString rejectedToken) override
    {
        m_script->rejectedTokens.append(rejectedToken);
        const QString token = m_script->refreshedToken;
        if (token.isEmpty()) {
            co_return std::nullopt;
        }
        m_script->token = token; // stored, as a refreshed grant is
        co_return token;
    }

private:
    std::shared_ptr<OAuthScript> m_script;
};

// Answers every connection attempt as told, recording the ports asked for; never connects.
class RecordingConnector final : public McpEndpointConnector
{
public:
    explicit RecordingConnector(std::shared_ptr<QList<quint16>> ports)
        : m_ports(std::move(ports))
    {
    }
    // Host and time limit are ignored. The constant true makes every endpoint look reachable, so
    // no real connection to a remote name is tried.
    QCoro::Task<bool> canConnect(QString, quint16 port, std::chrono::milliseconds) override
    {
        m_ports->append(port);
        co_return true;
    }

private:
    // Shared with the test, which can no longer reach the connector once the service owns it.
    std::shared_ptr<QList<quint16>> m_ports;
};

// An MCP endpoint on the fake server: "initialize" answered with a session id and a protocol
// version, notifications and replies to the server's requests with 202, every other request by
// the test's script.
class FakeMcpEndpoint final
{
public:
    FakeMcpEndpoint()
    {
        // The handler captures this, so the endpoint must stay at one address while its server can
        // receive requests. The callbacks are looked up per request and may be replaced in the
        // middle of a test.
        m_server.on("POST", u"/mcp"_s, [this](const RecordedRequest &request) {
            const Json message = request.json();
            // A message without an "id" is a notification; one without a "method" is the client's
            // reply to a request of the server. Neither expects a JSON-RPC answer.
            if (!message.contains("id") || !message.contains("method")) {
                return FakeResponse::text({}, 202);
            }
            if (message["method"] == "initialize") {
                // The override receives the whole request, because the sign-in tests decide by its
                // Authorization header.
                if (onInitialize) {
                    return onInitialize(request);
                }
                return initialized(message["id"]);
            }
            // Without a script the request gets a 500, so a test that forgot to set one fails
            // instead of waiting.
            return onRequest ? onRequest(message["id"].get<qint64>()) : FakeResponse::text({}, 500);
        });
    }

    static FakeResponse initialized(const Json &id)
    {
        Json reply = Json::parse(R"({"jsonrpc":"2.0","result":{"protocolVersion":"2025-03-26",
            "capabilities":{},"serverInfo":{"name":"fake","version":"1"}}})");
        // The client's own id has to be echoed for the reply to match its request.
        reply["id"] = id;
        FakeResponse response = FakeResponse::json(reply);
        response.headers.append(qMakePair(QByteArray("Mcp-Session-Id"), QByteArray("session-1")));
        return response;
    }

    QString url() const { return m_server.baseUrl() + u"/mcp"_s; }
    test::FakeHttpServer &server() { return m_server; }
    // The decoded bodies of the POSTs received so far.
    QList<Json> messages() const
    {
        QList<Json> bodies;
        for (const RecordedRequest &request : m_server.requestsTo(u"/mcp"_s)) {
            bodies.append(request.json());
        }
        return bodies;
    }
    // The last request whose body carries the method.
    RecordedRequest lastWithMethod(const std::string &method) const
    {
        // Stays default-constructed if nothing matches, so a request that was never sent shows up
        // in the values the caller compares.
        RecordedRequest found;
        for (const RecordedRequest &request : m_server.requestsTo(u"/mcp"_s)) {
            // The client's replies to server requests have no "method"; the empty default lets
            // them be passed over.
            if (request.json().value("method", "") == method) {
                found = request;
            }
        }
        return found;
    }

    // Replaces the standard answer to "initialize" when set.
    std::function<FakeResponse(const RecordedRequest &)> onInitialize;
    // Answers the requests other than "initialize"; gets the id, which the reply normally has to
    // carry.
    std::function<FakeResponse(qint64 id)> onRequest;

private:
    test::FakeHttpServer m_server;
};

class McpServiceHttpTest : public test::McpStubServerTest
{
protected:
    void SetUp() override
    {
        // The base class goes first; after that the singleton gets this test's client. The short
        // pause between start attempts matters for servers that fail all five.
        McpStubServerTest::SetUp();
        McpServiceTestPeer peer(McpService::instance());
        peer.setOAuthClient(std::make_unique<ScriptedOAuthClient>(m_oauth));
        peer.setRetryPause(std::chrono::milliseconds(10));
    }

    McpServerConfig http(const QString &id, const QString &url) const
    {
        McpServerConfig config;
        config.serverId = id;
        config.name = u"Fake "_s + id;
        config.transport = u"streamable-http"_s;
        config.url = url;
        // Limits how long a request can hang, so a broken case fails instead of stalling the run.
        config.timeoutSeconds = 2;
        return config;
    }
    // The header part of the logged "HTTP MCP request" line of the method.
    QString loggedHeaders(const QString &serverId, const QString &method) const
    {
        for (const QString &line :
             logs.startingWith(u"HTTP MCP request -> server=%1 "_s.arg(serverId))) {
            if (line.contains(u"\"method\":\"%1\""_s.arg(method))) {
                // Cuts the line from "headers=" up to " body=". The first matching line wins, and
                // an empty string means that no such request was logged.
                const qsizetype start = line.indexOf(u"headers="_s);
                return line.mid(start, line.indexOf(u" body="_s) - start);
            }
        }
        return {};
    }

    std::shared_ptr<OAuthScript> m_oauth = std::make_shared<OAuthScript>();
    FakeMcpEndpoint endpoint;
};

CORO_TEST_F(McpServiceHttpTest, FreesALoopbackPortOnlyFromThisProgramsOwnProcesses)
{
    McpServiceTestPeer peer(McpService::instance());
    // The two flags give three kinds of port holder: neither for a process unrelated to the
    // program, the second for a leftover of it, and the first for one in its own job.
    test::PortHolder foreign(peer, false, false);
    test::PortHolder leftover(peer, false, true);
    test::PortHolder launched(peer, true, false);

    // The second argument allows leftovers to be stopped. It does not extend to the foreign
    // process, and without it the leftover is spared as well.
    const bool foreignFreed = co_await peer.freePort(foreign.url(), true);
    EXPECT_FALSE(foreignFreed);
    const bool leftoverKept = co_await peer.freePort(leftover.url(), false);
    EXPECT_FALSE(leftoverKept);
    EXPECT_TRUE(foreign.running());
    EXPECT_TRUE(leftover.running());

    const bool leftoverFreed = co_await peer.freePort(leftover.url(), true);
    EXPECT_TRUE(leftoverFreed);
    EXPECT_TRUE(test::processIsGone(leftover.pid()));
    // A process launched by the program is stopped even though leftovers are not allowed here.
    const bool launchedFreed = co_await peer.freePort(launched.url(), false);
    EXPECT_TRUE(launchedFreed);
    EXPECT_TRUE(test::processIsGone(launched.pid()));

    // Another host is never touched, whatever listens on the same port here.
    QUrl remote = foreign.url();
    remote.setHost(u"example.com"_s);
    const bool remoteFreed = co_await peer.freePort(remote, true);
    EXPECT_FALSE(remoteFreed);
    // The name localhost is accepted as loopback, but the leftover on this port is already gone,
    // so the answer is false: nothing was stopped.
    QUrl byName = leftover.url();
    byName.setHost(u"localhost"_s);
    const bool nothingLeft = co_await peer.freePort(byName, true);
    EXPECT_FALSE(nothingLeft);
    // The remote URL carried this process's port number, so its survival shows that the host was
    // checked too.
    EXPECT_TRUE(foreign.running());
}

CORO_TEST_F(McpServiceHttpTest, SendsTheHeadersInOrderAndKeepsSecretsOutOfTheLog)
{
    co_await signIn();
    AppConfig appConfig = AppConfig::freeLocalDefaults(agentsRoot());
    appConfig.featureFlags = {{u"authentication_profiles"_s, true}};
    co_await AppConfigService().saveConfig(appConfig);
    // "authorization" differs from the bearer's header only in letter case; "X-Workspace" has
    // a name that says nothing of a secret.
    AuthProfile lowerCase;
    lowerCase.id = u"p"_s;
    lowerCase.name = u"P"_s;
    lowerCase.kind = u"custom_header"_s;
    lowerCase.headerName = u"authorization"_s;
    lowerCase.secret = u"profile-secret"_s;
    AuthProfile workspace = lowerCase;
    workspace.id = u"q"_s;
    workspace.headerName = u"X-Workspace"_s;
    workspace.secret = u"workspace-secret"_s;
    const QList<AuthProfile> profiles{lowerCase, workspace};
    co_await AuthService::instance().saveProfiles(profiles);
    // Now the bearer token and profile "p" both want to set the Authorization header.
    m_oauth->token = u"oauth-token"_s;
    endpoint.onRequest = [](qint64 id) {
        Json reply = Json::parse(R"({"jsonrpc":"2.0","result":{"tools":[]}})");
        reply["id"] = id;
        return FakeResponse::json(reply);
    };

    McpService &mcp = McpService::instance();
    McpServerConfig bearer = http(u"b"_s, endpoint.url());
    bearer.authProfileId = u"p"_s;
    co_await mcp.startServer(bearer);
    CO_ASSERT_TRUE(mcp.isServerActive(u"b"_s));
    co_await mcp.listTools(bearer);

    const RecordedRequest initialize = endpoint.lastWithMethod("initialize");
    // The OAuth token wins over the profile's header of the same name, although the two are
    // spelled with different case.
    EXPECT_EQ(initialize.header("Authorization"), "Bearer oauth-token");
    EXPECT_EQ(initialize.header("Accept"), "application/json, text/event-stream");
    // The session id and the protocol version come from the answer to "initialize", so this
    // request cannot carry them yet; the two later messages must.
    EXPECT_FALSE(initialize.headers.contains("mcp-session-id"));
    EXPECT_FALSE(initialize.headers.contains("mcp-protocol-version"));
    for (const std::string method : {"notifications/initialized", "tools/list"}) {
        SCOPED_TRACE(method);
        const RecordedRequest later = endpoint.lastWithMethod(method);
        EXPECT_EQ(later.header("Mcp-Session-Id"), "session-1");
        EXPECT_EQ(later.header("MCP-Protocol-Version"), "2025-03-26");
        EXPECT_EQ(later.header("Authorization"), "Bearer oauth-token");
    }
    // Asked at the start and before each of the three messages.
    EXPECT_EQ(m_oauth->tokenRequests, 4);
    // The exact text pins the order of the headers and shows a single Authorization entry, so the
    // profile's lower-case header was dropped and not merely overshadowed.
    EXPECT_EQ(loggedHeaders(u"b"_s, u"tools/list"_s),
              u"headers={Content-Type: application/json, Accept: application/json, "
              "text/event-stream, Authorization: [redacted], Mcp-Session-Id: session-1, "
              "MCP-Protocol-Version: 2025-03-26}"_s);
    const QStringList initializeLines = logs.startingWith(u"Initialize request for b: "_s);
    CO_ASSERT_EQ(initializeLines.size(), 1);
    // Only the beginning is compared, up to the request id, whose value the test does not fix.
    EXPECT_TRUE(initializeLines[0].startsWith(
        u"Initialize request for b: method=POST, url=%1, headers={Content-Type: "
        "application/json, Accept: application/json, text/event-stream, Authorization: "
        "[redacted]}, body={\"jsonrpc\":\"2.0\",\"id\":"_s.arg(endpoint.url())));
    EXPECT_EQ(logs.startingWith(u"Initialize response for b: status=200, "
                                "content-type=application/json, session-id=session-1, body={"_s)
                  .size(),
              1);

    // Without a token the profile's header is the only credential. The separate server id "w"
    // keeps these log lines apart from those of "b".
    m_oauth->token.clear();
    McpServerConfig custom = http(u"w"_s, endpoint.url());
    custom.authProfileId = u"q"_s;
    co_await mcp.startServer(custom);
    co_await mcp.listTools(custom);
    // Both servers use the same endpoint, so this relies on the request of "w" being the latest
    // "tools/list".
    EXPECT_EQ(endpoint.lastWithMethod("tools/list").header("X-Workspace"), "workspace-secret");
    EXPECT_TRUE(loggedHeaders(u"w"_s, u"tools/list"_s).contains(u"X-Workspace: [redacted]"_s));
    // Searches the whole log, bodies and errors included. The profile secret displaced by the
    // bearer token must not appear either.
    const QStringList secrets{u"oauth-token"_s, u"profile-secret"_s, u"workspace-secret"_s};
    for (const QString &secret : secrets) {
        EXPECT_FALSE(logs.anyContains(secret)) << secret.toStdString();
    }
}

// One reply to a "tools/call" and what the request gives: its result as compact JSON, or the
// error text ("<id>" stands for the request's id).
struct ReplyCase
{
    const char *name;
    std::function<FakeResponse(qint64 id)> respond;
    QString outcome;
};

// Works on the raw text, because a template holding <id> is not valid JSON until the number is in.
// Every occurrence is replaced: with id 5, "999<id>" becomes 9995.
QByteArray withId(const char *json, qint64 id)
{
    return QByteArray(json).replace("<id>", QByteArray::number(id));
}

FakeResponse eventStreamText(const QByteArray &body)
{
    return FakeResponse::text(body, 200, "text/event-stream");
}

// The cases run in this order against one session. The 500 case switches the session id to
// "session-2", which the test checks at the end, so a case added after it must not send a
// different one.
const std::vector<ReplyCase> &replyCases()
{
    static const std::vector<ReplyCase> cases{
        {"a JSON reply without an id answers the request it came for",
         [](qint64) { return FakeResponse::json(Json::parse(R"({"jsonrpc":"2.0","result":1})")); },
         u"1"_s},
        {"an event with two data lines",
         [](qint64 id) {
             // The data lines of one event are joined with a newline before parsing, and the extra
             // blanks after the second colon are harmless white space in JSON. The event's own
             // "id: 1" is not the JSON-RPC id.
             return eventStreamText(withId("event: message\nid: 1\ndata: {\"jsonrpc\":\"2.0\",\n"
                                           "data:   \"id\":<id>,\"result\":{\"lines\":2}}\n\n",
                                           id));
         },
         u"{\"lines\":2}"_s},
        {"an event stream told by its first bytes",
         [](qint64 id) {
             // The content type says text/plain, so only the "data:" after the leading white space
             // marks this as an event stream. No blank line closes the event, so it has to be
             // delivered when the stream ends.
             return FakeResponse::text(
                 withId("\r\n  data: {\"jsonrpc\":\"2.0\",\"id\":<id>,\"result\":2}", id), 200,
                 "text/plain");
         },
         u"2"_s},
        {"a charset named by the content type",
         [](qint64 id) {
             // The byte E9 is "é" in ISO 8859-1 but malformed as UTF-8, so the result is right
             // only if the charset is honoured. The literal is split because escapes do not work
             // inside a raw string.
             return FakeResponse::text(withId(R"({"jsonrpc":"2.0","id":<id>,"result":"caf)"
                                              "\xe9\"}",
                                              id),
                                       200, "application/json; charset=iso-8859-1");
         },
         u"\"café\""_s},
        {"an event stream cut between CR and LF and inside characters",
         [](qint64 id) {
             // One byte per piece splits each CR LF pair and the two-byte characters, such as C3
             // A9 for "é". A lone CR must not count as a second line end, and decoding has to wait
             // for the complete character.
             return FakeResponse::pieces(
                 withId(": comment\r\ndata: {\"jsonrpc\":\"2.0\",\"id\":<id>,\r\ndata: "
                        "\"result\":\"h\xc3\xa9llo w\xc3\xb6rld\"}\r\n\r\n",
                        id),
                 1);
         },
         u"\"héllo wörld\""_s},
        {"a JSON-RPC error",
         [](qint64 id) {
             // This arrives as an exception, so the outcome is the error object's text form and
             // not compact JSON.
             return FakeResponse::json(Json::parse(withId(
                 R"({"jsonrpc":"2.0","id":<id>,"error":{"code":-32602,"message":"Bad"}})", id)));
         },
         u"{code: -32602, message: Bad}"_s},
        {"400", [](qint64) { return FakeResponse::text("bad request", 400); },
         u"Exception: HTTP post failed for f: 400 bad request"_s},
        {"401 to a request other than initialize",
         [](qint64) {
             // The challenge header would justify a sign-in for "initialize"; here the refusal
             // simply fails the request. No token was sent, so there is none to replace either.
             FakeResponse response = FakeResponse::text("who are you", 401);
             response.headers.append(
                 qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer")));
             return response;
         },
         u"Exception: HTTP post failed for f: 401 who are you"_s},
        {"500 with a new session id",
         [](qint64) {
             // The new session id must be taken over although the request itself fails.
             FakeResponse response = FakeResponse::text("boom", 500);
             response.headers.append(
                 qMakePair(QByteArray("Mcp-Session-Id"), QByteArray("session-2")));
             return response;
         },
         u"Exception: HTTP post failed for f: 500 boom"_s},
        {"a reply to another request",
         [](qint64 id) {
             // With request id 5 the reply carries 9995. It is not accepted for the waiting
             // request, and its text is quoted in the error.
             return FakeResponse::json(
                 Json::parse(withId(R"({"jsonrpc":"2.0","id":999<id>,"result":{}})", id)));
         },
         u"Exception: Unrecognized MCP response for f request id=<id>: "
         "{\"jsonrpc\":\"2.0\",\"id\":999<id>,\"result\":{}}"_s},
        {"malformed JSON",
         [](qint64) { return FakeResponse::text("{\"jsonrpc\":", 200, "application/json"); },
         u"Exception: Unrecognized MCP response for f request id=<id>: {\"jsonrpc\":"_s},
        {"bytes that are not UTF-8 in an event stream",
         [](qint64) { return eventStreamText("data: {\"a\":\"\xff\"}\n\n"); },
         u"FormatException: Invalid UTF-8 data in the streamed reply"_s},
        {"a stream that ends before the reply",
         [](qint64) {
             // The notification is valid but answers nothing. The error names method and id,
             // unlike the two cases below, where the HTTP exchange itself runs over the limit.
             return eventStreamText(
                 "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\"}\n\n");
         },
         u"TimeoutException: Timed out waiting for MCP response: server=f method=tools/call "
         "id=<id>"_s},
        {"a reply slower than the limit",
         [](qint64) {
             FakeResponse response;
             response.hang = true;
             return response;
         },
         u"TimeoutException: Timed out waiting for MCP HTTP response: server=f"_s},
        {"comment lines at short intervals past the limit",
         [](qint64) {
             // Twenty chunks at 150 ms make 3 seconds, past the limit, though each gap is far
             // below it. The limit therefore has to cover the whole reply and must not start again
             // with each chunk.
             std::vector<FakeResponse::Chunk> chunks(
                 20, FakeResponse::Chunk{": keep-alive\n\n", std::chrono::milliseconds(150)});
             FakeResponse response;
             response.headers.append(
                 qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
             response.chunks = std::move(chunks);
             return response;
         },
         u"TimeoutException: Timed out waiting for MCP HTTP response: server=f"_s},
    };
    return cases;
}

CORO_TEST_F(McpServiceHttpTest, HandlesEachKindOfReply)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    co_await mcp.startServer(http(u"f"_s, endpoint.url()));
    CO_ASSERT_TRUE(mcp.isServerActive(u"f"_s));

    for (const ReplyCase &reply : replyCases()) {
        SCOPED_TRACE(reply.name);
        // Keeps -1 if the request never reaches the endpoint, which then shows in the expected
        // text.
        qint64 sentId = -1;
        // Refers to variables of this pass of the loop, so it has to be replaced before the next
        // request is sent, as each pass does.
        endpoint.onRequest = [&reply, &sentId](qint64 id) {
            sentId = id;
            return reply.respond(id);
        };
        QString outcome;
        try {
            const std::optional<Json> result =
                co_await peer.send(u"f"_s, u"tools/call"_s, Json::object(), 1);
            outcome = result ? dumpCompact(*result) : u"none"_s;
        } catch (const std::exception &) {
            // Takes no argument and describes the exception being handled, so it has to be called
            // inside the catch block.
            outcome = currentErrorText();
        }
        EXPECT_EQ(outcome.toStdString(),
                  QString(reply.outcome).replace(u"<id>"_s, QString::number(sentId)).toStdString());
        // Failed and timed-out requests must remove their pending entry too, or one would be left
        // behind for each of them.
        EXPECT_EQ(peer.pendingCount(u"f"_s), 0u);
    }
    // The session id of the error reply is sent from then on; only "initialize" signs in.
    EXPECT_EQ(endpoint.lastWithMethod("tools/call").header("Mcp-Session-Id"), "session-2");
    EXPECT_TRUE(m_oauth->challenges.isEmpty());
    // None of the failed requests may take the server down.
    EXPECT_TRUE(mcp.isServerActive(u"f"_s));
}

CORO_TEST_F(McpServiceHttpTest, AnswersServerRequestsWhileTheStreamIsStillOpen)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    endpoint.onRequest = [](qint64 id) {
        FakeResponse response;
        response.headers.append(
            qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
        // The two server requests are sent first, and the actual reply follows 1.5 seconds later.
        // Their ids are a string and a number, because the answers have to echo each in its own
        // type.
        response.chunks = {
            {"data: {\"jsonrpc\":\"2.0\",\"id\":\"srv-1\",\"method\":\"roots/list\"}\n\n"},
            {"data: {\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"sampling/createMessage\"}\n\n"},
            {withId("data: {\"jsonrpc\":\"2.0\",\"id\":<id>,\"result\":{\"content\":[]}}\n\n", id),
             std::chrono::milliseconds(1500)}};
        return response;
    };
    co_await mcp.startServer(http(u"f"_s, endpoint.url()));

    // A QCoro task starts running when it is created, so the request is under way while the test
    // watches the endpoint without awaiting it.
    QCoro::Task<std::optional<Json>> calling =
        peer.send(u"f"_s, u"tools/call"_s, Json::object(), 5);
    const auto answered = [this] {
        int answers = 0;
        for (const Json &message : endpoint.messages()) {
            // Only the client's answers carry "result" or "error"; its own requests and
            // notifications carry a "method" instead.
            answers += message.contains("result") || message.contains("error") ? 1 : 0;
        }
        return answers == 2;
    };
    // The wait of 1 second is shorter than the 1.5 second delay of the last chunk, so a client
    // that reads the whole stream before answering fails here.
    const bool answeredFirst = co_await test::waitUntilAsync(answered, std::chrono::seconds(1));
    EXPECT_TRUE(answeredFirst);
    // The call is still unfinished, which confirms that the answers went out while the stream was
    // open.
    EXPECT_FALSE(calling.isReady());
    const std::optional<Json> result = co_await std::move(calling);
    EXPECT_EQ(dumpCompact(result.value_or(Json())), uR"({"content":[]})"_s);

    QList<Json> answers;
    for (const Json &message : endpoint.messages()) {
        if (message.contains("result") || message.contains("error")) {
            answers.append(message);
        }
    }
    CO_ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(dumpCompact(answers[0]),
              uR"({"jsonrpc":"2.0","id":"srv-1","result":{"roots":[]}})"_s);
    // A method the client does not support must still be answered, with the JSON-RPC error for an
    // unknown method, so the server is not left waiting.
    EXPECT_EQ(
        dumpCompact(answers[1]),
        uR"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found"}})"_s);
}

CORO_TEST_F(McpServiceHttpTest, SignsInOnceAfterA401ToInitialize)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    // Accepts only the token given by the sign-in; with no token or a wrong one the answer is a
    // 401 with a challenge.
    endpoint.onInitialize = [](const RecordedRequest &request) {
        if (request.header("Authorization") == "Bearer signed-in") {
            return FakeMcpEndpoint::initialized(request.json()["id"]);
        }
        FakeResponse response = FakeResponse::text("sign in first", 401);
        response.headers.append(qMakePair(QByteArray("WWW-Authenticate"),
                                          QByteArray("Bearer resource_metadata=\"x\"")));
        return response;
    };

    m_oauth->signInToken = u"signed-in"_s;
    co_await mcp.startServer(http(u"ok"_s, endpoint.url()));
    EXPECT_TRUE(mcp.isServerActive(u"ok"_s));
    CO_ASSERT_EQ(m_oauth->challenges.size(), 1);
    // The challenge has to reach the OAuth client unchanged, as it tells where the sign-in details
    // are found.
    EXPECT_EQ(m_oauth->challenges[0].value(u"WWW-Authenticate"_s),
              u"Bearer resource_metadata=\"x\""_s);
    // The script's token is still blank, so this bearer can only be the one the service kept from
    // the sign-in.
    EXPECT_EQ(endpoint.lastWithMethod("notifications/initialized").header("Authorization"),
              "Bearer signed-in");

    // A sign-in whose token is refused again is not repeated; a refused sign-in fails the
    // attempt with its own error.
    const std::vector<std::pair<QString, QString>> failures{
        {u"still-wrong"_s, u"Exception: HTTP post failed for again: 401 sign in first"_s},
        {QString(), u"Sign-in refused."_s}};
    for (const std::pair<QString, QString> &failure : failures) {
        const QString error = failure.second;
        SCOPED_TRACE(error.toStdString());
        // An empty value makes the client refuse the sign-in; "still-wrong" signs in but is turned
        // down by the endpoint.
        m_oauth->signInToken = failure.first;
        m_oauth->challenges.clear();
        co_await mcp.startServer(http(u"again"_s, endpoint.url()));
        EXPECT_FALSE(mcp.isServerActive(u"again"_s));
        // Five start attempts with one sign-in each. Signing in again after the second 401 would
        // give a higher count.
        EXPECT_EQ(m_oauth->challenges.size(), 5);
        EXPECT_TRUE(logs.contains(u"Initialize attempt 5/5 failed for Fake again: "_s + error))
            << logs.startingWith(u"Initialize attempt"_s).join(u"\n"_s).toStdString();
        // Cleared so that the next case cannot be satisfied by lines of this one.
        logs.clear();
    }
}

CORO_TEST_F(McpServiceHttpTest, ARejectedTokenIsReplacedOnceAndTheRequestSentAgain)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    m_oauth->token = u"stale"_s;
    m_oauth->refreshedToken = u"fresh"_s;
    co_await mcp.startServer(http(u"r"_s, endpoint.url()));
    CO_ASSERT_TRUE(mcp.isServerActive(u"r"_s));
    int refusals = 1;
    endpoint.onRequest = [&refusals](qint64 id) {
        // Counts down on each request: starting from 1, the first is refused and the second, now
        // at 0, is answered.
        if (refusals-- > 0) {
            return FakeResponse::text("expired", 401);
        }
        Json reply = Json::parse(R"({"jsonrpc":"2.0","result":{}})");
        reply["id"] = id;
        return FakeResponse::json(reply);
    };
    const std::optional<Json> result = co_await peer.send(u"r"_s, u"tools/list"_s);
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(m_oauth->rejectedTokens, QStringList{u"stale"_s});
    QList<QByteArray> sent;
    for (const RecordedRequest &request : endpoint.server().requestsTo(u"/mcp"_s)) {
        if (request.json().value("method", "") == "tools/list") {
            sent.append(request.header("Authorization"));
        }
    }
    // The same request went out twice, first with the stored token and then with its replacement.
    EXPECT_EQ(sent, (QList<QByteArray>{"Bearer stale", "Bearer fresh"}));

    // One replacement per request: a second refusal is the request's failure.
    refusals = 2;
    m_oauth->refreshedToken = u"fresher"_s;
    EXPECT_EQ(co_await test::errorTextOf(peer.send(u"r"_s, u"tools/list"_s)),
              u"Exception: HTTP post failed for r: 401 expired"_s);
    // The script now holds "fresh", so that token is refused and reported. The second refusal, of
    // "fresher", ends the request without another report.
    EXPECT_EQ(m_oauth->rejectedTokens, (QStringList{u"stale"_s, u"fresh"_s}));
    // Replacing a token is separate from signing in, which these requests must not start.
    EXPECT_TRUE(m_oauth->challenges.isEmpty());
}

CORO_TEST_F(McpServiceHttpTest, TheStandInRefusesSignIn)
{
    // Replaces the scripted client that SetUp installed with the one that cannot sign in.
    McpServiceTestPeer(McpService::instance()).setOAuthClient(McpOAuthClient::unavailable());
    endpoint.onInitialize = [](const RecordedRequest &) {
        // Carries no challenge header; the service asks for a sign-in all the same, as the error
        // below comes from the client.
        return FakeResponse::text("sign in first", 401);
    };
    co_await McpService::instance().startServer(http(u"s"_s, endpoint.url()));
    EXPECT_TRUE(logs.contains(u"Initialize attempt 1/5 failed for Fake s: Sign-in for remote MCP "
                              "servers is not available yet."_s));
}

CORO_TEST_F(McpServiceHttpTest, GivesUpWaitingForAPortThatNeverOpens)
{
    McpService &mcp = McpService::instance();
    // Shortens the wait for the port, which here always runs its full length.
    McpServiceTestPeer(mcp).setHttpServerWait(std::chrono::milliseconds(300));
    // The port is free and the configuration has no command, so nothing will ever listen on it.
    const QString url = u"http://127.0.0.1:%1/mcp"_s.arg(test::freeLoopbackPort());
    co_await mcp.startServer(http(u"w"_s, url));
    EXPECT_FALSE(mcp.isServerActive(u"w"_s));
    EXPECT_TRUE(logs.contains(
        u"Failed to start MCP server Fake w: Exception: Timed out waiting for MCP HTTP server at "_s
        + url));
    // The endpoint of the fixture runs on another port and must not be contacted in its place.
    EXPECT_TRUE(endpoint.server().requests().isEmpty());
}

CORO_TEST_F(McpServiceHttpTest, ARemoteHostsPortIsNeverFreedNorRetried)
{
    McpService &mcp = McpService::instance();
    McpServiceTestPeer peer(mcp);
    auto ports = std::make_shared<QList<quint16>>();
    // Reports the remote host as reachable, which leads the service into the branch where an
    // endpoint is already in use.
    peer.setConnector(std::make_unique<RecordingConnector>(ports));
    // The remote host is reached through the fake server as a proxy, which refuses everything.
    endpoint.server().onAny([](const RecordedRequest &) { return FakeResponse::text("no", 500); });
    // The proxy applies to the whole process, so the old one is kept and put back at the end.
    const QNetworkProxy saved = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, endpoint.server().port()));
    // A process of this program's own job listens on the same port number here.
    test::PortHolder local(peer, true, false);
    const QString url = u"http://mcp.remote.test:%1/mcp"_s.arg(local.port());

    McpServerConfig config = http(u"r"_s, url);
    config.command = u"python3"_s;
    // The program would exit at once with code 3, so it could never serve the endpoint if it were
    // launched.
    config.args = {u"-c"_s, u"raise SystemExit(3)"_s};
    co_await mcp.startServer(config);
    EXPECT_TRUE(logs.contains(
        u"MCP HTTP endpoint already reachable for Fake r; reusing existing server at "_s + url));
    // Reusing the endpoint leads to a real request, which the proxy answers with a 500, so the
    // start fails without any launch or killed process.
    EXPECT_TRUE(logs.anyContains(u"Failed to start MCP server Fake r: "_s));
    EXPECT_FALSE(logs.anyContains(u"Killed stale process"_s));

    // Now the endpoint has to be freed before launching. A remote one cannot be, so the start ends
    // before the launcher runs.
    config.alwaysLaunchCommand = true;
    co_await mcp.startServer(config);
    EXPECT_TRUE(logs.contains(u"Failed to start MCP server Fake r: Exception: "
                              "alwaysLaunchCommand=true, but endpoint %1 is already in use and "
                              "could not be stopped."_s.arg(url)));
    EXPECT_FALSE(logs.anyContains(u"Starting MCP server launcher"_s));
    // This process could be stopped if the URL were a loopback one, so it shows that a matching
    // port number alone does not count.
    EXPECT_TRUE(local.running());

    // A URL without a port is probed on 443 for https and on 80 otherwise.
    const std::vector<std::pair<QString, quint16>> defaults{{u"https"_s, 443}, {u"http"_s, 80}};
    for (const std::pair<QString, quint16> &scheme : defaults) {
        ports->clear();
        co_await mcp.startServer(http(u"p"_s, scheme.first + u"://mcp.remote.test/mcp"_s));
        CO_ASSERT_FALSE(ports->isEmpty());
        // Only the first probe is compared, as a start may probe more than once.
        EXPECT_EQ(ports->first(), scheme.second);
    }
    QNetworkProxy::setApplicationProxy(saved);
}

} // namespace
} // namespace tovrin
