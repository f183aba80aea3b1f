// The MCP setup page's registry and remote-address flows against a loopback registry manifest,
// the real catalog, install and MCP client, and a stand-in for the "uvx" package runner.
#include "controllers/mcp_setup/mcp_registry_rules.h"
#include "controllers/mcp_setup/mcp_server_snippet.h"
#include "coro_test.h"
#include "mcp_setup_registry_fixture.h"
#include "services/mcp/mcp_registry_catalog_service.h"
#include "test_paths.h"

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::FakeResponse;

// Takes a blank server, whose source is "custom" and which has no registry package, and gives it a
// program that is not meant to be found. The tests use it as the entry that registry fetches,
// update marks and the Update menu item must leave alone.
McpServerConfig customServer(const QString &id)
{
    McpServerConfig config = McpSetupController::blankServer(id);
    config.command = u"tovrin-no-such-program"_s;
    return config;
}

// Keeps the chips in page order, so a test can compare positions as well as presence.
QStringList chipLabels(const std::vector<McpSetupChip> &chips)
{
    QStringList labels;
    for (const McpSetupChip &chip : chips) {
        labels.append(chip.label);
    }
    return labels;
}

QStringList menuLabels(const std::vector<McpServerMenuItem> &items)
{
    QStringList labels;
    for (const McpServerMenuItem &item : items) {
        labels.append(item.label);
    }
    return labels;
}

// Adds a scripted package runner to the registry fixture. The tests drive the page through its
// handlers, then compare what the page shows, what is stored, what was reported and how often the
// manifest was requested.
class McpSetupRegistryFlowTest : public test::McpSetupRegistryTest
{
protected:
    // A "uvx" that records its arguments on a line each start and serves the MCP stub, or that
    // exits at once when broken.
    QString fakeRunner(bool broken = false)
    {
        // Each start appends one line here, so the content tells both the arguments used and how
        // many times the runner was started.
        const QString record = tempFolder(u"records"_s) + u"/uvx"_s;
        // The stub runs with the PATH of the tests, which the page's PATH no longer has.
        const QString path = qEnvironmentVariable("PATH");
        // "$*" joins the arguments with single spaces. Both scripts write their line before doing
        // anything else, so even a broken start leaves a trace. In the working script exec puts
        // Python in the shell's place, so the process the client started is the stub itself and
        // speaks over the same standard streams. All placeholders are filled in by one arg() call,
        // so a "%" sequence inside a path is not replaced again.
        pathWithPrograms(
            {u"uv"_s, u"uvx"_s},
            broken ? u"#!/bin/sh\necho \"$*\" >> '%1'\nexit 3\n"_s.arg(record)
                   : u"#!/bin/sh\necho \"$*\" >> '%1'\nPATH='%2' exec python3 '%3'\n"_s.arg(
                       record, path, QStringLiteral(TOVRIN_MCP_STUB_SERVER_PATH)));
        return record;
    }
};

// Four entries cover the cases of an update mark: an installed package with a newer version, a
// registry package the manifest does not list, an installed package without a version, and a
// server that did not come from the registry.
CORO_TEST_F(McpSetupRegistryFlowTest, RegistryServersShowTheirUpdatesFromOneFetch)
{
    McpServerConfig notes = installedLinear();
    notes.serverId = u"notes"_s;
    notes.packageName = u"notes-mcp"_s;
    McpServerConfig unversioned = installedLinear();
    unversioned.serverId = u"linear_old"_s;
    // An entry that records no version counts as outdated, so it is offered 1.10.0 just like
    // "linear".
    unversioned.packageVersion.reset();
    store({installedLinear(), notes, unversioned, customServer(u"custom"_s)});
    co_await openRegistryPage();

    // The map is keyed by package name, not by server id: "linear" and "linear_old" share the one
    // "linear-mcp" entry, and "notes-mcp" is left out because the registry has no version for it.
    EXPECT_EQ(page->latestVersions(), (QMap<QString, QString>{{u"linear-mcp"_s, u"1.10.0"_s}}));
    EXPECT_EQ(page->availableUpdate(u"linear"_s), u"1.10.0"_s);
    EXPECT_EQ(page->availableUpdate(u"linear_old"_s), u"1.10.0"_s);
    EXPECT_EQ(page->availableUpdate(u"notes"_s), std::nullopt);
    EXPECT_EQ(page->availableUpdate(u"custom"_s), std::nullopt);

    const std::vector<McpSetupChip> chips = page->editorChips();
    const QStringList labels = chipLabels(chips);
    // This has to stop the test on a mismatch, because the checks below read chips[4], the Update
    // chip, by position.
    CO_ASSERT_EQ(labels.mid(0, 6), (QStringList{u"Name"_s, u"Transport"_s, u"Source"_s,
                                                u"Package"_s, u"Update"_s, u"Registry"_s}));
    EXPECT_EQ(chips[4].value, u"v1.10.0 available"_s);
    EXPECT_EQ(chips[4].buttonToolTip, u"Update to v1.10.0"_s);
    EXPECT_TRUE(chips[4].buttonEnabled);
    // The menu item depends on the server coming from the registry, not on a newer version being
    // known: "notes" has no available update and still offers it.
    EXPECT_TRUE(menuLabels(page->serverMenuItems(u"notes"_s)).contains(u"Update"_s));
    EXPECT_FALSE(menuLabels(page->serverMenuItems(u"custom"_s)).contains(u"Update"_s));

    // The page's catalog keeps the list: a reload does not fetch it again.
    co_await page->loadServers();
    EXPECT_EQ(manifestRequests(), 1);
    EXPECT_EQ(page->availableUpdate(u"linear"_s), u"1.10.0"_s);
}

