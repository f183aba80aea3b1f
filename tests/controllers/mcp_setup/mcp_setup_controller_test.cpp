/*
 * Checks the page's logic without a window, through the real configuration file and the real MCP
 * client. A test writes entries to the file, opens the page, calls its handlers and then compares
 * the status line, the editor texts, the stored entries and what the callbacks collected. The page
 * reads the file when it opens and when it reloads, so a change made behind its back shows only
 * after loadServers. The entries name a program that does not exist, so a start ends in a failure
 * that the tests can expect.
 */
#include "controllers/mcp_setup/mcp_server_snippet.h"
#include "coro_test.h"
#include "mcp_setup_controller_fixture.h"
#include "models/json_support.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::McpSetupControllerTest;

// Joins label and value in chip order, so one comparison covers which chips there are, their text
// and their order. Buttons and tool tips are left out and checked separately.
QStringList mcpChipTexts(const std::vector<McpSetupChip> &chips)
{
    QStringList labels;
    for (const McpSetupChip &chip : chips) {
        labels.append(chip.label + u": "_s + chip.value);
    }
    return labels;
}

CORO_TEST_F(McpSetupControllerTest, OpensWithTheFileInOrderAndTheFirstServerSelected)
{
    McpServerConfig beta = server(u"beta"_s, u"Beta"_s);
    beta.transport = u"sse"_s;
    beta.url = u"https://beta.example/sse"_s;
    store({server(u"alpha"_s, u"Alpha"_s), beta});
    page = std::make_unique<McpSetupController>(inputs());
    // The page counts as loading from its construction on, before open is called. That is why this
    // test builds it by hand: openPage returns only after the first reload.
    EXPECT_TRUE(page->isBusy(McpSetupBusy::loadingList));
    co_await page->open();

    EXPECT_FALSE(page->isBusy(McpSetupBusy::loadingList));
    CO_ASSERT_EQ(page->servers().size(), 2u);
    EXPECT_EQ(page->servers()[0].serverId, u"alpha"_s);
    EXPECT_EQ(page->selectedServerId(), u"alpha"_s);
    // An untouched text is exactly the encoding of the stored entry. Each server gets one at the
    // reload, not just the selected one.
    EXPECT_EQ(page->editorText(), encodeServerSnippet(u"alpha"_s, page->servers()[0]));
    EXPECT_EQ(page->editorTexts().size(), 2);
    EXPECT_FALSE(page->isActive(u"alpha"_s));
    EXPECT_FALSE(page->hasUnsavedChanges());
    EXPECT_EQ(page->statusMessage(), QString());
    EXPECT_EQ(mcpChipTexts(page->editorChips()),
              (QStringList{u"Name: Alpha"_s, u"Transport: stdio"_s, u"Source: Custom"_s,
                           u"Status: Inactive"_s}));
    const McpSetupChip status = page->editorChips().back();
    EXPECT_EQ(status.buttonToolTip, u"Load MCP server"_s);
    EXPECT_TRUE(status.buttonEnabled);

    page->handleSearchChanged(u"  SSE "_s);
    // The query is trimmed and lower-cased before matching, so "  SSE " becomes "sse". Beta has it
    // in its transport and its URL; Alpha has it in neither.
    EXPECT_EQ(page->searchQuery(), u"sse"_s);
    CO_ASSERT_EQ(page->listedServers().size(), 1u);
    EXPECT_EQ(page->listedServers()[0].serverId, u"beta"_s);
}

