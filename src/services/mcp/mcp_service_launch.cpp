#include "services/mcp/mcp_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/singletons.h"
#include "models/utf8_stream_decoder.h"
#include "platform/build_settings.h"
#include "platform/path_style.h"
#include "platform/port_owner.h"
#include "platform/process_job.h"
#include "platform/process_tree.h"
#include "services/config/app_paths.h"
#include "services/config/auth_service.h"
#include "services/http_exchange.h"
#include "services/http_stream.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_completion.h"
#include "services/mcp/mcp_default_config_seed_service.h"
#include "services/mcp/mcp_endpoint_connector.h"
#include "services/mcp/mcp_event_stream_reader.h"
#include "services/mcp/mcp_http_headers.h"
#include "services/mcp/mcp_log_redactor.h"
#include "services/mcp/mcp_oauth_client.h"
#include "services/mcp/mcp_prerequisite_service.h"
#include "services/signal_wait.h"
#include "services/startup_profiler.h"
#include "services/task_scope.h"
#include "services/telemetry/telemetry_service.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <cstring>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcMcp, "tovrin.mcp")

std::unique_ptr<McpService> &holder()
{
    static std::unique_ptr<McpService> instance;
    return instance;
}

std::vector<McpServerConfig> readConfigFile(const QString &path)
{
    return McpService::parseConfigs(parseJson(FileIo::readUtf8Strict(path)));
}

constexpr qint64 kDefaultRequestTimeoutSeconds = 20;
constexpr qint64 kMaxInitializeTimeoutSeconds = 60;
constexpr int kInitializeAttempts = 5;

// A process is released without waiting for it: one still running (a terminate request that it
// ignores) is deleted once it ends, or ended with the program by the process job.
void releaseProcess(QProcess *process)
{
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

// Waits for the outcome of start(): true while the program runs. A failed start is named right
// after the state has turned back, so that wait is a short one. (QCoro's waitForStarted misses a
// failed start and would wait out its whole limit for a missing program.)
QCoro::Task<bool> waitForStart(std::shared_ptr<QProcess> process)
{
    while (process->state() == QProcess::Starting) {
        co_await qCoro(process.get(), &QProcess::stateChanged);
    }
    if (process->state() == QProcess::Running) {
        co_return true;
    }
    if (process->error() != QProcess::FailedToStart) {
        auto errorNamed =
            waitForSignal(process.get(), &QProcess::errorOccurred, std::chrono::seconds(1));
        co_await std::move(errorNamed);
    }
    co_return false;
}

std::exception_ptr plainError(const QString &message)
{
    return std::make_exception_ptr(Exception(message));
}

QString errorTextOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &) {
        return currentErrorText();
    }
}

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

