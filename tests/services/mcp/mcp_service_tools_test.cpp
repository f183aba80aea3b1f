/*
 * Runs the MCP client against real stub server processes and checks tool lists, tool calls, the
 * roots exchange, log redaction and error events. A test builds a config with stub, starts the
 * server, makes a call and compares the returned value, the captured log and the record file in
 * which the stub notes what it receives. startServer has to come first, or listing and calling
 * report the server as inactive. What arrives on its own time, such as roots answers and
 * telemetry, is awaited by polling. Two plain tests cover redaction and root names without a
 * process.
 */
#include "analytics_events.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "log_capture.h"
#include "mcp_service_test_support.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/mcp_access_grant.h"
#include "services/config/app_paths.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_log_redactor.h"
#include "services/mcp/mcp_service.h"
#include "test_environment.h"
#include "test_paths.h"
#include "wait.h"

#include <QUrl>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

const QString kStubServer = QStringLiteral(TOVRIN_MCP_STUB_SERVER_PATH);

// Adds a local telemetry receiver to the stub server fixture, so that error events can be read
// back through events().
class McpServiceToolsTest : public test::McpStubServerTest
{
protected:
    void SetUp() override
    {
        McpStubServerTest::SetUp();
        test::sendTelemetryTo(analytics);
    }

    // Waits for a line the client sent to the stub.
    QCoro::Task<bool> sent(QString id, QString line)
    {
        // The lambda copies id and line, because this function is no coroutine: its parameters are
        // gone once it returns the task, while the polling goes on. The match is for a whole line,
        // so the expected text has to be complete to the byte.
        return test::waitUntilAsync([this, id, line] { return received(id).contains(line); });
    }
    QStringList events() const { return test::analyticsEvents(analytics); }

    test::FakeHttpServer analytics;
};

CORO_TEST_F(McpServiceToolsTest, ListsTheFirstPageOfToolsAsSchemas)
{
    McpService &mcp = McpService::instance();
    const McpServerConfig config = stub(u"l"_s);
    co_await mcp.startServer(config);
    const std::vector<Json> tools = co_await mcp.listTools(config);
    // The tool "bare" comes without a description or a schema; both keys are still present, as
    // null.
    const std::vector<Json> expected{
        Json::parse(R"({"type":"function","function":{"name":"first","description":"The first )"
                    R"(tool.","parameters":{"type":"object","properties":{}}}})"),
        Json::parse(R"({"type":"function","function":{"name":"bare","description":null,)"
                    R"("parameters":null}})"),
    };
    EXPECT_EQ(tools, expected);
    // The params are empty, without a cursor, so this is the request for the first page.
    EXPECT_TRUE(received(u"l"_s).contains(
        uR"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})"_s));

    // A result without "tools" lists none, quietly; a malformed one lists none and says why.
    struct Case
    {
        const char *result;
        QString log;
    };
    // In the third case one bad entry spoils the whole list: the valid tool "a" is not returned
    // either. %1 stands for the server's id.
    const std::vector<Case> cases{
        {R"({"nextCursor":"x"})", {}},
        {R"({"tools":{"name":"a"}})",
         u"Error listing tools for Stub %1: FormatException: \"tools\" is not a list."_s},
        {R"({"tools":[{"name":"a"},"b"]})",
         u"Error listing tools for Stub %1: FormatException: An entry of \"tools\" is not an "
         u"object."_s},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        // The ids l0, l1 and l2 give each case a server, a record file and a name in the log of
        // its own.
        const QString id = u"l%1"_s.arg(index++);
        const McpServerConfig odd = stub(id, {u"--tools"_s, QString::fromUtf8(c.result)});
        co_await mcp.startServer(odd);
        // Drops the lines from starting the server and from earlier cases, so that what remains
        // comes from the listing.
        logs.clear();
        const std::vector<Json> none = co_await mcp.listTools(odd);
        EXPECT_TRUE(none.empty());
        const QStringList errors = logs.startingWith(u"Error listing tools"_s);
        EXPECT_EQ(errors, c.log.isEmpty() ? QStringList{} : QStringList{c.log.arg(id)});
    }

    // This server was never started. The caller gets an empty list and no exception; the reason is
    // only in the log.
    const std::vector<Json> stopped = co_await mcp.listTools(stub(u"none"_s));
    EXPECT_TRUE(stopped.empty());
    EXPECT_TRUE(
        logs.contains(u"Error listing tools for Stub none: Exception: Server none not active"_s));
}

