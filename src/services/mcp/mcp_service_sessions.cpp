/*
 * Holds the service's singleton lifetime, its session table and the small error, id and address
 * helpers used by the other MCP sources. Sessions are keyed by trimmed agent id and server id;
 * session() creates an entry on demand, while findSession() only looks. Starting a server opens a
 * shared completion on the session, callers wait on it, and marking the start complete or failed
 * settles it for them all. On destruction the life token expires first, then the sessions are
 * terminated, and the waiters are failed from the event loop.
 */
#include "models/exceptions.h"
#include "models/json_support.h"
#include "models/singletons.h"
#include "platform/process_job.h"
#include "services/config/app_paths.h"
#include "services/config/auth_service.h"
#include "services/instance_holder.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_completion.h"
#include "services/mcp/mcp_default_config_seed_service.h"
#include "services/mcp/mcp_endpoint_connector.h"
#include "services/mcp/mcp_oauth_client.h"
#include "services/mcp/mcp_prerequisite_service.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/mcp_service_internal.h"
#include "services/startup_profiler.h"
#include "services/task_scope.h"
#include "services/telemetry/telemetry_service.h"

#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace mcp_internal {

std::exception_ptr plainError(const QString &message)
{
    return std::make_exception_ptr(Exception(message));
}

// Rethrows because currentErrorText() reads the exception being handled. The pointer must not be
// null, and an exception not derived from std::exception passes through to the caller.
QString errorTextOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &) {
        return currentErrorText();
    }
}