std::optional<QUrl> endpointOf(const McpServerConfig &config)
{
    if (!config.url || config.url->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return QUrl(config.url->trimmed());
}

quint16 portOf(const QUrl &url)
{
    return static_cast<quint16>(url.port(url.scheme() == u"https"_s ? 443 : 80));
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

constexpr int kLoggedBodyCharacters = 2000;
constexpr int kLoggedInitializeCharacters = 500;
// Sign-ins after a 401 to "initialize" before the 401 fails the request.
constexpr int kSignInsPerMessage = 1;

// The text, or its first limit characters followed by "...".
QString previewOf(const QString &text, int limit)
{
    return text.size() <= limit ? text : text.left(limit) + u"..."_s;
}

QByteArrayView withoutLeadingSpace(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && QChar::isSpace(uchar(bytes.front()))) {
        bytes = bytes.sliced(1);
    }
    return bytes;
}

// Whether the start of a body without an event-stream content type is enough to tell whether it
// is one after all (it begins with "event:" or "data:").
bool bodyKindDecided(QByteArrayView head)
{
    const QByteArrayView lead = withoutLeadingSpace(head);
    return !lead.isEmpty()
           && (lead.size() >= 6
               || !(QByteArrayView("event:").startsWith(lead)
                    || QByteArrayView("data:").startsWith(lead)));
}

// A reply body as text: UTF-8 unless its content type names another character set. An error
// body that is not UTF-8 is still shown, with replacement characters.
QString replyText(const QByteArray &body, const QByteArray &contentType, bool strict)
{
    try {
        return HttpExchange::decodeBody(body, contentType, QStringConverter::Utf8);
    } catch (const FormatException &) {
        if (strict) {
            throw;
        }
    }
    return QString::fromUtf8(body);
}

QByteArray headerOf(const QList<QPair<QByteArray, QByteArray>> &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

} // namespace

struct McpService::HttpSession
{
    explicit HttpSession(QUrl url)
        : client(new QNetworkAccessManager)
        , endpoint(std::move(url))
    {
    }
    // Closes the client. It goes later, never from inside the signal of one of its replies; its
    // replies still in flight end with it.
    ~HttpSession() { client->deleteLater(); }
    Q_DISABLE_COPY_MOVE(HttpSession)

    QNetworkAccessManager *client;
    QUrl endpoint;
    std::optional<QString> sessionId;
    std::optional<QString> protocolVersion;
};

struct McpService::Session
{
    std::optional<McpServerConfig> config;
    std::shared_ptr<QProcess> process;
    std::shared_ptr<HttpSession> http;
    // HTTP: the authentication profile's headers and the OAuth access token.
    QMap<QString, QString> extraHeaders;
    QString bearerToken;
    std::shared_ptr<McpCompletion> initialization;
    std::optional<std::map<qint64, std::shared_ptr<McpCompletion>>> pending;
    std::optional<qint64> timeoutSeconds;
    std::optional<RootsContext> roots;
    // The start that owns the session; a stop or a newer start changes it.
    quint64 generation = 0;
    QByteArray stdoutBuffer;
};

McpService &McpService::instance()
{
    auto &instance = holder();
    if (!instance) {
        instance.reset(new McpService);
        Singletons::registerReset(&McpService::resetInstance);
    }
    return *instance;
}

void McpService::resetInstance()
{
    holder().reset();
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
    std::vector<std::shared_ptr<McpCompletion>> open =
        terminateSessions(std::exchange(m_sessions, {}), true);
    m_processJob->killAll();
    m_launchers.clear();
    // Waiters resume after this destructor, never inside it, and at once rather than at the end
    // of their time limits, so a shutdown waits for none of them.
    for (std::shared_ptr<McpCompletion> &signal : open) {
        QObject *context = signal.get();
        QTimer::singleShot(0, context, [signal = std::move(signal)] {
            signal->fail(plainError(u"The MCP client was shut down."_s));
        });
    }
}

QCoro::Task<std::vector<McpServerConfig>> McpService::loadConfigs()
{
    std::optional<std::vector<McpServerConfig>> configs = co_await tryLoadConfigs();
    if (!configs) {
        co_return std::vector<McpServerConfig>{};
    }
    co_return std::move(*configs);
}

QCoro::Task<std::optional<std::vector<McpServerConfig>>> McpService::tryLoadConfigs()
{
    const QString path = AppPaths::instance().mcpConfigPath();
    if (path.isEmpty()) {
        co_return std::vector<McpServerConfig>{};
    }
    try {
        if (FileIo::exists(path)) {
            co_return readConfigFile(path);
        }
        QCoro::Task<std::optional<QString>> migrating = migrateLegacyConfigIfNeeded();
        const std::optional<QString> migrated = co_await std::move(migrating);
        if (migrated && FileIo::exists(*migrated)) {
            co_return readConfigFile(*migrated);
        }
        QCoro::Task<std::vector<McpServerConfig>> seeding = m_seed->seedConfigs();
        std::vector<McpServerConfig> seeded = co_await std::move(seeding);
        FileIo::writeTextAtomic(path, encodeConfigs(seeded, true));
        co_return seeded;
    } catch (const std::exception &) {
        qCWarning(lcMcp).noquote() << u"Error loading MCP config: "_s + currentErrorText();
    }
    co_return std::nullopt;
}

std::vector<McpServerConfig> McpService::parseConfigs(const Json &decoded)
{
    std::vector<McpServerConfig> configs;
    if (decoded.is_array()) {
        for (std::size_t index = 0; index < decoded.size(); ++index) {
            if (!decoded[index].is_object()) {
                throw ArgumentError(
                    u"MCP config entry %1 must be an object."_s.arg(qulonglong(index)));
            }
            configs.push_back(McpServerConfig::fromJson(decoded[index]));
        }
        return configs;
    }
    const auto servers = decoded.is_object() ? decoded.find("mcpServers") : decoded.end();
    if (!decoded.is_object() || servers == decoded.end() || !servers->is_object()) {
        throw FormatException(
            u"Invalid MCP config format. Expected array or object with mcpServers."_s);
    }
    for (const auto &[id, entry] : servers->items()) {
        if (entry.is_object()) {
            configs.push_back(McpServerConfig::fromClaudeJson(QString::fromStdString(id), entry));
        }
    }
    return configs;
}

QCoro::Task<> McpService::saveConfigs(std::vector<McpServerConfig> configs)
{
    const QString path = AppPaths::instance().mcpConfigPath();
    if (path.isEmpty()) {
        throw StateError(u"Cannot save MCP config before a user is signed in."_s);
    }
    try {
        FileIo::writeTextAtomic(path, encodeConfigs(configs));
    } catch (const std::exception &) {
        qCWarning(lcMcp).noquote() << u"Error saving MCP config: "_s + currentErrorText();
        throw;
    }
    co_return;
}

QString McpService::encodeConfigs(const std::vector<McpServerConfig> &configs, bool pretty)
{
    Json servers = Json::object();
    for (const McpServerConfig &config : configs) {
        servers[config.serverId.toStdString()] = config.toClaudeJson();
    }
    Json document = Json::object();
    document["mcpServers"] = std::move(servers);
    return pretty ? dumpPretty(document) : dumpCompact(document);
}

QCoro::Task<> McpService::ensureConfigExists()
{
    const QString path = AppPaths::instance().mcpConfigPath();
    if (path.isEmpty() || FileIo::exists(path)) {
        co_return;
    }
    QCoro::Task<std::vector<McpServerConfig>> seeding = m_seed->seedConfigs();
    const std::vector<McpServerConfig> seeded = co_await std::move(seeding);
    FileIo::writeTextAtomic(path, encodeConfigs(seeded));
}

QCoro::Task<std::optional<QString>> McpService::migrateLegacyConfigIfNeeded()
{
    const AppPaths &paths = AppPaths::instance();
    const QString path = paths.mcpConfigPath();
    if (path.isEmpty() || paths.mcpConfigOverridden()) {
        co_return std::nullopt;
    }
    const QString legacyPath = paths.legacyMcpConfigPath();
    if (platform::PathStyle::pathsEqual(legacyPath, path) || !FileIo::isFile(legacyPath)) {
        co_return std::nullopt;
    }
    if (!FileIo::exists(path)) {
        FileIo::writeBytesAtomic(path, FileIo::readBytes(legacyPath));
        FileIo::removeFile(legacyPath);
        qCInfo(lcMcp).noquote() << u"Moved the MCP config from %1 to %2"_s.arg(legacyPath, path);
    }
    co_return path;
}

// ---- Sessions -------------------------------------------------------------------------------

McpService::SessionKey McpService::keyOf(const QString &agentId, const QString &serverId)
{
    return SessionKey{agentId.trimmed(), serverId};
}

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

qint64 McpService::requestTimeoutSecondsForServer(const SessionKey &key) const
{
    const Session *session = findSession(key);
    if (session && session->timeoutSeconds && *session->timeoutSeconds > 0) {
        return *session->timeoutSeconds;
    }
    return kDefaultRequestTimeoutSeconds;
}

QCoro::Task<std::optional<Json>> McpService::sendRequest(SessionKey key, QString method,
                                                         std::optional<Json> params,
                                                         std::optional<qint64> timeoutSeconds)
{
    const std::weak_ptr<int> life = lifeToken();
    const qint64 id = m_requestCounter++;
    Session &entry = session(key);
    if (!entry.pending) {
        entry.pending.emplace();
    }
    auto completion = std::make_shared<McpCompletion>();
    (*entry.pending)[id] = completion;

    Json request = Json::object();
    request["jsonrpc"] = "2.0";
    request["id"] = id;
    request["method"] = method.toStdString();
    request["params"] = params ? std::move(*params) : Json::object();
    if (lcMcp().isDebugEnabled()) {
        qCDebug(lcMcp).noquote() << u"Sending to %1: %2"_s.arg(
            key.serverId, dumpCompact(McpLogRedactor::redactJson(request)));
    }

    const auto removePending = [this, &key, id] {
        Session *current = findSession(key);
        if (current && current->pending) {
            current->pending->erase(id);
        }
    };
    std::exception_ptr sendError;
    try {
        co_await sendMessage(key, request, timeoutSeconds);
    } catch (const std::exception &) {
        sendError = std::current_exception();
    }
    if (life.expired()) {
        throw Exception(u"The MCP client was shut down."_s);
    }
    if (sendError) {
        removePending();
        std::rethrow_exception(sendError);
    }
    const qint64 limit = timeoutSeconds.value_or(requestTimeoutSecondsForServer(key));
    const bool settled = co_await completion->waitSettled(std::chrono::seconds(limit));
    if (life.expired()) {
        throw Exception(u"The MCP client was shut down."_s);
    }
    removePending();
    if (!settled) {
        throw TimeoutException(u"Timed out waiting for MCP response: server=%1 method=%2 id=%3"_s
                                   .arg(key.serverId, method)
                                   .arg(id));
    }
    co_return completion->take();
}

QCoro::Task<> McpService::sendMessage(SessionKey key, Json message,
                                      std::optional<qint64> timeoutSecondsOverride)
{
    Session *entry = findSession(key);
    if (entry && entry->http) {
        co_await sendHttpMessage(std::move(key), std::move(message), timeoutSecondsOverride);
        co_return;
    }
    if (!entry || !entry->process) {
        throw Exception(u"Server %1 not active"_s.arg(key.serverId));
    }
    QByteArray line = dumpCompactUtf8(message);
    line.append('\n');
    entry->process->write(line);
    co_return;
}

QCoro::Task<> McpService::sendJsonRpcErrorResponse(SessionKey key, Json id, int code,
                                                   QString message)
{
    Json error = Json::object();
    error["code"] = code;
    error["message"] = message.toStdString();
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = std::move(id);
    reply["error"] = std::move(error);
    const qint64 timeout = requestTimeoutSecondsForServer(key);
    co_await sendMessage(key, std::move(reply), timeout);
}

QCoro::Task<> McpService::respondToRootsList(SessionKey key, Json id)
{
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
    const QStringList segments = platform::PathStyle::toNative(grant.path)
                                     .split(platform::PathStyle::separator(), Qt::SkipEmptyParts);
    Json root = Json::object();
    root["uri"] = grant.uri;
    root["name"] = segments.isEmpty() ? grant.path : segments.last();
    return root;
}

bool McpService::handleServerMessage(const SessionKey &key, const QString &text,
                                     std::optional<qint64> expectedId)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    Json message;
    try {
        message = parseJson(trimmed);
    } catch (const std::exception &) {
        qCWarning(lcMcp).noquote()
            << u"[%1] Invalid JSON: %2"_s.arg(key.serverId, McpLogRedactor::redactBody(text));
        return false;
    }
    return handleServerJson(key, std::move(message), expectedId);
}

