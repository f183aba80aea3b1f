// MCP tool calls of runs against real servers from the npm registry, installed by scripts/setup
// into tests/support/mcp_servers.
#include "../mcp/mcp_npm_servers_test_support.h"
#include "coro_test.h"
#include "fake_model_server.h"
#include "models/ecma_text.h"
#include "models/file_io.h"
#include "models/mcp_access_grant.h"
#include "models/tool_stream_event.h"
#include "platform/build_settings.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_service.h"
#include "services/tools/mcp_tool_schema_source.h"
#include "services/tools/tools_service.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <chrono>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Returns the keys in the order the object holds them. The lists it is compared with are not
// alphabetical, so these checks also rely on Json keeping insertion order.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (const auto &[key, value] : object.items()) {
        keys.append(QString::fromStdString(key));
    }
    return keys;
}

// Each test saves server configurations in McpService, then reaches the servers through
// ToolsService by listing the selected server ids. The servers are real node processes; only the
// model is faked.
class ToolsServiceMcpServersTest : public test::NpmMcpServerTest
{
protected:
    void SetUp() override
    {
        NpmMcpServerTest::SetUp();
        // A fatal failure in the base SetUp ends just that function, so it has to be asked for
        // here. Without a usable base there is no point in signing in or making folders.
        if (HasFatalFailure()) {
            return;
        }
        platform::BuildSettings::current().openAiBaseUrl = model.http().baseUrl();
        QCoro::waitFor(signInWithOpenAi());
        // No agent records are written in these tests, so the folders that files are saved into
        // are made by hand.
        QDir().mkpath(agentFolder(u"a1"_s));
        QDir().mkpath(agentFolder(u"a2"_s));
    }

    // Runs the package's entry script with node and puts the extra arguments behind it. The id
    // "memory" gives the name "Server memory", which the tests expect in schemas and metadata.
    static McpServerConfig server(const QString &id, const QString &package,
                                  QStringList arguments = {})
    {
        McpServerConfig config;
        config.serverId = id;
        config.name = u"Server "_s + id;
        config.displayName = config.name; // the file keeps a name only as the display name
        config.command = u"node"_s;
        config.args = QStringList{entryOf(package)} + arguments;
        return config;
    }
    McpServerConfig memoryServer(const QString &id) const
    {
        McpServerConfig config = server(id, u"memory"_s);
        // Each id gets a file of its own, for example memory/memory-cwd.jsonl, so two instances of
        // the same package don't share a graph and nothing is kept from one test folder to
        // another.
        config.env = {{u"MEMORY_FILE_PATH"_s, tempFolder(u"memory"_s) + u"/"_s + id + u".jsonl"_s}};
        return config;
    }

    // Starts the agent's instance of the filesystem server "fs" through the tool schema listing;
    // its allowed folders once they name expected (or after 15 s).
    static QCoro::Task<QString> allowedAfterSchemas(QString agentId, QString start,
                                                    QString expected)
    {
        McpToolSchemaSource source;
        const QStringList selected{u"fs"_s};
        const std::vector<Json> schemas = co_await source.mcpToolSchemas(agentId, selected);
        // Returned as text so that the caller's comparison fails and shows the reason.
        if (schemas.empty()) {
            co_return u"no tools listed"_s;
        }
        // Must describe the same server as the configuration the test saved, so start has to be
        // the folder used there.
        const McpServerConfig config = server(u"fs"_s, u"filesystem"_s, {start});
        // The steady clock is not moved by changes of the system time, so the limit really is 15
        // seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        QString text;
        while (true) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(100));
            // The call goes straight to McpService and no change notice is sent on the way, so
            // granted folders can appear here only if the server got them when it first asked.
            text = co_await McpService::instance().callTool(config, u"list_allowed_directories"_s,
                                                            Json::object(), agentId);
            // When time runs out the last answer is returned as well, and the caller's comparison
            // then prints what the server did allow.
            if (text.contains(expected) || std::chrono::steady_clock::now() > deadline) {
                co_return text;
            }
        }
    }

    ToolsService &tools() { return ToolsService::instance(); }
    QString agentFolder(const QString &agentId)
    {
        return tools().workspace().agentRootPath(agentId);
    }

    // Puts the agent first, while executeMcpTool wants the tool name and arguments before it. The
    // parameters are taken by value, so the coroutine owns them while it is suspended and can move
    // them on.
    QCoro::Task<ToolExecutionResult> call(QString agentId, QString name, Json arguments,
                                          QStringList servers, QString runId, QString callId = {})
    {
        ToolExecutionResult result = co_await tools().executeMcpTool(
            std::move(name), std::move(arguments), std::move(agentId), std::move(servers),
            std::move(runId), std::move(callId));
        co_return result;
    }

    test::FakeModelServer model;
};

