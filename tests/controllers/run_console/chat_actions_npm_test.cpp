// A file-access approval for a real MCP server from the npm registry (installed by scripts/setup
// into tests/support/mcp_servers): the agent's session of the server is told about its new root.
#include "../../services/mcp/mcp_npm_servers_test_support.h"
#include "../home/chat_page_services_bundle.h"
#include "controllers/home/chat_page_state.h"
#include "controllers/run_console/chat_actions.h"
#include "coro_test.h"
#include "models/file_io.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_service.h"

#include <QDir>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

class ChatActionsNpmTest : public test::NpmMcpServerTest
{
protected:
    // Fatal assertions in the base SetUp end just that function, so the flag is checked here
    // before anything is built. The resets in TearDown then act on empty members, which does
    // nothing. On the normal path the sign-in completes before the bundle is made, and the actions
    // come last because they are given the state, which is built from the bundle's references.
    void SetUp() override
    {
        NpmMcpServerTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        QCoro::waitFor(signIn());
        bundle.emplace();
        state = std::make_unique<ChatPageState>(bundle->references(), ChatPageWindow{});
        actions.emplace(*state, ChatActionDialogs{});
    }
    void TearDown() override
    {
        // Released in the reverse of the order in SetUp: the actions refer to the state, and the
        // state to the services of the bundle.
        actions.reset();
        state.reset();
        bundle.reset();
        NpmMcpServerTest::TearDown();
    }

    // The allowed folders the server lists for the agent once they are the expected ones, or
    // after 15 seconds the last list.
    static QCoro::Task<QString> allowedFolders(McpServerConfig config, QString runId,
                                               QString expected)
    {
        // The server may take up the new root some time after the decision has returned, so one
        // query could be too early. The deadline is looked at after a call, which means that the
        // list is fetched at least once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (true) {
            const QString text = co_await McpService::instance().callTool(
                config, u"list_allowed_directories"_s, Json::object(), u"a1"_s, runId);
            if (text == expected || std::chrono::steady_clock::now() > deadline) {
                co_return text;
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        }
    }

    std::optional<test::ChatPageServicesBundle> bundle;
    std::unique_ptr<ChatPageState> state;
    std::optional<ChatActions> actions;
};

CORO_TEST_F(ChatActionsNpmTest, AnApprovedFolderBecomesARootOfTheAgentsServerSession)
{
    ExecutionSessionService sessions(AppPaths::instance());
    const JsonObjectList none;
    const ExecutionSession run =
        co_await sessions.createSession(u"a1"_s, std::nullopt, none, none, std::nullopt);
    const QString start = tempFolder(u"fs/start"_s);
    // Just the start folder is passed on the server's command line below. The reports folder can
    // therefore enter its list through the approval alone.
    const QString reports = tempFolder(u"fs/reports"_s);
    FileIo::writeTextAtomic(reports + u"/q3.txt"_s, u"numbers"_s);

    McpServerConfig config;
    config.serverId = u"fs"_s;
    config.name = u"filesystem"_s;
    config.command = u"node"_s;
    config.args = {entryOf(u"filesystem"_s), start};
    McpService &mcp = McpService::instance();
    co_await mcp.startServer(config, u"a1"_s);

    auto agent = std::make_shared<Agent>(u"a1"_s, u"Researcher"_s, Timestamp::now());
    Json request = Json::object();
    request["executionId"] = run.id;
    request["path"] = reports + u"/q3.txt"_s;
    request["mcpServerId"] = "fs";
    request["relatedToolName"] = "read_text_file";
    co_await actions->handleFileAccessDecision(agent, request, u"allow_folder"_s, std::nullopt);

    // The start folder is missing from the expected text on purpose: the roots take the place of
    // the folder from the command line. The server lists resolved paths, hence canonicalPath,
    // while the grant further down keeps the path as it was given.
    const QString expected = u"Allowed directories:\n"_s + QDir(reports).canonicalPath();
    const QString listed = co_await allowedFolders(config, run.id, expected);
    EXPECT_EQ(listed, expected);
    const QList<McpAccessGrant> grants =
        co_await mcp.accessGrants().rootsFor(u"a1"_s, run.id, u"fs"_s);
    // Ends the test on another count, as first() must not be called on an empty list.
    CO_ASSERT_EQ(grants.size(), 1);
    EXPECT_EQ(grants.first().path, reports);
    EXPECT_EQ(grants.first().sourceToolName, u"read_text_file"_s);
    EXPECT_EQ(grants.first().persistence, u"persistent"_s);
}

} // namespace
} // namespace tovrin
