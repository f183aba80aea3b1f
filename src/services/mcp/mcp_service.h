#pragma once

#include "models/mcp_server_config.h"

#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp> // default arguments hold std::optional<Json>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

class QProcess;
class QUrl;

namespace tovrin {

namespace platform {
class ProcessJob;
}

class AccessGrantService;
class HttpStream;
struct McpAccessGrant;
class McpCompletion;
class McpDefaultConfigSeedService;
class McpEndpointConnector;
class McpOAuthClient;
class McpPrerequisiteService;
class TaskScope;

// The MCP client of the process: the signed-in account's server list in "mcp_config.json", the
// checks made before a server starts, the server processes and the JSON-RPC sessions with them.
// Every session belongs to one agent and one server (a blank agent id names the session of
// callers without an agent), so no agent ever reaches a server process that serves another.
// The sessions of an HTTP server share its launcher, which runs until the last of them stops.
class McpService final
{
public:
    static McpService &instance();
    static void resetInstance();

    ~McpService();
    Q_DISABLE_COPY_MOVE(McpService)

    // The account's servers, read from the file at every call. Without a file, the legacy file
    // is moved in or, failing that, the default servers are written (indented). Never throws:
    // every problem is logged "Error loading MCP config: <error>", gives an empty list and leaves
    // an existing file untouched. Without an account, an empty list.
    QCoro::Task<std::vector<McpServerConfig>> loadConfigs();
    // The same read, telling a failure apart: none when the file (or the legacy file moved in,
    // or the default servers written) could not be read or written, which is logged as above.
    // Without an account, an empty list.
    QCoro::Task<std::optional<std::vector<McpServerConfig>>> tryLoadConfigs();
    // Reads a decoded document: an object whose "mcpServers" maps ids to file entries (members
    // that are not objects skipped) or an array of full forms, in document order. Throws
    // FormatException for any other shape and ArgumentError for a member of the wrong type.
    static std::vector<McpServerConfig> parseConfigs(const Json &decoded);
    // Writes the list whole and compactly. Throws StateError without an account; a failed write
    // is logged "Error saving MCP config: <error>", leaves the old file whole and is raised.
    QCoro::Task<> saveConfigs(std::vector<McpServerConfig> configs);
    // The document {"mcpServers": {<id>: <file entry>, …}}, compact or indented by two spaces. A
    // repeated id keeps its first position and its last entry.
    static QString encodeConfigs(const std::vector<McpServerConfig> &configs, bool pretty = false);
    // Creates the account's file with the default servers (compact) when it is missing; nothing
    // without an account. Failures reach the caller.
    QCoro::Task<> ensureConfigExists();

    McpPrerequisiteService &prerequisites() { return *m_prerequisites; }
    AccessGrantService &accessGrants() { return *m_accessGrants; }

    // Starts the enabled servers of the account's file one after another, for no agent. Stops at
    // a start that raises.
    QCoro::Task<> init();
    // Starts the agent's session of the server unless it runs or is being started. A failure is
    // logged, not raised; only a start that joins another start raises that start's error.
    QCoro::Task<> startServer(McpServerConfig config, QString agentId = {},
                              bool forceRefresh = false);
    // Stops the agent's session of the server, or every session of it without an agent id.
    QCoro::Task<> stopServer(QString serverId, std::optional<QString> agentId = std::nullopt);
    // Ends every server process with a terminate request and forgets every session; waits for
    // nothing.
    void stopAllServers();
    // Whether the agent's session (or, without an agent id, any session) of the server has a
    // process.
    bool isServerActive(const QString &serverId,
                        const std::optional<QString> &agentId = std::nullopt) const;
    // Why the agent's session of the server did not come up at its last start: the reason it
    // was skipped for or the error it failed with, as logged. None after a start that worked,
    // and before any start.
    std::optional<QString> lastStartProblem(const QString &serverId,
                                            const QString &agentId = {}) const;
    // The environment added to a stdio server's: `env`, then the authentication profile's
    // variables, then the sign-in provider's; a later layer wins.
    QCoro::Task<QMap<QString, QString>> buildStdioLaunchEnvironment(McpServerConfig config);
    // Creates the trimmed working folder and its parents; nothing for a blank one.
    static void ensureCwdDirectoryExists(const McpServerConfig &config);
    // The run on whose behalf the agent's session of the server may ask for roots; a blank
    // agent id is ignored.
    void setRootsContext(QString agentId, std::optional<QString> runId, QString serverId);
    // Tells the agent's session of the server, or without an agent id every running session of
    // it, that its roots changed. Sessions without a process send nothing; a failed send throws.
    QCoro::Task<> notifyRootsListChanged(QString serverId,
                                         std::optional<QString> agentId = std::nullopt);

    // The first page of the server's tools as tool schemas {"type": "function", "function":
    // {"name", "description", "parameters"}}, listed in the agent's session. Never throws: a
    // failure is logged and reported, and gives no tools.
    QCoro::Task<std::vector<Json>> listTools(McpServerConfig config, QString agentId = {});

