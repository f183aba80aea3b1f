// The MCP setup page's server actions against a real MCP server from the npm registry (installed
// by scripts/setup into tests/support/mcp_servers).
#include "../../services/mcp/mcp_npm_servers_test_support.h"
#include "coro_test.h"
#include "mcp_setup_controller_fixture.h"

#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Gives the fixture a real server to start: the base SetUp signs in first, then this one looks for
// the installed server and for node. A fatal failure in SetUp keeps the test body from running, so
// the tests can rely on both.
class McpSetupControllerNpmTest : public test::McpSetupControllerTest
{
protected:
    void SetUp() override
    {
        McpSetupControllerTest::SetUp();
        ASSERT_TRUE(QFile::exists(test::npmServerEntry(u"everything"_s)))
            << "The MCP servers of the tests are missing: run scripts/setup.";
        // Looked up before a test replaces PATH with a folder of its own. The full path kept here
        // still works after that, both as a command and inside the script.
        node = QStandardPaths::findExecutable(u"node"_s);
        ASSERT_FALSE(node.isEmpty());
    }

    // The reference server run directly by node, with no package runner between, so its start
    // needs nothing from PATH.
    McpServerConfig everything() const
    {
        McpServerConfig config = server(u"everything"_s, u"Everything"_s);
        config.command = node;
        config.args = {test::npmServerEntry(u"everything"_s), u"stdio"_s};
        config.timeoutSeconds = kTimeoutSeconds;
        return config;
    }

    // A restart leaves the tools listing sent to the ended process pending until its time-out,
    // which the test waits for at its end; start-up has retries with longer limits of its own.
    static constexpr qint64 kTimeoutSeconds = 5;

    QString node;
};

// Each of the three actions starts the server once through the script, so the record file gains
// one line per start and shows which arguments that start was given.
CORO_TEST_F(McpSetupControllerNpmTest, LoadRestartAndFlushStartThePagesSession)
{
    // A registry server run by a stand-in for the package runner that records its arguments
    // and starts the reference server.
    const QString record = tempFolder(u"records"_s) + u"/uvx"_s;
    // `>>` appends, so later starts keep the earlier lines, and `exec` turns the shell into the
    // server, so the process the client started is the one that answers. uv is never run here, but
    // the page wants both programs on PATH before it allows a load.
    pathWithPrograms({u"uv"_s, u"uvx"_s},
                     u"#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' '%3' stdio\n"_s.arg(
                         record, node, test::npmServerEntry(u"everything"_s)));
    McpServerConfig config = server(u"everything"_s, u"Everything"_s);
    config.command = u"uvx"_s;
    config.args = {u"everything-mcp"_s};
    config.source = u"tovrinaiRegistry"_s;
    config.timeoutSeconds = kTimeoutSeconds;
    store({config});
    co_await openPage();
    EXPECT_TRUE(page->prerequisiteStatusOf(u"everything"_s).ok);
    EXPECT_EQ(page->serverMenuItems(u"everything"_s).front().label, u"Load"_s);

    co_await page->handleLoadSelectedServer();
    EXPECT_EQ(page->statusMessage(), u"Loaded \"Everything\"."_s);
    EXPECT_TRUE(page->isActive(u"everything"_s));
    EXPECT_TRUE(McpService::instance().isServerActive(u"everything"_s, QString()));
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(page->editorChips().back().value, u"Active"_s);
    EXPECT_FALSE(page->editorChips().back().hasButton());

    const std::vector<McpServerMenuItem> items = page->serverMenuItems(u"everything"_s);
    EXPECT_EQ(items[0].label, u"Restart"_s);
    EXPECT_EQ(items[1].label, u"Flush Cache & Restart"_s);
    EXPECT_TRUE(items[1].enabled);

    co_await page->handleRestartServer(u"everything"_s);
    EXPECT_EQ(page->statusMessage(), u"Restarted \"Everything\"."_s);
    EXPECT_TRUE(page->isActive(u"everything"_s));
    co_await page->handleFlushCacheAndRestart(u"everything"_s);
    EXPECT_EQ(page->statusMessage(), u"Flushed cache and restarted \"Everything\"."_s);
    EXPECT_TRUE(page->isActive(u"everything"_s));
    // One for the load and one each for the restart and the flush, so every start makes the page
    // drop its tool lists once.
    EXPECT_EQ(invalidations, 3);
    // The lines are load, restart and flush in that order. Only the flush puts --no-cache before
    // the stored arguments. The list stands in parentheses because the macro would otherwise split
    // it at its commas.
    EXPECT_EQ(
        FileIo::readUtf8Strict(record).split(u'\n', Qt::SkipEmptyParts),
        (QStringList{u"everything-mcp"_s, u"everything-mcp"_s, u"--no-cache everything-mcp"_s}));
    EXPECT_FALSE(page->isBusy(McpSetupBusy::flushing));
    EXPECT_TRUE(errors.isEmpty());
}

// Sessions are told apart by agent id, and the page's own has an empty one. Loading leaves the
// agent's session running, while a restart ends it and brings back only the page's.
CORO_TEST_F(McpSetupControllerNpmTest, RestartAndDisableEndAnAgentsSessionToo)
{
    McpService &mcp = McpService::instance();
    store({everything()});
    co_await mcp.startServer(everything(), u"a1"_s);
    // The plain ASSERT macros use a return statement, which a coroutine may not contain, hence the
    // CO_ form.
    CO_ASSERT_TRUE(mcp.isServerActive(u"everything"_s, u"a1"_s));
    co_await openPage();
    // The page shows its own session, which is not running yet.
    EXPECT_FALSE(page->isActive(u"everything"_s));

    co_await page->handleLoadServer(u"everything"_s);
    EXPECT_TRUE(page->isActive(u"everything"_s));
    EXPECT_TRUE(mcp.isServerActive(u"everything"_s, u"a1"_s));

    co_await page->handleRestartServer(u"everything"_s);
    EXPECT_EQ(page->statusMessage(), u"Restarted \"Everything\"."_s);
    EXPECT_TRUE(mcp.isServerActive(u"everything"_s, QString()));
    EXPECT_FALSE(mcp.isServerActive(u"everything"_s, u"a1"_s));

    // The restart ended this session, so it is started again to give the disabling two sessions to
    // end.
    co_await mcp.startServer(everything(), u"a1"_s);
    co_await page->handleToggleEnabled(u"everything"_s);
    EXPECT_EQ(page->statusMessage(), u"Disabled \"Everything\"."_s);
    EXPECT_FALSE(mcp.isServerActive(u"everything"_s));
    EXPECT_FALSE(page->isActive(u"everything"_s));
    EXPECT_TRUE(page->editorText().contains(u"\"enabled\": false"_s));
    std::optional<McpServerConfig> stored = storedServer(u"everything"_s);
    CO_ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->enabled);

    co_await page->handleToggleEnabled(u"everything"_s);
    EXPECT_EQ(page->statusMessage(), u"Enabled \"Everything\"."_s);
    // Enabling only changes the stored entry; the sessions that disabling ended stay ended until
    // someone loads the server.
    EXPECT_FALSE(mcp.isServerActive(u"everything"_s));
    EXPECT_TRUE(page->editorText().contains(u"\"enabled\": true"_s));
}

} // namespace
} // namespace tovrin
