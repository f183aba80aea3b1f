// The MCP setup page's registry and remote-address flows: the two add dialogs, the latest
// versions of registry packages, the update marks and the registry update.
#include "controllers/mcp_setup/mcp_registry_rules.h"
#include "controllers/mcp_setup/mcp_remote_server_rules.h"
#include "controllers/mcp_setup/mcp_server_snippet.h"
#include "controllers/mcp_setup/mcp_setup_busy_hold.h"
#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "controllers/mcp_setup/mcp_setup_dialogs.h"
#include "models/exceptions.h"
#include "services/mcp/mcp_registry_catalog_service.h"
#include "services/mcp/mcp_registry_install_service.h"
#include "services/mcp/mcp_service.h"

#include <QNetworkAccessManager>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

// Gives the caller's catalog when one was handed in, else a catalog the page owns. That one is
// made on the first call and kept in m_ownCatalog, so the update marks, the install dialog and the
// update itself share one instance.
McpRegistryCatalogService &McpSetupController::catalogService()
{
    if (m_inputs.catalogService) {
        return *m_inputs.catalogService;
    }
    if (!m_ownCatalog) {
        m_ownCatalog = std::make_unique<McpRegistryCatalogService>(
            std::make_unique<QNetworkAccessManager>(),
            McpRegistryCatalogService::Endpoints::fromBuildSettings());
        // The first call can come when the page is no longer open. The new catalog is then closed
        // at once, and the caller still gets a valid reference.
        if (!m_open) {
            m_ownCatalog->close();
        }
    }
    return *m_ownCatalog;
}

QCoro::Task<QMap<QString, QString>>
McpSetupController::loadLatestVersions(std::vector<McpServerConfig> servers)
{
    // Without a registry-backed server there is nothing to compare, so the registry isn't asked
    // and no catalog is made.
    const bool anyRegistryBacked =
        std::any_of(servers.begin(), servers.end(), &isRegistryBackedServer);
    if (!anyRegistryBacked) {
        co_return QMap<QString, QString>{};
    }
    // The catalog keeps what it fetched, so only the first reload asks the registry; a failed
    // fetch gives an empty list and is asked again next time.
    QCoro::Task<std::vector<McpRegistryPackageMetadata>> listing = catalogService().listPackages();
    // Nothing after this wait reads a member of the page, so no check that the page still exists
    // is needed. Code added below that does read one needs such a check.
    const std::vector<McpRegistryPackageMetadata> packages = co_await std::move(listing);
    co_return latestVersionsOf(packages);
}

// Answers from m_latestVersions alone, without asking the registry. An id that is not in the list
// gives none, just like a server that has no update.
std::optional<QString> McpSetupController::availableUpdate(const QString &serverId) const
{
    const McpServerConfig *config = server(serverId);
    if (!config || !hasUpdateAvailable(*config, m_latestVersions)) {
        return std::nullopt;
    }
    return latestVersionFor(*config, m_latestVersions);
}

std::optional<McpSetupChip> McpSetupController::updateChip(const McpServerConfig &display) const
{
    if (!hasUpdateAvailable(display, m_latestVersions)) {
        return std::nullopt;
    }
    const QString latest = latestVersionFor(display, m_latestVersions).value_or(QString());
    McpSetupChip chip;
    chip.kind = McpSetupChip::Kind::update;
    chip.label = u"Update"_s;
    // With a latest version of "1.4.0" the chip reads "v1.4.0 available" and its button's tooltip
    // "Update to v1.4.0".
    chip.value = u"v%1 available"_s.arg(latest);
    chip.buttonIcon = u"system_update_alt"_s;
    chip.buttonToolTip = u"Update to v%1"_s.arg(latest);
    // An update rewrites the saved list and restarts the server, so the button is off while
    // another action that could collide with it runs. Listing tools is not among these: the button
    // stays usable during loadingTools.
    chip.buttonEnabled = !isBusy(McpSetupBusy::saving) && !isBusy(McpSetupBusy::loadingServer)
                         && !isBusy(McpSetupBusy::restarting) && !isBusy(McpSetupBusy::flushing)
                         && !isBusy(McpSetupBusy::updating)
                         && !isBusy(McpSetupBusy::signingInOrOut);
    return chip;
}

