// The tool catalogue of the code generator against a real MCP server from the npm registry,
// installed by scripts/setup into tests/support/mcp_servers.
#include "../mcp/mcp_npm_servers_test_support.h"
#include "../mcp/mcp_oauth_fixture_server.h"
#include "../mcp/mcp_oauth_test_support.h"
#include "../mcp/mcp_service_test_support.h"
#include "codegen_service_test_support.h"
#include "coro_test.h"
#include "models/file_io.h"
#include "services/codegen/codegen_service.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_oauth_service.h"
#include "services/mcp/mcp_service.h"

#include <QFileInfo>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

// The peer hands buildToolCatalog's task straight to the test, so the catalogue can be checked as
// JSON without a compile or a model reply around it. Both arguments come by value and are moved
// on, which leaves the test's own agent and configurations usable afterwards.
class CodegenServiceTestPeer
{
public:
    static QCoro::Task<Json> catalogue(CodegenService &service, std::shared_ptr<Agent> agent,
                                       std::vector<McpServerConfig> selected)
    {
        return service.buildToolCatalog(std::move(agent), std::move(selected));
    }
};

namespace {

using CodegenServiceNpmTest = test::NpmMcpServerTest;

// Writes the agent's script: the generated scripts' import lines, then the body.
void writeWorkflow(const QString &body)
{
    // The script goes straight into the folder of agent a1, with no compile before it. Its
    // preamble reads mcp_servers.json beside the script into _servers, keyed by server id, and
    // nothing here writes that file: it has to be in place by the time the script starts, or the
    // run fails before the body is reached.
    FileIo::writeTextAtomic(AppPaths::instance().agentCodegenPath(u"a1"_s) + u"/workflow.py"_s,
                            u"from tovrinai_codegen_runtime import call_tool\n"
                            u"import json, pathlib\n"
                            u"_servers = json.loads((pathlib.Path(__file__).parent / "
                            u"\"mcp_servers.json\").read_text())\n"_s
                                + body);
}

// The catalogue is built by asking a live server for its tools, so this test ties the entry format
// to a real tool list and also checks which session the listing opened.
CORO_TEST_F(CodegenServiceNpmTest, CatalogueListsTheEverythingServersToolsUnderItsId)
{
    co_await signIn();
    McpServerConfig everything;
    everything.serverId = u"ev-1"_s;
    everything.name = u"everything"_s;
    everything.command = u"node"_s;
    // Node runs the installed entry script, and the last argument picks the transport the server
    // speaks, stdio here and streamableHttp in the HTTP test below.
    everything.args = QStringList{entryOf(u"everything"_s), u"stdio"_s};
    const std::vector<McpServerConfig> configs{everything};
    co_await McpService::instance().saveConfigs(configs);
    const auto agent = std::make_shared<Agent>(u"a1"_s, u"Ledger"_s, Timestamp::now());
    // The agent selects servers by id, so this has to equal the serverId of the saved
    // configuration.
    agent->mcpServers = {u"ev-1"_s};

    CodegenService service;
    const Json catalogue = co_await CodegenServiceTestPeer::catalogue(service, agent, configs);

    // GoogleTest's own fatal assertions leave by a plain return, which a coroutine may not
    // contain; hence the CO_ form wherever the rest of a test makes no sense after a failure.
    CO_ASSERT_TRUE(catalogue.is_array());
    // A lower bound, because the exact number of tools belongs to the npm package and not to the
    // generator.
    EXPECT_GE(catalogue.size(), 10u);
    std::optional<Json> echo;
    for (const Json &entry : catalogue) {
        // The keys are collected in iteration order, so the comparison fails on a different order
        // as well as on a key too many or too few. Json keeps insertion order; sorted keys would
        // start with "description".
        std::vector<std::string> keys;
        for (const auto &[key, value] : entry.items()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"server_id", "tool_name", "description",
                                                  "parameters"}));
        EXPECT_EQ(entry["server_id"], "ev-1");
        EXPECT_FALSE(
            QString::fromStdString(entry.value("tool_name", "")).endsWith(u"_save_to_file"_s));
        if (entry["tool_name"] == "echo") {
            // The entry is copied out of the loop so that its details are checked once, after it
            // is known that the tool was listed at all.
            echo = entry;
        }
    }
    CO_ASSERT_TRUE(echo.has_value());
    EXPECT_TRUE((*echo)["description"].is_string());
    EXPECT_EQ((*echo)["parameters"]["type"], "object");
    EXPECT_TRUE((*echo)["parameters"]["properties"].contains("message"));
    // Listed in the agent's own session, never in a second process.
    EXPECT_TRUE(McpService::instance().isServerActive(u"ev-1"_s, u"a1"_s));
    // Asked for without an agent id, the same server is not active, which shows that the listing
    // tied the session to a1.
    EXPECT_FALSE(McpService::instance().isServerActive(u"ev-1"_s, QString()));
}

