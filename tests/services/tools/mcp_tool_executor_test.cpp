/*
 * Checks how MCP tools are described to an agent and how their calls are prepared, reported and
 * stored. The first tests pass JSON straight to the static builders of McpToolExecutor. The later
 * ones go through ToolsService to stub servers that log the lines they receive, so what was sent
 * can be compared with what came back. Configurations have to be saved before tools are listed or
 * called, and the schema cache dropped for a change to show in the listing. The last two tests
 * call the executor directly to reach failed writes and the naming of files by time.
 */
#include "services/tools/mcp_tool_executor.h"

#include "../mcp/mcp_service_test_support.h"
#include "coro_test.h"
#include "models/clock.h"
#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/mcp_server_config.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_service.h"
#include "services/tools/tools_service.h"
#include "test_environment.h"

#include <QDir>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::throwsA;

// Returns the keys in iteration order, so comparing the list checks order as well as presence. The
// expectations rely on Json keeping insertion order: "name" comes before "description", which a
// sorted object would not give.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (const auto &[key, value] : object.items()) {
        keys.append(QString::fromStdString(key));
    }
    return keys;
}

// Reads the name inside the "function" wrapper of each schema and keeps the order of the list,
// which the listing test depends on.
QStringList namesOf(const std::vector<Json> &schemas)
{
    QStringList names;
    for (const Json &schema : schemas) {
        names.append(textFormOf(schema["function"], "name"));
    }
    return names;
}

// ---- Schema builders and the access-denial record ---------------------------------------------

TEST(McpToolExecutorSchemaTest, EnrichmentAddsTheServerAndTheCwdNoteOnlyWithAWorkingFolder)
{
    const Json listed =
        Json::parse(R"({"name":"t","description":"  Does t.  ","parameters":{"type":"object"}})");
    struct Case
    {
        std::optional<QString> cwd;
        const char *description; // null: unchanged
    };
    const QString note =
        u"MCP server cwd: /srv/data. Relative file inputs and output links for this tool are "
        "relative to that MCP server cwd, not the current agent workspace. Do not use "
        "read_agent_workspace_file for those relative output links unless the file has been "
        "copied into the agent workspace."_s;
    // A blank folder counts as no folder, and a padded one is trimmed in both the field and the
    // note. The empty string in the last row is just a marker: being non-null, it selects the
    // branch that expects the note.
    const std::vector<Case> cases{
        {std::nullopt, nullptr}, {u"  \t"_s, nullptr}, {u" /srv/data "_s, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cwd.value_or(u"<none>"_s).toStdString());
        McpServerConfig config;
        config.name = u"Data server"_s;
        config.cwd = c.cwd;
        Json function = listed;
        McpToolExecutor::enrichMcpToolDefinition(function, config);
        EXPECT_EQ(function["mcpServerName"], "Data server");
        if (c.description == nullptr) {
            EXPECT_EQ(keysOf(function), (QStringList{u"name"_s, u"description"_s, u"parameters"_s,
                                                     u"mcpServerName"_s}));
            // The outer blanks survive here because the description is left alone without a
            // folder. With a folder it is trimmed before the note is joined on after an empty
            // line.
            EXPECT_EQ(function["description"], "  Does t.  ");
        } else {
            EXPECT_EQ(keysOf(function), (QStringList{u"name"_s, u"description"_s, u"parameters"_s,
                                                     u"mcpServerName"_s, u"mcpServerCwd"_s}));
            EXPECT_EQ(function["mcpServerCwd"], "/srv/data");
            EXPECT_EQ(function["description"].get<QString>(), u"Does t.\n\n"_s + note);
        }
    }

    // Without a listed description the note stands alone.
    McpServerConfig config;
    config.name = u"S"_s;
    config.cwd = u"/srv/data"_s;
    // A null description must add neither the text "null" nor leading blank lines, so the result
    // equals the note exactly.
    Json bare = Json::parse(R"({"name":"bare","description":null,"parameters":null})");
    McpToolExecutor::enrichMcpToolDefinition(bare, config);
    EXPECT_EQ(bare["description"].get<QString>(), note);
}

