// The MCP setup page's sign-in controls with scripted OAuth callbacks, and its tools area
// against the scripted MCP server of the tests, with the real MCP client.
#include "controllers/mcp_setup/mcp_server_snippet.h"
#include "controllers/mcp_setup/mcp_tool_entry.h"
#include "coro_test.h"
#include "mcp_setup_controller_fixture.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "test_paths.h"
#include "wait.h"

#include <QStandardPaths>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// What the page's OAuth callbacks were asked and what they answer.
struct OAuthScript
{
    // The answers by server id. An id that is not in the map gets a default status, which the page
    // shows as "Not signed in". A scripted sign-in or disconnect changes the map, so the next
    // reload sees the effect.
    QMap<QString, McpOAuthGrantStatus> statuses;
    // Kept in the order of the calls, with repeats, so that tests can check both the order of a
    // load and the number of reloads.
    QStringList statusAsked;
    std::vector<McpServerConfig> authorized;
    // Grows in step with authorized: the same index belongs to the same call.
    QList<QMap<QString, QString>> challengeHeaders;
    QStringList disconnected;
    // Null lets the call succeed. Once set, it makes each following call fail until it is
    // replaced.
    std::exception_ptr authorizeFailure;
    std::exception_ptr disconnectFailure;
};

// The id is taken by value, as a coroutine copies such parameters into its frame, while a
// reference could dangle after a suspension. The script is passed as a pointer and must outlive
// the task.
QCoro::Task<McpOAuthGrantStatus> scriptedStatus(OAuthScript *script, QString serverId)
{
    script->statusAsked.append(serverId);
    co_return script->statuses.value(serverId);
}

QCoro::Task<QString> scriptedAuthorize(OAuthScript *script, McpServerConfig config,
                                       QMap<QString, QString> headers)
{
    // Recorded before the failure is thrown, so a failed attempt can still be seen in the script.
    script->authorized.push_back(config);
    script->challengeHeaders.append(headers);
    if (script->authorizeFailure) {
        std::rethrow_exception(script->authorizeFailure);
    }
    // The first flag says that a grant exists and the second that it has expired, so the page's
    // next reload shows "Signed in".
    script->statuses.insert(config.serverId, McpOAuthGrantStatus{true, false, std::nullopt});
    co_return u"access-token"_s;
}

QCoro::Task<> scriptedDisconnect(OAuthScript *script, QString serverId)
{
    script->disconnected.append(serverId);
    // A failure leaves the stored status alone, as the real case would: the grant is only dropped
    // once the disconnect has gone through.
    if (script->disconnectFailure) {
        std::rethrow_exception(script->disconnectFailure);
    }
    script->statuses.remove(serverId);
    co_return;
}

// Lists through the MCP client, except for the server whose listing fails.
QCoro::Task<std::vector<Json>> listOrFail(int *listings, QString failingId, McpServerConfig config)
{
    // Counted before the failure below, so that listings which throw are part of the totals the
    // tests compare.
    ++*listings;
    if (config.serverId == failingId) {
        throw StateError(u"the session went away"_s);
    }
    // The empty second argument names the page's own session, not that of an agent.
    QCoro::Task<std::vector<Json>> listing = McpService::instance().listTools(config, QString());
    co_return co_await std::move(listing);
}