// Unlike the chip, the menu item does not depend on m_latestVersions: it is offered for every
// registry-backed server, even when no newer version is known.
std::optional<McpServerMenuItem>
McpSetupController::updateMenuItem(const McpServerConfig &config) const
{
    if (!isRegistryBackedServer(config)) {
        return std::nullopt;
    }
    return McpServerMenuItem{McpServerMenuItem::Action::update, u"Update"_s, QString(), true};
}

// The common end of both add flows. The callers have already refused a duplicate id, and this
// method does not check for one again.
QCoro::Task<> McpSetupController::appendServer(McpServerConfig config, QString busyMessage,
                                               QString successMessage)
{
    if (refuseWhileUnreadable()) {
        co_return;
    }
    const QString serverId = config.serverId;
    // The new entry goes into a copy, which is handed to persistServers; m_servers itself is not
    // changed here.
    std::vector<McpServerConfig> servers = m_servers;
    // Copied rather than moved, because the snippet below is still encoded from config.
    servers.push_back(config);
    m_editorTexts.insert(serverId, encodeServerSnippet(serverId, config));
    QCoro::Task<bool> persisting =
        persistServers(std::move(servers), busyMessage, serverId, successMessage);
    co_await std::move(persisting);
}

QCoro::Task<> McpSetupController::handleAddServerFromUrl()
{
    McpSetupDialogs *dialogs = m_dialogs;
    if (!dialogs) {
        co_return;
    }
    // The page may be destroyed while the dialog is open. The pointer is taken before the wait,
    // since afterwards this may no longer be valid.
    const QPointer<McpSetupController> self(this);
    QCoro::Task<std::optional<RemoteMcpServerDraft>> asking =
        dialogs->askRemoteServer(existingServerIds(m_servers));
    const std::optional<RemoteMcpServerDraft> draft = co_await std::move(asking);
    // The order matters: stillOpen() is a member call, so self has to be tested first. A cancelled
    // dialog ends here without a status message.
    if (!draft || !self || !stillOpen()) {
        co_return;
    }
    // The list may have changed while the dialog was open: an id taken meanwhile is refused.
    if (indexOf(draft->serverId) >= 0) {
        setStatus(u"A server with id \"%1\" already exists."_s.arg(draft->serverId));
        co_return;
    }
    QCoro::Task<> appending =
        appendServer(remoteServerConfig(*draft), u"Adding MCP server from URL..."_s,
                     u"Added MCP server from URL."_s);
    co_await std::move(appending);
}

// Runs like handleAddServerFromUrl, but the dialog gives back a complete server entry instead of a
// draft. Without dialogs or an install service it does nothing.
QCoro::Task<> McpSetupController::handleInstallFromRegistry()
{
    McpSetupDialogs *dialogs = m_dialogs;
    McpRegistryInstallService *install = m_inputs.registryInstallService;
    if (!dialogs || !install) {
        co_return;
    }
    const QPointer<McpSetupController> self(this);
    QCoro::Task<std::optional<McpServerConfig>> asking =
        dialogs->askRegistryInstall(&catalogService(), install, m_servers);
    std::optional<McpServerConfig> config = co_await std::move(asking);
    if (!config || !self || !stillOpen()) {
        co_return;
    }
    // The list may have changed while the dialog was open: an id taken meanwhile is refused.
    if (indexOf(config->serverId) >= 0) {
        setStatus(u"A server with id \"%1\" already exists."_s.arg(config->serverId));
        co_return;
    }
    // Copied first, because config is moved into appendServer in the same call that builds both
    // messages from the name.
    const QString name = config->name;
    QCoro::Task<> appending = appendServer(std::move(*config), u"Installing \"%1\"..."_s.arg(name),
                                           u"Installed \"%1\" from Tovrinai Registry."_s.arg(name));
    co_await std::move(appending);
}

QCoro::Task<> McpSetupController::handleUpdateRegistryServer(QString serverId)
{
    const McpServerConfig *found = server(serverId);
    if (!found || !isRegistryBackedServer(*found)) {
        co_return;
    }
    // A finished update replaces the editor text with the new entry's snippet, so pending edits to
    // this server have to be saved first.
    if (m_selectedId == serverId && m_unsaved) {
        setStatus(u"Save this server before updating it."_s);
        co_return;
    }
    // The entry is passed by value, so the update keeps its own copy when m_servers changes during
    // a wait.
    co_await updateRegistryServer(*found);
}

