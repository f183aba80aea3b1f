#pragma once

#include "controllers/mcp_setup/mcp_remote_server_rules.h"
#include "models/mcp_server_config.h"

#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace tovrin {

class McpRegistryCatalogService;
class McpRegistryInstallService;

// The two dialogs through which the MCP setup page adds a server; the screen opens them as modal
// dialogs and tests answer them. Neither writes anything: the answer is the new entry, none when
// the user cancelled.
class McpSetupDialogs
{
public:
    virtual ~McpSetupDialogs() = default;

    // "Add from MCP URL", with the ids the page already has.
    virtual QCoro::Task<std::optional<RemoteMcpServerDraft>>
    askRemoteServer(QSet<QString> existingIds) = 0;
    // "Install from Tovrinai Registry" over the page's catalog and install services and its
    // current servers; both services outlive the dialog.
    virtual QCoro::Task<std::optional<McpServerConfig>>
    askRegistryInstall(McpRegistryCatalogService *catalog, McpRegistryInstallService *install,
                       std::vector<McpServerConfig> servers) = 0;
};

} // namespace tovrin