// Gives the page scripted OAuth answers but real MCP sessions. Sign-in states can be set freely
// this way, while starting, stopping and listing go through the actual client.
class McpSetupSignInToolsTest : public test::McpSetupControllerTest
{
protected:
    QCoro::Task<> openScriptedPage()
    {
        McpSetupPageInputs scripted = inputs();
        // The callbacks point into this fixture, so the page must not be used after the fixture is
        // gone. What they read is looked up at each call, which lets a test change the script
        // while the page is open.
        scripted.oauthStatusFor = [this](QString id) { return scriptedStatus(&oauth, id); };
        scripted.authorize = [this](McpServerConfig config, QMap<QString, QString> headers) {
            return scriptedAuthorize(&oauth, std::move(config), std::move(headers));
        };
        scripted.disconnect = [this](QString id) { return scriptedDisconnect(&oauth, id); };
        scripted.listTools = [this](McpServerConfig config) {
            return listOrFail(&listings, failingListing, std::move(config));
        };
        page = std::make_unique<McpSetupController>(scripted);
        co_await page->open();
    }
    static McpServerConfig remote(const QString &id, const QString &name, const QString &transport)
    {
        McpServerConfig config = server(id, name);
        config.transport = transport;
        config.command.reset();
        config.url = u"https://%1.example/mcp"_s.arg(id);
        return config;
    }
    // The scripted MCP server of the tests, answering "tools/list" with tools.
    McpServerConfig stub(const QString &id, const QString &name, const QStringList &options = {})
    {
        McpServerConfig config = server(id, name);
        config.command = QStandardPaths::findExecutable(u"python3"_s);
        // The options come after the script path, so Python passes them on to the stub and does
        // not take them as its own.
        config.args = QStringList{QStringLiteral(TOVRIN_MCP_STUB_SERVER_PATH)} + options;
        return config;
    }
    // Returns a copy, because several callers pass the temporary list from editorChips(), and a
    // pointer into it would not survive the call.
    static std::optional<McpSetupChip> oauthChip(const std::vector<McpSetupChip> &chips)
    {
        for (const McpSetupChip &chip : chips) {
            if (chip.kind == McpSetupChip::Kind::oauth) {
                return chip;
            }
        }
        return std::nullopt;
    }
    QStringList shownToolNames() const
    {
        QStringList names;
        for (const Json &tool : page->toolsState().tools) {
            names.append(toolName(tool));
        }
        return names;
    }
    QCoro::Task<> toolsSettled()
    {
        // The result of the wait is not looked at. If the listing never ends, the checks after it
        // fail on what the page shows.
        QCoro::Task<bool> waiting =
            test::waitUntilAsync([this] { return !page->toolsState().loading; });
        co_await std::move(waiting);
    }

    OAuthScript oauth;
    // Counts attempts, whether they succeed or fail.
    int listings = 0;
    // Read at each listing, so a test can pick the failing server after its session has been
    // started.
    QString failingListing;
};