bool McpService::handleServerJson(const SessionKey &key, Json message,
                                  std::optional<qint64> expectedId)
{
    if (!message.is_object()) {
        return false;
    }
    const auto id = message.find("id");
    const auto method = message.find("method");
    if (id != message.end() && method != message.end()) {
        const QString name = method->is_string()
                                 ? QString::fromStdString(method->get<std::string>())
                                 : textForm(*method);
        if (name == u"roots/list"_s) {
            m_tasks->start(u"Answering roots/list of %1"_s.arg(key.serverId),
                           respondToRootsList(key, *id));
        } else {
            m_tasks->start(u"Refusing %1 of %2"_s.arg(name, key.serverId),
                           sendJsonRpcErrorResponse(key, *id, -32601, u"Method not found"_s));
        }
        return true;
    }
    if (id != message.end()) {
        const std::optional<qint64> number = idAsInteger(*id);
        return number && deliverReply(key, *number, std::move(message));
    }
    if (expectedId && (message.contains("result") || message.contains("error"))) {
        return deliverReply(key, *expectedId, std::move(message));
    }
    return false;
}

bool McpService::deliverReply(const SessionKey &key, qint64 id, Json &&reply)
{
    Session *entry = findSession(key);
    if (!entry || !entry->pending) {
        return false;
    }
    const auto found = entry->pending->find(id);
    if (found == entry->pending->end()) {
        return false;
    }
    const std::shared_ptr<McpCompletion> completion = found->second;
    entry->pending->erase(found);
    // Settling resumes the waiting request at once, which may change the tables.
    if (const auto error = reply.find("error"); error != reply.end()) {
        completion->fail(std::make_exception_ptr(JsonRpcError(textForm(*error))));
    } else if (const auto result = reply.find("result"); result != reply.end()) {
        completion->complete(std::move(*result));
    } else {
        completion->complete();
    }
    return true;
}

QCoro::Task<> McpService::waitForInitialization(SessionKey key)
{
    const Session *entry = findSession(key);
    if (!entry || !entry->initialization) {
        co_return;
    }
    const std::shared_ptr<McpCompletion> signal = entry->initialization;
    co_await signal->waitSettled(std::nullopt);
    signal->take();
}

// ---- Processes ------------------------------------------------------------------------------

QCoro::Task<> McpService::init()
{
    std::function<QCoro::Task<>()> step = [this] { return startEnabledServers(); };
    QCoro::Task<> timed = StartupProfiler::instance().time<void>(u"mcp.init"_s, std::move(step));
    co_await std::move(timed);
}

QCoro::Task<> McpService::startEnabledServers()
{
    const std::weak_ptr<int> life = lifeToken();
    const std::vector<McpServerConfig> configs = co_await loadConfigs();
    for (const McpServerConfig &config : configs) {
        if (life.expired()) {
            co_return;
        }
        if (config.enabled) {
            co_await startServer(config);
        }
    }
}

QCoro::Task<> McpService::startServer(McpServerConfig config, QString agentId, bool forceRefresh)
{
    const SessionKey key = keyOf(agentId, config.serverId);
    std::function<QCoro::Task<>()> step = [this, config, key, forceRefresh] {
        return startSession(config, key, forceRefresh);
    };
    QCoro::Task<> timed =
        StartupProfiler::instance().time<void>(u"mcp.start_server"_s, std::move(step));
    co_await std::move(timed);
}

QCoro::Task<> McpService::startSession(McpServerConfig config, SessionKey key, bool forceRefresh)
{
    const std::weak_ptr<int> life = lifeToken();
    session(key).timeoutSeconds =
        config.timeoutSeconds > 0 ? config.timeoutSeconds : kDefaultRequestTimeoutSeconds;

    const McpPrerequisiteStatus status = co_await m_prerequisites->statusForServer(config);
    if (life.expired()) {
        co_return;
    }
    if (!status.ok) {
        qCWarning(lcMcp).noquote()
            << u"Skipping MCP server \"%1\": %2"_s.arg(config.name, status.message);
        co_return;
    }

    Session &entry = session(key);
    const bool underWay = entry.initialization && !entry.initialization->isSettled();
    if (entry.process || entry.http || underWay) {
        std::function<QCoro::Task<>()> step = [this, key] { return waitForInitialization(key); };
        QCoro::Task<> timed = StartupProfiler::instance().time<void>(
            u"mcp.wait_for_existing_initialization"_s, std::move(step));
        co_await std::move(timed);
        qCInfo(lcMcp).noquote() << u"Server %1 is already running."_s.arg(config.name);
        co_return;
    }
    entry.initialization = std::make_shared<McpCompletion>();
    entry.config = config;
    entry.generation = ++m_generationCounter;
    entry.stdoutBuffer.clear();

    const QString transport = config.transport.toLower();
    const bool hasCommand = config.command && !config.command->trimmed().isEmpty();
    const bool hasUrl = config.url && !config.url->trimmed().isEmpty();
    if (transport == u"stdio"_s && hasCommand) {
        co_await startStdioServer(config, key, forceRefresh);
    } else if ((transport == u"streamable-http"_s || transport == u"sse"_s) && hasUrl) {
        co_await startStreamableHttpServer(config, key, true, forceRefresh);
    } else {
        entry.initialization->fail(
            plainError(u"Unsupported or invalid MCP transport \"%1\""_s.arg(config.transport)));
        qCWarning(lcMcp).noquote() << u"Unsupported or invalid MCP transport \"%1\" for %2."_s.arg(
            config.transport, config.name);
    }
}

