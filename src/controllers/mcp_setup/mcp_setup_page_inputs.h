#pragma once

#include "models/json_support.h"

#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace tovrin {

class McpPrerequisiteService;
class McpRegistryCatalogService;
class McpRegistryInstallService;
class McpService;
struct McpOAuthGrantStatus;
struct McpServerConfig;

// What the MCP setup page is handed. The services are the caller's and outlive the page; the
// callbacks are called on the UI thread only while the page is open.
struct McpSetupPageInputs
{
    // The process-wide MCP client.
    McpService *mcpService = nullptr;
    // The sign-in state, sign-in and sign-out of a remote server (the process-wide OAuth
    // service's).
    std::function<QCoro::Task<McpOAuthGrantStatus>(QString serverId)> oauthStatusFor;
    std::function<QCoro::Task<QString>(McpServerConfig config,
                                       QMap<QString, QString> challengeHeaders)>
        authorize;
    std::function<QCoro::Task<>(QString serverId)> disconnect;
    std::function<void()> onBack;
    // Optional: without one the page makes its own on first use.
    McpRegistryCatalogService *catalogService = nullptr;
    McpRegistryInstallService *registryInstallService = nullptr;
    // Optional: without one each reload checks with a fresh service over the PATH lookup.
    McpPrerequisiteService *prerequisiteService = nullptr;
    // Forgets the tool lists built for runs, so the next run lists the servers afresh.
    std::function<void()> invalidateToolsCache;
    // Optional: lists a server's tools for the tools area; without one the page asks the MCP
    // client for those of its own session (no agent).
    std::function<QCoro::Task<std::vector<Json>>(McpServerConfig config)> listTools;
    // The home screen's status bar, in the success and the error tone.
    std::function<void(const QString &message)> onStatus;
    std::function<void(const QString &message)> onError;
};

} // namespace tovrin
