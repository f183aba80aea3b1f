// The MCP client against real servers from the npm registry, installed by scripts/setup into
// tests/support/mcp_servers.
#include "coro_test.h"
#include "log_capture.h"
#include "mcp_npm_servers_test_support.h"
#include "mcp_service_test_support.h"
#include "models/app_config.h"
#include "models/auth_profile.h"
#include "models/file_io.h"
#include "models/mcp_access_grant.h"
#include "platform/build_settings.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "services/config/auth_service.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Shared setup for the tests below: it builds configs that run a package's entry script under
// node, and it polls a tool when the server's state catches up only after a delay.
class McpNpmServersTest : public test::NpmMcpServerTest
{
protected:
    // The name does two jobs: entryOf turns it into the script path that becomes the first
    // argument, and it is also the display name. The id is separate, so the filesystem package can
    // run under the id "fs". The extra arguments follow the script path and so reach the server,
    // not node.
    static McpServerConfig server(const QString &id, const QString &name, QStringList arguments)
    {
        McpServerConfig config;
        config.serverId = id;
        config.name = name;
        config.command = u"node"_s;
        config.args = QStringList{entryOf(name)} + arguments;
        return config;
    }
    // Calls the tool for the agent's run until its text is accepted or 15 seconds have passed;
    // the last text.
    static QCoro::Task<QString> callUntil(McpServerConfig config, QString tool, QString agentId,
                                          std::optional<QString> runId,
                                          std::function<bool(const QString &)> accepted)
    {
        // The parameters are taken by value so that the coroutine owns them across its
        // suspensions; references to a caller's temporaries could dangle.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        QString text;
        while (true) {
            text = co_await McpService::instance().callTool(config, tool, Json::object(), agentId,
                                                            runId);
            // The deadline is looked at only after a call, so at least one call is made and a slow
            // last call can run past the 15 seconds. On time-out the rejected text is returned
            // without an error, so callers must test the result again.
            if (accepted(text) || std::chrono::steady_clock::now() > deadline) {
                co_return text;
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        }
    }
    // Resolves symbolic links, so that an expected path matches one the server has resolved
    // itself. The folder must already exist, because canonicalPath gives an empty string for a
    // missing one.
    static QString realFolder(const QString &path) { return QDir(path).canonicalPath(); }

    test::LogCapture logs;
};

CORO_TEST_F(McpNpmServersTest, EverythingServerListsAndCallsTools)
{
    McpService &mcp = McpService::instance();
    const McpServerConfig config = server(u"everything"_s, u"everything"_s, {u"stdio"_s});
    co_await mcp.startServer(config);
    CO_ASSERT_TRUE(mcp.isServerActive(u"everything"_s));
    EXPECT_TRUE(logs.contains(u"Initialized everything"_s));

    const std::vector<Json> tools = co_await mcp.listTools(config);
    QStringList names;
    for (const Json &schema : tools) {
        CO_ASSERT_EQ(schema.size(), 2u);
        EXPECT_EQ(schema["type"], "function");
        const Json &function = schema["function"];
        std::vector<std::string> keys;
        for (const auto &[key, value] : function.items()) {
            keys.push_back(key);
        }
        // The keys are compared in order, so this also relies on Json keeping insertion order; an
        // alphabetically sorted object would give description, name, parameters and fail.
        EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "parameters"}));
        EXPECT_TRUE(function["parameters"].is_object());
        names.append(QString::fromStdString(function["name"].get<std::string>()));
    }
    // A lower bound plus a few required names lets the package gain tools without breaking the
    // test.
    EXPECT_GE(names.size(), 15);
    const QStringList expectedNames{u"echo"_s, u"get-env"_s, u"get-tiny-image"_s,
                                    u"get-roots-list"_s, u"trigger-sampling-request"_s};
    for (const QString &expected : expectedNames) {
        EXPECT_TRUE(names.contains(expected)) << expected.toStdString();
    }

    const Json message = Json::parse(R"({"message":"hi there"})");
    const QString echoed = co_await mcp.callTool(config, u"echo"_s, message);
    EXPECT_EQ(echoed, u"Echo: hi there"_s);

    // Text and image items: the image becomes its compact JSON.
    const QString image = co_await mcp.callTool(config, u"get-tiny-image"_s, Json::object());
    // The result's items are joined with line breaks, and compact JSON holds none, so text, image,
    // text splits into exactly three parts.
    const QStringList parts = image.split(u'\n');
    CO_ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], u"Here's the image you requested:"_s);
    const Json item = Json::parse(parts[1].toStdString());
    EXPECT_EQ(item["type"], "image");
    EXPECT_EQ(item["mimeType"], "image/png");
    EXPECT_EQ(parts[2], u"The image above is the MCP logo."_s);

    // The server's sampling request is refused, and the call returns the server's text.
    const Json prompt = Json::parse(R"({"prompt":"Say hi"})");
    // The outcome form is needed to tell the two levels apart: the refusal -32601 answers the
    // server's own request, while the tool call that triggered it still counts as successful.
    const McpService::ToolCallOutcome sampled =
        co_await mcp.callToolWithOutcome(config, u"trigger-sampling-request"_s, prompt);
    EXPECT_FALSE(sampled.failed);
    EXPECT_TRUE(sampled.text.contains(u"-32601"_s)) << sampled.text.toStdString();
    EXPECT_TRUE(sampled.text.contains(u"Method not found"_s)) << sampled.text.toStdString();
}