QCoro::Task<> McpService::startStdioServer(McpServerConfig config, SessionKey key,
                                           bool forceRefresh)
{
    const std::weak_ptr<int> life = lifeToken();
    const quint64 generation = session(key).generation;
    const auto current = [this, &key, generation] {
        const Session *entry = findSession(key);
        return entry && entry->generation == generation;
    };
    const QString stoppedText =
        u"MCP server %1 was stopped before initialization."_s.arg(config.name);
    std::shared_ptr<QProcess> launched;
    std::exception_ptr failure;
    try {
        const QMap<QString, QString> environment = co_await buildStdioLaunchEnvironment(config);
        if (life.expired()) {
            co_return;
        }
        if (!current()) {
            throw Exception(stoppedText);
        }
        ensureCwdDirectoryExists(config);
        const QStringList arguments = forceRefresh ? config.argumentsForceRefreshed() : config.args;
        qCInfo(lcMcp).noquote() << u"Starting MCP server (stdio): %1 with command: %2 %3"_s.arg(
            config.name, *config.command,
            textForm(jsonArray(McpLogRedactor::redactArguments(arguments))));

        launched = newServerProcess(config, arguments, environment);
        attachStdioListeners(key, *launched, generation, config.name);
        co_await startServerProcess(launched, config);
        if (life.expired()) {
            co_return;
        }
        if (!current()) {
            throw Exception(stoppedText);
        }
        Session &entry = session(key);
        entry.process = launched;
        entry.pending.emplace();
        qCInfo(lcMcp).noquote()
            << u"Started MCP server: %1 (PID: %2)"_s.arg(config.name).arg(launched->processId());

        co_await initializeSessionTimed(config, key);
        if (life.expired()) {
            co_return;
        }
        if (!current()) {
            throw Exception(stoppedText);
        }
        markInitializationComplete(key);
        co_return;
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    if (current()) {
        markInitializationFailed(key, failure);
        co_await stopSession(key);
        if (life.expired()) {
            co_return;
        }
    } else if (launched && launched->state() != QProcess::NotRunning) {
        // Stopped while starting: the process launched here is never registered.
        co_await terminateProcessTree(launched);
        if (life.expired()) {
            co_return;
        }
    }
    qCWarning(lcMcp).noquote() << u"Failed to start MCP server %1: %2"_s.arg(config.name,
                                                                             errorTextOf(failure));
    reportError(u"start_stdio_server"_s, config, failure);
}

QCoro::Task<> McpService::startStreamableHttpServer(McpServerConfig config, SessionKey key,
                                                    bool allowRestartOnReuseFailure,
                                                    bool forceRefresh)
{
    const std::weak_ptr<int> life = lifeToken();
    markInitializationInProgress(key);
    const quint64 generation = session(key).generation;
    const auto current = [this, &key, generation] {
        const Session *entry = findSession(key);
        return entry && entry->generation == generation;
    };
    const QString stoppedText =
        u"MCP server %1 was stopped before initialization."_s.arg(config.name);
    const QUrl endpoint = endpointOf(config).value_or(QUrl());
    const bool hasCommand = config.command && !config.command->trimmed().isEmpty();
    std::exception_ptr failure;
    try {
        const QMap<QString, QString> headers =
            co_await AuthService::instance().headersForProfileId(config.authProfileId);
        if (life.expired()) {
            co_return;
        }
        if (!current()) {
            throw Exception(stoppedText);
        }
        session(key).extraHeaders = headers;
        const std::optional<QString> token = co_await m_oauth->accessTokenForRequest(config);
        if (life.expired()) {
            co_return;
        }
        if (!current()) {
            throw Exception(stoppedText);
        }
        if (token && !token->trimmed().isEmpty()) {
            session(key).bearerToken = *token;
        }
        const bool reachable = co_await isHttpEndpointReachable(endpoint);
        if (life.expired()) {
            co_return;
        }
        if (!current()) {
            throw Exception(stoppedText);
        }
        if (hasCommand) {
            co_await launchHttpServerIfNeeded(config, endpoint, reachable, forceRefresh);
            if (life.expired()) {
                co_return;
            }
            if (!current()) {
                throw Exception(stoppedText);
            }
        }

        const std::chrono::milliseconds wait = m_httpServerWait;
        std::function<QCoro::Task<>()> waiting = [this, endpoint, wait] {
            return waitForHttpServer(endpoint, std::chrono::milliseconds(250), wait);
        };
        QCoro::Task<> waited = StartupProfiler::instance().time<void>(u"mcp.wait_for_http_server"_s,
                                                                      std::move(waiting));
        co_await std::move(waited);
        if (life.expired()) {
            co_return;
        }
        if (!current()) {
            throw Exception(stoppedText);
        }
        Session &entry = session(key);
        entry.http = std::make_shared<HttpSession>(endpoint);
        entry.pending.emplace();
        qCInfo(lcMcp).noquote() << u"Connected to MCP server: %1"_s.arg(config.name);

        co_await initializeSessionTimed(config, key);
        if (life.expired()) {
            co_return;
        }
        if (!current()) {
            throw Exception(stoppedText);
        }
        markInitializationComplete(key);
        co_return;
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    if (current()) {
        markInitializationFailed(key, failure);
        co_await stopSession(key);
        if (life.expired()) {
            co_return;
        }
        if (allowRestartOnReuseFailure && hasCommand) {
            const bool reachable = co_await isHttpEndpointReachable(endpoint);
            if (life.expired()) {
                co_return;
            }
            bool freed = false;
            if (reachable) {
                freed = co_await killListeningProcessOnPort(endpoint, false);
                if (life.expired()) {
                    co_return;
                }
            }
            // A start that came in meanwhile owns the session now.
            const Session *other = findSession(key);
            const bool taken = other && (other->http || other->initialization);
            if (freed && !taken) {
                qCInfo(lcMcp).noquote()
                    << u"Killed stale process on port %1 for %2; retrying startup once."_s
                           .arg(portOf(endpoint))
                           .arg(config.name);
                Session &entry = session(key);
                entry.timeoutSeconds = config.timeoutSeconds > 0 ? config.timeoutSeconds
                                                                 : kDefaultRequestTimeoutSeconds;
                entry.initialization = std::make_shared<McpCompletion>();
                entry.config = config;
                entry.generation = ++m_generationCounter;
                co_await startStreamableHttpServer(config, key, false, forceRefresh);
                co_return;
            }
        }
    }
    qCWarning(lcMcp).noquote() << u"Failed to start MCP server %1: %2"_s.arg(config.name,
                                                                             errorTextOf(failure));
    reportError(u"start_streamable_http_server"_s, config, failure);
}

QCoro::Task<> McpService::launchHttpServerIfNeeded(McpServerConfig config, QUrl endpoint,
                                                   bool reachable, bool forceRefresh)
{
    const std::weak_ptr<int> life = lifeToken();
    const QString serverId = config.serverId;
    if (m_launchers.contains(serverId)) {
        co_return; // the server's own launcher, running or being started, serves every session
    }
    const QString url = config.url.value_or(QString()).trimmed();
    if (reachable && !config.alwaysLaunchCommand) {
        qCInfo(lcMcp).noquote()
            << u"MCP HTTP endpoint already reachable for %1; reusing existing server at %2"_s.arg(
                   config.name, url);
        co_return;
    }
    // Reserved at once, so that a start of another session of the server joins this launch.
    const quint64 generation = ++m_generationCounter;
    m_launchers[serverId] = Launcher{nullptr, generation};
    const auto ours = [this, &serverId, generation] {
        const auto found = m_launchers.find(serverId);
        return found != m_launchers.end() && found->second.generation == generation;
    };
    const QString stoppedText =
        u"MCP server %1 was stopped before initialization."_s.arg(config.name);
    std::shared_ptr<QProcess> launched;
    std::exception_ptr failure;
    try {
        if (reachable) {
            const bool freed = co_await killListeningProcessOnPort(endpoint, true);
            if (life.expired()) {
                co_return;
            }
            if (!freed) {
                throw Exception(u"alwaysLaunchCommand=true, but endpoint %1 is already in use "
                                "and could not be stopped."_s.arg(url));
            }
        }
        const QStringList arguments = forceRefresh ? config.argumentsForceRefreshed() : config.args;
        qCInfo(lcMcp).noquote()
            << u"Starting MCP server launcher (streamable-http): %1 with command: %2 %3"_s.arg(
                   config.name, *config.command,
                   textForm(jsonArray(McpLogRedactor::redactArguments(arguments))));
        ensureCwdDirectoryExists(config);
        const QMap<QString, QString> profile =
            co_await AuthService::instance().environmentForProfileId(config.authProfileId);
        if (life.expired()) {
            co_return;
        }
        if (!ours()) {
            throw Exception(stoppedText);
        }
        // No sign-in provider variables: those are for servers that sign in by themselves.
        QMap<QString, QString> environment;
        for (const auto &[name, value] : config.env) {
            environment.insert(name, value);
        }
        environment.insert(profile);

        launched = newServerProcess(config, arguments, environment);
        attachLauncherListeners(*launched, serverId, generation, config.name);
        co_await startServerProcess(launched, config);
        if (life.expired()) {
            co_return;
        }
        if (!ours()) {
            throw Exception(stoppedText);
        }
        m_launchers[serverId].process = launched;
        co_return;
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    if (ours()) {
        m_launchers.erase(serverId);
    }
    if (launched && launched->state() != QProcess::NotRunning) {
        co_await terminateProcessTree(launched);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<bool> McpService::isHttpEndpointReachable(QUrl url)
{
    QCoro::Task<bool> probing =
        m_connector->canConnect(url.host(), portOf(url), std::chrono::milliseconds(800));
    const bool reachable = co_await std::move(probing);
    co_return reachable;
}

QCoro::Task<> McpService::waitForHttpServer(QUrl url, std::chrono::milliseconds interval,
                                            std::chrono::milliseconds timeout)
{
    const std::weak_ptr<int> life = lifeToken();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoro::Task<bool> attempt =
            m_connector->canConnect(url.host(), portOf(url), std::chrono::seconds(1));
        const bool connected = co_await std::move(attempt);
        if (connected) {
            co_return;
        }
        co_await QCoro::sleepFor(interval);
        if (life.expired()) {
            throw Exception(u"The MCP client was shut down."_s);
        }
    }
    throw Exception(u"Timed out waiting for MCP HTTP server at "_s + url.toString());
}

void McpService::attachLauncherListeners(QProcess &process, const QString &serverId,
                                         quint64 generation, const QString &serverName)
{
    const std::weak_ptr<int> life = lifeToken();
    QProcess *raw = &process;
    // Each stream keeps its own decoder, so a character split between two chunks is whole.
    const auto logChunks = [serverName](QProcess *source, QProcess::ProcessChannel channel,
                                        const QString &stream) {
        auto decoder = std::make_shared<Utf8StreamDecoder>();
        return [source, channel, stream, serverName, decoder] {
            source->setReadChannel(channel);
            const QString chunk = decoder->decode(source->readAll());
            if (decoder->hasError()) {
                qCWarning(lcMcp).noquote()
                    << u"[%1] %2 error: FormatException: Invalid UTF-8 byte sequence"_s.arg(
                           serverName, stream);
                *decoder = Utf8StreamDecoder();
                return;
            }
            if (!chunk.isEmpty()) {
                qCInfo(lcMcp).noquote() << u"[%1] %2: %3"_s.arg(serverName, stream, chunk);
            }
        };
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     logChunks(raw, QProcess::StandardOutput, u"stdout"_s));
    QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                     logChunks(raw, QProcess::StandardError, u"stderr"_s));
    QObject::connect(&process, &QProcess::finished, &process,
                     [this, life, serverId, generation, serverName, raw] {
                         if (life.expired()) {
                             return;
                         }
                         handleLauncherExit(serverId, generation, serverName, *raw);
                         m_processJob->forgetIfEmpty(raw->processId());
                     });
}

void McpService::handleLauncherExit(const QString &serverId, quint64 generation,
                                    const QString &serverName, QProcess &process)
{
    const int exitCode = platform::exitCodeOf(process);
    qCInfo(lcMcp).noquote() << u"MCP server %1 exited with code %2"_s.arg(serverName).arg(exitCode);
    const auto found = m_launchers.find(serverId);
    if (found == m_launchers.end() || found->second.generation != generation) {
        return; // stopped, or a later launch of the server
    }
    m_launchers.erase(found);
    // Every session of the server loses its endpoint, as one server's session would.
    for (const SessionKey &key : sessionsOfServer(serverId, std::nullopt)) {
        Session *entry = findSession(key);
        if (!entry) {
            continue;
        }
        if (entry->initialization && !entry->initialization->isSettled()) {
            const std::shared_ptr<McpCompletion> signal = entry->initialization;
            signal->fail(
                plainError(u"MCP server %1 exited before initialization (code %2)"_s.arg(serverName)
                               .arg(exitCode)));
        }
        cleanupHttp(key);
    }
}

void McpService::cleanupHttp(const SessionKey &key)
{
    Session *entry = findSession(key);
    if (entry && entry->http) {
        entry->http.reset();
        entry->pending.reset();
    }
}

QCoro::Task<> McpService::endLauncherIfUnused(QString serverId)
{
    for (const auto &[key, entry] : m_sessions) {
        const bool starting = entry->initialization && !entry->initialization->isSettled();
        if (key.serverId == serverId && (entry->http || starting)) {
            co_return;
        }
    }
    const auto found = m_launchers.find(serverId);
    if (found == m_launchers.end()) {
        co_return;
    }
    const std::shared_ptr<QProcess> process = found->second.process;
    m_launchers.erase(found);
    if (process) {
        co_await terminateProcessTree(process);
    }
}

QCoro::Task<> McpService::sendHttpMessage(SessionKey key, Json message,
                                          std::optional<qint64> timeoutSecondsOverride)
{
    const std::weak_ptr<int> life = lifeToken();
    const bool initialize = message.is_object() && message.value("method", Json()) == "initialize";
    std::optional<qint64> expectedId;
    if (const auto id = message.find("id"); id != message.end()) {
        expectedId = idAsInteger(*id);
    }
    const QByteArray body = dumpCompactUtf8(message);
    const auto active = [this, &key]() -> Session & {
        Session *entry = findSession(key);
        if (!entry || !entry->http) {
            throw Exception(u"Server %1 not active"_s.arg(key.serverId));
        }
        return *entry;
    };
    const auto shutDown = [] { return Exception(u"The MCP client was shut down."_s); };

    int signIns = 0;
    bool refreshedAfterRejection = false;
    for (;;) {
        if (const std::optional<McpServerConfig> config = active().config) {
            QCoro::Task<std::optional<QString>> asking = m_oauth->accessTokenForRequest(*config);
            const std::optional<QString> token = co_await std::move(asking);
            if (life.expired()) {
                throw shutDown();
            }
            if (token && !token->trimmed().isEmpty()) {
                active().bearerToken = *token;
            }
        }
        Session &entry = active();
        const QString sentToken = entry.bearerToken;
        const std::weak_ptr<HttpSession> sent = entry.http;
        const HttpSession &http = *entry.http;
        const McpHttpHeaders::Headers headers =
            McpHttpHeaders::build(entry.extraHeaders, entry.bearerToken, http.sessionId,
                                  http.protocolVersion, initialize);
        if (lcMcp().isDebugEnabled()) {
            // The profile's headers are secrets of the user's whatever their names.
            McpHttpHeaders::Headers shown = McpLogRedactor::redactHeaders(headers);
            for (std::pair<QString, QString> &header : shown) {
                for (auto it = entry.extraHeaders.cbegin(); it != entry.extraHeaders.cend(); ++it) {
                    if (it.key().compare(header.first, Qt::CaseInsensitive) == 0) {
                        header.second = u"[redacted]"_s;
                    }
                }
            }
            Json headerMap = Json::object();
            for (const auto &[name, value] : shown) {
                headerMap[name.toStdString()] = value.toStdString();
            }
            const QString headerText = textForm(headerMap);
            const QString redacted = dumpCompact(McpLogRedactor::redactJson(message));
            const QString url = http.endpoint.toString();
            qCDebug(lcMcp).noquote()
                << u"HTTP MCP request -> server=%1 method=POST url=%2 headers=%3 body=%4"_s.arg(
                       key.serverId, url, headerText,
                       McpLogRedactor::redactBody(previewOf(redacted, kLoggedBodyCharacters)));
            if (initialize) {
                qCDebug(lcMcp).noquote()
                    << u"Initialize request for %1: method=POST, url=%2, headers=%3, body=%4"_s.arg(
                           key.serverId, url, headerText,
                           McpLogRedactor::redactBody(
                               previewOf(redacted, kLoggedInitializeCharacters)));
            }
        }

        QNetworkRequest request(http.endpoint);
        for (const auto &[name, value] : headers) {
            request.setRawHeader(name.toUtf8(), value.toUtf8());
        }
        const std::chrono::seconds limit(
            timeoutSecondsOverride.value_or(requestTimeoutSecondsForServer(key)));
        int status = 0;
        QByteArray contentType;
        QByteArray errorBody;
        QList<QPair<QByteArray, QByteArray>> responseHeaders;
        bool timedOut = false;
        try {
            QCoro::Task<std::unique_ptr<HttpStream>> opening =
                HttpStream::open(*http.client, request, "POST", body, limit);
            std::shared_ptr<HttpStream> stream = co_await std::move(opening);
            if (life.expired()) {
                throw shutDown();
            }
            status = stream->status();
            contentType = stream->contentType();
            responseHeaders = stream->headers();
            const QByteArray sessionId = headerOf(responseHeaders, "Mcp-Session-Id");
            if (const std::shared_ptr<HttpSession> still = sent.lock();
                still && !sessionId.isEmpty()) {
                still->sessionId = QString::fromUtf8(sessionId);
            }
            if (status < 400) {
                co_await readHttpReply(key, stream, expectedId, initialize);
                co_return;
            }
            errorBody = co_await stream->readRest();
            if (life.expired()) {
                throw shutDown();
            }
        } catch (const TimeoutException &) {
            timedOut = true;
        }
        if (timedOut) {
            throw TimeoutException(
                u"Timed out waiting for MCP HTTP response: server=%1"_s.arg(key.serverId));
        }
        const QString errorText = replyText(errorBody, contentType, false);
        if (initialize) {
            logInitializeResponse(key.serverId, status, contentType, responseHeaders, errorText);
        }
        const std::optional<McpServerConfig> config = active().config;
        // A token without a known expiry is only found stale when the server refuses it.
        if (status == 401 && config && !refreshedAfterRejection && !sentToken.isEmpty()) {
            refreshedAfterRejection = true;
            QCoro::Task<std::optional<QString>> refreshing =
                m_oauth->tokenAfterRejection(*config, sentToken);
            const std::optional<QString> token = co_await std::move(refreshing);
            if (life.expired()) {
                throw shutDown();
            }
            if (token && !token->trimmed().isEmpty()) {
                active().bearerToken = *token;
                continue;
            }
        }
        if (status == 401 && initialize && config && signIns < kSignInsPerMessage) {
            ++signIns;
            QMap<QString, QString> challenge;
            for (const auto &[name, value] : responseHeaders) {
                challenge.insert(QString::fromLatin1(name), QString::fromLatin1(value));
            }
            QCoro::Task<QString> signingIn = m_oauth->authorizeForServer(*config, challenge);
            const QString token = co_await std::move(signingIn);
            if (life.expired()) {
                throw shutDown();
            }
            active().bearerToken = token;
            continue;
        }
        throw Exception(u"HTTP post failed for %1: %2 %3"_s.arg(
            key.serverId, QString::number(status), errorText));
    }
}

void McpService::logInitializeResponse(const QString &serverId, int status,
                                       const QByteArray &contentType,
                                       const QList<QPair<QByteArray, QByteArray>> &headers,
                                       const QString &body)
{
    qCDebug(lcMcp).noquote()
        << u"Initialize response for %1: status=%2, content-type=%3, session-id=%4, body=%5"_s.arg(
               serverId, QString::number(status), QString::fromLatin1(contentType),
               QString::fromUtf8(headerOf(headers, "Mcp-Session-Id")),
               previewOf(body, kLoggedInitializeCharacters));
}

QCoro::Task<> McpService::readHttpReply(SessionKey key, std::shared_ptr<HttpStream> stream,
                                        std::optional<qint64> expectedId, bool initialize)
{
    const std::weak_ptr<int> life = lifeToken();
    const QByteArray contentType = stream->contentType();
    // Without an event-stream content type, the first non-blank bytes tell.
    QByteArray head;
    bool eventStream = contentType.toLower().contains("text/event-stream");
    if (!eventStream) {
        while (!bodyKindDecided(head)) {
            std::optional<QByteArray> piece = co_await stream->next();
            if (life.expired()) {
                co_return;
            }
            if (!piece) {
                break;
            }
            head += *piece;
        }
        const QByteArrayView lead = withoutLeadingSpace(head);
        eventStream = lead.startsWith("event:") || lead.startsWith("data:");
    }

    if (eventStream) {
        // Each event is handled as soon as its empty line arrives: a server request inside the
        // stream is answered while the stream is still open. The body is read trimmed, as a
        // whole one would be.
        constexpr qsizetype kPreviewBytes = 4 * kLoggedInitializeCharacters;
        QByteArray preview;
        McpEventStreamReader reader;
        bool leading = true;
        std::optional<QByteArray> piece = std::move(head);
        while (piece) {
            if (leading) {
                *piece = withoutLeadingSpace(*piece).toByteArray();
                leading = piece->isEmpty();
            }
            if (initialize && preview.size() < kPreviewBytes) {
                preview += piece->left(kPreviewBytes - preview.size());
            }
            handleSseEvents(key, reader.feed(*piece));
            piece = co_await stream->next();
            if (life.expired()) {
                co_return;
            }
        }
        handleSseEvents(key, reader.finish());
        if (initialize) {
            logInitializeResponse(key.serverId, stream->status(), contentType, stream->headers(),
                                  QString::fromUtf8(preview));
        }
        co_return;
    }

    const QByteArray rest = co_await stream->readRest();
    if (life.expired()) {
        co_return;
    }
    const QString text = replyText(head + rest, contentType, true);
    if (initialize) {
        logInitializeResponse(key.serverId, stream->status(), contentType, stream->headers(), text);
    }
    const QString body = text.trimmed();
    if (body.isEmpty()) {
        co_return;
    }
    const bool consumed = handleServerMessage(key, body, expectedId);
    if (consumed || !expectedId) {
        co_return;
    }
    const Session *entry = findSession(key);
    if (entry && entry->pending && entry->pending->contains(*expectedId)) {
        throw Exception(u"Unrecognized MCP response for %1 request id=%2: %3"_s.arg(
            key.serverId, QString::number(*expectedId), body));
    }
}

void McpService::handleSseEvents(const SessionKey &key, const QStringList &events)
{
    for (const QString &event : events) {
        handleServerMessage(key, event);
    }
}

std::shared_ptr<QProcess> McpService::newServerProcess(const McpServerConfig &config,
                                                       const QStringList &arguments,
                                                       const QMap<QString, QString> &environment)
{
    std::shared_ptr<QProcess> process(new QProcess, releaseProcess);
    process->setProgram(*config.command);
    process->setArguments(arguments);
    const QString cwd = config.cwd.value_or(QString()).trimmed();
    if (!cwd.isEmpty()) {
        process->setWorkingDirectory(cwd);
    }
    QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        processEnvironment.insert(it.key(), it.value());
    }
    process->setProcessEnvironment(processEnvironment);
    m_processJob->prepare(*process);
    return process;
}

QCoro::Task<> McpService::startServerProcess(std::shared_ptr<QProcess> process,
                                             McpServerConfig config)
{
    const std::weak_ptr<int> life = lifeToken();
    process->start();
    const bool started = co_await waitForStart(process);
    if (life.expired()) {
        throw Exception(u"The MCP client was shut down."_s);
    }
    if (!started && process->error() == QProcess::FailedToStart) {
        throw Exception(u"Failed to start %1: %2"_s.arg(*config.command, process->errorString()));
    }
    if (!started) {
        throw Exception(u"MCP server %1 exited before initialization (code %2)"_s.arg(config.name)
                            .arg(platform::exitCodeOf(*process)));
    }
    m_processJob->assign(*process);
}

void McpService::attachStdioListeners(const SessionKey &key, QProcess &process, quint64 generation,
                                      const QString &serverName)
{
    const std::weak_ptr<int> life = lifeToken();
    QProcess *raw = &process;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [this, life, key, generation, raw] {
                         if (!life.expired()) {
                             readStdout(key, generation, *raw);
                         }
                     });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                     [this, life, serverName, raw] {
                         if (!life.expired()) {
                             readStderr(*raw, serverName);
                         }
                     });
    QObject::connect(&process, &QProcess::finished, &process,
                     [this, life, key, generation, serverName, raw] {
                         if (life.expired()) {
                             return;
                         }
                         handleExit(key, generation, serverName, *raw);
                         m_processJob->forgetIfEmpty(raw->processId());
                     });
}