CORO_TEST_F(McpSetupControllerTest, BlankServerTakesTheFirstFreeNumberAndStartsNothing)
{
    store({server(u"alpha"_s, u"Alpha"_s), server(u"server_2"_s, u"Two"_s)});
    co_await openPage();
    co_await page->handleAddServer();

    // server_1 is free but is not used, and server_2 is taken, so the new entry becomes server_3.
    // It goes to the end of the file.
    EXPECT_EQ(storedIds(), (QStringList{u"alpha"_s, u"server_2"_s, u"server_3"_s}));
    EXPECT_EQ(page->selectedServerId(), u"server_3"_s);
    EXPECT_EQ(page->editorText(),
              encodeServerSnippet(u"server_3"_s, McpSetupController::blankServer(u"server_3"_s)));
    EXPECT_EQ(page->statusMessage(), u"Added MCP server."_s);
    EXPECT_EQ(reported, QStringList{u"Added MCP server."_s});
    EXPECT_FALSE(McpService::instance().isServerActive(u"server_3"_s));
    EXPECT_EQ(invalidations, 0);
    EXPECT_FALSE(page->isBusy(McpSetupBusy::saving));
}

CORO_TEST_F(McpSetupControllerTest, SaveKeepsThePlaceAndMovesTheTextToANewId)
{
    store({server(u"a"_s, u"A"_s), server(u"b"_s, u"B"_s), server(u"c"_s, u"C"_s)});
    co_await openPage();
    page->handleSelectServer(u"b"_s);

    // In place.
    page->handleEditorChanged(uR"({"b": {"command": "echo", "args": ["hi"]}})"_s);
    // Editing changes only the page's text and its mark; the file stays as it was until a save
    // succeeds.
    EXPECT_TRUE(page->hasUnsavedChanges());
    EXPECT_EQ(page->saveLabel(), u"Save *"_s);
    co_await page->handleSave();
    std::optional<McpServerConfig> saved = storedServer(u"b"_s);
    CO_ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->args, QStringList{u"hi"_s});
    EXPECT_EQ(page->statusMessage(), u"Saved MCP server."_s);
    EXPECT_FALSE(page->hasUnsavedChanges());
    EXPECT_EQ(page->saveLabel(), u"Save"_s);

    // Onto an id another server uses: refused, nothing written.
    const QByteArray before = FileIo::readBytes(configPath());
    page->handleEditorChanged(uR"({"a": {"command": "echo"}})"_s);
    co_await page->handleSave();
    EXPECT_EQ(page->statusMessage(), u"A server with id \"a\" already exists."_s);
    // Comparing bytes rather than parsed entries also catches a rewrite that keeps the same
    // servers but lays the file out differently.
    EXPECT_EQ(FileIo::readBytes(configPath()), before);

    // Text that does not read: refused by Save, Validate and Format alike.
    page->handleEditorChanged(uR"({"b": {"enabled": "yes"}})"_s);
    const QString invalid =
        uR"(Invalid JSON: Invalid argument(s): MCP server "b": "enabled" must be a boolean.)"_s;
    // This text is well-formed JSON. It is refused because "enabled" holds a string, and such a
    // wrong type gets the same "Invalid JSON" prefix as a syntax error.
    co_await page->handleSave();
    EXPECT_EQ(page->statusMessage(), invalid);
    page->handleValidate();
    EXPECT_EQ(page->statusMessage(), invalid);
    const quint64 revision = page->editorRevision();
    page->handleFormat();
    EXPECT_EQ(page->statusMessage(), invalid);
    // An unchanged revision shows that the refused Format did not replace the editor's text.
    EXPECT_EQ(page->editorRevision(), revision);
    EXPECT_EQ(FileIo::readBytes(configPath()), before);

    // Under a free id: same place, selected under the new id, the text moved with it.
    page->handleEditorChanged(uR"({"b2": {"command": "echo"}})"_s);
    page->handleValidate();
    EXPECT_EQ(page->statusMessage(), u"JSON is valid."_s);
    page->handleFormat();
    EXPECT_EQ(page->statusMessage(), u"JSON formatted."_s);
    EXPECT_GT(page->editorRevision(), revision);
    EXPECT_TRUE(page->editorText().startsWith(u"{\n  \"b2\": {\n    \"command\": \"echo\""_s));
    // Formatting rewrites the text in the editor but saves nothing, so the mark stays.
    EXPECT_TRUE(page->hasUnsavedChanges());
    co_await page->handleSave();
    // The new id takes the middle place that "b" had. Selection and editor text are keyed by id,
    // so both must move along, or the page would go on pointing at a server that no longer exists.
    EXPECT_EQ(storedIds(), (QStringList{u"a"_s, u"b2"_s, u"c"_s}));
    EXPECT_EQ(page->selectedServerId(), u"b2"_s);
    EXPECT_FALSE(page->editorTexts().contains(u"b"_s));
    EXPECT_EQ(page->editorTexts().value(u"b2"_s), page->editorText());
    // Only the two saves that wrote the file reach this callback. The refused ones in between do
    // not.
    EXPECT_EQ(reported, (QStringList{u"Saved MCP server."_s, u"Saved MCP server."_s}));
    // Saving starts nothing and leaves the tools cache alone.
    EXPECT_EQ(invalidations, 0);
    EXPECT_FALSE(McpService::instance().isServerActive(u"b2"_s));
}

