/*
 * Checks the plain rules behind the MCP setup page without opening a page or starting a server.
 * The snippet tests turn a server config into editor text and read such text back, covering key
 * order, defaults, tolerated values and exact error messages. The rules tests cover search, source
 * labels, row lines, the choice of the selected server and the ids of new blank servers. The cases
 * share no state; most are tables whose rows name the input and the expected result.
 */
#include "controllers/mcp_setup/mcp_setup_rules.h"

#include "controllers/mcp_setup/mcp_server_snippet.h"
#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "models/json_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Fills only the three fields that search and row lines read here. The source stays unset, so a
// test that needs one sets it itself.
McpServerConfig mcpNamed(const QString &id, const QString &name, const QString &transport)
{
    McpServerConfig config;
    config.serverId = id;
    config.name = name;
    config.transport = transport;
    return config;
}

// Keeps the list order, so comparing the result also checks that filtering does not reorder
// servers.
QStringList mcpIdsOf(const std::vector<McpServerConfig> &servers)
{
    QStringList ids;
    for (const McpServerConfig &config : servers) {
        ids.append(config.serverId);
    }
    return ids;
}

// Pins the exact text of a new server, including null and empty values. A key that is written
// without need, or one that goes missing, changes what a user sees in the editor.
TEST(McpServerSnippetTest, BlankServerShowsEveryAlwaysWrittenKeyInOrder)
{
    const McpServerConfig blank = McpSetupController::blankServer(u"server_1"_s);
    EXPECT_EQ(encodeServerSnippet(u"server_1"_s, blank), u"{\n"
                                                         "  \"server_1\": {\n"
                                                         "    \"command\": \"\",\n"
                                                         "    \"args\": [],\n"
                                                         "    \"cwd\": null,\n"
                                                         "    \"url\": null,\n"
                                                         "    \"env\": {},\n"
                                                         "    \"alwaysLaunchCommand\": false,\n"
                                                         "    \"enabled\": true,\n"
                                                         "    \"timeoutSeconds\": 20,\n"
                                                         "    \"source\": \"custom\"\n"
                                                         "  }\n"
                                                         "}"_s);
    // The name and transport are not in the text above. They are checked on the config: the name
    // starts out as the id, and the transport is "stdio".
    EXPECT_EQ(blank.name, u"server_1"_s);
    EXPECT_EQ(blank.transport, u"stdio"_s);
}

// Sets every key the snippet can hold to a value of its own, then checks the order of the keys and
// that reading the text back gives an equal config.
TEST(McpServerSnippetTest, EveryOptionalKeyTakesItsPlaceAndReadsBack)
{
    McpServerConfig config;
    config.serverId = u"linear"_s;
    config.name = u"Linear issues"_s;
    config.transport = u"streamable-http"_s;
    // The snippet has no "name" key, so the reader takes the name from "displayName". The two must
    // be equal here or the comparison at the end would fail.
    config.displayName = u"Linear issues"_s;
    config.command = u"uvx"_s;
    config.args = {u"linear-mcp"_s, u"--port"_s, u"8765"_s};
    config.cwd = u"/srv/linear"_s;
    config.url = u"http://localhost:8765/mcp"_s;
    // Deliberately not in alphabetical order: "ZED" has to stay before "ALPHA" in the text, which
    // a sorted map would turn round.
    config.env = {{u"ZED"_s, u"1"_s}, {u"ALPHA"_s, u"2"_s}};
    config.alwaysLaunchCommand = true;
    config.enabled = false;
    config.timeoutSeconds = 45;
    config.authProfileId = u"linear_token"_s;
    config.source = u"tovrinaiRegistry"_s;
    config.registryUrl = u"https://registry.example/linear"_s;
    config.packageName = u"linear-mcp"_s;
    config.packageVersion = u"1.2.0"_s;
    config.auth = McpServerAuthConfig{u"stdio_provider"_s, u"google"_s};

    const QString text = encodeServerSnippet(config.serverId, config);
    const Json decoded = parseJson(text);
    std::vector<std::string> keys;
    // This check relies on Json keeping keys in the order they were read. A plain nlohmann::json
    // object sorts its keys, and the comparison would then say nothing about the text.
    for (const auto &[key, value] : decoded["linear"].items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "transport", "displayName", "command", "args", "cwd", "url", "env",
                        "alwaysLaunchCommand", "enabled", "timeoutSeconds", "authProfileId",
                        "source", "registryUrl", "packageName", "packageVersion", "auth"}));
    EXPECT_TRUE(text.contains(u"\n    \"env\": {\n      \"ZED\": \"1\",\n      \"ALPHA\": \"2\"\n"
                              "    },\n"_s))
        << text.toStdString();

    const EditorSnippetParse parsed = parseEditorSnippet(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
    // Compares the whole config, so a field that is written but not read, or the reverse, fails
    // the test.
    EXPECT_EQ(*parsed.config, config);
}