// Walks through the three grant states of remote servers, then a local server that is only remote
// in the editor text.
CORO_TEST_F(McpSetupSignInToolsTest, TheOAuthControlsFollowTheTransportAndTheGrant)
{
    oauth.statuses.insert(u"linear"_s, {true, false, u"read"_s});
    oauth.statuses.insert(u"jira"_s, {true, true, std::nullopt});
    // " SSE " has blanks and capitals on purpose: it must still count as a remote transport, or
    // "linear" would be missing from the servers asked.
    store({server(u"local"_s, u"Local"_s), remote(u"notion"_s, u"Notion"_s, u"streamable-http"_s),
           remote(u"linear"_s, u"Linear"_s, u" SSE "_s), remote(u"jira"_s, u"Jira"_s, u"sse"_s)});
    co_await openScriptedPage();
    // Only the remote servers are asked, one after the other in list order.
    EXPECT_EQ(oauth.statusAsked, (QStringList{u"notion"_s, u"linear"_s, u"jira"_s}));

    // The first server is selected on opening, and it is a stdio one, so there are no OAuth
    // controls although its neighbours have them.
    EXPECT_FALSE(page->oauthControlsShown());
    EXPECT_EQ(oauthChip(page->editorChips()), std::nullopt);
    EXPECT_FALSE(page->signInEnabled());
    EXPECT_FALSE(page->disconnectEnabled());

    const struct
    {
        QString id;
        QString value;
        QString toolTip;
        QString signIn;
        bool disconnect;
    } cases[] = {
        {u"notion"_s, u"Not signed in"_s, u"Sign in with OAuth"_s, u"Sign in"_s, false},
        {u"linear"_s, u"Signed in"_s, u"Reconnect OAuth"_s, u"Reconnect"_s, true},
        {u"jira"_s, u"Expired"_s, u"Reconnect OAuth"_s, u"Reconnect"_s, true},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.id.toStdString());
        page->handleSelectServer(test.id);
        const std::vector<McpSetupChip> chips = page->editorChips();
        const std::optional<McpSetupChip> chip = oauthChip(chips);
        // The chip is dereferenced below, so its absence has to end the test here.
        CO_ASSERT_TRUE(chip.has_value());
        // The last chip of the header.
        EXPECT_EQ(chips.back(), *chip);
        EXPECT_EQ(chip->label, u"OAuth"_s);
        EXPECT_EQ(chip->value, test.value);
        EXPECT_EQ(chip->buttonIcon, u"login"_s);
        EXPECT_EQ(chip->buttonToolTip, test.toolTip);
        EXPECT_TRUE(chip->buttonEnabled);
        EXPECT_TRUE(page->oauthControlsShown());
        EXPECT_EQ(page->signInLabel(), test.signIn);
        EXPECT_TRUE(page->signInEnabled());
        // Any grant can be given up, an expired one too. Only "notion", which has none, leaves the
        // button off.
        EXPECT_EQ(page->disconnectEnabled(), test.disconnect);
    }

    // A stdio server whose editor text says "sse" shows them at once, for the stored server:
    // Disconnect (not held back by unsaved edits) acts on the stored id, not the edited one.
    page->handleSelectServer(u"local"_s);
    // Changes the id along with the transport, so the checks can tell whether the page acts on the
    // edited text or on the stored entry.
    McpServerConfig edited = server(u"renamed"_s, u"Local"_s);
    edited.transport = u"sse"_s;
    page->handleEditorChanged(encodeServerSnippet(u"renamed"_s, edited));
    CO_ASSERT_TRUE(page->oauthControlsShown());
    // The status is looked up for the stored id "local". It was never asked for, as the stored
    // transport is stdio, so it reads as not signed in.
    EXPECT_EQ(oauthChip(page->editorChips())->value, u"Not signed in"_s);
    EXPECT_FALSE(page->disconnectEnabled());
    // The handler runs although the button is off: it does not check the enabled state itself, and
    // the callers have to respect it.
    co_await page->handleOAuthDisconnectSelected();
    EXPECT_EQ(oauth.disconnected, QStringList{u"local"_s});
    // Uses the stored name "Local". The id "renamed" from the editor appears neither here nor in
    // the call above.
    EXPECT_EQ(page->statusMessage(), u"Disconnected OAuth for \"Local\"."_s);
    EXPECT_EQ(invalidations, 1);
    // The reload that follows keeps the edited text, without the unsaved mark.
    EXPECT_FALSE(page->hasUnsavedChanges());
    EXPECT_TRUE(page->oauthControlsShown());
    EXPECT_TRUE(reported.isEmpty());
}

