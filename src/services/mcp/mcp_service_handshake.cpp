/*
 * Brings a started MCP session to the initialized state: it sends the initialize request, records
 * the negotiated protocol version for HTTP sessions, then sends the initialized notification. Both
 * messages form one attempt, and a failure of either repeats the pair with the next time limit of
 * the plan. Between attempts the code pauses and, for a server with a URL, gives the endpoint time
 * to come up. The life token tells after a suspension whether the service still exists, and the
 * session's generation tells whether this start still owns the session.
 */
#include "models/exceptions.h"
#include "models/json_support.h"
#include "services/mcp/mcp_logging.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/mcp_service_internal.h"
#include "services/startup_profiler.h"

#include <QLoggingCategory>
#include <QUrl>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr qint64 kMaxInitializeTimeoutSeconds = 60;
constexpr int kInitializeAttempts = 5;

// The roots capability announced here is what lets a server ask for roots/list, which
// handleServerJson() answers.
Json initializeParams()
{
    Json roots = Json::object();
    roots["listChanged"] = true;
    Json capabilities = Json::object();
    capabilities["roots"] = std::move(roots);
    capabilities["sampling"] = Json::object();
    Json clientInfo = Json::object();
    clientInfo["name"] = "TovrinAI";
    clientInfo["version"] = "1.0.0";
    Json params = Json::object();
    params["protocolVersion"] = "2024-11-05";
    params["capabilities"] = std::move(capabilities);
    params["clientInfo"] = std::move(clientInfo);
    return params;
}

} // namespace

using mcp_internal::endpointOf;

// Caps the session's request timeout at a minute, so a server allowed very long calls cannot hold
// up each attempt for as long.
qint64 McpService::initializeTimeoutSecondsForServer(const SessionKey &key) const
{
    return std::min(requestTimeoutSecondsForServer(key), kMaxInitializeTimeoutSeconds);
}

// One limit per attempt, short at first so that a lost first message is soon repeated. A base of
// 20 gives 8, 15, 20, 20, 20; a base of 60 gives 8, 15, 30, 60, 60. The lower bounds can exceed a
// small base: 5 gives 5, 6, 10, 5, 5.
std::vector<qint64> McpService::initializeTimeoutPlanForServer(const SessionKey &key) const
{
    const qint64 base = initializeTimeoutSecondsForServer(key);
    return {std::clamp<qint64>(base, 4, 8), std::clamp<qint64>(base, 6, 15),
            std::clamp<qint64>(base, 10, 30), base, base};
}

QCoro::Task<> McpService::initializeSessionTimed(McpServerConfig config, SessionKey key)
{
    // The step holds copies, not references, because the coroutine it creates runs across
    // suspensions.
    std::function<QCoro::Task<>()> step = [this, config, key] {
        return initializeSession(config, key);
    };
    QCoro::Task<> timed =
        StartupProfiler::instance().time<void>(u"mcp.initialize_session"_s, std::move(step));
    co_await std::move(timed);
}

// Goes through sendMessage(), not sendRequest(): a notification has no id, so there is no reply to
// wait for and no pending entry to make.
QCoro::Task<> McpService::sendInitializedNotification(SessionKey key, qint64 timeoutSeconds)
{
    Json notification = Json::object();
    notification["jsonrpc"] = "2.0";
    notification["method"] = "notifications/initialized";
    co_await sendMessage(key, std::move(notification), timeoutSeconds);
}

QCoro::Task<> McpService::initializeSession(McpServerConfig config, SessionKey key)
{
    const std::weak_ptr<int> life = lifeToken();
    const std::vector<qint64> plan = initializeTimeoutPlanForServer(key);
    const Session *owner = findSession(key);
    const quint64 generation = owner ? owner->generation : 0;
    const std::optional<QUrl> endpoint = endpointOf(config);
    QString lastError;
    for (int attempt = 1; attempt <= kInitializeAttempts; ++attempt) {
        const qint64 timeout = plan[attempt - 1];
        try {
            // A retry is a new handshake, so it must not carry the session id that an earlier
            // attempt may have received.
            if (Session *entry = findSession(key); entry && entry->http) {
                entry->http->sessionId.reset();
            }
            std::function<QCoro::Task<std::optional<Json>>()> request = [this, key, timeout] {
                return sendRequest(key, u"initialize"_s, initializeParams(), timeout);
            };
            QCoro::Task<std::optional<Json>> answered =
                StartupProfiler::instance().time<std::optional<Json>>(u"mcp.initialize_rpc"_s,
                                                                      std::move(request));
            const std::optional<Json> result = co_await std::move(answered);
            if (life.expired()) {
                // The catch below takes this exception too; the check right after it throws again,
                // so a shutdown is not retried.
                throw Exception(u"The MCP client was shut down."_s);
            }
            // A reply without protocolVersion still counts as success; the stored version is then
            // left as it was.
            if (result && result->is_object() && result->contains("protocolVersion")) {
                if (Session *entry = findSession(key); entry && entry->http) {
                    entry->http->protocolVersion = textForm(result->at("protocolVersion"));
                }
            }
            qCInfo(lcMcp).noquote() << u"Initialized %1"_s.arg(config.name);
            std::function<QCoro::Task<>()> notify = [this, key, timeout] {
                return sendInitializedNotification(key, timeout);
            };
            QCoro::Task<> notified = StartupProfiler::instance().time<void>(
                u"mcp.initialized_notification"_s, std::move(notify));
            co_await std::move(notified);
            co_return;
        } catch (const std::exception &) {
            lastError = currentErrorText();
        }
        if (life.expired()) {
            throw Exception(u"The MCP client was shut down."_s);
        }
        qCWarning(lcMcp).noquote() << u"Initialize attempt %1/%2 failed for %3: %4"_s.arg(attempt)
                                          .arg(kInitializeAttempts)
                                          .arg(config.name, lastError);
        // A stop removes the session and a newer start raises its generation. Retrying after
        // either would send initialize into a session that this start no longer owns.
        const Session *still = findSession(key);
        if (attempt == kInitializeAttempts || !still || still->generation != generation) {
            break; // a stopped start has nothing left to initialize
        }
        if (endpoint) {
            const bool reachable = co_await isHttpEndpointReachable(*endpoint);
            if (life.expired()) {
                throw Exception(u"The MCP client was shut down."_s);
            }
            // Waits up to about three seconds for the port, so that the next attempt is not spent
            // on a server that is still booting.
            if (!reachable) {
                try {
                    co_await waitForHttpServer(*endpoint, std::chrono::milliseconds(200),
                                               std::chrono::seconds(3));
                } catch (const std::exception &) {
                    // The next attempt reports what is wrong.
                }
            }
        }
        // The last attempt has left the loop by now, so the index runs from 0 to 3 and
        // m_retryPauses needs at least four entries.
        co_await QCoro::sleepFor(m_retryPauses[attempt - 1]);
        if (life.expired()) {
            throw Exception(u"The MCP client was shut down."_s);
        }
    }
    const QString failure = u"Failed to initialize %1: %2"_s.arg(config.name, lastError);
    qCWarning(lcMcp).noquote() << failure;
    throw Exception(failure);
}

} // namespace tovrin