// Two servers run the same package and so offer the same tools. One has a working folder and the
// other has none, which makes each difference between their schemas the effect of that folder.
CORO_TEST_F(ToolsServiceMcpServersTest, AgentSchemasOfServerMemoryCarryTheirServer)
{
    McpServerConfig inCwd = memoryServer(u"memory-cwd"_s);
    // The blanks around the path must not reach the schema: the note and mcpServerCwd are both
    // compared with the bare path.
    inCwd.cwd = u"  "_s + tempFolder(u"memory-cwd"_s) + u" "_s;
    const std::vector<McpServerConfig> configs{memoryServer(u"memory"_s), inCwd};
    co_await McpService::instance().saveConfigs(configs);

    const QStringList selected{u"memory"_s, u"memory-cwd"_s};
    const std::vector<Json> schemas = co_await tools().mcpToolSchemas(selected, u"a1"_s);
    const std::vector<Json> listed = co_await McpService::instance().listTools(configs[0], u"a1"_s);
    // The schemas come server by server, so with 9 tools entry 0 and entry 9 would describe the
    // same tool. The check keeps index + listed.size() within the list.
    CO_ASSERT_EQ(schemas.size(), listed.size() * 2);
    // Just the beginning of the note; the description is tested with startsWith, so what follows
    // is left open.
    const QString note =
        u"MCP server cwd: %1. Relative file inputs and output links for this "
        "tool are relative to that MCP server cwd"_s.arg(tempFolder(u"memory-cwd"_s));
    for (std::size_t index = 0; index < listed.size(); ++index) {
        const Json &plain = schemas[index]["function"];
        const Json &enriched = schemas[index + listed.size()]["function"];
        const Json &original = listed[index]["function"];
        SCOPED_TRACE(original["name"].dump());
        // Without a working folder the server's name is the one addition, and the description
        // stays exactly as the server sent it.
        EXPECT_EQ(keysOf(plain),
                  (QStringList{u"name"_s, u"description"_s, u"parameters"_s, u"mcpServerName"_s}));
        EXPECT_EQ(plain["description"], original["description"]);
        EXPECT_EQ(plain["parameters"], original["parameters"]);
        EXPECT_EQ(plain["mcpServerName"], "Server memory");
        EXPECT_EQ(keysOf(enriched), (QStringList{u"name"_s, u"description"_s, u"parameters"_s,
                                                 u"mcpServerName"_s, u"mcpServerCwd"_s}));
        EXPECT_EQ(enriched["name"], original["name"]);
        EXPECT_EQ(enriched["mcpServerName"], "Server memory-cwd");
        EXPECT_EQ(enriched["mcpServerCwd"].get<QString>(), tempFolder(u"memory-cwd"_s));
        // Here the server's description is trimmed before a blank line and the note are added,
        // unlike the plain schema, which keeps it untouched.
        EXPECT_TRUE(enriched["description"].get<QString>().startsWith(
            EcmaText::trimmed(original["description"].get<QString>()) + u"\n\n"_s + note));
    }
    QStringList names;
    for (const Json &schema : listed) {
        names.append(schema["function"]["name"].get<QString>());
    }
    // Guards against an empty success: had the server listed no tools, 0 would equal 0 * 2 above
    // and the loop would not have run at all.
    EXPECT_TRUE(names.contains(u"read_graph"_s));
}

