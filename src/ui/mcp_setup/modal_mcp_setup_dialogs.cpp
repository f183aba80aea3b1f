/*
 * Runs the two add-server dialogs as coroutines over a host widget that is held weakly, and hands
 * back what the dialog answered, or an empty optional when a needed object is missing.
 */
#include "ui/mcp_setup/modal_mcp_setup_dialogs.h"

#include "ui/mcp_setup/add_remote_mcp_server_dialog.h"
#include "ui/mcp_setup/install_from_registry_dialog.h"

namespace tovrin::ui {

ModalMcpSetupDialogs::ModalMcpSetupDialogs(QWidget *host)
    : QObject(host)
    , m_host(host)
{
}

QCoro::Task<std::optional<RemoteMcpServerDraft>>
ModalMcpSetupDialogs::askRemoteServer(QSet<QString> existingIds)
{
    // Read before the dialog opens: m_host turns null once the widget is destroyed.
    QWidget *host = m_host.data();
    if (!host) {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<RemoteMcpServerDraft>> asking =
        AddRemoteMcpServerDialog::ask(host, std::move(existingIds));
    std::optional<RemoteMcpServerDraft> draft = co_await std::move(asking);
    co_return draft;
}

QCoro::Task<std::optional<McpServerConfig>>
ModalMcpSetupDialogs::askRegistryInstall(McpRegistryCatalogService *catalog,
                                         McpRegistryInstallService *install,
                                         std::vector<McpServerConfig> servers)
{
    QWidget *host = m_host.data();
    // Both services are dereferenced below to pass them as references, so null must be ruled out
    // first.
    if (!host || !catalog || !install) {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<McpServerConfig>> asking =
        InstallFromRegistryDialog::ask(host, *catalog, *install, std::move(servers));
    std::optional<McpServerConfig> config = co_await std::move(asking);
    co_return config;
}

} // namespace tovrin::ui