CORO_TEST_F(McpNpmServersTest, EverythingServerSeesTheAgentsRootsAndTheLayeredEnvironment)
{
    // Signing in has to come before the start, because a server with stdio_provider auth is not
    // launched without a signed-in user.
    co_await signIn();
    co_await test::saveLayeredEnvironmentProfile(agentsRoot());
    platform::BuildSettings::current().googleOAuthClientId = u"client-id"_s;

    McpServerConfig config = server(u"everything"_s, u"everything"_s, {u"stdio"_s});
    // Each variable tests one layer: LAYERED is also set by the profile and ends as
    // "from-profile", GOOGLE_CLIENT_ID is replaced by the build setting and ends as "client-id",
    // and ONLY_ENV has no rival and stays "kept".
    config.env = {{u"LAYERED"_s, u"from-env"_s},
                  {u"ONLY_ENV"_s, u"kept"_s},
                  {u"GOOGLE_CLIENT_ID"_s, u"from-env"_s}};
    config.authProfileId = u"p"_s;
    config.auth = McpServerAuthConfig{u"stdio_provider"_s, u"google"_s};

    McpService &mcp = McpService::instance();
    const QString data = tempFolder(u"grants/data"_s);
    // The grant is approved under run-1 but later read without a run, which works because it is
    // persistent.
    const McpAccessGrant grant =
        co_await mcp.accessGrants().approve(u"read"_s, u"agent-a"_s, u"run-1"_s, u"everything"_s,
                                            data, u"persistent"_s, u"directory"_s, u"t"_s);
    // This must precede the start: the server asks for its roots right after the handshake, and
    // the answer depends on the context stored for this agent and server.
    mcp.setRootsContext(u"agent-a"_s, std::nullopt, u"everything"_s);
    co_await mcp.startServer(config, u"agent-a"_s);
    CO_ASSERT_TRUE(mcp.isServerActive(u"everything"_s, u"agent-a"_s));

    const QString envText =
        co_await mcp.callTool(config, u"get-env"_s, Json::object(), u"agent-a"_s, std::nullopt);
    const Json env = Json::parse(envText.toStdString());
    const QString storage = AppPaths::instance().mcpServerStoragePath(u"everything"_s);
    // The empty default turns a missing variable into a failed comparison instead of an exception.
    EXPECT_EQ(env.value("LAYERED", ""), "from-profile");
    EXPECT_EQ(env.value("ONLY_ENV", ""), "kept");
    EXPECT_EQ(env.value("GOOGLE_CLIENT_ID", ""), "client-id");
    EXPECT_EQ(QString::fromStdString(env.value("TOVRINAI_MCP_STORAGE_DIR", "")), storage);
    EXPECT_TRUE(QDir(storage).exists());

    // The roots the server asked for after "initialized" are the agent's grants.
    const QString roots =
        co_await callUntil(config, u"get-roots-list"_s, u"agent-a"_s, std::nullopt,
                           [&](const QString &text) { return text.contains(grant.uri); });
    // The root is listed under the last part of the granted path, "data", next to the grant's
    // exact URI.
    EXPECT_TRUE(roots.contains(u"1. data\n   URI: "_s + grant.uri)) << roots.toStdString();
}

