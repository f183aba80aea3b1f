// The helper module that compiled scripts import, as shipped beside the program, run by the real
// script runner against small stdio servers.
#include "codegen_service_test_support.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "log_capture.h"
#include "models/app_config.h"
#include "models/auth_profile.h"
#include "models/file_io.h"
#include "process_check.h"
#include "services/codegen/codegen_service.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "services/config/auth_service.h"
#include "test_paths.h"

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;
using CodegenRuntimeTest = test::CodegenTestBase;

const QString kStub = QStringLiteral(TOVRIN_CODEGEN_RUNTIME_TESTS_DIR) + u"/stub_tool_server.py"_s;

// The prompt's own import lines, then the body.
QString scriptWith(const QString &body)
{
    // The import lines read mcp_servers.json from the script's own folder, so that file has to lie
    // beside the script before it starts. A body can use call_tool, json, pathlib and _servers
    // straight away, but has to import McpToolError itself.
    return u"from tovrinai_codegen_runtime import call_tool\n"
           u"import json, pathlib\n"
           u"_servers = json.loads((pathlib.Path(__file__).parent / "
           u"\"mcp_servers.json\").read_text())\n"_s
           + body;
}

// Writes the agent's script with the prompt's import lines.
void writeWorkflow(const QString &body)
{
    // Writes only the script. The caller relies on the service to put mcp_servers.json beside it,
    // whereas runScript writes both files itself.
    FileIo::writeTextAtomic(AppPaths::instance().agentCodegenScriptPath(u"a1"_s), scriptWith(body));
}

// Builds a stdio entry in the shape the snapshot has. The mode is the stub's first argument and
// also part of the entry's name, so a message such as "MCP server stub exit exited" shows which
// mode was running. An empty extra is left out altogether rather than passed as an empty argument.
Json stubEntry(const QString &id, const QString &mode, const QString &extra = QString())
{
    Json entry = Json::object();
    entry["id"] = id.toStdString();
    entry["name"] = ("stub " + mode).toStdString();
    entry["transport"] = "stdio";
    entry["command"] = "python3";
    entry["arguments"] = Json::array({kStub.toStdString(), mode.toStdString()});
    if (!extra.isEmpty()) {
        entry["arguments"].push_back(extra.toStdString());
    }
    entry["cwd"] = nullptr;
    entry["env"] = Json::object();
    // One second keeps the cases that wait for a timeout short. Entries made by httpEntry inherit
    // it, and the /slow path is timed against it.
    entry["timeoutSeconds"] = 1;
    return entry;
}

// Runs a body against a server table written by hand. It calls runWorkflowScriptProcess directly,
// so no snapshot is refreshed and no environment is resolved: the script gets just the variables
// the test passes in.
QCoro::Task<Json> runScript(const QString &body, const Json &servers,
                            QMap<QString, QString> environment = {})
{
    const QString folder = AppPaths::instance().agentCodegenPath(u"a1"_s);
    FileIo::writeTextAtomic(folder + u"/mcp_servers.json"_s, dumpPrettyUtf8(servers));
    FileIo::writeTextAtomic(folder + u"/workflow.py"_s, scriptWith(body));
    // The service lives in the coroutine's frame, so it outlasts the suspended run and goes away
    // only after the record has been returned to this point.
    CodegenService service;
    const QStringList noArguments;
    Json record = co_await service.runWorkflowScriptProcess(folder + u"/workflow.py"_s, noArguments,
                                                            std::move(environment));
    co_return record;
}