TEST(McpToolExecutorSchemaTest, SaveToFileVariantsAddTheirArgumentsToACopy)
{
    const QString variantText =
        u"Per this workflow's \"MCP Tool Modifications\" section, this is a save-to-file variant "
        "of %1: the result is saved directly to the workspace file named by save_as instead of "
        "returned inline (no preview, absolute path only). Use this variant only when a step "
        "instructs you to save this call's output to disk; call %1 otherwise."_s;
    const Json saveAs = Json::parse(
        R"({"type":"string","description":"Required. The workspace file path this call's result )"
        R"(is saved to, e.g. './files/statements/tmp/positions.json'. Returns only the absolute )"
        R"(saved file path, never the content inline."})");
    const Json resultKey = Json::parse(
        "{\"type\":\"string\",\"description\":\"Optional. When set, the saved file's content is "
        "wrapped as {\\\"<result_key>\\\": <the result>} instead of being written as-is \u2014 "
        "e.g. 'positions', 'activities'. Pick a label describing what the data actually is so "
        "the file has one clean, distinct top-level key that will not collide with other saved "
        "files when merged. If omitted, the result is written unwrapped.\"}");

    // The tool already has a "save_as" property of type number. The variant has to replace that
    // definition with its own string one, in the same position, while "account" and
    // "additionalProperties" carry over unchanged.
    const Json listed = Json::parse(
        R"({"name":"get_positions","description":" Lists positions. ","parameters":)"
        R"({"type":"object","properties":{"account":{"type":"string"},)"
        R"("save_as":{"type":"number"}},"required":["account"],"additionalProperties":false},)"
        R"("mcpServerName":"Broker","mcpServerCwd":"/srv"})");
    const Json before = listed;
    const Json variant = McpToolExecutor::buildSaveToFileVariantDefinition(listed);
    EXPECT_EQ(listed, before);
    EXPECT_EQ(keysOf(variant), keysOf(listed));
    EXPECT_EQ(variant["name"], "get_positions_save_to_file");
    EXPECT_EQ(variant["description"].get<QString>(),
              u"Lists positions.\n\n"_s + variantText.arg(u"get_positions"_s));
    EXPECT_EQ(variant["mcpServerName"], "Broker");
    EXPECT_EQ(variant["mcpServerCwd"], "/srv");
    const Json &parameters = variant["parameters"];
    EXPECT_EQ(keysOf(parameters),
              (QStringList{u"type"_s, u"properties"_s, u"required"_s, u"additionalProperties"_s}));
    EXPECT_EQ(keysOf(parameters["properties"]),
              (QStringList{u"account"_s, u"save_as"_s, u"result_key"_s}));
    EXPECT_EQ(parameters["properties"]["save_as"], saveAs);
    EXPECT_EQ(parameters["properties"]["result_key"], resultKey);
    // "save_as" is appended after the tool's own required names, while "result_key" stays optional
    // and so is not listed.
    EXPECT_EQ(parameters["required"], Json::parse(R"(["account","save_as"])"));

    // "save_as" already required stays once; a tool without description or schema gets both.
    const Json required = McpToolExecutor::buildSaveToFileVariantDefinition(
        Json::parse(R"({"name":"r","parameters":{"type":"object","required":["save_as","x"]}})"));
    EXPECT_EQ(required["parameters"]["required"], Json::parse(R"(["save_as","x"])"));
    EXPECT_EQ(keysOf(required["parameters"]["properties"]),
              (QStringList{u"save_as"_s, u"result_key"_s}));
    // With no name the suffix stands alone, and the variant text is filled with an empty name. The
    // blank description is dropped instead of leaving empty lines at the front, and null
    // parameters become an object schema.
    const Json bare = McpToolExecutor::buildSaveToFileVariantDefinition(
        Json::parse(R"({"description":"  ","parameters":null})"));
    EXPECT_EQ(bare["name"], "_save_to_file");
    EXPECT_EQ(bare["description"].get<QString>(), variantText.arg(QString()));
    EXPECT_EQ(keysOf(bare["parameters"]), (QStringList{u"type"_s, u"properties"_s, u"required"_s}));
    EXPECT_EQ(bare["parameters"]["type"], "object");
    EXPECT_EQ(bare["parameters"]["required"], Json::parse(R"(["save_as"])"));
}