    // A tool call's text and whether the call failed (the text is then the client's own
    // "Error calling tool <tool name>: <error>", never a text the server sent).
    struct ToolCallOutcome
    {
        QString text;
        bool failed = false;
    };
    // Calls the tool in the agent's session (a non-blank agent id first sets the roots context
    // to the run) and turns the result into text. Never throws.
    QCoro::Task<ToolCallOutcome> callToolWithOutcome(McpServerConfig config, QString toolName,
                                                     Json arguments, QString agentId = {},
                                                     std::optional<QString> runId = std::nullopt);
    // The text of callToolWithOutcome.
    QCoro::Task<QString> callTool(McpServerConfig config, QString toolName, Json arguments,
                                  QString agentId = {},
                                  std::optional<QString> runId = std::nullopt);
    // The root offered for a grant: its URI and the last non-empty segment of its path (the
    // whole path when there is none).
    static Json grantToRoot(const McpAccessGrant &grant);

private:
    friend class McpServiceTestPeer;

    McpService();

    // The agent (trimmed, "" for none) and server of a session.
    struct SessionKey
    {
        QString agentId;
        QString serverId;
        bool operator<(const SessionKey &other) const
        {
            return std::tie(agentId, serverId) < std::tie(other.agentId, other.serverId);
        }
    };
    struct RootsContext
    {
        QString agentId;
        std::optional<QString> runId;
    };
    // One HTTP server's connection state, filled by the HTTP transport.
    struct HttpSession;
    struct Session;
    // The process that serves an HTTP server's endpoint, shared by the server's sessions; the
    // generation tells one launch from the next.
    struct Launcher
    {
        std::shared_ptr<QProcess> process;
        quint64 generation = 0;
    };

    static SessionKey keyOf(const QString &agentId, const QString &serverId);
    Session &session(const SessionKey &key);
    Session *findSession(const SessionKey &key) const;
    std::vector<SessionKey> sessionsOfServer(const QString &serverId,
                                             const std::optional<QString> &agentId) const;

    // JSON-RPC sessions.
    QCoro::Task<std::optional<Json>>
    sendRequest(SessionKey key, QString method, std::optional<Json> params = std::nullopt,
                std::optional<qint64> timeoutSeconds = std::nullopt);
    QCoro::Task<> sendMessage(SessionKey key, Json message,
                              std::optional<qint64> timeoutSecondsOverride = std::nullopt);
    // One message POSTed to the session's endpoint, its reply body handled as it arrives.
    QCoro::Task<> sendHttpMessage(SessionKey key, Json message,
                                  std::optional<qint64> timeoutSecondsOverride);
    // Reads the body of a POST answered below 400 and hands its messages on: the events of an
    // event stream as they arrive, a JSON body whole.
    QCoro::Task<> readHttpReply(SessionKey key, std::shared_ptr<HttpStream> stream,
                                std::optional<qint64> expectedId, bool initialize);
    static void logInitializeResponse(const QString &serverId, int status,
                                      const QByteArray &contentType,
                                      const QList<QPair<QByteArray, QByteArray>> &headers,
                                      const QString &body);
    void handleSseEvents(const SessionKey &key, const QStringList &events);
    QCoro::Task<> sendJsonRpcErrorResponse(SessionKey key, Json id, int code, QString message);
    QCoro::Task<> respondToRootsList(SessionKey key, Json id);
    QCoro::Task<std::vector<Json>> rootsForServer(SessionKey key);
    bool handleServerMessage(const SessionKey &key, const QString &text,
                             std::optional<qint64> expectedId = std::nullopt);
    // One line of a stdio server's output, decoded once; lines that are not UTF-8 are logged.
    void handleServerLine(const SessionKey &key, const QString &serverName, QByteArrayView line);
    bool handleServerJson(const SessionKey &key, Json message, std::optional<qint64> expectedId);
    bool deliverReply(const SessionKey &key, qint64 id, Json &&reply);
    QCoro::Task<> waitForInitialization(SessionKey key);
    qint64 requestTimeoutSecondsForServer(const SessionKey &key) const;