// One row of the parse table. An empty id marks a text that must be refused with the given error;
// otherwise the text must be read as the server with that id.
struct McpSnippetCase
{
    const char *name;
    QString text;
    // The id read, or the error text when empty.
    QString id;
    QString error;
    // Optional and only run for a text that was accepted. Rows that need no more than the id leave
    // it empty.
    std::function<void(const McpServerConfig &)> check = {};
};

// Shows where the reader is lenient and where it is strict. A time-out given as text falls back to
// 20, 30.9 is cut to 30, and "alwaysLaunchCommand" given as text counts as false. A wrong type in
// "enabled", "args" or "env" refuses the whole entry instead.
TEST(McpServerSnippetTest, EditorTextReadsAsOneServerOrTellsWhy)
{
    // Only members that are objects count as servers, which is why a note, a number and a list may
    // stand beside one. For the same reason a whole settings file is not unwrapped: its
    // "mcpServers" object is taken as one server with that id.
    const McpSnippetCase cases[] = {
        {"two servers",
         uR"({"a": {"command": "x"}, "b": {"command": "y"}})"_s,
         {},
         u"Expected exactly one MCP server entry in the editor."_s},
        {"no server",
         uR"({"note": "text"})"_s,
         {},
         u"Expected exactly one MCP server entry in the editor."_s},
        {"a note beside one server",
         uR"({"note": "keep", "n": 3, "l": [], "a": {"command": "x"}})"_s,
         u"a"_s,
         {},
         [](const McpServerConfig &c) { EXPECT_EQ(c.command, std::optional(u"x"_s)); }},
        {"a whole file is one server",
         uR"({"mcpServers": {"a": {"command": "x"}}})"_s,
         u"mcpServers"_s,
         {}},
        {"a key with blanks around it",
         uR"({" linear ": {"command": "x"}})"_s,
         u"linear"_s,
         {},
         [](const McpServerConfig &c) { EXPECT_EQ(c.name, u"linear"_s); }},
        {"a blank key", uR"({"  ": {"command": "x"}})"_s, {}, u"Server id cannot be empty."_s},
        {"a list", u"[]"_s, {}, u"Expected a JSON object with one MCP server."_s},
        {"a text", u"\"a\""_s, {}, u"Expected a JSON object with one MCP server."_s},
        {"time-out as text",
         uR"({"a": {"timeoutSeconds": "30"}})"_s,
         u"a"_s,
         {},
         [](const McpServerConfig &c) { EXPECT_EQ(c.timeoutSeconds, 20); }},
        {"time-out with a fraction",
         uR"({"a": {"timeoutSeconds": 30.9}})"_s,
         u"a"_s,
         {},
         [](const McpServerConfig &c) { EXPECT_EQ(c.timeoutSeconds, 30); }},
        {"name, else display name",
         uR"({"a": {"name": " ", "displayName": "Alpha"}})"_s,
         u"a"_s,
         {},
         [](const McpServerConfig &c) { EXPECT_EQ(c.name, u"Alpha"_s); }},
        {"arguments under their other key",
         uR"({"a": {"arguments": ["-v"]}})"_s,
         u"a"_s,
         {},
         [](const McpServerConfig &c) { EXPECT_EQ(c.args, QStringList{u"-v"_s}); }},
        {"always-launch only when true",
         uR"({"a": {"alwaysLaunchCommand": "true"}})"_s,
         u"a"_s,
         {},
         [](const McpServerConfig &c) { EXPECT_FALSE(c.alwaysLaunchCommand); }},
        {"enabled as text",
         uR"({"a": {"enabled": "yes"}})"_s,
         {},
         uR"(Invalid argument(s): MCP server "a": "enabled" must be a boolean.)"_s},
        {"args not a list",
         uR"({"a": {"args": "-v"}})"_s,
         {},
         uR"(Invalid argument(s): MCP server "a": "args" must be a list of strings.)"_s},
        {"args holding a number",
         uR"({"a": {"args": ["-v", 2]}})"_s,
         {},
         uR"(Invalid argument(s): MCP server "a": "args" must be a list of strings.)"_s},
        {"env holding a number",
         uR"({"a": {"env": {"K": 1}}})"_s,
         {},
         uR"(Invalid argument(s): MCP server "a": "env" must be an object of strings.)"_s},
    };
    for (const McpSnippetCase &c : cases) {
        SCOPED_TRACE(c.name);
        const EditorSnippetParse parsed = parseEditorSnippet(c.text);
        if (c.id.isEmpty()) {
            EXPECT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error, c.error);
            continue;
        }
        // Has to be a fatal check, because the config is dereferenced next. A failure here also
        // ends the table, so later rows are not tried.
        ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
        EXPECT_EQ(parsed.config->serverId, c.id);
        if (c.check) {
            c.check(*parsed.config);
        }
    }
}