// Fetches the package, saves the list with the new entry, then restarts the server. A failure at
// any of these steps lands in error and is reported in one place below; the page's own list and
// editor change only after full success.
QCoro::Task<> McpSetupController::updateRegistryServer(McpServerConfig stored)
{
    if (refuseWhileUnreadable()) {
        co_return;
    }
    const QPointer<McpSetupController> self(this);
    // The services and the callback are copied into locals before the first wait, because the
    // page's members can't be read once it is gone.
    McpService *mcp = m_inputs.mcpService;
    McpRegistryInstallService *install = m_inputs.registryInstallService;
    McpRegistryCatalogService &catalog = catalogService();
    const std::function<void()> invalidate = m_inputs.invalidateToolsCache;
    const QString serverId = stored.serverId;
    const QString name = stored.name;
    // The hold lives until the coroutine returns, the closing reload included. updateChip and
    // toolsEmptyState turn their buttons off while updating is busy.
    const BusyHold hold(*this, McpSetupBusy::updating);
    setStatus(u"Updating \"%1\"..."_s.arg(name));

    std::optional<QString> error;
    McpServerConfig updated;
    std::vector<McpServerConfig> servers;
    try {
        if (!install) {
            throw StateError(u"No registry install service is available."_s);
        }
        const QString packageName = stored.packageName.value_or(QString()).trimmed();
        QCoro::Task<std::optional<McpRegistryPackageMetadata>> fetching =
            catalog.packageByName(packageName, true);
        const std::optional<McpRegistryPackageMetadata> package = co_await std::move(fetching);
        if (!package) {
            throw Exception(u"Package \"%1\" was not found in the registry."_s.arg(packageName));
        }
        updated = install->updateConfigFromRegistry(stored, *package);
        // Needed before m_servers and indexOf are used: the page may have been destroyed during
        // the fetch.
        if (!self) {
            co_return;
        }
        // The list as it stands now: another action may have changed it during the fetch.
        servers = m_servers;
        const qsizetype index = indexOf(serverId);
        if (index < 0) {
            throw StateError(u"The server is no longer in the list."_s);
        }
        servers[std::size_t(index)] = updated;
        // From here to the end of the try block only locals are used, so the steps after the save
        // don't depend on the page still being there.
        QCoro::Task<> writing = mcp->saveConfigs(servers);
        co_await std::move(writing);

        // Every session of the server ends, so no agent keeps the old package; then the page's
        // own session starts once with the package upgraded. The saved entry keeps its
        // ordinary arguments.
        const McpServerConfig launch =
            McpRegistryInstallService::createUpgradeLaunchConfig(updated);
        QCoro::Task<> stopping = mcp->stopServer(serverId);
        co_await std::move(stopping);
        QCoro::Task<> starting = mcp->startServer(launch, QString());
        co_await std::move(starting);
        if (invalidate) {
            invalidate();
        }
    } catch (const std::exception &) {
        error = currentErrorText();
    }
    // Exceptions arrive here too, so this is the first check of the page after a fetch that
    // failed.
    if (!self || !stillOpen()) {
        co_return;
    }
    // Asked after failure as well as success. When the package isn't found, for example, the old
    // session was never stopped and may still be active.
    const bool active = mcp->isServerActive(serverId, QString());
    m_active.insert(serverId, active);
    if (!error && !active) {
        // The client completes a start that failed like one that worked.
        error = startFailureReason(serverId);
    }
    if (error) {
        // The two-argument arg() fills both places in one pass, so a name that itself holds "%2"
        // is left alone. The leading "Failed" is what isErrorStatus looks for.
        const QString message = u"Failed to update \"%1\": %2"_s.arg(name, *error);
        setStatus(message);
        if (m_inputs.onError) {
            m_inputs.onError(message);
        }
        co_return;
    }
    // From here the page takes over what was saved: the snippet, the list and the selection, all
    // set before the editor is synced from the selection.
    m_editorTexts.insert(serverId, encodeServerSnippet(serverId, updated));
    m_servers = std::move(servers);
    m_selectedId = serverId;
    m_unsaved = false;
    const QString message = u"Updated \"%1\"."_s.arg(updated.name);
    m_status = message;
    syncEditorFromSelection();
    if (m_inputs.onStatus) {
        m_inputs.onStatus(message);
    }
    QCoro::Task<> reloading = loadServers(serverId, true);
    co_await std::move(reloading);
}

} // namespace tovrin