    // Processes.
    QCoro::Task<> startEnabledServers();
    QCoro::Task<> startSession(McpServerConfig config, SessionKey key, bool forceRefresh);
    QCoro::Task<> startStdioServer(McpServerConfig config, SessionKey key, bool forceRefresh);
    QCoro::Task<> startStreamableHttpServer(McpServerConfig config, SessionKey key,
                                            bool allowRestartOnReuseFailure, bool forceRefresh);
    // Starts the server's launcher unless it runs already or the endpoint is to be reused.
    QCoro::Task<> launchHttpServerIfNeeded(McpServerConfig config, QUrl endpoint, bool reachable,
                                           bool forceRefresh);
    QCoro::Task<bool> isHttpEndpointReachable(QUrl url);
    QCoro::Task<> waitForHttpServer(QUrl url, std::chrono::milliseconds interval,
                                    std::chrono::milliseconds timeout);
    void attachLauncherListeners(QProcess &process, const QString &serverId, quint64 generation,
                                 const QString &serverName);
    void handleLauncherExit(const QString &serverId, quint64 generation, const QString &serverName,
                            QProcess &process);
    // Closes the session's HTTP client and drops the session and its pending requests.
    void cleanupHttp(const SessionKey &key);
    // Ends the server's launcher when no session of the server uses it any more.
    QCoro::Task<> endLauncherIfUnused(QString serverId);
    QCoro::Task<QMap<QString, QString>> stdioAuthProviderEnvironment(McpServerConfig config);
    QCoro::Task<> stopSession(SessionKey key);
    // The server's command with the arguments, its working folder and the environment laid over
    // this program's, prepared for the process job.
    std::shared_ptr<QProcess> newServerProcess(const McpServerConfig &config,
                                               const QStringList &arguments,
                                               const QMap<QString, QString> &environment);
    // Starts the process and takes it into the job; throws when it does not start or ends at once.
    QCoro::Task<> startServerProcess(std::shared_ptr<QProcess> process, McpServerConfig config);
    void attachStdioListeners(const SessionKey &key, QProcess &process, quint64 generation,
                              const QString &serverName);
    void readStdout(const SessionKey &key, quint64 generation, QProcess &process);
    void readStderr(QProcess &process, const QString &serverName);
    void handleExit(const SessionKey &key, quint64 generation, const QString &serverName,
                    QProcess &process);
    QCoro::Task<> terminateProcessTree(std::shared_ptr<QProcess> process);
    void markInitializationInProgress(const SessionKey &key);
    void markInitializationComplete(const SessionKey &key);
    void markInitializationFailed(const SessionKey &key, std::exception_ptr error);
    // Ends the processes of the sessions with a terminate request, without waiting, and gives
    // the initialization signals that were still open (and the pending requests when asked).
    static std::vector<std::shared_ptr<McpCompletion>>
    terminateSessions(std::map<SessionKey, std::unique_ptr<Session>> sessions,
                      bool withPendingRequests);
    // Reports an "mcp_error" event without waiting for it.
    void reportError(const QString &stage, const McpServerConfig &config, std::exception_ptr error,
                     const std::optional<QString> &toolName = std::nullopt);

    // The handshake.
    QCoro::Task<> initializeSession(McpServerConfig config, SessionKey key);
    // The handshake as the profiler step "mcp.initialize_session".
    QCoro::Task<> initializeSessionTimed(McpServerConfig config, SessionKey key);
    QCoro::Task<> sendInitializedNotification(SessionKey key, qint64 timeoutSeconds);
    qint64 initializeTimeoutSecondsForServer(const SessionKey &key) const;
    std::vector<qint64> initializeTimeoutPlanForServer(const SessionKey &key) const;

    // Ends what listens on the URL's port, only when the host is a loopback address and every
    // listener is this program's: a process of its job or, with leftovers, a process of this
    // user carrying the job's owner marker (a crashed earlier run's). True once they ended.
    QCoro::Task<bool> killListeningProcessOnPort(QUrl url, bool includeLeftovers);

    // Views of a session's state for tests.
    qint64 processIdOf(const SessionKey &key) const;
    qint64 launcherIdOf(const QString &serverId) const;
    std::optional<QString> httpSessionIdOf(const SessionKey &key) const;
    std::size_t pendingCountOf(const SessionKey &key) const;
    void setRequestTimeout(const SessionKey &key, qint64 seconds);

    // Whether this instance is still the live one; checked after every suspension.
    std::weak_ptr<int> lifeToken() const { return m_life; }

    // Moves the file from before accounts existed into a missing account file; gives the account
    // file when a legacy file was there, none otherwise.
    QCoro::Task<std::optional<QString>> migrateLegacyConfigIfNeeded();

    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    std::unique_ptr<McpDefaultConfigSeedService> m_seed;
    std::unique_ptr<McpPrerequisiteService> m_prerequisites;
    std::unique_ptr<AccessGrantService> m_accessGrants;
    std::unique_ptr<platform::ProcessJob> m_processJob;
    std::unique_ptr<TaskScope> m_tasks;
    std::unique_ptr<McpOAuthClient> m_oauth;
    std::unique_ptr<McpEndpointConnector> m_connector;
    std::map<SessionKey, std::unique_ptr<Session>> m_sessions;
    std::map<QString, Launcher> m_launchers;
    // Per session, what kept its last start from running it.
    std::map<SessionKey, QString> m_startProblems;
    qint64 m_requestCounter = 0;
    quint64 m_generationCounter = 0;
    // Pauses of the handshake between attempts; shortened by tests.
    std::vector<std::chrono::milliseconds> m_retryPauses{
        std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::seconds(1),
        std::chrono::seconds(2)};
    // How long an HTTP start waits for its endpoint to accept connections; shortened by tests.
    std::chrono::milliseconds m_httpServerWait{std::chrono::seconds(15)};
};

} // namespace tovrin
