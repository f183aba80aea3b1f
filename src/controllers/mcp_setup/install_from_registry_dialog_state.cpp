/*
 * Holds what the registry dialog shows and answers: load() fetches the packages once, the search
 * narrows them and the selection names one. Both load() and the search handler settle the
 * selection before they emit changed(), so listeners find a consistent state. Names, not
 * positions, identify the selection, and packageToInstall() resolves it against the current
 * matches whenever it is asked.
 */
#include "controllers/mcp_setup/install_from_registry_dialog_state.h"

#include "controllers/mcp_setup/mcp_registry_rules.h"
#include "controllers/mcp_setup/mcp_server_snippet.h"
#include "models/exceptions.h"
#include "services/mcp/mcp_registry_catalog_service.h"
#include "services/mcp/mcp_registry_install_service.h"

#include <QLoggingCategory>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcMcpSetup, "tovrin.mcp_setup")

} // namespace

// Both id sets are built from m_servers because the servers argument is already moved from; this
// relies on m_servers being declared before them.
InstallFromRegistryDialogState::InstallFromRegistryDialogState(McpRegistryCatalogService &catalog,
                                                               McpRegistryInstallService &install,
                                                               std::vector<McpServerConfig> servers,
                                                               QObject *parent)
    : QObject(parent)
    , m_catalog(catalog)
    , m_install(install)
    , m_servers(std::move(servers))
    , m_existingIds(existingServerIds(m_servers))
    , m_configuredPackages(configuredPackageNames(m_servers))
{
}

InstallFromRegistryDialogState::~InstallFromRegistryDialogState() = default;

QCoro::Task<> InstallFromRegistryDialogState::load()
{
    if (m_requested) {
        co_return;
    }
    // Set before the first suspension, so a second call made while the list is still loading
    // returns at once. It is not reset after a failure.
    m_requested = true;
    const QPointer<InstallFromRegistryDialogState> self(this);
    std::vector<McpRegistryPackageMetadata> packages;
    bool failed = false;
    try {
        QCoro::Task<std::vector<McpRegistryPackageMetadata>> listing = m_catalog.listPackages();
        packages = co_await std::move(listing);
    } catch (const std::exception &) {
        qCWarning(lcMcpSetup).noquote()
            << u"Failed to load Tovrinai MCP registry catalog: "_s + currentErrorText();
        failed = true;
    }
    // The dialog may be destroyed while the request is pending. Results therefore wait in locals,
    // and no member is touched after the wait until this check has passed.
    if (!self) {
        co_return;
    }
    m_packages = std::move(packages);
    m_failed = failed;
    // A failed request leaves the list empty, so it shares the unavailable phase with an empty
    // catalog; m_failed tells the two apart.
    m_phase = m_packages.empty() ? Phase::unavailable : Phase::ready;
    // The search may have been typed during loading, so the first selection is taken from the
    // filtered list.
    settleSelection();
    Q_EMIT changed();
}

std::vector<McpRegistryPackageMetadata> InstallFromRegistryDialogState::matchingPackages() const
{
    return filterRegistryPackages(m_packages, m_search);
}

std::optional<McpRegistryPackageMetadata> InstallFromRegistryDialogState::packageToInstall() const
{
    const std::vector<McpRegistryPackageMetadata> matching = matchingPackages();
    if (matching.empty()) {
        return std::nullopt;
    }
    if (m_selected) {
        for (const McpRegistryPackageMetadata &package : matching) {
            if (package.packageName == *m_selected) {
                return package;
            }
        }
    }
    // Reached with no selection or with one that the search does not match; m_selected itself is
    // left unchanged.
    return matching.front();
}

std::optional<McpRegistryPackageMetadata> InstallFromRegistryDialogState::shownPackage() const
{
    if (std::optional<McpRegistryPackageMetadata> package = packageToInstall()) {
        return package;
    }
    if (m_packages.empty()) {
        return std::nullopt;
    }
    // With a search that matches nothing, details of the first package still show, while
    // packageToInstall() stays empty and installing is disabled.
    return m_packages.front();
}

bool InstallFromRegistryDialogState::isConfigured(const QString &packageName) const
{
    return m_configuredPackages.contains(packageName);
}

McpServerConfig
InstallFromRegistryDialogState::configFor(const McpRegistryPackageMetadata &package) const
{
    // The ids already in use go along, so that the new entry's id can be chosen with them in view.
    return m_install.createConfig(package, m_existingIds);
}

QString InstallFromRegistryDialogState::snippetFor(const McpRegistryPackageMetadata &package) const
{
    const McpServerConfig config = configFor(package);
    return encodeServerSnippet(config.serverId, config);
}

std::optional<McpServerConfig> InstallFromRegistryDialogState::result() const
{
    const std::optional<McpRegistryPackageMetadata> package = packageToInstall();
    if (!package) {
        return std::nullopt;
    }
    return configFor(*package);
}

void InstallFromRegistryDialogState::handleSearchChanged(const QString &text)
{
    m_search = text;
    // Has to be cleared first, since settleSelection() keeps an existing selection. If nothing
    // matches the new text, the selection stays empty.
    m_selected.reset();
    settleSelection();
    Q_EMIT changed();
}

void InstallFromRegistryDialogState::handleSelect(const QString &packageName)
{
    // The name is stored unchecked; one outside the matches makes packageToInstall() fall back to
    // the first match.
    m_selected = packageName;
    Q_EMIT changed();
}

void InstallFromRegistryDialogState::settleSelection()
{
    if (m_selected) {
        return;
    }
    const std::vector<McpRegistryPackageMetadata> matching = matchingPackages();
    if (!matching.empty()) {
        m_selected = matching.front().packageName;
    }
}

} // namespace tovrin