CORO_TEST_F(ToolsServiceMcpServersTest, EchoOutputsLongerThanTheLimitAreOffloaded)
{
    const std::vector<McpServerConfig> configs{
        server(u"everything"_s, u"everything"_s, {u"stdio"_s})};
    co_await McpService::instance().saveConfigs(configs);
    const QStringList selected{u"everything"_s};

    // "Echo: " and 5994 characters make exactly 6000: inline.
    Json exact = Json::object();
    exact["message"] = std::string(5994, 'a');
    const ToolExecutionResult inline_ =
        co_await call(u"a1"_s, u"echo"_s, exact, selected, u"run-1"_s, u"call_1"_s);
    EXPECT_TRUE(inline_.success());
    EXPECT_EQ(inline_.rawOutput(), u"Echo: "_s + QString(5994, u'a'));
    // Exactly these three keys, so a result at the limit carries no sign of truncation or of a
    // file.
    EXPECT_EQ(keysOf(inline_.metadata()),
              (QStringList{u"tool_name"_s, u"mcp_server_name"_s, u"mcp_server_id"_s}));
    EXPECT_TRUE(inline_.artifacts().empty());

    // One more: the file holds it all and the model gets the notice and a 6000-character preview.
    Json over = Json::object();
    // The different last letter tells the two texts apart: the preview of 6000 characters ends
    // just before the "b", while the file must contain it.
    over["message"] = std::string(5994, 'a') + "b";
    const ToolExecutionResult offloaded =
        co_await call(u"a1"_s, u"echo"_s, over, selected, u"run-1"_s, u" call_1 "_s);
    const QString full = u"Echo: "_s + QString(5994, u'a') + u"b"_s;
    const QString path = u"./files/_raw/echo_74196fe7.json"_s;
    EXPECT_TRUE(offloaded.success());
    // The size is counted on the payload alone, 6 + 5995 = 6001. The text is plain ASCII, so bytes
    // and characters agree. The file name is written out in full, so the same call must lead to
    // the same name each time.
    EXPECT_EQ(offloaded.rawOutput(),
              u"NOTICE: Tool result was too large to inline (6001 bytes). Full exact payload "
              "already saved to workspace file ./files/_raw/echo_74196fe7.json \u2014 this is "
              "already the persisted artifact for this call; nothing further needs to be written "
              "or retyped. Only read it if you need to inspect specific fields \u2014 read_file "
              "returns files this size in chunks automatically; pass offset (from the "
              "next_offset it reports) to page through instead of expecting the whole file in "
              "one call.\n\n--- truncated preview of tool output (first 6000 characters) ---\n"_s
                  + full.left(6000));
    // The file holds the tool's text as it is, with no JSON quoting, although its name ends in
    // .json.
    EXPECT_EQ(FileIo::readUtf8IfExists(agentFolder(u"a1"_s) + u"/files/_raw/echo_74196fe7.json"_s),
              full);
    // The path is given relative to the agent's folder here, whereas the save_to_file calls of the
    // next test report an absolute one.
    EXPECT_EQ(offloaded.metadata(),
              Json::parse(R"({"tool_name":"echo","mcp_server_name":"Server everything",)"
                          R"("mcp_server_id":"everything","truncated":true,"full_output_path":)"
                          R"("./files/_raw/echo_74196fe7.json","full_output_bytes":6001})"));
    EXPECT_EQ(offloaded.artifacts(), std::vector<Json>{ToolExecutionResult::fileArtifact(path)});
}