// The program writes these variables and the Python module looks them up, each side deriving the
// name from the server id. Both have to agree on the suffix, or the script would search for a
// variable nobody set. An id such as "stub.answer" gives STUB_ANSWER.
CORO_TEST_F(CodegenRuntimeTest, ServerVariableNamesFollowTheTableTheModuleUses)
{
    const std::optional<QString> text = FileIo::readUtf8IfExists(
        QStringLiteral(TOVRIN_CODEGEN_RUNTIME_TESTS_DIR) + u"/server_variable_names.json"_s);
    // Has to hold before the loop dereferences the optional.
    CO_ASSERT_TRUE(text.has_value());
    for (const Json &entry : Json::parse(text->toStdString())) {
        const QString id = QString::fromStdString(entry["id"].get<std::string>());
        const QString suffix = QString::fromStdString(entry["suffix"].get<std::string>());
        EXPECT_EQ(CodegenService::serverEnvVarName(id), u"MCP_SERVER_ENV_"_s + suffix);
        EXPECT_EQ(CodegenService::oauthEnvVarName(id), u"MCP_OAUTH_TOKEN_"_s + suffix);
        EXPECT_EQ(CodegenService::serverHeadersEnvVarName(id), u"MCP_SERVER_HEADERS_"_s + suffix);
        EXPECT_EQ(CodegenService::serverRootsEnvVarName(id), u"MCP_SERVER_ROOTS_"_s + suffix);
    }
}

// The user's folder holds a second module with the shipped name that raises on import. The run can
// only succeed if the shipped folder stands before the user's on the path, and user_helpers only
// imports if the user's folder is still there.
CORO_TEST_F(CodegenRuntimeTest, TheShippedModuleComesFirstAndTheUsersModulesStayImportable)
{
    const QString user = tempFolder(u"user-modules"_s);
    FileIo::writeTextAtomic(user + u"/user_helpers.py"_s, u"VALUE = 'mine'\n"_s);
    FileIo::writeTextAtomic(user + u"/tovrinai_codegen_runtime.py"_s,
                            u"raise ImportError('the shadowing module was imported')\n"_s);
    // Changes the test process's own environment, which the run extends, so it has to come before
    // runScript.
    setEnv("PYTHONPATH", user);
    // The module is a package folder, so the first dirname gives the package and the second the
    // folder that was put on the path. Dropping the first PYTHONPATH item leaves what the user had
    // set, which has to come through unchanged.
    const Json record = co_await runScript(
        u"import os, sys, tovrinai_codegen_runtime, user_helpers\n"
        u"print(os.path.dirname(os.path.dirname(tovrinai_codegen_runtime.__file__)))\n"
        u"print(os.environ['PYTHONPATH'].split(os.pathsep)[1:])\n"
        u"print(user_helpers.VALUE, os.environ['PYTHONDONTWRITEBYTECODE'], "
        u"os.environ['PYTHONIOENCODING'])\n"
        u"print(sorted(tovrinai_codegen_runtime.__all__))\n"_s,
        Json::object());
    EXPECT_EQ(record["ok"], true) << record.dump();
    const QString shipped = QDir(appRoot() + u"/codegen_runtime"_s).absolutePath();
    // The list is printed in Python's own notation, hence the brackets and quotes around the
    // user's folder. The sorted __all__ pins the module's public names, so exporting another one
    // changes this line.
    EXPECT_EQ(QString::fromStdString(record["progressText"].get<std::string>()),
              shipped + u"\n['"_s + user + u"']\nmine 1 utf-8\n['McpToolError', 'call_tool']"_s);
    // Nothing is written into the program's folder.
    EXPECT_FALSE(QFileInfo::exists(shipped + u"/tovrinai_codegen_runtime/__pycache__"_s));
}

