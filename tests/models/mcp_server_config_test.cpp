/*
 * Covers the two JSON forms of an MCP server record: the file entry, whose id is passed in
 * separately, and the full form, which carries its own id. The forms differ in fallback order, in
 * strictness about types and in which absent values they write, so each gets its own reading tests
 * before both are written and read back. The last test checks how launch arguments are changed to
 * bypass the package cache. Most tests run a table of cases, with the input JSON or command as
 * trace text.
 */
#include "models/mcp_server_config.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// The default id "srv" is also the server name that the expected error messages contain.
McpServerConfig entry(const char *json, const QString &id = u"srv"_s)
{
    return McpServerConfig::fromClaudeJson(id, Json::parse(json));
}

TEST(McpServerConfigTest, FileEntryReadingRules)
{
    // Names: "name" unless blank, then "displayName" unless blank, then the id.
    EXPECT_EQ(entry(R"({})").name, u"srv"_s);
    EXPECT_EQ(entry(R"({"name": "  ", "displayName": "Notes"})").name, u"Notes"_s);
    // Trimming serves only to decide whether a name is blank. The chosen name keeps its spaces.
    EXPECT_EQ(entry(R"({"name": " Mine ", "displayName": "Notes"})").name, u" Mine "_s);
    EXPECT_EQ(entry(R"({"name": null, "displayName": " "})").name, u"srv"_s);

    // Members read as text take any JSON value in its text form; null stays absent.
    const McpServerConfig texts = entry(
        R"({"command": 12, "cwd": null, "url": {"a": 1}, "packageVersion": [1, 2],
            "displayName": true, "authProfileId": 1.5})");
    EXPECT_EQ(texts.command, u"12"_s);
    EXPECT_EQ(texts.cwd, std::nullopt);
    // The text form is not JSON: keys lose their quotes and a space follows the colon. Lists
    // likewise get a space after each comma.
    EXPECT_EQ(texts.url, u"{a: 1}"_s);
    EXPECT_EQ(texts.packageVersion, u"[1, 2]"_s);
    EXPECT_EQ(texts.displayName, u"true"_s);
    EXPECT_EQ(texts.authProfileId, u"1.5"_s);
    // The transport stays "stdio" although a URL is present; it is not inferred from the URL.
    EXPECT_EQ(texts.transport, u"stdio"_s);

    // Switches and the time-out.
    struct Case
    {
        const char *json;
        bool alwaysLaunch;
        bool enabled;
        qint64 timeout;
    };
    // Time-outs are truncated towards zero, so 12.9 gives 12 and -3.7 gives -3; zero and negative
    // values are kept. Text, and a number such as 1e300 that does not fit in 64 bits, give the
    // default of 20. "alwaysLaunchCommand" is switched on by the boolean true, not by "true" or 1.
    const Case cases[] = {
        {R"({})", false, true, 20},
        {R"({"timeoutSeconds": 12.9, "enabled": false})", false, false, 12},
        {R"({"timeoutSeconds": -3.7, "enabled": null})", false, true, -3},
        {R"({"timeoutSeconds": "30", "alwaysLaunchCommand": "true"})", false, true, 20},
        {R"({"timeoutSeconds": 0, "alwaysLaunchCommand": true})", true, true, 0},
        {R"({"timeoutSeconds": 1e300, "alwaysLaunchCommand": 1})", false, true, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const McpServerConfig config = entry(c.json);
        EXPECT_EQ(config.alwaysLaunchCommand, c.alwaysLaunch);
        EXPECT_EQ(config.enabled, c.enabled);
        EXPECT_EQ(config.timeoutSeconds, c.timeout);
    }

    // "args" before "arguments"; "presetSource" fills an absent source; auth needs both parts.
    EXPECT_EQ(entry(R"({"args": ["a"], "arguments": ["b"]})").args, QStringList{u"a"_s});
    // A null "args" counts as absent, so "arguments" is used.
    EXPECT_EQ(entry(R"({"args": null, "arguments": ["b"]})").args, QStringList{u"b"_s});
    // The preset source is copied into the source and also kept in its own field.
    const McpServerConfig preset = entry(R"({"presetSource": "tovrinaiRegistry"})");
    EXPECT_EQ(preset.source, u"tovrinaiRegistry"_s);
    EXPECT_EQ(preset.presetSource, u"tovrinaiRegistry"_s);
    EXPECT_EQ(entry(R"({"source": "x", "presetSource": "y"})").source, u"x"_s);
    // The mode is trimmed before it is stored.
    EXPECT_EQ(entry(R"({"auth": {"mode": " stdio_provider ", "provider": "google"}})").auth,
              (McpServerAuthConfig{u"stdio_provider"_s, u"google"_s}));
    // Half an auth block, a blank provider or plain text gives no auth at all, and none of them is
    // an error.
    EXPECT_EQ(entry(R"({"auth": {"mode": "stdio_provider"}})").auth, std::nullopt);
    EXPECT_EQ(entry(R"({"auth": {"mode": "x", "provider": " "}})").auth, std::nullopt);
    EXPECT_EQ(entry(R"({"auth": "stdio_provider"})").auth, std::nullopt);
    EXPECT_TRUE(
        entry(R"({"auth": {"mode": "stdio_provider", "provider": "g"}})").auth->isStdioProvider());
    // Another mode is still stored as auth; it just does not count as a stdio provider.
    EXPECT_FALSE(entry(R"({"auth": {"mode": "oauth", "provider": "g"}})").auth->isStdioProvider());
}