void McpService::readStdout(const SessionKey &key, quint64 generation, QProcess &process)
{
    const QByteArray bytes = process.readAllStandardOutput();
    Session *entry = findSession(key);
    if (!entry || entry->generation != generation) {
        return;
    }
    // Only the new bytes are searched, and the complete lines leave the buffer in one move, so
    // a reply that arrives in many pieces costs one pass over its bytes.
    const void *found = std::memchr(bytes.constData(), '\n', std::size_t(bytes.size()));
    if (!found) {
        entry->stdoutBuffer.append(bytes);
        return;
    }
    const char *lastNewline = bytes.constData() + bytes.size() - 1;
    while (*lastNewline != '\n') {
        --lastNewline;
    }
    const qsizetype completeInChunk = lastNewline - bytes.constData() + 1;
    QByteArray complete = std::exchange(entry->stdoutBuffer, bytes.mid(completeInChunk));
    complete.append(QByteArrayView(bytes).first(completeInChunk));
    const QString serverName = entry->config ? entry->config->name : key.serverId;

    const char *const end = complete.constData() + complete.size();
    for (const char *start = complete.constData(); start < end;) {
        const char *stop =
            static_cast<const char *>(std::memchr(start, '\n', std::size_t(end - start)));
        QByteArrayView line(start, stop);
        start = stop + 1;
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        // Each line looks the session up again: handling one may stop it.
        const Session *still = findSession(key);
        if (!still || still->generation != generation) {
            return;
        }
        handleServerLine(key, serverName, line);
    }
}