// One script meets every outcome in turn. Failures inside the loop are caught so that the script
// goes on, and the last call is left uncaught to show what a script that ends on a tool error
// reports.
CORO_TEST_F(CodegenRuntimeTest, ToolCallsRecordResultsAndEveryKindOfFailure)
{
    Json servers = Json::object();
    servers["stub.answer"] = stubEntry(u"stub.answer"_s, u"answer"_s);
    // The path is padded with blanks and nothing in the test creates the folder. The stub later
    // reports a working directory ending in "made", so the module has to trim the value and create
    // the folder before starting the server.
    servers["stub.answer"]["cwd"] = (u"  "_s + tempRoot() + u"/server-cwd/made  "_s).toStdString();
    // The same variable is also set through MCP_SERVER_ENV_STUB_ANSWER below. The script prints
    // "from program", so the program's value wins over the entry's.
    servers["stub.answer"]["env"] = Json::parse(R"({"STUB_VALUE": "from entry"})");
    servers["exit"] = stubEntry(u"exit"_s, u"exit"_s);
    // Unlike the exit server, which ends before initialization, this one gets through it and dies
    // on tools/call, which gives a different message.
    servers["crash"] = stubEntry(u"crash"_s, u"exit-call"_s);
    servers["silent"] = stubEntry(u"silent"_s, u"silent"_s);
    servers["missing"] = stubEntry(u"missing"_s, u"answer"_s);
    servers["missing"]["command"] = "no-such-mcp-program";
    servers["ws"] = stubEntry(u"ws"_s, u"answer"_s);
    servers["ws"]["transport"] = "websocket";
    servers["nourl"] = stubEntry(u"nourl"_s, u"answer"_s);
    // stubEntry sets no url, so the transport is a known one but cannot be used. It is reported
    // with the same text as the unknown "websocket".
    servers["nourl"]["transport"] = "streamable-http";
    const QMap<QString, QString> environment{
        {u"MCP_SERVER_ENV_STUB_ANSWER"_s, uR"({"STUB_VALUE":"from program"})"_s},
        {u"MCP_SERVER_ROOTS_STUB_ANSWER"_s, uR"([{"uri":"file:///data","name":"data"}])"_s},
    };
    const Json record = co_await runScript(
        u"from tovrinai_codegen_runtime import McpToolError\n"
        u"first = call_tool(_servers['stub.answer'], 'pid', {'text': 'caf\\u00e9'})\n"
        u"second = call_tool(_servers['stub.answer'], 'pid', None)\n"
        u"print('same process', first['content'] == second['content'])\n"
        u"print(second['env'], second['cwd'].endswith('made'), second['id'])\n"
        u"print(second['initialize']['capabilities'], second['initialize']['clientInfo'])\n"
        u"print(second['ping']['result'], second['roots']['result'])\n"
        u"for key, tool in [('stub.answer', 'fail'), ('stub.answer', 'odd'), "
        u"('stub.answer', 'rpc'), ('exit', 'x'), ('crash', 'x'), ('silent', 'x'), "
        u"('missing', 'x'), ('ws', 'x'), ('nourl', 'x')]:\n"
        u"    try:\n"
        u"        call_tool(_servers[key], tool, {})\n"
        u"    except McpToolError as error:\n"
        u"        assert isinstance(error, RuntimeError)\n"
        u"for bad in [('not a dict', 'x', {}), (_servers['exit'], 'x', [1]), "
        u"(_servers['exit'], 'x', {'v': object()})]:\n"
        u"    try:\n"
        u"        call_tool(*bad)\n"
        u"    except TypeError:\n"
        u"        print('refused')\n"
        u"call_tool(_servers['stub.answer'], 'fail', {})\n"_s,
        servers, environment);

    // The final uncaught McpToolError ends the interpreter with a failure code, although the
    // earlier failures were handled.
    EXPECT_EQ(record["ok"], false);
    EXPECT_EQ(record["progressText"], "same process True\n"
                                      "from program True 2\n"
                                      "{'roots': {}} {'name': 'TovrinAI', 'version': '1.0.0'}\n"
                                      "{} {'roots': [{'uri': 'file:///data', 'name': 'data'}]}\n"
                                      "refused\nrefused\nrefused");
    const std::string error = record.value("error", "");
    // The error is Python's whole traceback, so only a part of it is compared. The class appears
    // under the package's own name, which is what a reader of the record sees.
    EXPECT_NE(error.find("tovrinai_codegen_runtime.McpToolError: Tool fail failed: first"),
              std::string::npos)
        << error;
    const Json &calls = record["toolCalls"];
    // Two successes, nine failures in the loop and the last call make 2 + 9 + 1 = 12. The three
    // refused calls raise TypeError before anything is recorded and so are missing from the count.
    CO_ASSERT_EQ(calls.size(), 12u);
    // The accented letter has to survive the way from the script's output into the record.
    EXPECT_EQ(calls[0]["args"], Json::parse(R"({"text": "café"})"));
    EXPECT_EQ(calls[0]["server"], "stub.answer");
    // Passing None as arguments is recorded as an empty object, not as null.
    EXPECT_EQ(calls[1]["args"], Json::object());
    EXPECT_EQ(calls[1]["result"]["env"], "from program");
    // These stand in the order of the script's loop, followed by the uncaught call. Most messages
    // use the entry's name, so the missing server appears as "stub answer" after its mode, but the
    // timeout uses the id: "server=silent".
    const std::vector<std::string> failures{
        "Tool fail failed: first\nsecond",
        "Tool odd failed: the result is not an object: [1,2]",
        "Error calling tool rpc: MCP error -32000: no such record",
        "MCP server stub exit exited before initialization (code 3)\nbad configuration",
        "MCP server stub exit-call exited (code 5) before answering tools/call\ncrashed on call",
        "Timed out waiting for MCP response: server=silent method=tools/call id=1",
        "MCP server stub answer could not be started: no-such-mcp-program was not found on the "
        "PATH",
        "Unsupported or invalid MCP transport \"websocket\"",
        "Unsupported or invalid MCP transport \"streamable-http\"",
        "Tool fail failed: first\nsecond",
    };
    for (std::size_t index = 0; index < failures.size(); ++index) {
        SCOPED_TRACE(index);
        // The first two records are the successful pid calls, so failure 0 belongs to record 2 and
        // failure 9 to record 11.
        EXPECT_EQ(calls[index + 2]["ok"], false);
        EXPECT_EQ(calls[index + 2].value("error", ""), failures[index]);
    }
}

// The stub gets the path of a pid file as its extra argument and reports its own pid as the tool's
// result. Both processes must be gone once the run has returned, even though the script does
// nothing to stop them.
CORO_TEST_F(CodegenRuntimeTest, NoServerOrChildOfOneOutlivesTheRun)
{
    const QString pidFile = tempFolder(u"pids"_s) + u"/child"_s;
    Json servers = Json::object();
    servers["stubborn"] = stubEntry(u"stubborn"_s, u"stubborn"_s, pidFile);
    const Json record = co_await runScript(u"result = call_tool(_servers['stubborn'], 'pid', {})\n"
                                           u"print(result['content'][0]['text'])\n"_s,
                                           servers);
    EXPECT_EQ(record["ok"], true) << record.dump();
    const qint64 server =
        QString::fromStdString(record["progressText"].get<std::string>()).toLongLong();
    // toLongLong gives 0 for text that is not a number, so a failed parse stops here instead of
    // being looked up as a process.
    CO_ASSERT_TRUE(server > 0);
    const qint64 child = test::pidFromFile(pidFile);
    CO_ASSERT_TRUE(child > 0);
    EXPECT_TRUE(test::processIsGone(server));
    EXPECT_TRUE(test::processIsGone(child));
}

// Takes over the id, the environment and the one-second timeout of a stub entry and replaces the
// rest. The name is the bare id while displayName has "Remote " in front, so the expected messages
// show which of the two the module used.
Json httpEntry(const QString &id, const QString &url)
{
    Json entry = stubEntry(id, u"http"_s);
    entry["name"] = id.toStdString();
    entry["displayName"] = ("Remote " + id).toStdString();
    entry["transport"] = "streamable-http";
    entry["command"] = nullptr;
    entry["arguments"] = Json::array();
    entry["url"] = url.toStdString();
    return entry;
}

// A streamable-HTTP server whose tools/call reply depends on the path it is reached at.
test::FakeResponse answerMcp(const test::RecordedRequest &request)
{
    // Answered first because the request that ends a session has no JSON body to parse.
    if (request.method == "DELETE") {
        return test::FakeResponse::text({}, 200);
    }
    const Json body = request.json();
    const std::string method = body.value("method", "");
    // A notification has no id and a reply to the server's own ping has no method. Neither expects
    // an answer, so both get an empty 202.
    if (!body.contains("id") || !body.contains("method")) {
        return test::FakeResponse::text({}, 202);
    }
    const Json id = body["id"];
    // Checked ahead of initialize, so this path is refused on its first request. The other failing
    // paths complete the handshake and go wrong only at tools/call.
    if (request.path == u"/unauthorized"_s) {
        return test::FakeResponse::text("sign in first", 401);
    }
    if (method == "initialize") {
        Json reply = Json::parse(R"({"jsonrpc":"2.0","result":{"protocolVersion":"2025-03-26",
            "capabilities":{"tools":{}},"serverInfo":{"name":"fake","version":"1"}}})");
        reply["id"] = id;
        test::FakeResponse response = test::FakeResponse::json(reply);
        // From here on the client has to send this id back, which the test checks on the later
        // requests to /ok.
        response.headers.append(qMakePair(QByteArray("Mcp-Session-Id"), QByteArray("session-7")));
        return response;
    }
    Json reply = Json::parse(R"({"jsonrpc":"2.0","result":{"content":[{"type":"text",
        "text":"streamed"}]}})");
    reply["id"] = id;
    if (request.path == u"/failing"_s) {
        // Longer than the module quotes: of these 3000 characters the expected message keeps 2000.
        return test::FakeResponse::text(QByteArray(3000, 'x'), 500);
    }
    if (request.path == u"/cut"_s) {
        return test::FakeResponse::pieces(": only a comment\n\n", 5);
    }
    if (request.path == u"/redirect"_s) {
        // The module must not follow this. It sees an answer without a reply in it, and the test
        // checks that no request arrives at /elsewhere.
        test::FakeResponse response = test::FakeResponse::text({}, 307);
        response.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
        return response;
    }
    if (request.path == u"/slow"_s) {
        test::FakeResponse response = test::FakeResponse::pieces({}, 1);
        // Twelve comments a quarter of a second apart take 3 seconds, past the entry's limit of 1.
        // Bytes keep arriving all the while, so the timeout only occurs if the limit covers the
        // whole wait for the reply rather than the gap between two chunks.
        for (int i = 0; i < 12; ++i) {
            response.chunks.push_back({": still working\n\n", std::chrono::milliseconds(250)});
        }
        response.chunks.push_back({"data: " + QByteArray::fromStdString(reply.dump()) + "\n\n",
                                   std::chrono::milliseconds(0)});
        return response;
    }
    // Before the real reply come a comment, data that is not JSON and a request from the server,
    // all with CRLF line ends. The client has to pass over the first two, answer the third and
    // keep reading. Sending the stream in pieces means that an event need not arrive whole.
    const QByteArray stream =
        ": hello\r\n\r\ndata: not json\r\n\r\n"
        "data: {\"jsonrpc\":\"2.0\",\"id\":\"s1\",\"method\":\"ping\"}\r\n\r\n"
        "event: message\r\ndata: "
        + QByteArray::fromStdString(reply.dump()) + "\r\n\r\n";
    return test::FakeResponse::pieces(stream, 7);
}