CORO_TEST_F(McpSetupControllerTest, ChipsFollowTheEditorTextElseTheStoredEntry)
{
    // With no programs named, PATH points at an empty folder, so uv and uvx are missing even on a
    // machine that has them. This must come before the page opens, because the check is made at
    // the reload.
    pathWithPrograms({});
    McpServerConfig registry = server(u"linear"_s, u"Linear"_s);
    registry.command = u"uvx"_s;
    registry.args = {u"linear-mcp"_s};
    registry.source = u"tovrinaiRegistry"_s;
    registry.packageName = u"linear-mcp"_s;
    registry.packageVersion = u"1.2.0"_s;
    registry.registryUrl = u"https://registry.example/linear"_s;
    registry.enabled = false;
    store({registry});
    co_await openPage();

    const QString missing = u"uv and uvx were not found on PATH."_s;
    // Package and version are joined by "==". The Enabled chip appears because the server is
    // disabled; an enabled one has none. The missing runner decides the status, which reads "Setup
    // needed" and not "Inactive".
    EXPECT_EQ(mcpChipTexts(page->editorChips()),
              (QStringList{u"Name: Linear"_s, u"Transport: stdio"_s, u"Source: Tovrinai Registry"_s,
                           u"Package: linear-mcp==1.2.0"_s,
                           u"Registry: https://registry.example/linear"_s, u"Enabled: No"_s,
                           u"Setup: "_s + missing, u"Status: Setup needed"_s}));
    const McpSetupChip status = page->editorChips().back();
    EXPECT_EQ(status.buttonToolTip, missing);
    EXPECT_FALSE(status.buttonEnabled);

    page->handleEditorChanged(uR"({"linear": {"displayName": "Linear 2", "packageName": "x"}})"_s);
    // Nothing is filled in from the stored entry: without "source" the text counts as Custom,
    // without a version the package is just "x", and a missing transport reads as stdio.
    EXPECT_EQ(mcpChipTexts(page->editorChips()).mid(0, 4),
              (QStringList{u"Name: Linear 2"_s, u"Transport: stdio"_s, u"Source: Custom"_s,
                           u"Package: x"_s}));
    page->handleEditorChanged(u"{ not json"_s);
    // Text that cannot be parsed falls back to the stored entry, so the name is "Linear" again and
    // not the "Linear 2" of the last readable text.
    EXPECT_EQ(mcpChipTexts(page->editorChips()).front(), u"Name: Linear"_s);

    using Action = McpServerMenuItem::Action;
    const std::vector<McpServerMenuItem> items = page->serverMenuItems(u"linear"_s);
    CO_ASSERT_EQ(items.size(), 4u);
    // Load is off here for a server that is both disabled and without its runner. Enabling and
    // deleting need neither, so they stay available.
    EXPECT_EQ(items[0], (McpServerMenuItem{Action::load, u"Load"_s, QString(), false}));
    EXPECT_EQ(items[1].action, Action::flushCacheAndRestart);
    EXPECT_EQ(items[1].label, u"Flush Cache & Restart"_s);
    EXPECT_TRUE(items[1].toolTip.startsWith(u"Rebuilds from source instead of reusing"_s));
    EXPECT_FALSE(items[1].enabled);
    EXPECT_EQ(items[2], (McpServerMenuItem{Action::toggleEnabled, u"Enable"_s, QString(), true}));
    EXPECT_EQ(items[3], (McpServerMenuItem{Action::remove, u"Delete"_s, QString(), true}));
}