// Opens three pages in turn, each with a catalog of its own, while the request count runs on
// across them: 0 for the custom server, 1 for the failed fetch, 2 after the reload, and still 2
// without a web site.
CORO_TEST_F(McpSetupRegistryFlowTest, NoMarksWithoutAWebSiteOrAfterAFailedFetch)
{
    // Without registry-backed servers nothing is fetched.
    store({customServer(u"custom"_s)});
    co_await openRegistryPage();
    EXPECT_EQ(manifestRequests(), 0);
    // The page is closed before it is destroyed, and the next one starts with an empty catalog, so
    // no list carries over between the cases.
    page->close();
    page.reset();

    store({installedLinear()});
    site.on("GET", kManifestPath, FakeResponse::text("broken", 500));
    co_await openRegistryPage();
    EXPECT_TRUE(page->latestVersions().isEmpty());
    EXPECT_EQ(page->availableUpdate(u"linear"_s), std::nullopt);
    EXPECT_FALSE(chipLabels(page->editorChips()).contains(u"Update"_s));
    // A failed fetch is not kept: the next reload asks again.
    serveManifest(true);
    co_await page->loadServers();
    EXPECT_EQ(manifestRequests(), 2);
    EXPECT_EQ(page->availableUpdate(u"linear"_s), u"1.10.0"_s);
    page->close();
    page.reset();

    // The stored server is still the registry-backed one, so only the missing base URL can explain
    // that no request follows. The page stays silent about it: the status line remains empty.
    platform::BuildSettings::current().webSiteBaseUrl.clear();
    co_await openRegistryPage();
    EXPECT_EQ(manifestRequests(), 2);
    EXPECT_TRUE(page->latestVersions().isEmpty());
    EXPECT_TRUE(page->statusMessage().isEmpty());
}

// Runs the dialog twice, first without an answer and then with a draft, to show that only the
// second run writes anything.
CORO_TEST_F(McpSetupRegistryFlowTest, AddFromUrlAppendsAStreamableHttpServerAndStartsNothing)
{
    store({customServer(u"custom"_s)});
    co_await openRegistryPage();
    EXPECT_TRUE(page->canAdd(McpAddWay::addFromUrl));

    co_await page->runAddWay(McpAddWay::addFromUrl);
    // The dialog is handed the ids already in use, and with no draft set the stored list stays as
    // it was.
    EXPECT_EQ(dialogs.askedIds, (QSet<QString>{u"custom"_s}));
    EXPECT_EQ(storedIds(), QStringList{u"custom"_s});

    dialogs.draft = RemoteMcpServerDraft{u"linear"_s, u"Linear"_s, u"https://mcp.linear.app/mcp"_s};
    co_await page->runAddWay(McpAddWay::addFromUrl);
    EXPECT_EQ(storedIds(), (QStringList{u"custom"_s, u"linear"_s}));
    EXPECT_EQ(page->selectedServerId(), u"linear"_s);
    EXPECT_EQ(page->statusMessage(), u"Added MCP server from URL."_s);
    EXPECT_EQ(reported, QStringList{u"Added MCP server from URL."_s});
    const QString snippet = page->editorText();
    EXPECT_TRUE(snippet.contains(u"\"transport\": \"streamable-http\""_s));
    EXPECT_TRUE(snippet.contains(u"\"displayName\": \"Linear\""_s));
    // A remote entry writes a null command, whereas a blank stdio server writes an empty string.
    EXPECT_TRUE(snippet.contains(u"\"command\": null"_s));
    EXPECT_TRUE(snippet.contains(u"\"url\": \"https://mcp.linear.app/mcp\""_s));
    EXPECT_TRUE(snippet.contains(u"\"source\": \"remoteUrl\""_s));
    // The editor shows the entry as it was stored, so the addition does not leave an edit behind
    // that would hold back later actions.
    EXPECT_FALSE(page->hasUnsavedChanges());
    EXPECT_FALSE(McpService::instance().isServerActive(u"linear"_s));
    const std::optional<McpServerConfig> stored = storedServer(u"linear"_s);
    CO_ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, u"Linear"_s);
    EXPECT_EQ(stored->url, u"https://mcp.linear.app/mcp"_s);
}