// A real run of the script. SECRET_ONE travels from the configuration through the run's
// environment and the helper module into the server process, comes back as the answer of get-env,
// and ends up in the script's printed output, where the test can read it.
CORO_TEST_F(CodegenServiceNpmTest, ScriptsCallToolsThroughTheHelperModuleWithTheServersEnvironment)
{
    co_await signIn();
    McpServerConfig everything;
    everything.serverId = u"ev-1"_s;
    everything.name = u"everything"_s;
    everything.command = u"node"_s;
    everything.args = QStringList{entryOf(u"everything"_s), u"stdio"_s};
    everything.env = {{u"SECRET_ONE"_s, u"from-config"_s}};
    const std::vector<McpServerConfig> configs{everything};
    co_await McpService::instance().saveConfigs(configs);
    const auto agent = std::make_shared<Agent>(u"a1"_s, u"Ledger"_s, Timestamp::now());
    agent->mcpServers = {u"ev-1"_s};
    const QString folder = AppPaths::instance().agentCodegenPath(u"a1"_s);
    // The text get-env returns is itself JSON, so the script parses it and prints one value. The
    // whole answer still lands in the record of tool calls.
    writeWorkflow(
        u"result = call_tool(_servers[\"ev-1\"], \"echo\", {\"message\": \"hi\"})\n"
        u"print(result[\"content\"][0][\"text\"])\n"
        u"env = call_tool(_servers[\"ev-1\"], \"get-env\", {})\n"
        u"print(\"secret:\", json.loads(env[\"content\"][0][\"text\"]).get(\"SECRET_ONE\"))\n"_s);

    // Another server's secrets in the program's environment never reach this one.
    setEnv("MCP_OAUTH_TOKEN_OTHER", "other-token");
    // Both variables are set in the test's own process before the run, where a child process could
    // inherit them.
    setEnv("MCP_SERVER_ENV_OTHER", R"({"OTHER_SECRET":"other-value"})");

    CodegenService service;
    const Json noArguments = Json::object();
    const std::pair<QString, bool> answer =
        co_await service.executeRunWorkflowScript(agent, noArguments);
    EXPECT_TRUE(answer.second) << answer.first.toStdString();
    // The script prints nothing of these two variables, but the record carries the results of the
    // calls, get-env's included, so a leak into the server would still show in this text.
    EXPECT_FALSE(answer.first.contains(u"other-token"_s));
    EXPECT_FALSE(answer.first.contains(u"other-value"_s));
    // The expectation above has already printed the answer if the run failed; this one stops the
    // test before the text is parsed, since Json::parse throws on anything that is not JSON.
    CO_ASSERT_TRUE(answer.second);
    const Json record = Json::parse(answer.first.toStdString());
    // Two print calls give two lines; the newline after the last one is not part of the progress
    // text.
    EXPECT_EQ(record["progressText"], "Echo: hi\nsecret: from-config");
    // The calls are recorded in the order the script made them, so index 0 is echo and index 1 is
    // get-env.
    CO_ASSERT_EQ(record["toolCalls"].size(), 2u);
    const Json echo = record["toolCalls"][0];
    EXPECT_EQ(echo["tool"], "echo");
    EXPECT_EQ(echo["server"], "ev-1");
    EXPECT_EQ(echo["args"], Json::parse(R"({"message":"hi"})"));
    EXPECT_EQ(echo["ok"], true);
    EXPECT_EQ(echo["result"]["content"][0]["text"], "Echo: hi");

    // The value came through the run's environment; the snapshot beside the script has none.
    const std::optional<QString> snapshot =
        FileIo::readUtf8IfExists(folder + u"/mcp_servers.json"_s);
    CO_ASSERT_TRUE(snapshot.has_value());
    // The env key stays as an empty object. The search of the whole text after it also covers the
    // value turning up under some other key.
    EXPECT_EQ(Json::parse(snapshot->toStdString())["ev-1"]["env"], Json::object());
    EXPECT_FALSE(snapshot->contains(u"from-config"_s));
}

// Tries a TCP connection and waits at most 800 ms, blocking the test meanwhile. It tells only
// whether something listens on the port, not which process that is; the socket closes when the
// function returns.
bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, port);
    return socket.waitForConnected(800);
}

