#pragma once

#include "controllers/mcp_setup/mcp_setup_dialogs.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tovrin::ui {

// The MCP setup page's add dialogs, opened as modal dialogs over the window of the host widget.
// Without a host (it went away) every dialog answers none.
class ModalMcpSetupDialogs final : public QObject, public McpSetupDialogs
{
    Q_OBJECT

public:
    explicit ModalMcpSetupDialogs(QWidget *host);

    QCoro::Task<std::optional<RemoteMcpServerDraft>>
    askRemoteServer(QSet<QString> existingIds) override;
    QCoro::Task<std::optional<McpServerConfig>>
    askRegistryInstall(McpRegistryCatalogService *catalog, McpRegistryInstallService *install,
                       std::vector<McpServerConfig> servers) override;

private:
    QPointer<QWidget> m_host;
};

} // namespace tovrin::ui