CORO_TEST_F(McpNpmServersTest, FilesystemServerFollowsEachAgentsGrants)
{
    McpService &mcp = McpService::instance();
    AccessGrantService &grants = mcp.accessGrants();
    ExecutionSessionService sessions(AppPaths::instance());
    const JsonObjectList none;
    const ExecutionSession run =
        co_await sessions.createSession(u"agent-a"_s, std::nullopt, none, none, std::nullopt);

    const QString start = tempFolder(u"fs/start"_s);
    const QString kept = tempFolder(u"fs/kept"_s);
    const QString once = tempFolder(u"fs/once"_s);
    const QString later = tempFolder(u"fs/later"_s);
    const QString file = kept + u"/notes.txt"_s;
    FileIo::writeTextAtomic(file, u"notes"_s);
    // Three kinds of grant are set up: a persistent folder, a persistent file inside that folder,
    // and a folder granted once for this run. Only the two folders should show up as allowed
    // directories.
    co_await grants.approve(u"read"_s, u"agent-a"_s, run.id, u"fs"_s, kept, u"persistent"_s,
                            u"directory"_s, u"t"_s);
    co_await grants.approve(u"read"_s, u"agent-a"_s, run.id, u"fs"_s, file, u"persistent"_s,
                            u"file"_s, u"t"_s);
    co_await grants.approve(u"read"_s, u"agent-a"_s, run.id, u"fs"_s, once, u"once"_s,
                            u"directory"_s, u"t"_s);

    // The start folder is given on the command line, so it is what a session without any grants
    // falls back to.
    const McpServerConfig config = server(u"fs"_s, u"filesystem"_s, {start});
    // Builds a check that drops the heading line and compares the remaining lines with the folders
    // as sorted lists, so order is ignored but an extra or missing folder fails. The inner lambda
    // copies the folders because it outlives this call. Splitting yields at least one element even
    // for empty text, so removeFirst has something to remove.
    const auto allowed = [](const QStringList &folders) {
        return [folders](const QString &text) {
            QStringList lines = text.split(u'\n');
            lines.removeFirst();
            lines.sort();
            QStringList expected = folders;
            expected.sort();
            return lines == expected;
        };
    };
    // Only agent-a gets a context; agent-b is started without one to serve as the control at the
    // end.
    mcp.setRootsContext(u"agent-a"_s, run.id, u"fs"_s);
    co_await mcp.startServer(config, u"agent-a"_s);
    co_await mcp.startServer(config, u"agent-b"_s);
    McpServiceTestPeer peer(mcp);
    // The same server id runs as one process per agent, which is what keeps their roots apart.
    EXPECT_NE(peer.processId(u"fs"_s, u"agent-a"_s), peer.processId(u"fs"_s, u"agent-b"_s));

    // The folders replace the allowed folder of the command line; the file is not kept.
    const QStringList granted{realFolder(kept), realFolder(once)};
    // The check is kept in a variable because it is used twice: to end the polling and to judge
    // the final text, which may be the one left at time-out.
    const std::function<bool(const QString &)> showsGranted = allowed(granted);
    const QString first = co_await callUntil(config, u"list_allowed_directories"_s, u"agent-a"_s,
                                             run.id, showsGranted);
    EXPECT_TRUE(showsGranted(first)) << first.toStdString();

    co_await grants.approve(u"read"_s, u"agent-a"_s, run.id, u"fs"_s, later, u"persistent"_s,
                            u"directory"_s, u"t"_s);
    // The notification names only the server, so it goes to both agents' sessions. The server then
    // has to fetch the roots again by itself, hence the polling below instead of a single call.
    co_await mcp.notifyRootsListChanged(u"fs"_s);
    const QStringList regranted{realFolder(kept), realFolder(once), realFolder(later)};
    const std::function<bool(const QString &)> showsRegranted = allowed(regranted);
    const QString changed = co_await callUntil(config, u"list_allowed_directories"_s, u"agent-a"_s,
                                               run.id, showsRegranted);
    EXPECT_TRUE(showsRegranted(changed)) << changed.toStdString();

    // The other agent's session was told too, and still has only its own (none).
    const QString other = co_await mcp.callTool(config, u"list_allowed_directories"_s,
                                                Json::object(), u"agent-b"_s, std::nullopt);
    // The whole text is compared, so a folder leaking over from agent-a would fail here.
    EXPECT_EQ(other, u"Allowed directories:\n"_s + realFolder(start));
}

CORO_TEST_F(McpNpmServersTest, MemoryServerKeepsItsGraphInTheConfiguredFile)
{
    McpServerConfig config = server(u"memory"_s, u"memory"_s, {});
    const QString memoryFile = tempFolder(u"memory"_s) + u"/graph.jsonl"_s;
    // The path reaches the server through the config's plain env layer, and the temporary folder
    // keeps the graph out of the installed package.
    config.env = {{u"MEMORY_FILE_PATH"_s, memoryFile}};
    McpService &mcp = McpService::instance();
    co_await mcp.startServer(config);
    const Json entities = Json::parse(
        R"({"entities":[{"name":"Ada","entityType":"person","observations":["writes code"]}]})");
    const QString created = co_await mcp.callTool(config, u"create_entities"_s, entities);
    EXPECT_TRUE(created.contains(u"Ada"_s)) << created.toStdString();
    // The file is read straight after the reply with no waiting, so this relies on the server
    // writing the graph before it answers. A missing file reads as empty text and fails the check.
    EXPECT_TRUE(FileIo::readUtf8IfExists(memoryFile).value_or(QString()).contains(u"Ada"_s));
}

} // namespace
} // namespace tovrin
