/*
 * Serves an MCP server its list of roots and tells connected servers when that list has changed.
 * setRootsContext stores an agent and run on the session, and a later roots request reads them,
 * fetches the matching grants and turns each into a root object. A session without that context
 * answers with an empty list, so the context has to be set before the server asks.
 */
#include "models/exceptions.h"
#include "models/json_support.h"
#include "platform/path_style.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/mcp_service_internal.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

QCoro::Task<> McpService::respondToRootsList(SessionKey key, Json id)
{
    // The service may be destroyed while this coroutine is suspended, so the token is checked
    // before anything of the service is used again.
    const std::weak_ptr<int> life = lifeToken();
    std::vector<Json> roots;
    QString failure;
    try {
        roots = co_await rootsForServer(key);
    } catch (const std::exception &) {
        failure = currentErrorText();
    }
    if (life.expired()) {
        co_return;
    }
    if (!failure.isEmpty()) {
        // -32603 is the JSON-RPC code for an internal error.
        co_await sendJsonRpcErrorResponse(key, std::move(id), -32603,
                                          u"Failed to list roots: "_s + failure);
        co_return;
    }
    Json result = Json::object();
    result["roots"] = jsonArray(roots);
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = std::move(id);
    reply["result"] = std::move(result);
    const qint64 timeout = requestTimeoutSecondsForServer(key);
    co_await sendMessage(key, std::move(reply), timeout);
}

QCoro::Task<std::vector<Json>> McpService::rootsForServer(SessionKey key)
{
    const Session *entry = findSession(key);
    if (key.agentId.isEmpty() || !entry || !entry->roots) {
        co_return std::vector<Json>{};
    }
    // Copied rather than referenced, because the session may be gone by the time the grant lookup
    // resumes.
    const RootsContext context = *entry->roots;
    const QList<McpAccessGrant> grants =
        co_await m_accessGrants->rootsFor(context.agentId, context.runId, key.serverId);
    std::vector<Json> roots;
    roots.reserve(std::size_t(grants.size()));
    for (const McpAccessGrant &grant : grants) {
        roots.push_back(grantToRoot(grant));
    }
    co_return roots;
}

Json McpService::grantToRoot(const McpAccessGrant &grant)
{
    // With '/' as separator, "/home/me/docs/" gives the name "docs"; "/" leaves no segments, so
    // the whole path becomes the name.
    const QStringList segments = platform::PathStyle::toNative(grant.path)
                                     .split(platform::PathStyle::separator(), Qt::SkipEmptyParts);
    Json root = Json::object();
    root["uri"] = grant.uri;
    root["name"] = segments.isEmpty() ? grant.path : segments.last();
    return root;
}

void McpService::setRootsContext(QString agentId, std::optional<QString> runId, QString serverId)
{
    if (agentId.trimmed().isEmpty()) {
        return;
    }
    // Creates the session when there is none yet, so the context can be stored before the server
    // starts.
    session(keyOf(agentId, serverId)).roots = RootsContext{agentId.trimmed(), std::move(runId)};
}

QCoro::Task<> McpService::notifyRootsListChanged(QString serverId, std::optional<QString> agentId)
{
    const std::weak_ptr<int> life = lifeToken();
    // The keys are a copied list, so sessions may come and go during the sends; each is looked up
    // again before use.
    for (const SessionKey &key : sessionsOfServer(serverId, agentId)) {
        const Session *entry = findSession(key);
        if (!entry || (!entry->process && !entry->http)) {
            continue;
        }
        Json notification = Json::object();
        notification["jsonrpc"] = "2.0";
        notification["method"] = "notifications/roots/list_changed";
        co_await sendMessage(key, std::move(notification));
        if (life.expired()) {
            co_return;
        }
    }
}

} // namespace tovrin