// The same script runs twice against one port: first with nothing listening, so the run has to
// start and stop the server itself, then with a server the service started, which the run must
// leave alone.
CORO_TEST_F(CodegenServiceNpmTest, ScriptsLaunchAnHttpServerOrUseTheOneThatRuns)
{
    co_await signIn();
    // One port number goes into both PORT and the url below. They have to agree, or the script
    // would look for the server where it does not listen.
    const quint16 port = test::freeLoopbackPort();
    McpServerConfig everything;
    everything.serverId = u"ev-http"_s;
    everything.name = u"everything"_s;
    everything.transport = u"streamable-http"_s;
    everything.command = u"node"_s;
    everything.args = QStringList{entryOf(u"everything"_s), u"streamableHttp"_s};
    everything.env = {{u"PORT"_s, QString::number(port)}};
    everything.url = u"http://127.0.0.1:%1/mcp"_s.arg(port);
    const std::vector<McpServerConfig> configs{everything};
    co_await McpService::instance().saveConfigs(configs);
    const auto agent = std::make_shared<Agent>(u"a1"_s, u"Ledger"_s, Timestamp::now());
    agent->mcpServers = {u"ev-http"_s};
    // Two calls in one run, so a launch that served just the first of them would lose the "Echo:
    // two" line.
    writeWorkflow(u"for word in ['one', 'two']:\n"
                  u"    print(call_tool(_servers['ev-http'], 'echo', {'message': word})"
                  u"['content'][0]['text'])\n"_s);
    CodegenService service;
    const Json noArguments = Json::object();

    // Nothing listens: the module starts the command (its PORT came through the run's
    // environment) and ends it at exit.
    const std::pair<QString, bool> launched =
        co_await service.executeRunWorkflowScript(agent, noArguments);
    EXPECT_TRUE(launched.second) << launched.first.toStdString();
    CO_ASSERT_TRUE(launched.second);
    const Json record = Json::parse(launched.first.toStdString());
    EXPECT_EQ(record["progressText"], "Echo: one\nEcho: two");
    EXPECT_EQ(record["toolCalls"].size(), 2u);
    // The run has returned, so a port that still accepts would mean the launched server outlived
    // its script.
    EXPECT_FALSE(accepts(port));

    // A server that already answers is used as it is and left running.
    co_await McpService::instance().startServer(everything);
    // This is the precondition of the second half: with nothing listening, the run would launch
    // its own server again and prove nothing about reuse.
    CO_ASSERT_TRUE(accepts(port));
    const std::pair<QString, bool> reused =
        co_await service.executeRunWorkflowScript(agent, noArguments);
    EXPECT_TRUE(reused.second) << reused.first.toStdString();
    EXPECT_TRUE(accepts(port));
    EXPECT_TRUE(McpService::instance().isServerActive(u"ev-http"_s));
    // An open port alone could belong to another process. A further call through the service shows
    // that the session it had before the run still works.
    const Json still = Json::parse(R"({"message":"still"})");
    const QString echoed =
        co_await McpService::instance().callTool(everything, u"echo"_s, still, QString());
    EXPECT_EQ(echoed, u"Echo: still"_s);
}