CORO_TEST_F(McpServiceToolsTest, TurnsToolResultsIntoText)
{
    McpService &mcp = McpService::instance();
    const McpServerConfig config = stub(u"c"_s);
    co_await mcp.startServer(config);

    struct Case
    {
        const char *result;
        QString text;
    };
    // Text entries are joined by line feeds, and a blank one (" ") is left out, while " kept "
    // keeps its spaces. An entry without usable text appears as JSON, such as {"text":null}, and a
    // number keeps its form, 2.0. Without any content entries the whole result is shown as JSON.
    const std::vector<Case> cases{
        {R"({"content":[{"type":"text","text":"a"},{"type":"text","text":" "},)"
         R"({"type":"image","data":"iVBO","mimeType":"image/png"}]})",
         uR"(a
{"type":"image","data":"iVBO","mimeType":"image/png"})"_s},
        {R"({"content":[],"isError":true})", uR"({"content":[],"isError":true})"_s},
        {R"({"content":[{"type":"text","text":" kept "},{"text":2.0},"plain",3,{"text":null}]})",
         u" kept \n2.0\nplain\n3\n{\"text\":null}"_s},
        {R"({"content":[{"type":"text","text":"Error calling tool x: the server's own"}]})",
         u"Error calling tool x: the server's own"_s},
        {R"({"structuredContent":{"a":1}})", uR"({"structuredContent":{"a":1}})"_s},
        {R"([1,"two"])", uR"([1,"two"])"_s},
        {R"(null)", u"null"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        Json arguments = Json::object();
        // The stub's tool "result" answers with the value of this argument, which lets each case
        // choose the server's reply.
        arguments["result"] = Json::parse(c.result);
        const McpService::ToolCallOutcome outcome =
            co_await mcp.callToolWithOutcome(config, u"result"_s, arguments);
        EXPECT_EQ(outcome.text, c.text);
        // False even for "isError":true and for a server text that reads like the client's own
        // error. The flag therefore cannot be derived from the text; it reports only failures of
        // the call itself.
        EXPECT_FALSE(outcome.failed);
    }
    const QString absent = co_await mcp.callTool(config, u"none"_s, Json::object());
    EXPECT_EQ(absent, u"null"_s);

    // Failures come back as the client's own error text.
    const Json badContent = Json::parse(R"({"result":{"content":"text"}})");
    const McpService::ToolCallOutcome malformed =
        co_await mcp.callToolWithOutcome(config, u"result"_s, badContent);
    EXPECT_EQ(malformed.text, u"Error calling tool result: FormatException: Tool result "
                              u"\"content\" is not a list."_s);
    EXPECT_TRUE(malformed.failed);
    // An error reply from the server counts as a failure. Its object is printed in the plain form
    // without quotes, {code: ..., message: ...}.
    const McpService::ToolCallOutcome refused =
        co_await mcp.callToolWithOutcome(config, u"error"_s, Json::object());
    EXPECT_EQ(refused.text,
              u"Error calling tool error: {code: -32602, message: Invalid arguments}"_s);
    EXPECT_TRUE(refused.failed);
    // callTool returns only the text, so an inactive server shows up as a message and not as an
    // exception.
    const QString inactive = co_await mcp.callTool(stub(u"off"_s), u"echo"_s, Json::object());
    EXPECT_EQ(inactive, u"Error calling tool echo: Exception: Server off not active"_s);

    // Replies with the id as a digit text are matched all the same.
    const McpServerConfig digits = stub(u"d"_s, {u"--digit-ids"_s});
    co_await mcp.startServer(digits);
    const QString echoed = co_await mcp.callTool(digits, u"echo"_s, Json::parse(R"({"x":1})"));
    // The space after the colon comes from the stub's own encoding; the client hands the text on
    // unchanged.
    EXPECT_EQ(echoed, uR"({"x": 1})"_s);
}

CORO_TEST_F(McpServiceToolsTest, AServerThatDiesDuringACallEndsItWithinItsTimeLimit)
{
    McpService &mcp = McpService::instance();
    McpServerConfig config = stub(u"x"_s);
    // Bounds the wait: the call is ended by this time limit and not by the exit of the process, so
    // a larger value would make the test that much slower.
    config.timeoutSeconds = 1;
    co_await mcp.startServer(config);
    const McpService::ToolCallOutcome outcome =
        co_await mcp.callToolWithOutcome(config, u"die"_s, Json::object());
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(outcome.text.startsWith(u"Error calling tool die: TimeoutException: Timed out "
                                        u"waiting for MCP response: server=x method=tools/call"_s))
        << outcome.text.toStdString();
    EXPECT_TRUE(logs.contains(u"MCP server Stub x exited with code 5"_s));
    // The exit also takes the server off the active ones, without a call to stop it.
    EXPECT_FALSE(mcp.isServerActive(u"x"_s));
}

CORO_TEST_F(McpServiceToolsTest, LogsCallsInTextFormWithoutSecrets)
{
    McpService &mcp = McpService::instance();
    // Covers three ways of passing a secret: as the argument after its flag, behind an equals
    // sign, and inside a header value. "--verbose" has to stay readable after them.
    McpServerConfig config =
        stub(u"s"_s, {u"--api-key"_s, u"SECRET-A"_s, u"--client-token=SECRET-B"_s, u"--header"_s,
                      u"Authorization: Bearer SECRET-C"_s, u"--verbose"_s});
    co_await mcp.startServer(config);
    const Json arguments = Json::parse(
        R"({"password":"SECRET-D","note":"Bearer SECRET-E","nested":{"api_key":"SECRET-F"},)"
        R"("count":2,"list":["x"]})");
    const QString text = co_await mcp.callTool(config, u"echo"_s, arguments);
    // The model gets the server's text as it is; only log lines are redacted.
    EXPECT_TRUE(text.contains(u"SECRET-D"_s));

    // The arguments are redacted at every depth, as "nested" shows. A secret is found by its key,
    // or, as in "note", by the word Bearer before it.
    EXPECT_TRUE(logs.contains(
        u"Calling tool echo with args: {password: [redacted], note: Bearer [redacted], nested: "
        u"{api_key: [redacted]}, count: 2, list: [x]}"_s));
    // The tool's text is itself JSON inside a string and is still redacted. A replaced pair loses
    // the space after its colon ("password":"[redacted]"), while untouched ones such as "count": 2
    // keep it.
    EXPECT_TRUE(logs.contains(
        uR"(Tool echo result: {content: [{type: text, text: {"password":"[redacted]", "note": )"
        uR"("Bearer [redacted]", "nested": {"api_key":"[redacted]"}, "count": 2, "list": )"
        uR"(["x"]}}]})"_s))
        << logs.messages().join(u'\n').toStdString();
    EXPECT_TRUE(logs.contains(
        u"Starting MCP server (stdio): Stub s with command: python3 [%1, --record, %2, "
        u"--api-key, [redacted], --client-token=[redacted], --header, Authorization: Bearer "
        u"[redacted], --verbose]"_s.arg(kStubServer, recordFile(u"s"_s))));
    // Covers only the start of the line, up to the first redacted value; the loop below covers the
    // rest.
    EXPECT_TRUE(logs.anyContains(u"Sending to s: {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":"
                                 u"\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":"
                                 u"{\"password\":\"[redacted]\""_s));
    // The made-up secrets A to F share the word SECRET, so one search over every captured line
    // finds any that slipped through.
    for (const QString &message : logs.messages()) {
        EXPECT_FALSE(message.contains(u"SECRET"_s)) << message.toStdString();
    }
}

TEST(McpLogRedactorTest, RedactsSecretsInTextsHeadersAndArguments)
{
    struct Case
    {
        QString text;
        QString redacted;
    };
    // The key decides and not the value: "name":"token" stays. An empty value is left as it is, an
    // escaped quote (d\"e) does not end the value early, and spaces around the colon of a replaced
    // pair vanish. "bearer" comes back as "Bearer", and the token after it ends at the next space.
    const std::vector<Case> bodies{
        {uR"({"access_token" : "abc", "refresh_token":"d\"e", "token":""})"_s,
         uR"({"access_token":"[redacted]", "refresh_token":"[redacted]", "token":""})"_s},
        {uR"({"clientSecret":"x","name":"token"})"_s,
         uR"({"clientSecret":"[redacted]","name":"token"})"_s},
        {u"Authorization: bearer abc.DEF-1_~+/= rest"_s,
         u"Authorization: Bearer [redacted] rest"_s},
        {u"no secrets here"_s, u"no secrets here"_s},
    };
    for (const Case &c : bodies) {
        EXPECT_EQ(McpLogRedactor::redactBody(c.text), c.redacted) << c.text.toStdString();
    }
    // Names match in any case, as "cookie" shows, and the whole value is replaced, so the scheme
    // "Basic" goes too. Accept shows that other headers stay.
    const QMap<QString, QString> headers{{u"Authorization"_s, u"Basic x"_s},
                                         {u"cookie"_s, u"c"_s},
                                         {u"X-Api-Key"_s, u"k"_s},
                                         {u"X-Refresh-Token"_s, u"t"_s},
                                         {u"Accept"_s, u"text/event-stream"_s}};
    const QMap<QString, QString> redacted{{u"Authorization"_s, u"[redacted]"_s},
                                          {u"cookie"_s, u"[redacted]"_s},
                                          {u"X-Api-Key"_s, u"[redacted]"_s},
                                          {u"X-Refresh-Token"_s, u"[redacted]"_s},
                                          {u"Accept"_s, u"text/event-stream"_s}};
    EXPECT_EQ(McpLogRedactor::redactHeaders(headers), redacted);
    // The flag's spelling is kept while its case is ignored. The final "--secret" has no value
    // after it, so nothing is replaced or added, and "80" stays because "--port" is not a secret.
    EXPECT_EQ(McpLogRedactor::redactArguments({u"-y"_s, u"--PASSWORD"_s, u"p"_s, u"--apikey=k"_s,
                                               u"--port"_s, u"80"_s, u"--secret"_s}),
              (QStringList{u"-y"_s, u"--PASSWORD"_s, u"[redacted]"_s, u"--apikey=[redacted]"_s,
                           u"--port"_s, u"80"_s, u"--secret"_s}));
}