void McpService::handleServerLine(const SessionKey &key, const QString &serverName,
                                  QByteArrayView line)
{
    // The parser checks the UTF-8 of what it reads, so a valid message is decoded once.
    Json message = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!message.is_discarded()) {
        handleServerJson(key, std::move(message), std::nullopt);
        return;
    }
    Utf8StreamDecoder decoder;
    const QString text = decoder.decode(line) + decoder.finish();
    if (decoder.hasError()) {
        qCWarning(lcMcp).noquote()
            << u"[%1] stdout error: FormatException: Invalid UTF-8 byte sequence"_s.arg(serverName);
        return;
    }
    handleServerMessage(key, text);
}

void McpService::readStderr(QProcess &process, const QString &serverName)
{
    const QString chunk = QString::fromUtf8(process.readAllStandardError());
    if (!chunk.isEmpty()) {
        qCInfo(lcMcp).noquote() << u"[%1] stderr: %2"_s.arg(serverName, chunk);
    }
}

void McpService::handleExit(const SessionKey &key, quint64 generation, const QString &serverName,
                            QProcess &process)
{
    const int exitCode = platform::exitCodeOf(process);
    qCInfo(lcMcp).noquote() << u"MCP server %1 exited with code %2"_s.arg(serverName).arg(exitCode);
    Session *entry = findSession(key);
    if (!entry || entry->generation != generation || entry->process.get() != &process) {
        return;
    }
    const std::shared_ptr<QProcess> held = std::move(entry->process);
    entry->pending.reset();
    entry->stdoutBuffer.clear();
    if (entry->initialization && !entry->initialization->isSettled()) {
        const std::shared_ptr<McpCompletion> signal = entry->initialization;
        signal->fail(
            plainError(u"MCP server %1 exited before initialization (code %2)"_s.arg(serverName)
                           .arg(exitCode)));
    }
}