TEST(McpToolExecutorSchemaTest, AccessDenialRecordsOnlyForAnExactDenialWithAPath)
{
    struct Case
    {
        const char *output;
        const char *record; // null: no record
    };
    // The whole trimmed output must be one JSON object, so text before it or an array around it
    // gives no record. The code is compared with letter case. A missing operation becomes "", a
    // missing grant "file" and a missing tool name the called tool. In the second row the output's
    // own "read_range" wins over "open_workbook", and "extra" is dropped.
    const std::vector<Case> cases{
        {R"(  {"code":"excel_access_denied","path":" /data/book.xlsx "}  )",
         R"({"code":"excel_access_denied","path":"/data/book.xlsx","operation":"",)"
         R"("recommendedGrant":"file","toolName":"open_workbook","mcpServerId":"xl"})"},
        {R"({"toolName":"read_range","recommendedGrant":"directory","operation":"read",)"
         R"("path":"/data","code":"excel_access_denied","extra":1})",
         R"({"code":"excel_access_denied","path":"/data","operation":"read",)"
         R"("recommendedGrant":"directory","toolName":"read_range","mcpServerId":"xl"})"},
        {R"({"code":"excel_access_denied","path":"   "})", nullptr},
        {R"({"code":"excel_access_denied"})", nullptr},
        {R"({"code":"access_denied","path":"/data"})", nullptr},
        {R"({"code":"Excel_access_denied","path":"/data"})", nullptr},
        {R"(Denied: {"code":"excel_access_denied","path":"/data"})", nullptr},
        {R"([{"code":"excel_access_denied","path":"/data"}])", nullptr},
        {"Error calling tool open_workbook: boom", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        const Json metadata = McpToolExecutor::mcpAccessDeniedMetadata(
            u"open_workbook"_s, QString::fromUtf8(c.output), u"xl"_s);
        if (c.record == nullptr) {
            EXPECT_EQ(metadata, Json::object());
        } else {
            EXPECT_EQ(keysOf(metadata), QStringList{u"mcp_access_denied"_s});
            // Comparing the dumps fixes the key order too: the second row lists its keys in nearly
            // the reverse order, yet the record comes out in the standard one.
            EXPECT_EQ(metadata["mcp_access_denied"].dump(), Json::parse(c.record).dump());
        }
    }
}

TEST(McpToolExecutorSchemaTest, OffloadFileNamesComeFromTheToolNameAndTheCallId)
{
    struct Case
    {
        QString tool;
        QString seed;
        QString path;
    };
    // Characters other than ASCII letters, digits, "-" and "_" become "_" one for one, and the
    // tool part is cut to 40 characters, here ending in "longe". The eight hex digits follow from
    // the seed and not from the tool: the seed of the last row gives c44439a9 again for another
    // tool in the final test.
    const std::vector<Case> cases{
        {u"echo"_s, u"call_1"_s, u"./files/_raw/echo_74196fe7.json"_s},
        {u"my.tool name-with_dots and blanks, longer than forty"_s, u"c-9"_s,
         u"./files/_raw/my_tool_name-with_dots_and_blanks__longe_9cde1fd9.json"_s},
        {u"\u00e9t\u00e9/x"_s, u"1700000000000000"_s, u"./files/_raw/_t__x_c44439a9.json"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool.toStdString());
        EXPECT_EQ(McpToolExecutor::offloadPathFor(c.tool, c.seed), c.path);
    }
}

// ---- Calls through the tool service against the stub server ----------------------------------

class McpToolExecutorTest : public test::McpStubServerTest
{
protected:
    void SetUp() override
    {
        // The base class is set up before its helpers are used. signIn is a coroutine and SetUp is
        // not, so waitFor runs it to its end. Tests then start signed in, with the root folder of
        // agent "a1" requested.
        McpStubServerTest::SetUp();
        QCoro::waitFor(signIn());
        QDir().mkpath(agentFolder());
    }

    ToolsService &tools() { return ToolsService::instance(); }
    QString agentFolder() { return tools().workspace().agentRootPath(u"a1"_s); }

    // The stub "Stub <id>" with its tools "echo", "result" and "error".
    McpServerConfig server(const QString &id, QStringList options = {}) const
    {
        // The two raw strings join into one argument, so the stub gets its tool list as a single
        // JSON text after "--tools". Options from the caller follow it.
        return named(
            stub(id, QStringList{u"--tools"_s, uR"({"tools":[{"name":"echo"},{"name":"result"},)"
                                               uR"({"name":"error"}]})"_s}
                         + options));
    }
    // The configuration file keeps a name only as the display name.
    static McpServerConfig named(McpServerConfig config, std::optional<QString> name = {})
    {
        // Both names are set to the same value, so the name seen after the configuration is saved
        // and read back is the one the test expects. Without an argument the config keeps its
        // current name.
        config.name = name.value_or(config.name);
        config.displayName = config.name;
        return config;
    }

    QCoro::Task<> save(std::vector<McpServerConfig> configs)
    {
        // Without dropping the cache afterwards, schemas listed earlier would still be served. The
        // check for disabled and renamed servers calls saveConfigs itself for that very reason.
        co_await McpService::instance().saveConfigs(std::move(configs));
        tools().invalidateCache();
    }

    // The parameters are taken by value so that the coroutine frame owns them across the wait. By
    // default the call selects server "s" and passes an empty call id.
    QCoro::Task<ToolExecutionResult> call(QString name, Json arguments,
                                          QStringList servers = QStringList(u"s"_s),
                                          QString callId = {})
    {
        ToolExecutionResult result =
            co_await tools().executeMcpTool(std::move(name), std::move(arguments), u"a1"_s,
                                            std::move(servers), u"run-1"_s, std::move(callId));
        co_return result;
    }

    // The arguments of the last "tools/call" the stub of this id received.
    Json lastCallArguments(const QString &id) const
    {
        // Each later call overwrites the earlier one, so the last wins. The result stays null if
        // no "tools/call" line arrived, which makes a comparison with expected arguments fail.
        Json arguments;
        for (const QString &line : received(id)) {
            const Json message = parseJson(line);
            if (message.value("method", "") == "tools/call") {
                arguments = message["params"]["arguments"];
            }
        }
        return arguments;
    }
};

CORO_TEST_F(McpToolExecutorTest, SchemasOfTheSelectedEnabledServersThenTheDeclaredVariants)
{
    // No server ids: nothing, and the configuration is not even read (which would create it).
    const std::vector<Json> none = co_await tools().mcpToolSchemas(QStringList(), u"a1"_s);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(QFile::exists(AppPaths::instance().mcpConfigPath()));

    McpServerConfig disabled = server(u"off"_s);
    disabled.enabled = false;
    McpServerConfig broken = server(u"broken"_s);
    // This server is enabled and selected but its program does not exist. It has to drop out of
    // the listing without spoiling the tools of the others.
    broken.command = tempFolder(u"missing"_s) + u"/no-such-program"_s;
    const std::vector<McpServerConfig> configs{
        server(u"s"_s), disabled, server(u"unselected"_s), broken,
        named(stub(u"t"_s, {u"--tools"_s, uR"({"tools":[{"name":"other"}]})"_s}))};
    co_await save(configs);
    // The section declares variants for three tools, but no server lists "not_listed", so that
    // line must yield nothing.
    putUnderAgents(u"a1/instructions/agent_workflow.md"_s,
                   u"# Steps\n1. Fetch.\n\n## MCP Tool Modifications\n"
                   "[!SAVE_OUTPUT_TO_FILE] result\n[!SAVE_OUTPUT_TO_FILE] not_listed\n"
                   "[!SAVE_OUTPUT_TO_FILE] other\n"_s);
    // The selection names "t" before "s", yet the tools of "s" are expected first: the order
    // follows the saved configuration and not the selection.
    const QStringList selected{u"t"_s, u"broken"_s, u"off"_s, u"s"_s};

    // Variants switched off: the agent's own sessions, no variant.
    McpService &mcp = McpService::instance();
    const std::vector<Json> plain = co_await tools().mcpToolSchemas(selected, u"a1"_s, false);
    EXPECT_EQ(namesOf(plain), (QStringList{u"echo"_s, u"result"_s, u"error"_s, u"other"_s}));
    // Sessions are kept per server and agent. Listing for "a1" starts one for that agent and none
    // for the empty agent, which appears only after the listing without an agent at the end.
    EXPECT_TRUE(mcp.isServerActive(u"s"_s, u"a1"_s));
    EXPECT_FALSE(mcp.isServerActive(u"s"_s, u""_s));
    EXPECT_FALSE(mcp.isServerActive(u"off"_s));
    EXPECT_FALSE(mcp.isServerActive(u"unselected"_s));
    EXPECT_EQ(plain[0]["function"]["mcpServerName"], "Stub s");
    EXPECT_EQ(plain[3]["function"]["mcpServerName"], "Stub t");

    // With the agent: the declared variants after every plain schema, in their base tools' order.
    const std::vector<Json> all = co_await tools().mcpToolSchemas(selected, u"a1"_s);
    EXPECT_EQ(namesOf(all), (QStringList{u"echo"_s, u"result"_s, u"error"_s, u"other"_s,
                                         u"result_save_to_file"_s, u"other_save_to_file"_s}));
    EXPECT_EQ(all[4]["function"]["mcpServerName"], "Stub s");
    // The stub lists "result" without parameters, so "save_as" is the sole required name in its
    // variant.
    EXPECT_EQ(all[4]["function"]["parameters"]["required"], Json::parse(R"(["save_as"])"));

    // Without an agent: the agent-less sessions and no variants.
    const std::vector<Json> agentless = co_await tools().mcpToolSchemas(selected);
    EXPECT_EQ(namesOf(agentless), namesOf(plain));
    EXPECT_TRUE(mcp.isServerActive(u"s"_s, u""_s));
}

CORO_TEST_F(McpToolExecutorTest, ArgumentsReachTheServerPreparedAndWithoutTheSaveArguments)
{
    McpServerConfig withCwd = server(u"c"_s);
    withCwd.cwd = tempFolder(u"server-cwd"_s);
    const std::vector<McpServerConfig> configs{server(u"s"_s), withCwd};
    co_await save(configs);
    // The input mixes two path arguments, a plain number and the two save arguments, so one call
    // shows which are rewritten, passed through or removed.
    const Json arguments = Json::parse(
        R"({"path":"notes/a.txt","output_dir":"out/deep/x","count":3,"save_as":"kept.json",)"
        R"("result_key":"k"})");

    // A plain call: the path policy resolves into the workspace and makes the parent folders.
    const ToolExecutionResult plain = co_await call(u"echo"_s, arguments);
    EXPECT_TRUE(plain.success()) << plain.summary().toStdString();
    const QString root = agentFolder();
    // "notes/a.txt" becomes the agent root plus "/notes/a.txt", and the count is untouched.
    // "save_as" and "result_key" are gone although this call uses the base name, so they are
    // stripped from plain calls as well.
    Json resolved = Json::object();
    resolved["path"] = root + u"/notes/a.txt"_s;
    resolved["output_dir"] = root + u"/out/deep/x"_s;
    resolved["count"] = 3;
    EXPECT_EQ(lastCallArguments(u"s"_s), resolved);
    // The echo tool returns its arguments as text, so the raw output has to parse to the same
    // object the server received.
    EXPECT_EQ(parseJson(plain.rawOutput()), resolved);
    EXPECT_EQ(plain.summary(), EcmaText::trimmed(plain.rawOutput()));
    // For "out/deep/x" the parent "out/deep" is made, and the last part is left for the tool to
    // create.
    EXPECT_TRUE(QFileInfo(root + u"/out/deep"_s).isDir());
    EXPECT_FALSE(QFileInfo::exists(root + u"/out/deep/x"_s));
    EXPECT_FALSE(QFileInfo::exists(root + u"/kept.json"_s));
    EXPECT_EQ(plain.metadata(), Json::parse(R"({"tool_name":"echo","mcp_server_name":"Stub s",)"
                                            R"("mcp_server_id":"s"})"));

    // A variant call with a blank "save_as" is a plain call under the base name.
    Json blank = arguments;
    // Blanks count as no save path, and the numeric "result_key" must not make the call fail,
    // since it is removed before the server sees it.
    blank["save_as"] = "  ";
    blank["result_key"] = 7;
    const ToolExecutionResult variant = co_await call(u"echo_save_to_file"_s, blank);
    EXPECT_TRUE(variant.success());
    EXPECT_EQ(lastCallArguments(u"s"_s), resolved);
    // The metadata keeps the name that was asked for, suffix included, even though the server is
    // called under the base name.
    EXPECT_EQ(variant.metadata()["tool_name"], "echo_save_to_file");
    EXPECT_FALSE(variant.metadata().contains("saved_to"));

    // A server with a working folder gets the arguments as they are; no folder is made.
    const QStringList cwdServer{u"c"_s};
    const ToolExecutionResult inCwd = co_await call(u"echo"_s, arguments, cwdServer);
    EXPECT_TRUE(inCwd.success());
    // The save arguments are still removed here. Only the resolving of paths is left out, because
    // they are relative to the server's own folder.
    EXPECT_EQ(lastCallArguments(u"c"_s),
              Json::parse(R"({"path":"notes/a.txt","output_dir":"out/deep/x","count":3})"));
    EXPECT_FALSE(QFileInfo::exists(withCwd.cwd.value() + u"/out"_s));

    // A relative path leaving the workspace is refused before the call.
    const Json escaping = Json::parse(R"({"path":"../other"})");
    // The refusal arrives as a thrown ArgumentError and not as a failed result, so callers have to
    // handle both ways of failing.
    const std::optional<ArgumentError> escape =
        co_await throwsA<ArgumentError>(call(u"echo"_s, escaping));
    EXPECT_TRUE(escape.has_value());
}

CORO_TEST_F(McpToolExecutorTest, AnAccessDenialOutputAddsItsRecordAfterTheServer)
{
    co_await save(std::vector<McpServerConfig>(1, server(u"s"_s)));
    // The result tool replies with the content handed to it under "result". The denial is JSON
    // inside a JSON string, hence the escaped quotes, and reaches the executor as the plain text
    // of the output.
    const Json arguments =
        Json::parse(R"({"result":{"content":[{"type":"text","text":)"
                    R"("{\"code\":\"excel_access_denied\",\"path\":\"/data/q1.xlsx\"}"}]}})");
    const ToolExecutionResult denied = co_await call(u"result"_s, arguments);
    EXPECT_EQ(denied.metadata().dump(),
              Json::parse(R"({"tool_name":"result","mcp_server_name":"Stub s",)"
                          R"("mcp_server_id":"s","mcp_access_denied":{"code":)"
                          R"("excel_access_denied","path":"/data/q1.xlsx","operation":"",)"
                          R"("recommendedGrant":"file","toolName":"result","mcpServerId":"s"}})")
                  .dump());
}