CORO_TEST_F(McpServiceToolsTest, AnswersRootsWithTheSessionAgentsGrants)
{
    McpService &mcp = McpService::instance();
    const QString data = tempFolder(u"work/data"_s);
    // The path ends in a slash, yet the root built from the grant is named "data".
    const McpAccessGrant grant = co_await mcp.accessGrants().approve(
        u"read"_s, u"agent-a"_s, u"run-1"_s, u"r"_s, data + u"/"_s, u"persistent"_s, u"directory"_s,
        u"list_directory"_s);
    const QString root = uR"({"uri":"%1","name":"data"})"_s.arg(grant.uri);

    // The roots context is set before the start, so the server's first question is answered.
    mcp.setRootsContext(u" agent-a "_s, u"run-1"_s, u"r"_s);
    const McpServerConfig config = stub(u"r"_s, {u"--ask-client"_s});
    // The context was given for " agent-a " with spaces around it, and the session of "agent-a"
    // still finds it.
    co_await mcp.startServer(config, u"agent-a"_s);
    EXPECT_TRUE(co_await sent(
        u"r"_s, uR"({"jsonrpc":"2.0","id":"r1","result":{"roots":[%1]}})"_s.arg(root)));

    // A change is announced to the agent's session only; the server then asks again.
    co_await mcp.startServer(config);
    co_await mcp.notifyRootsListChanged(u"r"_s, u"agent-a"_s);
    EXPECT_TRUE(co_await sent(
        u"r"_s, uR"({"jsonrpc":"2.0","id":"c1","result":{"roots":[%1]}})"_s.arg(root)));
    const QString notice = uR"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})"_s;
    // Both sessions of "r" write to the same record file, so a count of one shows that the
    // agent-less session was not told.
    EXPECT_EQ(received(u"r"_s).count(notice), 1);

    // Roots that cannot be built are refused with -32603.
    FileIo::writeTextAtomic(AppPaths::instance().agentTovrinaiPath(u"agent-a"_s)
                                + u"/access_grants.json"_s,
                            u"{broken"_s);
    // Without an agent id the notice goes to both sessions. The agent's grants file is broken by
    // now, so building its roots fails.
    co_await mcp.notifyRootsListChanged(u"r"_s);
    EXPECT_TRUE(co_await test::waitUntilAsync([&] {
        for (const QString &line : received(u"r"_s)) {
            // Compared as a prefix, because the parser's own text follows. The id is "c2", as this
            // is the second time the agent's session asks after a notice.
            if (line.startsWith(uR"({"jsonrpc":"2.0","id":"c2","error":{"code":-32603,)"
                                uR"("message":"Failed to list roots: FormatException: )"_s)) {
                return true;
            }
        }
        return false;
    }));
    // Both sessions were told (the agent-less one answers with no roots).
    EXPECT_TRUE(co_await sent(u"r"_s, uR"({"jsonrpc":"2.0","id":"c1","result":{"roots":[]}})"_s));
    // One notice from the first announcement and two from the second. The count is settled here,
    // because both answers awaited above follow their notices.
    EXPECT_EQ(received(u"r"_s).count(notice), 3);

    // A server that does not run is told nothing, and nothing fails.
    co_await mcp.notifyRootsListChanged(u"nowhere"_s);
}