// Goes from a sign-in that is held back, through one that starts an idle server, to one that
// restarts it. The stdio stub stands in for a remote server, since the handler takes a server id
// and does not require a remote transport.
CORO_TEST_F(McpSetupSignInToolsTest, SignInStartsThePagesSessionAndReloadsKeepingTheStatus)
{
    const QString report = tempFolder(u"stub"_s) + u"/report.json"_s;
    store({stub(u"notes"_s, u"Notes"_s, {u"--report"_s, report}),
           remote(u"notion"_s, u"Notion"_s, u"sse"_s)});
    co_await openScriptedPage();
    McpService &mcp = McpService::instance();

    // Unsaved edits of the selected server hold the sign-in back.
    page->handleEditorChanged(page->editorText() + u" "_s);
    co_await page->handleOAuthSignIn(u"notes"_s);
    EXPECT_EQ(page->statusMessage(), u"Save this server before signing in."_s);
    EXPECT_TRUE(oauth.authorized.empty());
    EXPECT_FALSE(mcp.isServerActive(u"notes"_s));

    // A sign-in starts the server even when it was not running.
    co_await page->loadServers();
    // Taken after the reload, so that only later questions count. "notion" is the one remote
    // server, which means a single further reload adds exactly one.
    const qsizetype asked = oauth.statusAsked.size();
    co_await page->handleOAuthSignIn(u"notes"_s);
    // Guards the index access in the next two lines.
    CO_ASSERT_EQ(oauth.authorized.size(), 1u);
    EXPECT_EQ(oauth.authorized[0].serverId, u"notes"_s);
    // A sign-in begun from the page has no refused request behind it, so there are no challenge
    // headers to pass on.
    EXPECT_TRUE(oauth.challengeHeaders[0].isEmpty());
    EXPECT_TRUE(mcp.isServerActive(u"notes"_s, QString()));
    EXPECT_TRUE(page->isActive(u"notes"_s));
    EXPECT_EQ(page->statusMessage(), u"Signed in to \"Notes\"."_s);
    EXPECT_EQ(invalidations, 1);
    // The reload read the statuses again and listed the tools of the now active server.
    EXPECT_EQ(oauth.statusAsked.size(), asked + 1);
    EXPECT_EQ(page->selectedServerId(), u"notes"_s);
    co_await toolsSettled();
    // These are the tools the stub offers when it is given none of its own.
    EXPECT_EQ(shownToolNames(), (QStringList{u"first"_s, u"bare"_s}));
    EXPECT_FALSE(page->isBusy(McpSetupBusy::signingInOrOut));
    // Successes stay in the page's status line.
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_TRUE(errors.isEmpty());

    // Signing in again restarts the running server: a new process.
    const qint64 firstPid = parseJson(FileIo::readUtf8Strict(report))["pid"].get<qint64>();
    // The first pid has to be read before this call, because the restarted stub writes its report
    // to the same path.
    co_await page->handleOAuthSignIn(u"notes"_s);
    EXPECT_TRUE(mcp.isServerActive(u"notes"_s, QString()));
    const qint64 secondPid = parseJson(FileIo::readUtf8Strict(report))["pid"].get<qint64>();
    EXPECT_NE(firstPid, secondPid);
    // One for each sign-in that went through. The attempt held back by unsaved edits added none.
    EXPECT_EQ(invalidations, 2);
}