// Installs the same package twice through the dialog. The id must be made unique, and the preview
// shown before the install must match the text that ends up in the editor.
CORO_TEST_F(McpSetupRegistryFlowTest, InstallingTwiceGivesASecondEntryEqualToThePreview)
{
    store({});
    co_await openRegistryPage();
    EXPECT_EQ(manifestRequests(), 0);
    dialogs.choose = u"linear-mcp"_s;
    co_await page->handleInstallFromRegistry();
    EXPECT_EQ(page->statusMessage(), u"Installed \"Linear\" from Tovrinai Registry."_s);
    EXPECT_EQ(page->selectedServerId(), u"linear"_s);
    EXPECT_EQ(page->editorText(), dialogs.preview);
    EXPECT_FALSE(McpService::instance().isServerActive(u"linear"_s));

    co_await page->handleInstallFromRegistry();
    // The id "linear" is taken by the first install, so the second becomes "linear_2" and is
    // appended after it. The first entry is neither replaced nor renamed.
    EXPECT_EQ(storedIds(), (QStringList{u"linear"_s, u"linear_2"_s}));
    EXPECT_EQ(page->selectedServerId(), u"linear_2"_s);
    // The snippet has the server id as its outer key, so equality here means the preview was
    // already made for "linear_2" and not for the plain "linear".
    EXPECT_EQ(page->editorText(), dialogs.preview);
    const std::optional<McpServerConfig> second = storedServer(u"linear_2"_s);
    CO_ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->packageVersion, u"1.10.0"_s);
    EXPECT_EQ(second->source, u"tovrinaiRegistry"_s);
    EXPECT_EQ(reported, (QStringList{u"Installed \"Linear\" from Tovrinai Registry."_s,
                                     u"Installed \"Linear\" from Tovrinai Registry."_s}));
    // The dialog and the reloads used the page's one catalog: one fetch in all.
    EXPECT_EQ(manifestRequests(), 1);

    // Cancelled, nothing changes.
    dialogs.choose.reset();
    co_await page->handleInstallFromRegistry();
    EXPECT_EQ(storedIds(), (QStringList{u"linear"_s, u"linear_2"_s}));

    // Closing the page closes its catalog's client: nothing more is asked of the registry.
    page->close();
    const std::optional<McpRegistryPackageMetadata> afterClose =
        co_await page->catalogService().packageByName(u"linear-mcp"_s, true);
    EXPECT_FALSE(afterClose.has_value());
    EXPECT_EQ(manifestRequests(), 1);
}