CORO_TEST_F(McpToolExecutorTest, FailedCallsAreReportedAsFailedAndNeverSavedOrOffloaded)
{
    co_await save(std::vector<McpServerConfig>(1, server(u"s"_s)));
    // A failure reported by the tool comes back as output text with a fixed prefix, and the same
    // text serves as the error.
    const ToolExecutionResult failed = co_await call(u"error"_s, Json::object());
    EXPECT_FALSE(failed.success());
    EXPECT_TRUE(failed.rawOutput().startsWith(u"Error calling tool error: "_s))
        << failed.rawOutput().toStdString();
    EXPECT_EQ(failed.error(), failed.rawOutput());

    // This call would be saved if it succeeded. The error names the base tool "error" and not the
    // variant, and even the "saved" folder must not appear, so the failure has to be noticed
    // before anything is written.
    const Json saving = Json::parse(R"({"save_as":"saved/error.json","result_key":"k"})");
    const ToolExecutionResult notSaved = co_await call(u"error_save_to_file"_s, saving);
    EXPECT_FALSE(notSaved.success());
    EXPECT_TRUE(notSaved.rawOutput().startsWith(u"Error calling tool error: "_s));
    EXPECT_FALSE(QFileInfo::exists(agentFolder() + u"/saved"_s));
    EXPECT_FALSE(notSaved.metadata().contains("saved_to"));
    EXPECT_TRUE(notSaved.artifacts().empty());

    Json longError = Json::object();
    // At 7000 characters the output is longer than the 6001 that are offloaded in the last test,
    // so staying inline is due to the failure and not to the size.
    longError["data"] = std::string(7000, 'd');
    const ToolExecutionResult notOffloaded =
        co_await call(u"error"_s, longError, QStringList(u"s"_s), u"c1"_s);
    EXPECT_FALSE(notOffloaded.success());
    EXPECT_GT(notOffloaded.rawOutput().size(), 7000);
    EXPECT_TRUE(notOffloaded.rawOutput().startsWith(u"Error calling tool error: "_s));
    EXPECT_FALSE(notOffloaded.metadata().contains("truncated"));
    EXPECT_FALSE(QFileInfo::exists(agentFolder() + u"/files/_raw"_s));
}