// The second line is two blanks, "a" in quotes, a colon, a blank, the opening brace in column 8
// and the stray comma in column 9. The reported position is that of the offending character,
// counted from 1.
TEST(McpServerSnippetTest, SyntaxErrorIsTheReadersFormatErrorWithLineAndColumn)
{
    const EditorSnippetParse parsed = parseEditorSnippet(u"{\n  \"a\": {,\n}"_s);
    EXPECT_FALSE(parsed.ok());
    EXPECT_TRUE(parsed.error.startsWith(u"FormatException: "_s)) << parsed.error.toStdString();
    EXPECT_TRUE(parsed.error.contains(u"line 2, column 9"_s)) << parsed.error.toStdString();
}

// Each query is trimmed and compared without regard to case, and a blank query keeps the full
// list. "HTTP" finds "linear" and "memory" by their transport but "notes" by its name; "  file "
// finds "files" once the blanks are gone.
TEST(McpSetupRulesTest, SearchMatchesIdNameAndTransportInAnyCase)
{
    const std::vector<McpServerConfig> servers{
        mcpNamed(u"linear"_s, u"Linear"_s, u"streamable-http"_s),
        mcpNamed(u"files"_s, u"File system"_s, u"stdio"_s),
        mcpNamed(u"notes"_s, u"Notes over HTTP"_s, u"sse"_s),
        mcpNamed(u"memory"_s, u"Memory"_s, u"streamable-http"_s),
    };
    const struct
    {
        QString query;
        QStringList ids;
    } cases[] = {
        {u""_s, {u"linear"_s, u"files"_s, u"notes"_s, u"memory"_s}},
        {u"   "_s, {u"linear"_s, u"files"_s, u"notes"_s, u"memory"_s}},
        {u"HTTP"_s, {u"linear"_s, u"notes"_s, u"memory"_s}},
        {u"  file "_s, {u"files"_s}},
        {u"stdio"_s, {u"files"_s}},
        {u"nothing"_s, {}},
        // The fields are joined by line breaks, so a query never spans two of them.
        {u"linearlinear"_s, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(mcpIdsOf(filteredServers(servers, c.query)), c.ids);
    }
}

// The source is trimmed but compared with its exact case, so " remoteUrl " is known and
// "TovrinaiRegistry" is not. The preset source only counts when no source is set, and whatever is
// unknown is shown as "Custom".
TEST(McpSetupRulesTest, SourceLabelAndRowLine)
{
    const struct
    {
        std::optional<QString> source;
        std::optional<QString> presetSource;
        QString label;
    } cases[] = {
        {u"tovrinaiRegistry"_s, {}, u"Tovrinai Registry"_s},
        {u" remoteUrl "_s, {}, u"Remote URL"_s},
        {u"custom"_s, {}, u"Custom"_s},
        {{}, u"tovrinaiRegistry"_s, u"Tovrinai Registry"_s},
        {u"remoteUrl"_s, u"tovrinaiRegistry"_s, u"Remote URL"_s},
        {{}, {}, u"Custom"_s},
        {u"TovrinaiRegistry"_s, {}, u"Custom"_s},
        {u"something else"_s, {}, u"Custom"_s},
    };
    for (const auto &c : cases) {
        McpServerConfig config = mcpNamed(u"a"_s, u"A"_s, u"stdio"_s);
        config.source = c.source;
        config.presetSource = c.presetSource;
        EXPECT_EQ(sourceLabel(config), c.label);
    }

    McpServerConfig registry = mcpNamed(u"linear"_s, u"Linear"_s, u"stdio"_s);
    registry.source = u"tovrinaiRegistry"_s;
    EXPECT_EQ(serverRowLine(registry, {}), u"linear - stdio - Tovrinai Registry"_s);
    // From here on both notes apply, which fixes their order in the line: the missing setup comes
    // before "Disabled".
    registry.enabled = false;
    const McpPrerequisiteStatus missing{false, {u"uv"_s}, u"uv was not found on PATH."_s};
    EXPECT_EQ(serverRowLine(registry, missing),
              u"linear - stdio - Tovrinai Registry - Setup needed - Disabled"_s);

    // A server without a recorded status gets the default one, which is the same value that left
    // the first row line without "Setup needed".
    const QMap<QString, McpPrerequisiteStatus> recorded{{u"linear"_s, missing}};
    EXPECT_EQ(prerequisiteStatus(recorded, u"linear"_s), missing);
    EXPECT_EQ(prerequisiteStatus(recorded, u"other"_s), McpPrerequisiteStatus{});
}

// Covers how the page picks a server after a load and how it names new ones, followed by the small
// text tests for transports and error messages.
TEST(McpSetupRulesTest, SelectionAndBlankIds)
{
    const std::vector<McpServerConfig> servers{mcpNamed(u"a"_s, u"A"_s, u"stdio"_s),
                                               mcpNamed(u"server_2"_s, u"B"_s, u"stdio"_s)};
    using C = McpSetupController;
    // With no servers nothing is selected, even though both ids are given.
    EXPECT_EQ(C::pickSelectionId({}, u"a"_s, u"a"_s), std::nullopt);
    EXPECT_EQ(C::pickSelectionId(servers, u"server_2"_s, u"a"_s), u"server_2"_s);
    EXPECT_EQ(C::pickSelectionId(servers, std::nullopt, u"server_2"_s), u"server_2"_s);
    // A preferred id that is gone falls back to the first server, not to the current one.
    EXPECT_EQ(C::pickSelectionId(servers, u"gone"_s, u"server_2"_s), u"a"_s);
    EXPECT_EQ(C::pickSelectionId(servers, std::nullopt, std::nullopt), u"a"_s);

    // Gaps are not filled: with "a" and "server_2" present the result is "server_3", although
    // "server_1" is free. With "server_2" and "server_3" taken it moves on to "server_4".
    EXPECT_EQ(C::newBlankServerId({}), u"server_1"_s);
    EXPECT_EQ(C::newBlankServerId(servers), u"server_3"_s);
    EXPECT_EQ(C::newBlankServerId({mcpNamed(u"server_2"_s, u"B"_s, u"stdio"_s),
                                   mcpNamed(u"server_3"_s, u"C"_s, u"stdio"_s)}),
              u"server_4"_s);

    // Blanks and case are ignored here, unlike for the source label above.
    EXPECT_TRUE(isRemoteTransport(u" SSE "_s));
    EXPECT_TRUE(isRemoteTransport(u"streamable-http"_s));
    EXPECT_FALSE(isRemoteTransport(u"stdio"_s));
    // The decision rests on the message text alone, so rewording a failure message can change how
    // the page shows it. A missing prerequisite is a notice, not an error.
    EXPECT_TRUE(isErrorStatus(u"Failed to load MCP servers: x"_s));
    EXPECT_TRUE(isErrorStatus(u"Invalid JSON: x"_s));
    EXPECT_FALSE(isErrorStatus(u"Setup needed for \"x\": uv was not found on PATH."_s));
}

} // namespace
} // namespace tovrin