QCoro::Task<> McpService::terminateProcessTree(std::shared_ptr<QProcess> process)
{
    if (process->state() == QProcess::NotRunning) {
        co_return;
    }
    co_await platform::killProcessTree(process->processId());
    bool exited = process->state() == QProcess::NotRunning;
    if (!exited) {
        auto exit = waitForSignal(process.get(), &QProcess::finished, std::chrono::seconds(5));
        const auto ending = co_await std::move(exit);
        exited = ending.outcome != SignalWaitOutcome::TimedOut;
    }
    if (!exited && process->state() != QProcess::NotRunning) {
        process->kill();
        auto killedExit =
            waitForSignal(process.get(), &QProcess::finished, std::chrono::seconds(5));
        co_await std::move(killedExit);
    }
}

QCoro::Task<> McpService::stopServer(QString serverId, std::optional<QString> agentId)
{
    const std::weak_ptr<int> life = lifeToken();
    for (const SessionKey &key : sessionsOfServer(serverId, agentId)) {
        co_await stopSession(key);
        if (life.expired()) {
            co_return;
        }
    }
}

QCoro::Task<> McpService::stopSession(SessionKey key)
{
    const auto found = m_sessions.find(key);
    if (found == m_sessions.end()) {
        co_return;
    }
    std::unique_ptr<Session> entry = std::move(found->second);
    m_sessions.erase(found);
    if (entry->initialization && !entry->initialization->isSettled()) {
        const QString name = entry->config ? entry->config->name : key.serverId;
        entry->initialization->fail(
            plainError(u"MCP server %1 was stopped before initialization."_s.arg(name)));
    }
    if (entry->process) {
        co_await terminateProcessTree(entry->process);
    }
    // The session (and with it its HTTP client) goes before the launcher it may have used.
    entry.reset();
    co_await endLauncherIfUnused(key.serverId);
}

void McpService::stopAllServers()
{
    // Requests still waiting run into their own time limits.
    const std::vector<std::shared_ptr<McpCompletion>> open =
        terminateSessions(std::exchange(m_sessions, {}), false);
    for (const auto &[serverId, launcher] : std::exchange(m_launchers, {})) {
        if (launcher.process && launcher.process->state() != QProcess::NotRunning) {
            launcher.process->terminate();
        }
    }
    for (const std::shared_ptr<McpCompletion> &signal : open) {
        signal->fail(plainError(u"MCP servers were stopped before initialization."_s));
    }
}

std::vector<std::shared_ptr<McpCompletion>>
McpService::terminateSessions(std::map<SessionKey, std::unique_ptr<Session>> sessions,
                              bool withPendingRequests)
{
    std::vector<std::shared_ptr<McpCompletion>> open;
    for (auto &[key, entry] : sessions) {
        if (entry->process && entry->process->state() != QProcess::NotRunning) {
            entry->process->terminate();
        }
        if (entry->initialization && !entry->initialization->isSettled()) {
            open.push_back(entry->initialization);
        }
        if (withPendingRequests && entry->pending) {
            for (const auto &[id, request] : *entry->pending) {
                open.push_back(request);
            }
        }
    }
    return open;
}

bool McpService::isServerActive(const QString &serverId,
                                const std::optional<QString> &agentId) const
{
    for (const SessionKey &key : sessionsOfServer(serverId, agentId)) {
        const Session *entry = findSession(key);
        if (entry->process || entry->http) {
            return true;
        }
    }
    return false;
}

QCoro::Task<QMap<QString, QString>> McpService::buildStdioLaunchEnvironment(McpServerConfig config)
{
    const std::weak_ptr<int> life = lifeToken();
    QMap<QString, QString> environment;
    for (const auto &[name, value] : config.env) {
        environment.insert(name, value);
    }
    const QMap<QString, QString> profile =
        co_await AuthService::instance().environmentForProfileId(config.authProfileId);
    environment.insert(profile);
    if (life.expired()) {
        throw Exception(u"The MCP client was shut down."_s);
    }
    const QMap<QString, QString> provider = co_await stdioAuthProviderEnvironment(config);
    environment.insert(provider);
    co_return environment;
}

QCoro::Task<QMap<QString, QString>> McpService::stdioAuthProviderEnvironment(McpServerConfig config)
{
    QMap<QString, QString> variables;
    if (!config.auth || !config.auth->isStdioProvider()) {
        co_return variables;
    }
    const QString folder = AppPaths::instance().mcpServerStoragePath(config.serverId);
    if (folder.isEmpty()) {
        throw StateError(
            u"Cannot launch stdio auth MCP server \"%1\" before a user is signed in."_s.arg(
                config.serverId));
    }
    FileIo::ensureDirectory(folder);
    const QString provider = config.auth->provider.trimmed();
    if (provider != u"google"_s) {
        throw StateError(u"Unsupported stdio MCP auth provider \"%1\" for \"%2\"."_s.arg(
            config.auth->provider, config.serverId));
    }
    const platform::BuildSettings &settings = platform::BuildSettings::current();
    const auto setTrimmed = [&variables](const QString &name, const QString &value) {
        if (!value.trimmed().isEmpty()) {
            variables.insert(name, value.trimmed());
        }
    };
    setTrimmed(u"TOVRINAI_MCP_STORAGE_DIR"_s, folder);
    setTrimmed(u"GOOGLE_CLIENT_ID"_s, settings.googleOAuthClientId);
    setTrimmed(u"GOOGLE_CLIENT_SECRET"_s, settings.googleOAuthClientSecret);
    co_return variables;
}

void McpService::ensureCwdDirectoryExists(const McpServerConfig &config)
{
    const QString cwd = config.cwd.value_or(QString()).trimmed();
    if (!cwd.isEmpty()) {
        FileIo::ensureDirectory(cwd);
    }
}