CORO_TEST_F(McpSetupControllerTest, LoadIsRefusedWithUnsavedEditsAndWithoutTheRunner)
{
    pathWithPrograms({});
    McpServerConfig registry = server(u"linear"_s, u"Linear"_s);
    registry.source = u"tovrinaiRegistry"_s;
    store({registry, server(u"broken"_s, u"Broken"_s)});
    co_await openPage();
    EXPECT_FALSE(page->prerequisiteStatusOf(u"linear"_s).ok);
    EXPECT_EQ(page->servers()[0].serverId, u"linear"_s);

    co_await page->handleLoadServer(u"linear"_s);
    EXPECT_EQ(page->statusMessage(),
              u"Setup needed for \"Linear\": uv and uvx were not found on PATH."_s);
    EXPECT_EQ(invalidations, 0);

    page->handleSelectServer(u"broken"_s);
    // A trailing space does not change what the JSON means, yet it counts as an unsaved edit,
    // since it is the text that matters.
    page->handleEditorChanged(page->editorText() + u" "_s);
    co_await page->handleLoadServer(u"broken"_s);
    EXPECT_EQ(page->statusMessage(), u"Save this server before loading it."_s);
    co_await page->handleRestartServer(u"broken"_s);
    EXPECT_EQ(page->statusMessage(), u"Save this server before restarting it."_s);
    co_await page->handleFlushCacheAndRestart(u"broken"_s);
    EXPECT_EQ(page->statusMessage(), u"Save this server before flushing its cache."_s);
    // All these refusals come before any start is tried. A start that is tried and fails does drop
    // the tool lists, so a zero here proves that none was.
    EXPECT_EQ(invalidations, 0);

    // With both programs on PATH the registry server is ready at the next reload.
    pathWithPrograms({u"uv"_s, u"uvx"_s});
    // PATH is looked at again during the reload; the result of the earlier check stands until
    // then.
    co_await page->loadServers();
    EXPECT_TRUE(page->prerequisiteStatusOf(u"linear"_s).ok);
    EXPECT_TRUE(page->serverMenuItems(u"linear"_s).front().enabled);
}

CORO_TEST_F(McpSetupControllerTest, ServerThatDoesNotStartIsReportedAsAFailure)
{
    store({server(u"broken"_s, u"Broken"_s)});
    co_await openPage();

    co_await page->handleLoadServer(u"broken"_s);
    // The reason is the start's own failure as the client logged it.
    const QString reason = McpService::instance().lastStartProblem(u"broken"_s).value_or(QString());
    // If the client had kept no reason, the empty fallback would fail here instead of letting the
    // message comparison below pass with nothing after the colon.
    EXPECT_TRUE(reason.contains(u"tovrin-no-such-program"_s)) << reason.toStdString();
    EXPECT_EQ(page->statusMessage(), u"Failed to load \"Broken\": "_s + reason);
    EXPECT_FALSE(page->isActive(u"broken"_s));
    EXPECT_FALSE(page->isBusy(McpSetupBusy::loadingServer));
    // The tool lists are dropped even though the load failed. The failed restart and flush below
    // add one each, which makes three.
    EXPECT_EQ(invalidations, 1);

    co_await page->handleRestartServer(u"broken"_s);
    EXPECT_TRUE(page->statusMessage().startsWith(u"Failed to restart \"Broken\": "_s))
        << page->statusMessage().toStdString();
    co_await page->handleFlushCacheAndRestart(u"broken"_s);
    EXPECT_TRUE(page->statusMessage().startsWith(u"Failed to flush cache for \"Broken\": "_s))
        << page->statusMessage().toStdString();
    EXPECT_FALSE(page->isActive(u"broken"_s));
    EXPECT_EQ(invalidations, 3);
    // The status line and the status bar: only writes reach the bar.
    EXPECT_TRUE(errors.isEmpty());
}