// Runs three kinds of sign-in failure and one failed disconnect. Each must end up in the status
// line and in the error reports, and must leave the page ready for another try.
CORO_TEST_F(McpSetupSignInToolsTest, FailedSignInsAndDisconnectsAreShownAndReported)
{
    store({remote(u"notion"_s, u"Notion"_s, u"streamable-http"_s)});
    // An expired grant gives the chip a value that differs from both the signed-in and the
    // signed-out one, so a wrong change after the failures would show.
    oauth.statuses.insert(u"notion"_s, {true, true, std::nullopt});
    co_await openScriptedPage();
    // The wording depends on the exception type: an OAuth exception gives its bare message, a
    // time-out is prefixed with its type name, and a standard exception gives its what() text.
    const struct
    {
        std::exception_ptr failure;
        QString message;
    } cases[] = {
        {std::make_exception_ptr(McpOAuthRequiredException(
             u"MCP OAuth sign-in failed because the callback state did not match."_s)),
         u"Sign-in failed for \"Notion\": MCP OAuth sign-in failed because the callback state "
         "did not match."_s},
        {std::make_exception_ptr(
             TimeoutException(u"MCP OAuth sign-in timed out waiting for the browser."_s)),
         u"Sign-in failed for \"Notion\": TimeoutException: MCP OAuth sign-in timed out waiting "
         "for the browser."_s},
        {std::make_exception_ptr(std::runtime_error("socket closed")),
         u"Sign-in failed for \"Notion\": socket closed"_s},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.message.toStdString());
        // Emptied for each row, so that the comparison also proves one report per failure.
        errors.clear();
        oauth.authorizeFailure = test.failure;
        co_await page->handleOAuthSignInSelected();
        EXPECT_EQ(page->statusMessage(), test.message);
        EXPECT_EQ(errors, QStringList{test.message});
        // The busy mark must be cleared on the failure path too, otherwise the button checked next
        // would stay off.
        EXPECT_FALSE(page->isBusy(McpSetupBusy::signingInOrOut));
        EXPECT_TRUE(page->signInEnabled());
    }
    // A failed sign-in changes nothing that others depend on, so nothing is invalidated and no
    // session is started.
    EXPECT_EQ(invalidations, 0);
    EXPECT_FALSE(McpService::instance().isServerActive(u"notion"_s));

    errors.clear();
    // A StateError adds its own "Bad state: " before the message, which then follows the page's
    // prefix in the expected text.
    oauth.disconnectFailure =
        std::make_exception_ptr(StateError(u"Cannot save MCP OAuth tokens before sign-in."_s));
    co_await page->handleOAuthDisconnectSelected();
    const QString failed =
        u"Failed to disconnect \"Notion\": Bad state: Cannot save MCP OAuth tokens before sign-in."_s;
    EXPECT_EQ(page->statusMessage(), failed);
    EXPECT_EQ(errors, QStringList{failed});
    // The chip keeps the status of the last reload.
    EXPECT_EQ(oauthChip(page->editorChips())->value, u"Expired"_s);
    // Failures go to the errors list only; this one is for successes.
    EXPECT_TRUE(reported.isEmpty());
}

// A server can run in several sessions at once, each with the same grant. Removing the grant has
// to end them all, not only the session that belongs to the page.
CORO_TEST_F(McpSetupSignInToolsTest, DisconnectEndsEverySessionOfTheServer)
{
    McpServerConfig notes = stub(u"notes"_s, u"Notes"_s);
    store({notes});
    oauth.statuses.insert(u"notes"_s, {true, false, std::nullopt});
    McpService &mcp = McpService::instance();
    // The page's session and an agent's, started side by side.
    QCoro::Task<> pages = mcp.startServer(notes, QString());
    // The session name "a1" keeps this one apart from the page's session, which has an empty name.
    QCoro::Task<> agents = mcp.startServer(notes, u"a1"_s);
    co_await std::move(pages);
    co_await std::move(agents);
    CO_ASSERT_TRUE(mcp.isServerActive(u"notes"_s, u"a1"_s));
    co_await openScriptedPage();
    EXPECT_TRUE(page->isActive(u"notes"_s));
    // Lets the first listing finish, so none is under way when the sessions are closed.
    co_await toolsSettled();

    co_await page->handleOAuthDisconnect(u"notes"_s);
    EXPECT_EQ(oauth.disconnected, QStringList{u"notes"_s});
    EXPECT_FALSE(mcp.isServerActive(u"notes"_s));
    EXPECT_FALSE(page->isActive(u"notes"_s));
    EXPECT_EQ(page->statusMessage(), u"Disconnected OAuth for \"Notes\"."_s);
    EXPECT_EQ(invalidations, 1);
    // The tools of the ended session are not left on show: the area goes back to the inactive
    // state.
    EXPECT_EQ(page->toolsBody(), McpToolsBody::serverInactive);
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_TRUE(errors.isEmpty());
}