void McpService::setRootsContext(QString agentId, std::optional<QString> runId, QString serverId)
{
    if (agentId.trimmed().isEmpty()) {
        return;
    }
    session(keyOf(agentId, serverId)).roots = RootsContext{agentId.trimmed(), std::move(runId)};
}

void McpService::markInitializationInProgress(const SessionKey &key)
{
    Session &entry = session(key);
    if (!entry.initialization) {
        entry.initialization = std::make_shared<McpCompletion>();
    }
}

void McpService::markInitializationComplete(const SessionKey &key)
{
    const Session *entry = findSession(key);
    if (entry && entry->initialization) {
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

QCoro::Task<bool> McpService::killListeningProcessOnPort(QUrl url, bool includeLeftovers)
{
    if (!isLoopbackHost(url.host())) {
        co_return false;
    }
    const QList<qint64> listeners = platform::processesListeningOn(portOf(url));
    for (const qint64 pid : listeners) {
        const bool ours =
            m_processJob->contains(pid) || (includeLeftovers && platform::carriesOwnerMarker(pid));
        if (!ours) {
            co_return false; // a program of someone else's is never ended
        }
    }
    bool ended = !listeners.isEmpty();
    for (const qint64 pid : listeners) {
        const bool gone = co_await platform::endProcessTree(pid);
        ended = ended && gone;
    }
    co_return ended;
}

// ---- Tools ----------------------------------------------------------------------------------

QCoro::Task<std::vector<Json>> McpService::listTools(McpServerConfig config, QString agentId)
{
    const std::weak_ptr<int> life = lifeToken();
    const SessionKey key = keyOf(agentId, config.serverId);
    std::exception_ptr failure;
    try {
        co_await waitForInitialization(key);
        const std::optional<Json> result = co_await sendRequest(key, u"tools/list"_s);
        std::vector<Json> schemas;
        const Json *tools = nullptr;
        if (result && result->is_object()) {
            const auto found = result->find("tools");
            tools = found != result->end() ? &*found : nullptr;
        }
        if (tools) {
            if (!tools->is_array()) {
                throw FormatException(u"\"tools\" is not a list."_s);
            }
            schemas.reserve(tools->size());
            for (const Json &tool : *tools) {
                if (!tool.is_object()) {
                    throw FormatException(u"An entry of \"tools\" is not an object."_s);
                }
                Json function = Json::object();
                function["name"] = tool.value("name", Json());
                function["description"] = tool.value("description", Json());
                function["parameters"] = tool.value("inputSchema", Json());
                Json schema = Json::object();
                schema["type"] = "function";
                schema["function"] = std::move(function);
                schemas.push_back(std::move(schema));
            }
        }
        co_return schemas;
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    if (!life.expired()) {
        qCWarning(lcMcp).noquote() << u"Error listing tools for %1: %2"_s.arg(
            config.name, McpLogRedactor::redactBody(errorTextOf(failure)));
        reportError(u"list_tools"_s, config, failure);
    }
    co_return std::vector<Json>{};
}

namespace {

// The text of a "tools/call" result: its content items as text, or the whole result.
QString toolResultText(const std::optional<Json> &result)
{
    if (!result) {
        return u"null"_s;
    }
    const auto content = result->is_object() ? result->find("content") : result->cend();
    if (content != result->cend()) {
        if (!content->is_array()) {
            throw FormatException(u"Tool result \"content\" is not a list."_s);
        }
        QStringList texts;
        for (const Json &item : *content) {
            QString text;
            if (item.is_object()) {
                const auto value = item.find("text");
                text =
                    value != item.end() && !value->is_null() ? textForm(*value) : dumpCompact(item);
            } else {
                text = textForm(item);
            }
            if (!text.trimmed().isEmpty()) {
                texts.append(std::move(text));
            }
        }
        if (!texts.isEmpty()) {
            return texts.join(u'\n');
        }
    }
    return dumpCompact(*result);
}

} // namespace

QCoro::Task<McpService::ToolCallOutcome>
McpService::callToolWithOutcome(McpServerConfig config, QString toolName, Json arguments,
                                QString agentId, std::optional<QString> runId)
{
    const std::weak_ptr<int> life = lifeToken();
    const SessionKey key = keyOf(agentId, config.serverId);
    if (lcMcp().isDebugEnabled()) {
        qCDebug(lcMcp).noquote() << u"Calling tool %1 with args: %2"_s.arg(
            toolName, textForm(McpLogRedactor::redactJson(arguments)));
    }
    std::exception_ptr failure;
    try {
        setRootsContext(agentId, runId, config.serverId);
        co_await waitForInitialization(key);
        Json params = Json::object();
        params["name"] = toolName;
        params["arguments"] = std::move(arguments);
        const std::optional<Json> result =
            co_await sendRequest(key, u"tools/call"_s, std::move(params));
        if (lcMcp().isDebugEnabled()) {
            qCDebug(lcMcp).noquote() << u"Tool %1 result: %2"_s.arg(
                toolName, result ? textForm(McpLogRedactor::redactJson(*result)) : u"null"_s);
        }
        co_return ToolCallOutcome{toolResultText(result), false};
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    const QString error = errorTextOf(failure);
    if (!life.expired()) {
        qCWarning(lcMcp).noquote()
            << u"Error calling tool %1: %2"_s.arg(toolName, McpLogRedactor::redactBody(error));
        reportError(u"call_tool"_s, config, failure, toolName);
    }
    co_return ToolCallOutcome{u"Error calling tool %1: %2"_s.arg(toolName, error), true};
}

QCoro::Task<QString> McpService::callTool(McpServerConfig config, QString toolName, Json arguments,
                                          QString agentId, std::optional<QString> runId)
{
    QCoro::Task<ToolCallOutcome> calling =
        callToolWithOutcome(std::move(config), std::move(toolName), std::move(arguments),
                            std::move(agentId), std::move(runId));
    ToolCallOutcome outcome = co_await std::move(calling);
    co_return std::move(outcome.text);
}

QCoro::Task<> McpService::notifyRootsListChanged(QString serverId, std::optional<QString> agentId)
{
    const std::weak_ptr<int> life = lifeToken();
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
    m_tasks->start(u"Reporting mcp_error"_s,
                   TelemetryService::instance().trackError(u"mcp_error"_s, std::move(error),
                                                           std::move(properties)));
}

// ---- Handshake ------------------------------------------------------------------------------

qint64 McpService::initializeTimeoutSecondsForServer(const SessionKey &key) const
{
    return std::min(requestTimeoutSecondsForServer(key), kMaxInitializeTimeoutSeconds);
}

std::vector<qint64> McpService::initializeTimeoutPlanForServer(const SessionKey &key) const
{
    const qint64 base = initializeTimeoutSecondsForServer(key);
    return {std::clamp<qint64>(base, 4, 8), std::clamp<qint64>(base, 6, 15),
            std::clamp<qint64>(base, 10, 30), base, base};
}

QCoro::Task<> McpService::initializeSessionTimed(McpServerConfig config, SessionKey key)
{
    std::function<QCoro::Task<>()> step = [this, config, key] {
        return initializeSession(config, key);
    };
    QCoro::Task<> timed =
        StartupProfiler::instance().time<void>(u"mcp.initialize_session"_s, std::move(step));
    co_await std::move(timed);
}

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
                throw Exception(u"The MCP client was shut down."_s);
            }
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
        const Session *still = findSession(key);
        if (attempt == kInitializeAttempts || !still || still->generation != generation) {
            break; // a stopped start has nothing left to initialize
        }
        if (endpoint) {
            const bool reachable = co_await isHttpEndpointReachable(*endpoint);
            if (life.expired()) {
                throw Exception(u"The MCP client was shut down."_s);
            }
            if (!reachable) {
                try {
                    co_await waitForHttpServer(*endpoint, std::chrono::milliseconds(200),
                                               std::chrono::seconds(3));
                } catch (const std::exception &) {
                    // The next attempt reports what is wrong.
                }
            }
        }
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