// A tool name ending in "_save_to_file" runs the tool before the suffix and takes two more
// arguments: save_as names the file and result_key, if usable, wraps the result in an object under
// that key.
CORO_TEST_F(ToolsServiceMcpServersTest, SaveToFileCallsWriteTheResultWhereTheyAreTold)
{
    const std::vector<McpServerConfig> configs{
        memoryServer(u"memory"_s), server(u"everything"_s, u"everything"_s, {u"stdio"_s})};
    co_await McpService::instance().saveConfigs(configs);
    const QStringList selected{u"memory"_s, u"everything"_s};
    const QString root = agentFolder(u"a1"_s);
    const QString outside = tempFolder(u"outside"_s);

    // One entity is stored first, so that the graph read back has content worth comparing.
    const Json entities = Json::parse(
        R"({"entities":[{"name":"Ada","entityType":"person","observations":["writes code"]}]})");
    const ToolExecutionResult created =
        co_await call(u"a1"_s, u"create_entities"_s, entities, selected, u"run-1"_s);
    CO_ASSERT_TRUE(created.success());
    const ToolExecutionResult graph =
        co_await call(u"a1"_s, u"read_graph"_s, Json::object(), selected, u"run-1"_s);
    // The expected files are built from what the server really answered, so the test doesn't
    // depend on the exact shape of its graph.
    const Json parsedGraph = parseJson(graph.rawOutput());
    CO_ASSERT_TRUE(parsedGraph.contains("entities"));

    struct Case
    {
        QString tool;
        // Kept as Json and not as a string, so that a case can also pass a value of the wrong
        // type, such as 12.
        Json saveAs;
        Json resultKey; // null: not given
        QString file;   // empty: nothing saved
        // What the file must hold or, when nothing is saved, what must come back inline.
        QString content;
    };
    Json wrapped = Json::object();
    wrapped["graph"] = parsedGraph;
    const QString absolute = outside + u"/deep/graph.json"_s;
    // Relative paths start at the agent's folder, and missing parent folders such as "deep" are
    // made. Blanks around the path and the key are dropped. JSON results are written indented and
    // plain text is written bare, unless a key turns it into a JSON string. A blank key or the
    // number 7 counts as no key, so "echo2.txt" holds just "Echo: hi".
    const std::vector<Case> cases{
        {u"read_graph_save_to_file"_s, Json("./files/graph.json"), Json(),
         root + u"/files/graph.json"_s, dumpPretty(parsedGraph)},
        {u"read_graph_save_to_file"_s, Json(absolute), Json(" graph "), absolute,
         dumpPretty(wrapped)},
        {u"echo_save_to_file"_s, Json(" echo.txt "), Json("  "), root + u"/echo.txt"_s,
         u"Echo: hi"_s},
        {u"echo_save_to_file"_s, Json("echo.json"), Json("k"), root + u"/echo.json"_s,
         u"{\n  \"k\": \"Echo: hi\"\n}"_s},
        {u"echo_save_to_file"_s, Json("echo2.txt"), Json(7), root + u"/echo2.txt"_s, u"Echo: hi"_s},
        // Not saved: the output comes back inline.
        {u"echo_save_to_file"_s, Json(12), Json("k"), QString(), u"Echo: hi"_s},
        {u"read_graph_save_to_file"_s, Json("../../escaped.json"), Json("graph"), QString(),
         graph.rawOutput()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool.toStdString() + " " + c.saveAs.dump());
        Json arguments = Json::object();
        if (c.tool.startsWith(u"echo"_s)) {
            arguments["message"] = "hi";
        }
        arguments["save_as"] = c.saveAs;
        // A null key leaves the argument out altogether, which is a different case from sending a
        // blank one or a number.
        if (!c.resultKey.is_null()) {
            arguments["result_key"] = c.resultKey;
        }
        const ToolExecutionResult result =
            co_await call(u"a1"_s, c.tool, arguments, selected, u"run-1"_s);
        // Holds for the unsaved cases too: a save_as that can't be used doesn't turn the tool call
        // into a failure.
        EXPECT_TRUE(result.success()) << result.summary().toStdString();
        // For these cases the output must look like an ordinary call's, with no saved path and no
        // artifact. The notice checked further down doesn't apply to them.
        if (c.file.isEmpty()) {
            EXPECT_EQ(result.rawOutput(), c.content);
            EXPECT_FALSE(result.metadata().contains("saved_to"));
            EXPECT_TRUE(result.artifacts().empty());
            continue;
        }
        EXPECT_EQ(FileIo::readUtf8IfExists(c.file), c.content);
        // Works out the key that should have been used: " graph " becomes "graph", while "  " and
        // 7 both end up empty.
        const QString key =
            c.resultKey.is_string() ? EcmaText::trimmed(c.resultKey.get<QString>()) : QString();
        // The three values are filled in by one arg call, so a percent sign in a path could not be
        // taken for a place marker. The sizes are character counts, which equal bytes for this
        // ASCII content: 8 for "Echo: hi" and 21 for the same text wrapped under "k".
        EXPECT_EQ(result.rawOutput(),
                  u"NOTICE: Result saved to workspace file %1%2 (%3 bytes). No preview is shown "
                  "\u2014 you asked for this to be saved, not inlined. Use this absolute path "
                  "directly in later steps without re-reading it into context; use read_file only "
                  "if you need to inspect specific fields."_s.arg(
                      c.file, key.isEmpty() ? QString() : u" as {\"%1\": <the result>}"_s.arg(key),
                      QString::number(c.content.size())));
        const bool echo = c.tool.startsWith(u"echo"_s);
        Json expected = Json::object();
        // The metadata keeps the name as it was called, suffix included, although the server knows
        // the tool without it.
        expected["tool_name"] = c.tool;
        expected["mcp_server_name"] = echo ? "Server everything" : "Server memory";
        expected["mcp_server_id"] = echo ? "everything" : "memory";
        expected["saved_to"] = c.file;
        // saved_as_key appears only when a usable key was left after trimming.
        if (!key.isEmpty()) {
            expected["saved_as_key"] = key;
        }
        expected["full_output_path"] = c.file;
        expected["full_output_bytes"] = c.content.size();
        EXPECT_EQ(result.metadata(), expected);
        EXPECT_EQ(result.artifacts(), std::vector<Json>{ToolExecutionResult::fileArtifact(c.file)});
    }
    // The inline answer alone would not prove that nothing was written, so the place outside the
    // agent's folder is looked at as well.
    EXPECT_FALSE(QFile::exists(QDir(root).absoluteFilePath(u"../../escaped.json"_s)));
}