CORO_TEST_F(CodegenRuntimeTest, HttpExchangesAndTheirFailures)
{
    test::FakeHttpServer http;
    http.onAny(answerMcp);
    Json servers = Json::object();
    const QStringList paths{u"ok"_s,  u"unauthorized"_s, u"failing"_s,
                            u"cut"_s, u"redirect"_s,     u"slow"_s};
    for (const QString &path : paths) {
        // The path serves as key, id, name and last part of the URL, so requestsTo can pick out
        // one server's traffic later.
        servers[path.toStdString()] = httpEntry(path, http.baseUrl() + u"/"_s + path);
    }
    // The profile spells its header "authorization" in lower case. The bearer token has to replace
    // it whatever the spelling, since the requests are expected to carry "Bearer token-ok".
    const QMap<QString, QString> environment{
        {u"MCP_OAUTH_TOKEN_OK"_s, u"token-ok"_s},
        {u"MCP_OAUTH_TOKEN_REDIRECT"_s, u"token-redirect"_s},
        {u"MCP_SERVER_HEADERS_OK"_s, uR"({"X-Team":"blue","authorization":"profile"})"_s},
    };
    // The ok server is called twice to show that the session is kept. Each McpToolError is
    // swallowed, so the run itself succeeds while five of its seven calls fail.
    const Json record = co_await runScript(
        u"from tovrinai_codegen_runtime import McpToolError\n"
        u"for key in ['ok', 'ok', 'unauthorized', 'failing', 'cut', 'redirect', 'slow']:\n"
        u"    try:\n"
        u"        print(call_tool(_servers[key], 'echo', {})['content'][0]['text'])\n"
        u"    except McpToolError:\n"
        u"        pass\n"_s,
        servers, environment);
    EXPECT_EQ(record["ok"], true) << record.dump();
    EXPECT_EQ(record["progressText"], "streamed\nstreamed");
    const Json &calls = record["toolCalls"];
    CO_ASSERT_EQ(calls.size(), 7u);
    // The 401 message uses displayName, being meant for the user, while the 500 and the answers
    // without a reply use the plain name.
    const std::vector<std::string> failures{
        "Remote unauthorized needs reauthorization -- open this agent in Quennel and reconnect "
        "the MCP server, then re-run.",
        "HTTP post failed for failing: 500 " + std::string(2000, 'x'),
        "MCP server cut ended the response to tools/call without a reply",
        "MCP server redirect ended the response to tools/call without a reply",
        "Timed out waiting for MCP response: server=slow method=tools/call id=1",
    };
    for (std::size_t index = 0; index < failures.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(calls[index + 2].value("error", ""), failures[index]);
    }

    // One session for both calls: initialize without a session, then the session's headers, the
    // profile's headers and the bearer token (which replaces the profile's own); the server's
    // ping answered by a POST of its own; the session ended at exit.
    const QList<test::RecordedRequest> requests = http.requestsTo(u"/ok"_s);
    QStringList seen;
    for (const test::RecordedRequest &request : requests) {
        // A body with neither a method nor a result gives an empty string here, which makes the
        // comparison of the whole sequence fail instead of going unnoticed.
        const QString method =
            request.method == "DELETE"
                ? u"DELETE"_s
                : QString::fromStdString(request.json().value(
                    "method",
                    request.json().contains("result") ? std::string("reply") : std::string()));
        seen.append(method);
        EXPECT_EQ(request.header("authorization"), "Bearer token-ok");
        EXPECT_EQ(request.header("x-team"), "blue");
        if (method == u"initialize"_s) {
            EXPECT_TRUE(request.header("mcp-session-id").isEmpty());
        } else {
            EXPECT_EQ(request.header("mcp-session-id"), "session-7") << method.toStdString();
            EXPECT_EQ(request.header("mcp-protocol-version"), "2025-03-26");
        }
    }
    // Both tool calls get the ping ahead of their result, so a reply follows each of them, and it
    // is posted before the next call begins. Initialize appears only once.
    EXPECT_EQ(seen, (QStringList{u"initialize"_s, u"notifications/initialized"_s, u"tools/call"_s,
                                 u"reply"_s, u"tools/call"_s, u"reply"_s, u"DELETE"_s}));
    EXPECT_TRUE(http.requestsTo(u"/elsewhere"_s).isEmpty());
}