// Sign-in happens through the service before the script runs, so the run has a token to hand over.
// The second run then holds a token the server no longer accepts and must report that as an error
// of the call.
CORO_TEST_F(CodegenServiceNpmTest, ASignedInServersTokenReachesItAndARevokedOneAsksForSignIn)
{
    co_await signIn();
    test::BrowserStandIn browser;
    // The opener has to be in place before startServer, the first step here that reaches the
    // protected server and may need a sign-in page.
    McpOAuthService::instance().setUrlOpener(browser.opener());
    test::OAuthServerProcess server;
    CO_ASSERT_TRUE(server.started);
    McpServerConfig config = server.config(u"protected"_s);
    // The reauthorization message expected below names the server by this display name and not by
    // its id.
    config.displayName = u"Protected Tools"_s;
    const std::vector<McpServerConfig> configs{config};
    co_await McpService::instance().saveConfigs(configs);
    co_await McpService::instance().startServer(config);
    CO_ASSERT_TRUE(McpService::instance().isServerActive(u"protected"_s));
    const auto agent = std::make_shared<Agent>(u"a1"_s, u"Ledger"_s, Timestamp::now());
    agent->mcpServers = {u"protected"_s};
    writeWorkflow(
        u"print(call_tool(_servers['protected'], 'whoami', {})['content'][0]['text'])\n"_s);
    CodegenService service;
    const Json noArguments = Json::object();

    const std::pair<QString, bool> signedIn =
        co_await service.executeRunWorkflowScript(agent, noArguments);
    EXPECT_TRUE(signedIn.second) << signedIn.first.toStdString();
    // The fixture names the client the bearer token was issued to.
    const Json received = co_await server.received();
    CO_ASSERT_TRUE(!received["registrations"].empty());
    // The script passes no token of its own, so a matching client id shows that the run supplied
    // the one obtained at sign-in.
    EXPECT_EQ(Json::parse(signedIn.first.toStdString())["progressText"],
              received["registrations"][0]["client_id"]);

    const Json revoke = Json::parse(R"({"revoke":true})");
    // Only the server learns of the revocation; no sign-in follows it, so the next run goes out
    // with the old token.
    co_await server.control(revoke);
    const std::pair<QString, bool> revoked =
        co_await service.executeRunWorkflowScript(agent, noArguments);
    // A failed run still answers with a record in JSON, which lists the refused call together with
    // its error.
    EXPECT_FALSE(revoked.second);
    const Json record = Json::parse(revoked.first.toStdString());
    CO_ASSERT_EQ(record["toolCalls"].size(), 1u);
    EXPECT_EQ(record["toolCalls"][0]["error"],
              "Protected Tools needs reauthorization -- open this agent in Quennel and reconnect "
              "the MCP server, then re-run.");
    // The singletons outlive this test, while the opener set above comes from the local browser
    // object. Dropping both instances keeps later tests from meeting that opener or the signed-in
    // session.
    McpService::resetInstance();
    McpOAuthService::resetInstance();
}

// The codegen console's model runs the script through run_workflow_script; the record with the
// real echo result goes back to the model in its next request.
using CodegenChatNpmTest = test::CodegenTestBase;

CORO_TEST_F(CodegenChatNpmTest, ARunOfTheScriptBringsTheRealToolResultToTheModel)
{
    McpServerConfig everything;
    everything.serverId = u"ev-1"_s;
    everything.name = u"everything"_s;
    everything.command = u"node"_s;
    everything.args = QStringList{test::npmServerEntry(u"everything"_s), u"stdio"_s};
    const std::vector<McpServerConfig> configs{everything};
    co_await McpService::instance().saveConfigs(configs);
    // writeWorkflow writes into a1's folder, so this relies on the fixture's agent having that id.
    agent->mcpServers = {u"ev-1"_s};
    writeWorkflow(u"print(call_tool(_servers['ev-1'], 'echo', {'message': 'ledger'})"
                  u"['content'][0]['text'])\n"_s);
    // The two turns answer two requests in order: the first makes the model call the tool under
    // the id run-1, the second ends the exchange with plain text.
    server.answerOpenAiTurns({
        test::toolTurn({test::FakeModelServer::openAiFunctionCall(
            u"run-1"_s, u"run_workflow_script"_s, u"{}"_s)}),
        test::replyTurn(u"The script echoed the ledger."_s, u"resp_2"_s),
    });
    QList<Message> shown;
    const CodegenChatResult result = co_await service().sendChatMessage(
        agent, u"Run the script"_s, {}, std::nullopt, {}, {},
        [&shown](const Message &message) { shown.append(message); });
    EXPECT_TRUE(result.ok) << result.message.toStdString();

    const QList<test::RecordedRequest> requests = server.openAiRequests();
    CO_ASSERT_EQ(requests.size(), 2);
    // The catalogue in the system prompt came from the same server.
    EXPECT_TRUE(textFormOf(requests[0].json()["input"][0], "content").contains(u"\"echo\""_s));
    // The outputs are keyed by call id, so the result sent back must carry the run-1 of the
    // model's call.
    const QMap<QString, QString> outputs = test::toolOutputs(requests[1]);
    CO_ASSERT_TRUE(outputs.contains(u"run-1"_s));
    Json record = Json::parse(outputs.value(u"run-1"_s).toStdString());
    EXPECT_EQ(record["ok"], true) << record.dump();
    EXPECT_EQ(record["progressText"], "Echo: ledger");
    CO_ASSERT_EQ(record["toolCalls"].size(), 1u);
    EXPECT_EQ(record["toolCalls"][0]["result"]["content"][0]["text"], "Echo: ledger");
    // The callback receives the tool result alone; the model's closing text is looked for in the
    // returned history.
    CO_ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].text.contains(u"Tool result: run_workflow_script"_s));
    CO_ASSERT_FALSE(result.history.isEmpty());
    EXPECT_EQ(result.history.last().text, u"The script echoed the ledger."_s);
}

} // namespace
} // namespace tovrin