TEST(McpServiceRootsTest, NamesARootAfterTheLastSegmentOfItsPath)
{
    struct Case
    {
        QString path;
        QString name;
    };
    // A slash at the end is ignored, and a backslash is an ordinary character of the name. A path
    // of nothing but slashes has no segment, so the path itself becomes the name.
    const std::vector<Case> cases{
        {u"/work/data/"_s, u"data"_s},
        {u"/work/a\\b"_s, u"a\\b"_s},
        {u"/"_s, u"/"_s},
        {u"//"_s, u"//"_s},
        {u"plain"_s, u"plain"_s},
    };
    for (const Case &c : cases) {
        McpAccessGrant grant;
        grant.path = c.path;
        grant.uri = u"file:///x"_s;
        const Json root = McpService::grantToRoot(grant);
        // The name goes through dumpCompact so that the backslash is escaped; put in as it is, it
        // would change the expected JSON.
        EXPECT_EQ(root, Json::parse(
                            u"{\"uri\":\"file:///x\",\"name\":%1}"_s.arg(dumpCompact(Json(c.name)))
                                .toStdString()))
            << c.path.toStdString();
    }
}

CORO_TEST_F(McpServiceToolsTest, ReportsFailuresAsMcpErrorEvents)
{
    McpService &mcp = McpService::instance();
    McpServerConfig missing = stub(u"f"_s);
    missing.command = tempRoot() + u"/no-such-program"_s;
    // Starting a program that does not exist does not throw. The failure is logged, once, and
    // reported as an event.
    co_await mcp.startServer(missing);
    EXPECT_EQ(logs.startingWith(u"Failed to start MCP server Stub f: Exception: Failed to start "_s
                                + missing.command.value_or(QString()))
                  .size(),
              1);
    const std::vector<Json> none = co_await mcp.listTools(stub(u"gone"_s));
    EXPECT_TRUE(none.empty());
    const McpServerConfig running = stub(u"ok"_s);
    co_await mcp.startServer(running);
    co_await mcp.callTool(running, u"error"_s, Json::object());

    // Listed in alphabetical order and not in the order of the failures, which was start, list,
    // call. Only the failed call names a tool.
    const QStringList expected{
        uR"(mcp_error {"stage":"call_tool","server_id":"ok","tool_name":"error","transport":"stdio"})"_s,
        uR"(mcp_error {"stage":"list_tools","server_id":"gone","transport":"stdio"})"_s,
        uR"(mcp_error {"stage":"start_stdio_server","server_id":"f","transport":"stdio"})"_s,
    };
    // Events reach the fake server over HTTP some time after the failure, hence the polling. The
    // whole list has to be equal, so a surplus event fails the test too.
    EXPECT_TRUE(co_await test::waitUntilAsync([&] { return events() == expected; }))
        << events().join(u'\n').toStdString();
}

} // namespace
} // namespace tovrin