CORO_TEST_F(McpSetupControllerTest, UnreadableFileIsShownAndNeverWrittenOver)
{
    // Nothing has been stored in this test, so the folder is made here before the file is written
    // by hand.
    QDir().mkpath(QFileInfo(configPath()).absolutePath());
    const QByteArray garbage = "{\"mcpServers\": {\"keep\": {\"command\": \"x\"}";
    FileIo::writeBytesAtomic(configPath(), garbage);
    co_await openPage();

    EXPECT_TRUE(page->configUnreadable());
    EXPECT_TRUE(page->servers().empty());
    EXPECT_EQ(page->selectedServerId(), std::nullopt);
    const QString message = u"Failed to load MCP config: mcp_config.json could not be read."_s;
    EXPECT_EQ(page->statusMessage(), message);

    co_await page->handleAddServer();
    EXPECT_EQ(page->statusMessage(), message);
    // Opening the page put the message only in the status line. The single entry here comes from
    // the attempt to add a server.
    EXPECT_EQ(errors, QStringList{message});
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(FileIo::readBytes(configPath()), garbage);
    std::vector<McpServerConfig> one{server(u"x"_s, u"X"_s)};
    // Calls the shared write step directly, to show that it refuses an unreadable file by itself
    // and answers false, whichever handler leads to it.
    const bool written =
        co_await page->persistServers(std::move(one), u"Adding..."_s, u"x"_s, u"Added."_s);
    EXPECT_FALSE(written);
    EXPECT_EQ(FileIo::readBytes(configPath()), garbage);

    // Once the file reads again, writes go through.
    FileIo::writeBytesAtomic(configPath(), "{\"mcpServers\": {\"keep\": {\"command\": \"x\"}}}");
    co_await page->loadServers();
    EXPECT_FALSE(page->configUnreadable());
    EXPECT_EQ(page->statusMessage(), QString());
    co_await page->handleAddServer();
    // The entry already in the file is kept and the new one follows it, so the reload gave the
    // page the real list to add to.
    EXPECT_EQ(storedIds(), (QStringList{u"keep"_s, u"server_2"_s}));
}

CORO_TEST_F(McpSetupControllerTest, FailedWriteIsShownAndReportedAndKeepsTheEdit)
{
    store({server(u"a"_s, u"A"_s)});
    co_await openPage();
    // A folder where the file should be: the write fails.
    QFile::remove(configPath());
    // The path itself becomes a folder with another one inside, so it is not empty and the new
    // file cannot take its place.
    QDir().mkpath(configPath() + u"/blocked"_s);

    const QString edited = uR"({"a2": {"command": "echo"}})"_s;
    page->handleEditorChanged(edited);
    co_await page->handleSave();
    EXPECT_TRUE(page->statusMessage().startsWith(u"Failed to save MCP config: "_s))
        << page->statusMessage().toStdString();
    EXPECT_EQ(errors, QStringList{page->statusMessage()});
    EXPECT_TRUE(reported.isEmpty());
    // The edit also renames the server, so a save that fails must leave selection and text under
    // "a". Moving them before the write succeeded would leave the page showing an id that the file
    // does not have.
    EXPECT_EQ(page->selectedServerId(), u"a"_s);
    EXPECT_EQ(page->editorTexts().value(u"a"_s), edited);
    EXPECT_FALSE(page->editorTexts().contains(u"a2"_s));
    EXPECT_TRUE(page->hasUnsavedChanges());
    EXPECT_FALSE(page->isBusy(McpSetupBusy::saving));

    co_await page->handleAddServer();
    EXPECT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors.back().startsWith(u"Failed to save MCP config: "_s));
}