TEST(McpServerConfigTest, MembersOfTheWrongTypeAreArgumentErrorsNamingServerAndMember)
{
    struct Case
    {
        const char *json;
        // Selects the reader: true for fromJson, false for the file entry. Full-form cases carry
        // the id in the JSON so that the message can name the server.
        bool fullForm;
        const char *message;
    };
    // The full form is stricter about "transport", "command" and "url": a list as command is an
    // error here, while the file entry turns the number 12 into text. A single bad element is
    // enough to refuse a whole list or object.
    const Case cases[] = {
        {R"({"enabled": "yes"})", false, R"(MCP server "srv": "enabled" must be a boolean.)"},
        {R"({"args": ["a", 1]})", false, R"(MCP server "srv": "args" must be a list of strings.)"},
        {R"({"args": "a b"})", false, R"(MCP server "srv": "args" must be a list of strings.)"},
        {R"({"env": {"A": 1}})", false, R"(MCP server "srv": "env" must be an object of strings.)"},
        {R"({"env": ["A"]})", false, R"(MCP server "srv": "env" must be an object of strings.)"},
        {R"({"id": "srv", "transport": 1})", true,
         R"(MCP server "srv": "transport" must be a string.)"},
        {R"({"id": "srv", "command": ["uvx"]})", true,
         R"(MCP server "srv": "command" must be a string.)"},
        {R"({"id": "srv", "url": 5})", true, R"(MCP server "srv": "url" must be a string.)"},
        {R"({"id": "srv", "arguments": [true]})", true,
         R"(MCP server "srv": "arguments" must be a list of strings.)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        try {
            if (c.fullForm) {
                McpServerConfig::fromJson(Json::parse(c.json));
            } else {
                entry(c.json);
            }
            // Reached when the reader accepts the bad input; without it such a case would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
    }
}

TEST(McpServerConfigTest, FullFormReadingRules)
{
    // Holds the id and name expected from one full-form object. Each falls back when its own key
    // is absent: the id to the name and then the display name, the name to the display name and
    // then the id. So {"displayName": "D"} gives D for both, {"id": 7} gives "7" for both, and an
    // empty object gives two empty strings without an error.
    struct Case
    {
        const char *json;
        QString id;
        QString name;
    };
    // Blank values are not skipped in the full form.
    const Case cases[] = {
        {R"({"id": "a", "name": "N", "displayName": "D"})", u"a"_s, u"N"_s},
        {R"({"name": "N", "displayName": "D"})", u"N"_s, u"N"_s},
        {R"({"displayName": "D"})", u"D"_s, u"D"_s},
        {R"({"id": "a", "name": " "})", u"a"_s, u" "_s},
        {R"({"id": 7})", u"7"_s, u"7"_s},
        {R"({})", u""_s, u""_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const McpServerConfig config = McpServerConfig::fromJson(Json::parse(c.json));
        EXPECT_EQ(config.serverId, c.id);
        EXPECT_EQ(config.name, c.name);
    }
    // "arguments" before "args" here; cwd is read as text.
    const McpServerConfig config = McpServerConfig::fromJson(
        Json::parse(R"({"id": "a", "arguments": ["x"], "args": ["y"], "cwd": 3})"));
    EXPECT_EQ(config.args, QStringList{u"x"_s});
    EXPECT_EQ(config.cwd, u"3"_s);
    // Null gives way to the other key here too, with the order of the two reversed from the file
    // entry.
    EXPECT_EQ(McpServerConfig::fromJson(Json::parse(R"({"args": ["y"], "arguments": null})")).args,
              QStringList{u"y"_s});
}

TEST(McpServerConfigTest, FileEntryAndFullFormWriting)
{
    McpServerConfig stdio;
    stdio.serverId = u"notes"_s;
    stdio.name = u"Notes"_s;
    // The preset source is set to show that neither form writes it: it is missing from the first
    // text, and in the second "source" is still null.
    stdio.presetSource = u"old"_s;
    // The file entry carries neither id nor name, and it leaves out optional members that are
    // unset. Command, cwd and URL are the exception and are written as null.
    EXPECT_EQ(dumpCompact(stdio.toClaudeJson()),
              uR"({"command":null,"args":[],"cwd":null,"url":null,"env":{},)"
              uR"("alwaysLaunchCommand":false,"enabled":true,"timeoutSeconds":20})"_s);
    // The full form writes every unset member as null and says "arguments" where the file entry
    // says "args".
    EXPECT_EQ(dumpCompact(stdio.toJson()),
              uR"({"id":"notes","name":"Notes","transport":"stdio","command":null,"arguments":[],)"
              uR"("cwd":null,"url":null,"env":{},"alwaysLaunchCommand":false,"enabled":true,)"
              uR"("timeoutSeconds":20,"authProfileId":null,"source":null,"displayName":null,)"
              uR"("registryUrl":null,"packageName":null,"packageVersion":null,"auth":null})"_s);

    // "transport" is written unless blank or exactly "stdio".
    for (const auto &[transport, written] :
         {std::pair{u"STDIO"_s, true}, {u"sse"_s, true}, {u" "_s, false}, {u"stdio"_s, false}}) {
        McpServerConfig config;
        config.transport = transport;
        EXPECT_EQ(config.toClaudeJson().contains("transport"), written) << transport.toStdString();
    }

    McpServerConfig http;
    http.serverId = u"web"_s;
    http.name = u"Web"_s;
    http.transport = u"streamable-http"_s;
    http.url = u"http://127.0.0.1:8765/mcp"_s;
    http.command = u"uvx"_s;
    http.args = {u"web-mcp"_s};
    // B comes before A on purpose: the variables must keep their order and not be sorted.
    http.env = {{u"B"_s, u"2"_s}, {u"A"_s, u"1"_s}};
    http.alwaysLaunchCommand = true;
    http.enabled = false;
    http.timeoutSeconds = 45;
    http.authProfileId = u"p1"_s;
    http.source = u"tovrinaiRegistry"_s;
    // This must equal the name for the file entry to round-trip. That form does not store the
    // name, so reading takes it from the display name; without it the name would come back as the
    // id "web".
    http.displayName = u"Web"_s;
    http.registryUrl = u"https://r.example/simple"_s;
    http.packageName = u"web-mcp"_s;
    http.packageVersion = u"1.2.0"_s;
    http.auth = McpServerAuthConfig{u"stdio_provider"_s, u"google"_s};
    EXPECT_EQ(
        dumpCompact(http.toClaudeJson()),
        uR"({"transport":"streamable-http","displayName":"Web","command":"uvx",)"
        uR"("args":["web-mcp"],"cwd":null,"url":"http://127.0.0.1:8765/mcp",)"
        uR"("env":{"B":"2","A":"1"},"alwaysLaunchCommand":true,"enabled":false,)"
        uR"("timeoutSeconds":45,"authProfileId":"p1","source":"tovrinaiRegistry",)"
        uR"("registryUrl":"https://r.example/simple","packageName":"web-mcp",)"
        uR"("packageVersion":"1.2.0","auth":{"mode":"stdio_provider","provider":"google"}})"_s);
    // Both forms read back to the same record.
    EXPECT_EQ(McpServerConfig::fromJson(http.toJson()), http);
    EXPECT_EQ(McpServerConfig::fromClaudeJson(u"web"_s, http.toClaudeJson()), http);
}

TEST(McpServerConfigTest, ArgumentsForceRefreshed)
{
    // Pairs a command line with whether its cache can be bypassed and the arguments expected after
    // the change.
    struct Case
    {
        std::optional<QString> command;
        QStringList args;
        bool supported;
        QStringList refreshed;
    };
    // For uvx the flag goes first; for uv it goes after "run", since it belongs to that
    // subcommand. With "--project" the flag is "--reinstall" instead of "--no-cache". Arguments
    // that already hold "-n", "--no-cache" or "--reinstall" stay as they are, so no flag is added
    // twice. The command is matched without regard to case or outer spaces.
    const Case cases[] = {
        {u"uvx"_s, {u"pkg"_s}, true, {u"--no-cache"_s, u"pkg"_s}},
        {u" UVX "_s, {}, true, {u"--no-cache"_s}},
        {u"uv"_s,
         {u"run"_s, u"--project"_s, u"/p"_s, u"srv"_s},
         true,
         {u"run"_s, u"--reinstall"_s, u"--project"_s, u"/p"_s, u"srv"_s}},
        {u"uv"_s, {u"run"_s, u"srv"_s}, true, {u"run"_s, u"--no-cache"_s, u"srv"_s}},
        {u"uvx"_s, {u"-n"_s, u"pkg"_s}, true, {u"-n"_s, u"pkg"_s}},
        {u"uvx"_s, {u"--reinstall"_s, u"pkg"_s}, true, {u"--reinstall"_s, u"pkg"_s}},
        {u"uv"_s, {u"run"_s, u"--no-cache"_s, u"s"_s}, true, {u"run"_s, u"--no-cache"_s, u"s"_s}},
        {u"uv"_s, {u"tool"_s, u"run"_s}, false, {u"tool"_s, u"run"_s}},
        {u"uv"_s, {}, false, {}},
        {u"npx"_s, {u"pkg"_s}, false, {u"pkg"_s}},
        {std::nullopt, {u"pkg"_s}, false, {u"pkg"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.command.value_or(u"<none>"_s) + u' ' + c.args.join(u' ')).toStdString());
        McpServerConfig config;
        config.command = c.command;
        config.args = c.args;
        // Support depends on the command and subcommand, not on whether a flag is still to be
        // added. Unsupported commands, including "uv tool run", get their arguments back
        // unchanged.
        EXPECT_EQ(config.supportsCacheFlush(), c.supported);
        EXPECT_EQ(config.argumentsForceRefreshed(), c.refreshed);
    }
}

} // namespace
} // namespace tovrin