// Two agents use the same configured server, each through its own session. A folder granted to a1
// during its run has to become visible to a1 and stay out of a2's list.
CORO_TEST_F(ToolsServiceMcpServersTest, AGrantOfTheRunReachesOnlyItsAgentsServer)
{
    const QString start = tempFolder(u"fs/start"_s);
    const QString granted = tempFolder(u"fs/granted"_s);
    const std::vector<McpServerConfig> configs{server(u"fs"_s, u"filesystem"_s, {start})};
    co_await McpService::instance().saveConfigs(configs);
    const QStringList selected{u"fs"_s};
    ExecutionSessionService sessions(AppPaths::instance());
    // The stored session supplies the run id, which the grant and all of a1's calls must share.
    const JsonObjectList none;
    const ExecutionSession run =
        co_await sessions.createSession(u"a1"_s, std::nullopt, none, none, std::nullopt);
    // The server's answers are searched for the real path, which differs from the given one when
    // the temporary folder lies behind a symbolic link.
    const QString realGranted = QDir(granted).canonicalPath();

    // Both agents' sessions run before the grant is made.
    const ToolExecutionResult before =
        co_await call(u"a1"_s, u"list_allowed_directories"_s, Json::object(), selected, run.id);
    EXPECT_TRUE(before.success()) << before.summary().toStdString();
    // Shows that the folder was not allowed from the start; otherwise the wait below would end at
    // once and prove nothing.
    EXPECT_FALSE(before.rawOutput().contains(realGranted));
    const ToolExecutionResult other =
        co_await call(u"a2"_s, u"list_allowed_directories"_s, Json::object(), selected, u"run-b"_s);
    EXPECT_TRUE(other.success());

    // Approved during the run and announced as the home screen does.
    McpService &mcp = McpService::instance();
    const McpAccessGrant grant =
        co_await mcp.accessGrants().approve(u"read"_s, u"a1"_s, run.id, u"fs"_s, granted, u"once"_s,
                                            u"directory"_s, u"list_allowed_directories"_s);
    EXPECT_EQ(grant.persistence, u"once"_s);
    // Has to come before the notice: the server answers a notice by asking for the roots, and by
    // then it must be known for which agent and run they are looked up.
    mcp.setRootsContext(u"a1"_s, run.id, u"fs"_s);
    // The notice names the server but no agent, which is why a2's list is checked again at the
    // end.
    co_await mcp.notifyRootsListChanged(u"fs"_s);

    // The server applies the new roots a little after answering the notice.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Starts from the answer without the folder, so at least one fresh call is made. If the time
    // runs out, the check after the loop fails and prints the last answer.
    ToolExecutionResult seen = before;
    while (!seen.rawOutput().contains(realGranted) && std::chrono::steady_clock::now() < deadline) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        seen =
            co_await call(u"a1"_s, u"list_allowed_directories"_s, Json::object(), selected, run.id);
    }
    EXPECT_TRUE(seen.rawOutput().contains(realGranted)) << seen.rawOutput().toStdString();

    // Asked after the wait for a1 has ended, so a wrongly shared root would have had time to show
    // up here too.
    const ToolExecutionResult stillOther =
        co_await call(u"a2"_s, u"list_allowed_directories"_s, Json::object(), selected, u"run-b"_s);
    EXPECT_TRUE(stillOther.success());
    EXPECT_FALSE(stillOther.rawOutput().contains(realGranted))
        << stillOther.rawOutput().toStdString();
}