// With an empty store there is nothing to select, so the area shows a hint without a button action
// and never tries to list.
CORO_TEST_F(McpSetupSignInToolsTest, WithoutServersTheToolsAreaAsksForASelection)
{
    store({});
    co_await openScriptedPage();
    EXPECT_EQ(page->toolsHeaderLine(), u"No server selected"_s);
    EXPECT_EQ(page->toolsBody(), McpToolsBody::noSelection);
    const std::optional<McpToolsEmptyState> empty = page->toolsEmptyState();
    CO_ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->title, u"Select a server"_s);
    EXPECT_EQ(empty->message, u"Tools appear here when a configured MCP server is selected."_s);
    EXPECT_EQ(empty->action, McpToolsEmptyState::Action::none);
    EXPECT_FALSE(page->refreshToolsEnabled());
    EXPECT_EQ(listings, 0);
}

// Uses one server for each state of the tools area and moves between them by selection. The
// listing count is carried through the test, so the order of the steps matters to the numbers.
CORO_TEST_F(McpSetupSignInToolsTest, TheToolsAreaFollowsTheSelection)
{
    // The summary names three parameters and counts the rest: a, b and c are shown, and the fourth
    // becomes "+1 more".
    const QString fourParameters =
        uR"({"tools":[{"name":"query","description":"Runs a query.","inputSchema":{"type":"object",
            "properties":{"a":{},"b":{},"c":{},"d":{}}}}]})"_s;
    const std::vector<McpServerConfig> servers{
        server(u"idle"_s, u"Idle"_s),
        stub(u"quick"_s, u"Quick"_s, {u"--tools"_s, fourParameters}),
        stub(u"slow"_s, u"Slow"_s, {u"--tools-delay-ms"_s, u"1500"_s}),
        stub(u"broken"_s, u"Broken"_s),
        stub(u"empty"_s, u"Empty"_s, {u"--tools"_s, u"{\"tools\":[]}"_s}),
    };
    store(servers);
    McpService &mcp = McpService::instance();
    // Started side by side: each start runs on from its first suspension.
    std::vector<QCoro::Task<>> starts;
    for (const McpServerConfig &config : servers) {
        // Left out so that one configured server is not running.
        if (config.serverId != u"idle"_s) {
            starts.push_back(mcp.startServer(config, QString()));
        }
    }
    for (QCoro::Task<> &start : starts) {
        co_await std::move(start);
    }
    // The server itself has started properly. Only its listing throws, which keeps this case apart
    // from an inactive server.
    failingListing = u"broken"_s;
    co_await openScriptedPage();

    // Not running: nothing is listed, and loading it is offered unless it has unsaved edits.
    EXPECT_EQ(page->toolsHeaderLine(), u"Server inactive"_s);
    EXPECT_EQ(page->toolsBody(), McpToolsBody::serverInactive);
    EXPECT_EQ(page->toolsState().serverId, u"idle"_s);
    EXPECT_FALSE(page->refreshToolsEnabled());
    std::optional<McpToolsEmptyState> empty = page->toolsEmptyState();
    CO_ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->title, u"Server not loaded"_s);
    EXPECT_EQ(empty->message, u"Load this server to inspect its available tools."_s);
    EXPECT_EQ(empty->buttonLabel, u"Load Server"_s);
    EXPECT_TRUE(empty->buttonEnabled);
    page->handleEditorChanged(page->editorText() + u" "_s);
    // One added blank is an unsaved edit, and loading would use the stored entry and not the text
    // on show, so the button is held back.
    EXPECT_FALSE(page->toolsEmptyState()->buttonEnabled);
    EXPECT_EQ(listings, 0);

    // Running: listed at once, in the page's session.
    page->handleSelectServer(u"quick"_s);
    // The handler is not awaited, so the loading state must already be set when it returns.
    // Refresh stays off meanwhile to avoid a second listing.
    EXPECT_EQ(page->toolsBody(), McpToolsBody::loading);
    EXPECT_FALSE(page->refreshToolsEnabled());
    co_await toolsSettled();
    EXPECT_EQ(page->toolsBody(), McpToolsBody::listed);
    EXPECT_EQ(page->toolsHeaderLine(), u"1 available"_s);
    EXPECT_EQ(shownToolNames(), QStringList{u"query"_s});
    EXPECT_EQ(parameterSummary(toolParameters(page->toolsState().tools[0])),
              u"Parameters: a, b, c +1 more"_s);
    EXPECT_TRUE(page->refreshToolsEnabled());
    // Selecting it again keeps what is shown; a refresh lists again.
    page->handleSelectServer(u"quick"_s);
    EXPECT_EQ(listings, 1);
    // Returns before the listing is done, hence the wait before the count is read.
    page->refreshTools();
    co_await toolsSettled();
    EXPECT_EQ(listings, 2);

    // A listing that fails.
    page->handleSelectServer(u"broken"_s);
    co_await toolsSettled();
    EXPECT_EQ(page->toolsBody(), McpToolsBody::unavailable);
    // Three parts are joined here: the page's prefix, the "Bad state: " of the exception type and
    // the message thrown by the listing callback.
    EXPECT_EQ(page->toolsState().error,
              u"Failed to load tools: Bad state: the session went away"_s);
    empty = page->toolsEmptyState();
    CO_ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->title, u"Tools unavailable"_s);
    EXPECT_EQ(empty->message, page->toolsState().error);
    EXPECT_TRUE(empty->errorIcon);
    EXPECT_EQ(empty->buttonLabel, u"Retry"_s);
    EXPECT_EQ(empty->action, McpToolsEmptyState::Action::refresh);
    // An error is listed again even without force.
    page->handleSelectServer(u"broken"_s);
    co_await toolsSettled();
    // Two listings for "quick" and two for "broken", the failed ones included.
    EXPECT_EQ(listings, 4);

    // A server that lists none.
    page->handleSelectServer(u"empty"_s);
    co_await toolsSettled();
    EXPECT_EQ(page->toolsBody(), McpToolsBody::noTools);
    // An empty list is a valid answer: the header counts it, while the body explains it and offers
    // a refresh.
    EXPECT_EQ(page->toolsHeaderLine(), u"0 available"_s);
    EXPECT_EQ(page->toolsEmptyState()->title, u"No tools reported"_s);
    EXPECT_EQ(page->toolsEmptyState()->message, u"This server did not return any tools."_s);
    EXPECT_EQ(page->toolsEmptyState()->buttonLabel, u"Refresh"_s);

    // Leaving a slow listing drops its late result, for an active and an inactive server.
    page->handleSelectServer(u"slow"_s);
    EXPECT_EQ(page->toolsBody(), McpToolsBody::loading);
    // Sent while the slow server's listing is still waiting for its delay of 1.5 seconds.
    page->handleSelectServer(u"quick"_s);
    // Waits for the abandoned listing as well, so its late result has come in before the checks.
    // Had it been taken, "first" and "bare" would be shown in place of "query".
    co_await page->tasks().waitForAll();
    EXPECT_EQ(page->toolsState().serverId, u"quick"_s);
    EXPECT_EQ(shownToolNames(), QStringList{u"query"_s});
    page->handleSelectServer(u"slow"_s);
    page->handleSelectServer(u"idle"_s);
    // The inactive server starts no listing of its own that could cover up a late result.
    co_await page->tasks().waitForAll();
    EXPECT_EQ(page->toolsState().serverId, u"idle"_s);
    EXPECT_TRUE(page->toolsState().tools.empty());
    EXPECT_EQ(page->toolsBody(), McpToolsBody::serverInactive);
    // Waited for to the end, the slow server's own listing is taken.
    page->handleSelectServer(u"slow"_s);
    co_await page->tasks().waitForAll();
    // The same listing that was dropped twice is accepted once its server is still the selected
    // one at the end.
    EXPECT_EQ(shownToolNames(), (QStringList{u"first"_s, u"bare"_s}));
    // The dropped listings must not leave the busy mark set either.
    EXPECT_FALSE(page->isBusy(McpSetupBusy::loadingTools));
}

} // namespace
} // namespace tovrin