// What the program itself gives each server (its entry's variables, its authentication profile's
// variables and headers) reaches that server through the run, and nothing of it is logged.
CORO_TEST_F(CodegenRuntimeTest, AuthenticationProfilesLayerOverEachServersOwnSettings)
{
    // The flag and the profiles are saved first, because the service reads both when it resolves
    // the run's environment.
    AppConfigService appConfig;
    AppConfig config = co_await appConfig.loadOrDefault();
    config.featureFlags = {{u"authentication_profiles"_s, true}};
    co_await appConfig.saveConfig(config);
    // This profile names the variable that the entries below also set, so the expected map shows
    // which value wins: "profile-value" for local.
    AuthProfile key;
    key.id = u"key"_s;
    key.name = u"Key"_s;
    key.kind = u"api_key"_s;
    key.secret = u"profile-value"_s;
    key.envKey = u"STUB_VALUE"_s;
    // A custom header profile reaches the remote server twice, as the variable TEAM_KEY and as the
    // header X-Team-Key.
    AuthProfile team;
    team.id = u"team"_s;
    team.name = u"Team"_s;
    team.kind = u"custom_header"_s;
    team.headerName = u"X-Team-Key"_s;
    team.secret = u"team-secret"_s;
    team.envKey = u"TEAM_KEY"_s;
    const QList<AuthProfile> profiles{key, team};
    co_await AuthService::instance().saveProfiles(profiles);

    test::FakeHttpServer http;
    http.onAny(answerMcp);
    Json servers = Json::object();
    // Both entries start out the same. Only the auth block added to broken sets them apart, so any
    // difference in their variables comes from it.
    for (const char *id : {"local", "broken"}) {
        Json entry = Json::object();
        entry["command"] = "python3";
        entry["args"] = Json::array({kStub.toStdString(), "answer"});
        entry["env"] = Json::parse(R"({"STUB_VALUE": "from entry", "KEEP": "k"})");
        entry["authProfileId"] = "key";
        servers[id] = entry;
    }
    // A sign-in provider that cannot be set up: the server gets its entry's variables alone.
    servers["broken"]["auth"] = Json::parse(R"({"mode": "stdio_provider", "provider": "other"})");
    servers["remote"] = Json::object();
    servers["remote"]["transport"] = "streamable-http";
    servers["remote"]["url"] = (http.baseUrl() + u"/profile"_s).toStdString();
    servers["remote"]["env"] = Json::parse(R"({"PORT": "7000"})");
    servers["remote"]["authProfileId"] = "team";
    Json file = Json::object();
    file["mcpServers"] = servers;
    FileIo::writeBytesAtomic(AppPaths::instance().mcpConfigPath(), dumpPrettyUtf8(file));
    agent->mcpServers = {u"local"_s, u"broken"_s, u"remote"_s};

    // Has to exist before the environment is resolved, so that everything logged from there on is
    // searched for the secrets.
    test::LogCapture logs;
    CodegenService &codegen = service();
    const QMap<QString, QString> environment = co_await codegen.resolveOAuthEnvForRun(agent);
    // Comparing the whole map also rules out extra variables, such as headers for the two stdio
    // servers. Each value is compact JSON, and the entry's other variables (KEEP, PORT) stay
    // beside those the profile adds.
    EXPECT_EQ(environment,
              (QMap<QString, QString>{
                  {u"MCP_SERVER_ENV_LOCAL"_s, uR"({"KEEP":"k","STUB_VALUE":"profile-value"})"_s},
                  {u"MCP_SERVER_ENV_BROKEN"_s, uR"({"KEEP":"k","STUB_VALUE":"from entry"})"_s},
                  {u"MCP_SERVER_ENV_REMOTE"_s, uR"({"PORT":"7000","TEAM_KEY":"team-secret"})"_s},
                  {u"MCP_SERVER_HEADERS_REMOTE"_s, uR"({"X-Team-Key":"team-secret"})"_s},
              }));
    EXPECT_EQ(logs.startingWith(u"Compiled run: the environment of MCP server broken could not be "
                                u"built; it gets its configured variables only."_s)
                  .size(),
              1);

    writeWorkflow(u"for key in ['local', 'broken']:\n"
                  u"    print(key, call_tool(_servers[key], 'pid', {})['env'])\n"
                  u"print(call_tool(_servers['remote'], 'echo', {})['content'][0]['text'])\n"_s);
    const Json noArguments = Json::object();
    // Takes the full path of a run: the service resolves the environment again and writes the
    // snapshot the script reads, since this test writes none. The answer's text is the record, so
    // it can be parsed.
    const std::pair<QString, bool> answer =
        co_await codegen.executeRunWorkflowScript(agent, noArguments);
    EXPECT_TRUE(answer.second) << answer.first.toStdString();
    const Json record = Json::parse(answer.first.toStdString());
    EXPECT_EQ(record["progressText"], "local profile-value\nbroken from entry\nstreamed");
    const QList<test::RecordedRequest> requests = http.requestsTo(u"/profile"_s);
    // With no requests the loop below would pass without checking anything.
    CO_ASSERT_FALSE(requests.isEmpty());
    for (const test::RecordedRequest &request : requests) {
        EXPECT_EQ(request.header("x-team-key"), "team-secret");
    }
    for (const QString &secret : {u"profile-value"_s, u"team-secret"_s}) {
        EXPECT_FALSE(logs.anyContains(secret)) << secret.toStdString();
    }
    // The snapshot beside the script holds none of it.
    EXPECT_FALSE(read(u"mcp_servers.json"_s).contains(u"secret"_s));
    // The word "secret" above matches only the team profile's value, so the other one needs a
    // search of its own.
    EXPECT_FALSE(read(u"mcp_servers.json"_s).contains(u"profile-value"_s));
}

} // namespace