CORO_TEST_F(ToolsServiceMcpServersTest, AnAgentsServerStartedForItsSchemasHasItsGrantsAtOnce)
{
    // The filesystem server asks for roots once after the handshake and otherwise only on a
    // change notice, so the first answer must already carry the agent's grants.
    const QString start = tempFolder(u"fs/start"_s);
    const QString ofA1 = tempFolder(u"fs/a1"_s);
    const QString ofA2 = tempFolder(u"fs/a2"_s);
    const std::vector<McpServerConfig> configs{server(u"fs"_s, u"filesystem"_s, {start})};
    co_await McpService::instance().saveConfigs(configs);
    AccessGrantService &grants = McpService::instance().accessGrants();
    // Both grants exist before the first server is started. They are persistent because the helper
    // names no run when it calls the tool, so a grant tied to one run would not fit.
    co_await grants.approve(u"read"_s, u"a1"_s, u"run-a"_s, u"fs"_s, ofA1, u"persistent"_s,
                            u"directory"_s, u"t"_s);
    co_await grants.approve(u"read"_s, u"a2"_s, u"run-b"_s, u"fs"_s, ofA2, u"persistent"_s,
                            u"directory"_s, u"t"_s);

    const QString realStart = QDir(start).canonicalPath();
    const QString realA1 = QDir(ofA1).canonicalPath();
    const QString realA2 = QDir(ofA2).canonicalPath();

    const QString a1 = co_await allowedAfterSchemas(u"a1"_s, start, realA1);
    // The whole text is compared, so a1 sees its own folder and nothing else: not a2's, and no
    // longer the start folder, which the granted roots have replaced.
    EXPECT_EQ(a1, u"Allowed directories:\n"_s + realA1);
    const QString a2 = co_await allowedAfterSchemas(u"a2"_s, start, realA2);
    EXPECT_EQ(a2, u"Allowed directories:\n"_s + realA2);
    // The agent-less instance is offered no grants and keeps the folder of its command line.
    const QString none = co_await allowedAfterSchemas(QString(), start, realStart);
    EXPECT_EQ(none, u"Allowed directories:\n"_s + realStart);
}