// Accepts ids that come back as text as well as numbers: 7 and " 7 " both give 7, while "abc"
// gives nothing.
std::optional<qint64> idAsInteger(const Json &id)
{
    if (id.is_number_integer()) {
        return id.get<qint64>();
    }
    bool ok = false;
    const qint64 value =
        (id.is_string() ? QString::fromStdString(id.get<std::string>()) : textForm(id))
            .trimmed()
            .toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<QUrl> endpointOf(const McpServerConfig &config)
{
    // A blank address counts as no address at all.
    if (!config.url || config.url->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return QUrl(config.url->trimmed());
}

quint16 portOf(const QUrl &url)
{
    // A port written in the URL wins: https with 8443 gives 8443, https without a port gives 443,
    // and any other scheme without one gives 80.
    return static_cast<quint16>(url.port(url.scheme() == u"https"_s ? 443 : 80));
}

} // namespace mcp_internal

using mcp_internal::plainError;

McpService &McpService::instance()
{
    auto &instance = instanceHolder<McpService>();
    if (!instance) {
        instance.reset(new McpService);
        // Registered on each creation, so an instance made again after a reset is reset in its
        // turn.
        Singletons::registerReset(&McpService::resetInstance);
    }
    return *instance;
}

void McpService::resetInstance()
{
    instanceHolder<McpService>().reset();
}

McpService::McpService()
    : m_seed(std::make_unique<McpDefaultConfigSeedService>())
    , m_prerequisites(std::make_unique<McpPrerequisiteService>())
    , m_accessGrants(std::make_unique<AccessGrantService>(AppPaths::instance()))
    , m_processJob(platform::ProcessJob::create())
    , m_tasks(std::make_unique<TaskScope>())
    , m_oauth(McpOAuthClient::service())
    , m_connector(McpEndpointConnector::tcp())
{
    // Made before this service registers its reset, so they outlive it when the singletons are
    // reset; the grant service keeps the paths.
    AuthService::instance();
    TelemetryService::instance();
    StartupProfiler::instance();
}

McpService::~McpService()
{
    // Suspended operations see the expired token when they resume and touch nothing of ours.
    m_life.reset();
    // The table is emptied before the sessions are terminated, so a lookup made meanwhile finds
    // nothing. The completions that come back are settled below.
    std::vector<std::shared_ptr<McpCompletion>> open =
        terminateSessions(std::exchange(m_sessions, {}), true);
    m_processJob->killAll();
    m_launchers.clear();
    // Waiters resume after this destructor, never inside it, and at once rather than at the end
    // of their time limits, so a shutdown waits for none of them.
    for (std::shared_ptr<McpCompletion> &signal : open) {
        // Read before the lambda moves the pointer out: the order in which call arguments are
        // evaluated is unspecified, so calling get() inside the call could yield null. The lambda
        // then owns the completion until it has run.
        QObject *context = signal.get();
        QTimer::singleShot(0, context, [signal = std::move(signal)] {
            signal->fail(plainError(u"The MCP client was shut down."_s));
        });
    }
}

McpService::SessionKey McpService::keyOf(const QString &agentId, const QString &serverId)
{
    return SessionKey{agentId.trimmed(), serverId};
}

// Use this only where a missing session should come into being; a plain query through it would
// leave an empty entry behind. Entries sit behind unique_ptr, so the reference holds until that
// entry is removed.
McpService::Session &McpService::session(const SessionKey &key)
{
    std::unique_ptr<Session> &entry = m_sessions[key];
    if (!entry) {
        entry = std::make_unique<Session>();
    }
    return *entry;
}

McpService::Session *McpService::findSession(const SessionKey &key) const
{
    const auto found = m_sessions.find(key);
    return found == m_sessions.end() ? nullptr : found->second.get();
}

// With an agent id the result has one key or none; without one it has a key for each agent that
// has a session on the server. An empty agent id is still an id, and matches only the session
// stored without an agent.
std::vector<McpService::SessionKey>
McpService::sessionsOfServer(const QString &serverId, const std::optional<QString> &agentId) const
{
    std::vector<SessionKey> keys;
    if (agentId) {
        const SessionKey key = keyOf(*agentId, serverId);
        if (findSession(key)) {
            keys.push_back(key);
        }
        return keys;
    }
    for (const auto &[key, session] : m_sessions) {
        if (key.serverId == serverId) {
            keys.push_back(key);
        }
    }
    return keys;
}

qint64 McpService::processIdOf(const SessionKey &key) const
{
    const Session *entry = findSession(key);
    // Zero stands for no running process.
    return entry && entry->process ? entry->process->processId() : 0;
}

qint64 McpService::launcherIdOf(const QString &serverId) const
{
    const auto found = m_launchers.find(serverId);
    return found != m_launchers.end() && found->second.process ? found->second.process->processId()
                                                               : 0;
}

std::optional<QString> McpService::httpSessionIdOf(const SessionKey &key) const
{
    const Session *entry = findSession(key);
    return entry && entry->http ? entry->http->sessionId : std::nullopt;
}

std::size_t McpService::pendingCountOf(const SessionKey &key) const
{
    const Session *entry = findSession(key);
    return entry && entry->pending ? entry->pending->size() : 0;
}

void McpService::setRequestTimeout(const SessionKey &key, qint64 seconds)
{
    session(key).timeoutSeconds = seconds;
}

bool McpService::isServerActive(const QString &serverId,
                                const std::optional<QString> &agentId) const
{
    for (const SessionKey &key : sessionsOfServer(serverId, agentId)) {
        // Needs no null check: the keys were just taken from the table and nothing suspends in
        // between.
        const Session *entry = findSession(key);
        if (entry->process || entry->http) {
            return true;
        }
    }
    return false;
}

void McpService::markInitializationInProgress(const SessionKey &key)
{
    Session &entry = session(key);
    // An existing completion is kept, so those already waiting and those who come later share one
    // outcome.
    if (!entry.initialization) {
        entry.initialization = std::make_shared<McpCompletion>();
    }
}

void McpService::markInitializationComplete(const SessionKey &key)
{
    // Clears the problem left by an earlier failed start, even if the session itself has gone.
    m_startProblems.erase(key);
    const Session *entry = findSession(key);
    if (entry && entry->initialization) {
        // The copy keeps the completion alive should settling it lead to the session's removal.
        const std::shared_ptr<McpCompletion> signal = entry->initialization;
        signal->complete();
    }
}

void McpService::markInitializationFailed(const SessionKey &key, std::exception_ptr error)
{
    const Session *entry = findSession(key);
    if (entry && entry->initialization) {
        const std::shared_ptr<McpCompletion> signal = entry->initialization;
        signal->fail(std::move(error));
    }
}

QCoro::Task<> McpService::waitForInitialization(SessionKey key)
{
    const Session *entry = findSession(key);
    // Returns at once if no start was ever marked, so this does not prove that the server is
    // running.
    if (!entry || !entry->initialization) {
        co_return;
    }
    // Held separately from the session, which may be removed during the wait.
    const std::shared_ptr<McpCompletion> signal = entry->initialization;
    co_await signal->waitSettled(std::nullopt);
    signal->take();
}

void McpService::reportError(const QString &stage, const McpServerConfig &config,
                             std::exception_ptr error, const std::optional<QString> &toolName)
{
    Json properties = Json::object();
    properties["stage"] = stage;
    properties["server_id"] = config.serverId;
    if (toolName) {
        properties["tool_name"] = *toolName;
    }
    properties["transport"] = config.transport;
    // Handed to the task scope, so the caller goes on without waiting for telemetry.
    m_tasks->start(u"Reporting mcp_error"_s,
                   TelemetryService::instance().trackError(u"mcp_error"_s, std::move(error),
                                                           std::move(properties)));
}

} // namespace tovrin