CORO_TEST_F(McpSetupControllerTest, DeletingSelectsTheFirstRemainingServerThenNone)
{
    store({server(u"a"_s, u"A"_s), server(u"b"_s, u"B"_s)});
    co_await openPage();
    page->handleSelectServer(u"b"_s);
    // The unsaved edit does not hold up the deletion, and its text goes away together with the
    // server.
    page->handleEditorChanged(page->editorText() + u"\n"_s);

    co_await page->handleDeleteServer(u"b"_s);
    EXPECT_EQ(storedIds(), QStringList{u"a"_s});
    EXPECT_EQ(page->selectedServerId(), u"a"_s);
    EXPECT_FALSE(page->editorTexts().contains(u"b"_s));
    EXPECT_EQ(page->statusMessage(), u"Deleted \"B\"."_s);
    // Deleting drops the tool lists even for a server that was not running.
    EXPECT_EQ(invalidations, 1);

    co_await page->handleDeleteServer(u"a"_s);
    EXPECT_EQ(storedIds(), QStringList{});
    // With no server left the selection is nullopt, not an empty id, and the editor text and the
    // chips are empty too.
    EXPECT_EQ(page->selectedServerId(), std::nullopt);
    EXPECT_TRUE(page->editorTexts().isEmpty());
    EXPECT_EQ(page->editorText(), QString());
    EXPECT_TRUE(page->editorChips().empty());
    EXPECT_EQ(reported, (QStringList{u"Deleted \"B\"."_s, u"Deleted \"A\"."_s}));
}

CORO_TEST_F(McpSetupControllerTest, AnotherServersEditSurvivesAReloadWithoutTheMark)
{
    store({server(u"a"_s, u"A"_s), server(u"b"_s, u"B"_s)});
    co_await openPage();
    const QString edited = page->editorText() + u"\n// mine"_s;
    page->handleEditorChanged(edited);
    page->handleSelectServer(u"b"_s);
    // The mark belongs to the selected server's edit and goes out when another one is selected,
    // although the edited text of "a" is kept.
    EXPECT_FALSE(page->hasUnsavedChanges());

    // The file changes behind the page: the order is turned round and "c" is new. The reload must
    // keep the selection by id and not by position.
    store({server(u"b"_s, u"B"_s), server(u"a"_s, u"A"_s), server(u"c"_s, u"C"_s)});
    page->handleEditorChanged(page->editorText() + u" "_s);
    co_await page->loadServers();
    EXPECT_EQ(page->selectedServerId(), u"b"_s);
    EXPECT_FALSE(page->hasUnsavedChanges());
    EXPECT_EQ(page->editorTexts().size(), 3);
    page->handleSelectServer(u"a"_s);
    EXPECT_EQ(page->editorText(), edited);
    // No mark does not mean that the text equals the stored entry: this one still holds the added
    // line.
    EXPECT_FALSE(page->hasUnsavedChanges());

    // A server that left the file takes its text with it.
    store({server(u"c"_s, u"C"_s)});
    co_await page->loadServers(u"c"_s);
    // The edited text of "a" is dropped as well, even though it was never saved.
    EXPECT_EQ(page->editorTexts().keys(), QStringList{u"c"_s});
}