// Follows an update from the refusal over unsaved edits to the running server. The entry is saved
// in its lasting form, while the upgrade option is added for the one start that fetches the new
// version.
CORO_TEST_F(McpSetupRegistryFlowTest, UpdateSavesTheNewEntryAndStartsItOnceUpgraded)
{
    const QString record = fakeRunner();
    store({customServer(u"custom"_s), installedLinear()});
    co_await openRegistryPage();
    page->handleSelectServer(u"linear"_s);
    // One trailing blank leaves the JSON meaning unchanged, yet it is enough to count as an
    // unsaved edit.
    page->handleEditorChanged(page->editorText() + u" "_s);
    co_await page->handleUpdateRegistryServer(u"linear"_s);
    EXPECT_EQ(page->statusMessage(), u"Save this server before updating it."_s);
    // The refusal comes before any fetch: the single request is the one made when the page opened.
    EXPECT_EQ(manifestRequests(), 1);
    // Selecting the server again drops the edit. Without this the next update would be refused in
    // the same way.
    page->handleSelectServer(u"linear"_s);

    co_await page->runServerAction(McpServerMenuItem::Action::update, u"linear"_s);
    EXPECT_EQ(page->statusMessage(), u"Updated \"Linear\"."_s);
    EXPECT_EQ(reported, QStringList{u"Updated \"Linear\"."_s});
    EXPECT_TRUE(errors.isEmpty());
    // Fetched afresh for the update.
    EXPECT_EQ(manifestRequests(), 2);
    // Comparing the whole record proves a single start, since a second one would have added
    // another line. trim() only removes the line break written by echo.
    EXPECT_EQ(FileIo::readUtf8Strict(record).trimmed(),
              u"--default-index %1/simple --index https://index.test/simple --upgrade-package "
              "linear-mcp linear-mcp"_s.arg(site.baseUrl()));
    EXPECT_TRUE(page->isActive(u"linear"_s));
    EXPECT_TRUE(McpService::instance().isServerActive(u"linear"_s, QString()));
    EXPECT_EQ(invalidations, 1);
    const std::optional<McpServerConfig> stored = storedServer(u"linear"_s);
    CO_ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->packageVersion, u"1.10.0"_s);
    // If the option were stored, each later start would ask the runner to upgrade again and could
    // move past the version recorded here.
    EXPECT_FALSE(stored->args.contains(u"--upgrade-package"_s));
    EXPECT_EQ(page->selectedServerId(), u"linear"_s);
    // The editor is refilled from the stored entry, so it shows the new version and carries no
    // unsaved mark.
    EXPECT_EQ(page->editorText(), encodeServerSnippet(u"linear"_s, *stored));
    EXPECT_FALSE(page->hasUnsavedChanges());
    EXPECT_EQ(page->availableUpdate(u"linear"_s), std::nullopt);
    EXPECT_FALSE(page->isBusy(McpSetupBusy::updating));
    EXPECT_EQ(storedIds(), (QStringList{u"custom"_s, u"linear"_s}));
}

// Covers the two stages at which an update can fail: after the entry was written, when the server
// does not start, and before anything is written, when the registry has no such package.
CORO_TEST_F(McpSetupRegistryFlowTest, UpdateFailuresAreShownAndReported)
{
    const QString record = fakeRunner(true);
    McpServerConfig disabled = installedLinear();
    // The update must keep the entry disabled. It still tries to start the server, as the runner's
    // record shows.
    disabled.enabled = false;
    // The client waits this long for an answer from the runner that has gone.
    disabled.timeoutSeconds = 2;
    store({disabled});
    co_await openRegistryPage();

    // The runner exits at once: the saved entry stays written, the failure is reported.
    co_await page->handleUpdateRegistryServer(u"linear"_s);
    const QString failed = u"Failed to update \"Linear\": "_s;
    EXPECT_TRUE(page->statusMessage().startsWith(failed)) << page->statusMessage().toStdString();
    // Some reason has to follow the prefix, but its wording is left open because it comes from the
    // client.
    EXPECT_GT(page->statusMessage().size(), failed.size());
    EXPECT_EQ(errors, QStringList{page->statusMessage()});
    EXPECT_TRUE(reported.isEmpty());
    // Shows that the failure came from the runner, which was reached with the upgrade option, and
    // not from an earlier step.
    EXPECT_TRUE(FileIo::readUtf8Strict(record).contains(u"--upgrade-package linear-mcp"_s));
    EXPECT_FALSE(page->isActive(u"linear"_s));
    std::optional<McpServerConfig> stored = storedServer(u"linear"_s);
    CO_ASSERT_TRUE(stored.has_value());
    // The new version is in the store although the start failed, so the write comes first and is
    // not rolled back.
    EXPECT_EQ(stored->packageVersion, u"1.10.0"_s);
    EXPECT_FALSE(stored->enabled);

    // The registry no longer lists the package: nothing is written or started.
    serveManifest(false);
    // Cleared so that the next comparison sees the second failure alone.
    errors.clear();
    co_await page->loadServers();
    co_await page->handleUpdateRegistryServer(u"linear"_s);
    const QString missing =
        u"Failed to update \"Linear\": Exception: Package \"linear-mcp\" was not found in the "
        "registry."_s;
    EXPECT_EQ(page->statusMessage(), missing);
    EXPECT_EQ(errors, QStringList{missing});
    EXPECT_FALSE(page->isBusy(McpSetupBusy::updating));
}

} // namespace
} // namespace tovrin