// Follows one tool call all the way: the model asks for it, the real server answers, and the
// result goes back to the model, which then finishes.
CORO_TEST_F(ToolsServiceMcpServersTest, ARunTurnCallsAToolOfServerEverything)
{
    const std::vector<McpServerConfig> configs{
        server(u"everything"_s, u"everything"_s, {u"stdio"_s})};
    co_await McpService::instance().saveConfigs(configs);
    const QStringList selected{u"everything"_s};
    const std::vector<Json> offered = co_await tools().mcpToolSchemas(selected, u"a1"_s);

    // The first turn has no text, only the call. The second one ends the exchange.
    test::FakeModelServer::OpenAiTurn calling;
    calling.id = u"resp_1"_s;
    calling.functionCalls = {test::FakeModelServer::openAiFunctionCall(
        u"call_1"_s, u"echo"_s, uR"({"message":"from the model"})"_s)};
    test::FakeModelServer::OpenAiTurn done;
    done.id = u"resp_2"_s;
    // The marker line sets the status and is taken off the text: the response is expected to read
    // "Echoed." alone.
    done.text = u"Echoed.\n[[EXECUTION_STATUS:COMPLETED]]"_s;
    model.answerOpenAiTurns({calling, done});

    // Shared with the callback, which is moved into the request together with the options, so the
    // list exists as long as either side still uses it.
    auto events = std::make_shared<std::vector<ToolStreamEvent>>();
    LlmExecutionOptions options;
    options.callbacks.onToolEvent = [events](const ToolStreamEvent &event) {
        events->push_back(event);
    };
    QCoro::Task<LlmExecutionResponse> running = LlmService::instance().executeRequest(
        u"a1"_s, u"You are a1."_s, selected, u"Echo something."_s, offered, std::move(options));
    const LlmExecutionResponse response = co_await std::move(running);
    EXPECT_EQ(response.status, u"completed"_s);
    EXPECT_EQ(response.text, u"Echoed."_s);

    // One event for the start and one for the result. The check also makes the indexing below
    // valid.
    CO_ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0].kind, u"call_started"_s);
    EXPECT_EQ((*events)[1].kind, u"result"_s);
    EXPECT_EQ((*events)[1].name, u"echo"_s);
    EXPECT_TRUE((*events)[1].output.contains(u"Echo: from the model"_s))
        << (*events)[1].output.toStdString();

    // One request per scripted turn: the prompt first, then the tool's result.
    CO_ASSERT_EQ(model.openAiRequests().size(), 2);
    const Json second = model.openAiRequests().at(1).json();
    // The follow-up request carries the tool's output as its single input item; the prompt is not
    // sent again in it.
    CO_ASSERT_EQ(second["input"].size(), 1u);
    EXPECT_EQ(second["input"][0]["type"], "function_call_output");
    EXPECT_EQ(second["input"][0]["call_id"], "call_1");
    // The output field is a string that itself contains JSON, so it needs a parse of its own
    // before its fields can be read.
    const Json output = parseJson(second["input"][0]["output"].get<QString>());
    EXPECT_EQ(output["success"], true);
    EXPECT_EQ(output["raw_output"], "Echo: from the model");
    EXPECT_EQ(output["metadata"]["mcp_server_id"], "everything");
}

} // namespace
} // namespace tovrin