CORO_TEST_F(McpSetupControllerTest, FailedReloadKeepsWhatWasShown)
{
    McpServerConfig remote = server(u"remote"_s, u"Remote"_s);
    remote.transport = u"streamable-http"_s;
    remote.url = u"https://remote.example/mcp"_s;
    store({server(u"a"_s, u"A"_s), remote});
    co_await openPage();
    EXPECT_TRUE(page->oauthStatuses().value(u"remote"_s).connected);
    // The sign-in state is kept only for the remote server; one that runs as a local program has
    // no entry.
    EXPECT_FALSE(page->oauthStatuses().contains(u"a"_s));
    page->handleSelectServer(u"remote"_s);

    store({server(u"b"_s, u"B"_s), remote});
    // The callback looks at this flag at each call, so it also takes effect for the page that is
    // already open.
    failOAuth = true;
    co_await page->loadServers();
    EXPECT_EQ(page->statusMessage(),
              u"Failed to load MCP servers: Exception: the grant store could not be read"_s);
    CO_ASSERT_EQ(page->servers().size(), 2u);
    // The file now begins with "b", but the page still shows "a". The new list may take over only
    // once the sign-in states have been read too, or a failed reload would leave the page half
    // updated.
    EXPECT_EQ(page->servers()[0].serverId, u"a"_s);
    EXPECT_EQ(page->selectedServerId(), u"remote"_s);
    EXPECT_FALSE(page->isBusy(McpSetupBusy::loadingList));
}

CORO_TEST_F(McpSetupControllerTest, EnablingAndDisablingAStoppedServer)
{
    store({server(u"a"_s, u"A"_s), server(u"b"_s, u"B"_s)});
    co_await openPage();

    co_await page->handleToggleEnabled(u"b"_s);
    EXPECT_EQ(page->statusMessage(), u"Disabled \"B\"."_s);
    std::optional<McpServerConfig> stored = storedServer(u"b"_s);
    CO_ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->enabled);
    // Toggling a server also selects it: "a" was selected before.
    EXPECT_EQ(page->selectedServerId(), u"b"_s);
    EXPECT_TRUE(page->editorText().contains(u"\"enabled\": false"_s));
    EXPECT_FALSE(page->serverMenuItems(u"b"_s).front().enabled);
    EXPECT_EQ(invalidations, 1);

    co_await page->handleToggleEnabled(u"b"_s);
    EXPECT_EQ(page->statusMessage(), u"Enabled \"B\"."_s);
    stored = storedServer(u"b"_s);
    EXPECT_TRUE(stored->enabled);
    EXPECT_TRUE(page->editorText().contains(u"\"enabled\": true"_s));
    EXPECT_FALSE(McpService::instance().isServerActive(u"b"_s));
    // Still the one from disabling. Enabling starts nothing and leaves the tool lists alone.
    EXPECT_EQ(invalidations, 1);
}

CORO_TEST_F(McpSetupControllerTest, ResultsAfterThePageClosedChangeNothing)
{
    store({server(u"broken"_s, u"Broken"_s)});
    co_await openPage();
    int changes = 0;
    // Connected after the page has opened, so the changes of the first reload are not counted.
    QObject::connect(page.get(), &McpSetupController::changed, [&changes] { ++changes; });

    // Not awaited yet: a QCoro task runs at once up to its first suspension, so the "Loading"
    // message is already there when the call returns.
    QCoro::Task<> loading = page->handleLoadServer(u"broken"_s);
    EXPECT_EQ(page->statusMessage(), u"Loading \"Broken\"..."_s);
    page->close();
    co_await std::move(loading);
    EXPECT_EQ(page->statusMessage(), u"Loading \"Broken\"..."_s);
    // The one change announced the "Loading" message. Neither closing the page nor the late result
    // adds another.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(page->isActive(u"broken"_s));

    // The page gone altogether while the start runs.
    co_await openPage();
    QCoro::Task<> again = page->handleRestartServer(u"broken"_s);
    // The task belongs to the test and outlives the page. When the start ends, the rest of the
    // handler must notice that the page is gone before it touches any of its members.
    page.reset();
    co_await std::move(again);
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_TRUE(errors.isEmpty());
}

} // namespace
} // namespace tovrin