CORO_TEST_F(McpToolExecutorTest, CallsTheCatalogueCannotServeFailWithTheirCodes)
{
    // Three servers share the name "Dup": d1 is disabled, d2 and d3 are enabled. Selecting d3
    // leads to the name "Dup", and the search through the file then skips d1 and stops at d2,
    // which is the id expected further down.
    McpServerConfig off = named(server(u"d1"_s), u"Dup"_s);
    off.enabled = false;
    const McpServerConfig first = named(server(u"d2"_s), u"Dup"_s);
    const McpServerConfig second = named(server(u"d3"_s), u"Dup"_s);
    const std::vector<McpServerConfig> configs{server(u"s"_s), off, first, second};
    co_await save(configs);

    struct Case
    {
        QString name;
        const char *error;
        QString summary;
    };
    // Names are matched with letter case, so "Echo" does not find "echo". A variant of an unknown
    // base tool is reported under its full name. "read_file" gets a code of its own: the name is
    // known, but not as an MCP tool.
    const std::vector<Case> cases{
        {u"Echo"_s, "tool_not_found", u"Tool Echo not found."_s},
        {u"nope_save_to_file"_s, "tool_not_found", u"Tool nope_save_to_file not found."_s},
        {u"read_file"_s, "invalid_mcp_tool", u"Tool read_file is not a valid MCP tool."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const ToolExecutionResult result = co_await call(c.name, Json::object());
        EXPECT_FALSE(result.success());
        EXPECT_EQ(result.error(), QString::fromUtf8(c.error));
        EXPECT_EQ(result.summary(), c.summary);
        EXPECT_EQ(result.rawOutput(), QString());
        // The nested braces build an object with one member. No server was settled on for these
        // calls, so the metadata carries no server name or id.
        EXPECT_EQ(result.metadata(), Json({{"tool_name", c.name.toStdString()}}));
        // A duration is recorded even for a call that never reached a server.
        EXPECT_TRUE(result.durationMs().has_value());
    }

    // Servers are taken by name over the whole file: the first enabled one answers.
    const ToolExecutionResult byName =
        co_await call(u"echo"_s, Json::object(), QStringList(u"d3"_s));
    EXPECT_TRUE(byName.success());
    EXPECT_EQ(byName.metadata()["mcp_server_id"], "d2");

    // Disabled or renamed after its schemas were cached, the server is unavailable.
    McpServerConfig disabled = server(u"s"_s);
    disabled.enabled = false;
    const McpServerConfig renamed = named(server(u"s"_s), u"Stub renamed"_s);
    const std::vector<McpServerConfig> changes{disabled, renamed};
    for (const McpServerConfig &changed : changes) {
        const std::vector<McpServerConfig> changedConfigs(1, changed);
        // The cache is left in place here, so the tool is still found under "Stub s" and the call
        // gets as far as looking up its server. After a save() it could end earlier, with the code
        // for an unknown tool.
        co_await McpService::instance().saveConfigs(changedConfigs);
        const ToolExecutionResult unavailable =
            co_await call(u"echo_save_to_file"_s, Json::object());
        EXPECT_EQ(unavailable.error(), u"mcp_server_unavailable"_s);
        EXPECT_EQ(unavailable.summary(),
                  u"Tool echo_save_to_file's server 'Stub s' is not available or enabled."_s);
        // The server name comes from the cached schema. No enabled configuration matches it, so
        // there is no id to report.
        EXPECT_EQ(unavailable.metadata(), Json::parse(R"({"tool_name":"echo_save_to_file",)"
                                                      R"("mcp_server_name":"Stub s"})"));
    }
}

TEST_F(McpToolExecutorTest, OutputsThatCannotBeWrittenComeBackInline)
{
    const QString root = agentFolder();
    // Plain files now occupy the names "blocked" and "files", so no folder can be made there and
    // every write below them fails.
    FileIo::writeTextAtomic(root + u"/blocked"_s, u"a file where a folder is expected"_s);
    FileIo::writeTextAtomic(root + u"/files"_s, u"no files folder either"_s);
    McpToolExecutor &executor = tools().mcpTools();

    const QString large(6001, u'x');
    // At 6001 characters this text is long enough to be offloaded, as the next test shows, so the
    // empty metadata comes from the failed write. The full text must come back, not a preview, or
    // the output would be lost.
    const McpToolExecutor::McpOffloadOutcome notOffloaded = executor.offloadLargeMcpOutputIfNeeded(
        u"a1"_s, large, std::nullopt, std::nullopt, u"c1"_s, u"echo"_s);
    EXPECT_EQ(notOffloaded.output, large);
    EXPECT_EQ(notOffloaded.metadata, Json::object());
    EXPECT_TRUE(notOffloaded.artifacts.empty());

    const QStringList savePaths{u"blocked/out.json"_s, u"../outside.json"_s};
    for (const QString &path : savePaths) {
        SCOPED_TRACE(path.toStdString());
        // A save that fails returns the text as it was, without the "k" wrapper, and does not
        // throw. That holds for a blocked folder as well as for a path that leaves the workspace.
        const McpToolExecutor::McpOffloadOutcome inline_ =
            executor.saveMcpOutputAs(u"a1"_s, u"{\"a\":1}"_s, u"k"_s, path);
        EXPECT_EQ(inline_.output, u"{\"a\":1}"_s);
        EXPECT_EQ(inline_.metadata, Json::object());
        EXPECT_TRUE(inline_.artifacts.empty());
    }
    // "../outside.json" would land beside the agent root, so that is where its absence is checked.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(root).path() + u"/outside.json"_s));
}

TEST_F(McpToolExecutorTest, ABlankCallIdNamesTheOffloadFileByTheTime)
{
    // A blank call id makes the current time the seed. Fixing the clock at this value gives the
    // same suffix, c44439a9, as the last row of the naming test, which passes the number as a
    // string.
    Clock::setFixedForTesting(1700000000000000);
    const QString large = QString(6000, u'x') + u"\u00e9"_s;
    const McpToolExecutor::McpOffloadOutcome outcome =
        tools().mcpTools().offloadLargeMcpOutputIfNeeded(u"a1"_s, large, u"ignored"_s, std::nullopt,
                                                         u"  "_s, u"a.b"_s);
    // The fixed time is set through a static function and would outlive this test, so it is taken
    // back right after the call and before the checks.
    Clock::resetForTesting();
    const QString path = u"./files/_raw/a_b_c44439a9.json"_s;
    EXPECT_EQ(outcome.metadata, Json::parse(R"({"truncated":true,"full_output_path":)"
                                            R"("./files/_raw/a_b_c44439a9.json",)"
                                            R"("full_output_bytes":6001})"));
    EXPECT_EQ(FileIo::readUtf8IfExists(agentFolder() + u"/files/_raw/a_b_c44439a9.json"_s), large);
    EXPECT_TRUE(outcome.output.endsWith(u"---\n"_s + QString(6000, u'x')));
    EXPECT_EQ(outcome.artifacts, std::vector<Json>{ToolExecutionResult::fileArtifact(path)});
}

} // namespace
} // namespace tovrin
