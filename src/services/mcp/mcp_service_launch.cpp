/*
 * Starts, shares and stops MCP servers. A start checks the prerequisites, claims the session with
 * a new generation, then takes the stdio or the HTTP path. Sessions have their own entry per agent
 * and server, while an HTTP server's launcher process is kept per server and serves the sessions
 * of several agents; it ends when no session uses it. Stopping takes entries out of the tables
 * before waiting for processes, so that coroutines resumed later see by the missing entry or
 * changed generation that they lost ownership. Code that resumes after a wait must check the life
 * token before it uses the service.
 */
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/utf8_stream_decoder.h"
#include "platform/build_settings.h"
#include "platform/port_owner.h"
#include "platform/process_job.h"
#include "platform/process_launcher.h"
#include "platform/process_tree.h"
#include "services/config/app_paths.h"
#include "services/config/auth_service.h"
#include "services/mcp/mcp_completion.h"
#include "services/mcp/mcp_endpoint_connector.h"
#include "services/mcp/mcp_log_redactor.h"
#include "services/mcp/mcp_logging.h"
#include "services/mcp/mcp_prerequisite_service.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/mcp_service_internal.h"
#include "services/signal_wait.h"
#include "services/startup_profiler.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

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

bool isLoopbackHost(const QString &host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

using mcp_internal::errorTextOf;
using mcp_internal::kDefaultRequestTimeoutSeconds;
using mcp_internal::plainError;
using mcp_internal::portOf;

QCoro::Task<> McpService::init()
{
    std::function<QCoro::Task<>()> step = [this] { return startEnabledServers(); };
    QCoro::Task<> timed = StartupProfiler::instance().time<void>(u"mcp.init"_s, std::move(step));
    co_await std::move(timed);
}

// Servers start one after another, so a slow one delays those behind it. The life check comes
// before each start because the previous one may have outlived the service.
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
    // Everything is captured by value, as the coroutine made by this step may run after the
    // caller's arguments are gone.
    std::function<QCoro::Task<>()> step = [this, config, key, forceRefresh] {
        return startSession(config, key, forceRefresh);
    };
    QCoro::Task<> timed =
        StartupProfiler::instance().time<void>(u"mcp.start_server"_s, std::move(step));
    co_await std::move(timed);
}

// Problems found here, in prerequisites or transport, do not throw: they are logged and kept in
// m_startProblems, where lastStartProblem() finds them.
QCoro::Task<> McpService::startSession(McpServerConfig config, SessionKey key, bool forceRefresh)
{
    const std::weak_ptr<int> life = lifeToken();
    // Set before the check for a running session, so starting a server again with another timeout
    // changes the limit of the session that already runs.
    session(key).timeoutSeconds =
        config.timeoutSeconds > 0 ? config.timeoutSeconds : kDefaultRequestTimeoutSeconds;

    m_startProblems.erase(key);
    const McpPrerequisiteStatus status = co_await m_prerequisites->statusForServer(config);
    if (life.expired()) {
        co_return;
    }
    if (!status.ok) {
        qCWarning(lcMcp).noquote()
            << u"Skipping MCP server \"%1\": %2"_s.arg(config.name, status.message);
        m_startProblems[key] = status.message;
        co_return;
    }

    // Fetched after the wait for the prerequisites, as the session table may have changed in the
    // meantime.
    Session &entry = session(key);
    const bool underWay = entry.initialization && !entry.initialization->isSettled();
    // A second start joins the first instead of launching another process. Nothing suspends
    // between this test and the new completion below, so two starts of one session cannot both get
    // past it.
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
    // The new number cuts off work of an earlier start: a coroutine that remembers the old
    // generation sees that it no longer owns the session.
    entry.generation = ++m_generationCounter;
    entry.stdoutBuffer.clear();

    const QString transport = config.transport.toLower();
    const bool hasCommand = config.command && !config.command->trimmed().isEmpty();
    const bool hasUrl = config.url && !config.url->trimmed().isEmpty();
    // The transport name is not enough: stdio needs a command that is not blank, and the HTTP
    // transports a URL that is not blank. A config with stdio and only a URL ends in the error
    // branch.
    if (transport == u"stdio"_s && hasCommand) {
        co_await startStdioServer(config, key, forceRefresh);
    } else if ((transport == u"streamable-http"_s || transport == u"sse"_s) && hasUrl) {
        co_await startStreamableHttpServer(config, key, true, forceRefresh);
    } else {
        const std::exception_ptr problem =
            plainError(u"Unsupported or invalid MCP transport \"%1\""_s.arg(config.transport));
        // Settles the completion so that a start waiting on it does not hang and a later start is
        // not taken for one under way.
        entry.initialization->fail(problem);
        m_startProblems[key] = errorTextOf(problem);
        qCWarning(lcMcp).noquote() << u"Unsupported or invalid MCP transport \"%1\" for %2."_s.arg(
            config.transport, config.name);
    }
}

// None means that no problem is recorded; each new start of the session clears the old text first.
std::optional<QString> McpService::lastStartProblem(const QString &serverId,
                                                    const QString &agentId) const
{
    const auto found = m_startProblems.find(keyOf(agentId, serverId));
    if (found == m_startProblems.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Requires config.command to be set, as it is dereferenced without a test. Returns early when a
// launcher is already reserved or the endpoint can be reused; otherwise it throws when the launch
// fails or is stopped.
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
    // The process stays null until the start succeeds. A stop in that time erases the entry, and
    // the launch notices through ours().
    m_launchers[serverId] = Launcher{nullptr, generation};
    // Compares the generation as well as the id: after a stop and a new start the id is in the
    // table again, but it belongs to the newer launch.
    const auto ours = [this, &serverId, generation] {
        const auto found = m_launchers.find(serverId);
        return found != m_launchers.end() && found->second.generation == generation;
    };
    const QString stoppedText =
        u"MCP server %1 was stopped before initialization."_s.arg(config.name);
    std::shared_ptr<QProcess> launched;
    std::exception_ptr failure;
    try {
        // Reachable at this point implies alwaysLaunchCommand, so the port has to be freed before
        // the new process can listen on it.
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
        // Inserting a map replaces equal names, so the authentication profile wins over
        // config.env.
        environment.insert(profile);

        launched = newServerProcess(config, arguments, environment);
        // Connected before the start, so that neither early output nor an immediate exit is
        // missed.
        attachLauncherListeners(*launched, serverId, generation, config.name);
        co_await startServerProcess(launched, config);
        if (life.expired()) {
            co_return;
        }
        // The entry is gone if the server was stopped, or if its process exited, during the start.
        // Writing to the table then would create an entry for a dead launch.
        if (!ours()) {
            throw Exception(stoppedText);
        }
        m_launchers[serverId].process = launched;
        co_return;
    } catch (const std::exception &) {
        // The error is carried out of the handler because C++ does not allow co_await inside a
        // catch block, and the clean-up below has to wait for the process.
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    // Removes the reservation only if it is still this launch's, so a newer launch keeps its
    // entry.
    if (ours()) {
        m_launchers.erase(serverId);
    }
    if (launched && launched->state() != QProcess::NotRunning) {
        co_await terminateProcessTree(launched);
    }
    std::rethrow_exception(failure);
}

// Makes one attempt of at most 800 ms with just the host and port. Success means that something
// accepts connections there, not that it speaks MCP.
QCoro::Task<bool> McpService::isHttpEndpointReachable(QUrl url)
{
    QCoro::Task<bool> probing =
        m_connector->canConnect(url.host(), portOf(url), std::chrono::milliseconds(800));
    const bool reachable = co_await std::move(probing);
    co_return reachable;
}

// Returns at the first successful connection and throws at the deadline. A zero timeout throws
// without a probe.
QCoro::Task<> McpService::waitForHttpServer(QUrl url, std::chrono::milliseconds interval,
                                            std::chrono::milliseconds timeout)
{
    const std::weak_ptr<int> life = lifeToken();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The deadline is tested before a probe, not during it. With a timeout of 3 s and an interval
    // of 200 ms, a probe begun at 2.9 s may last until 3.9 s, and the pause after it until 4.1 s.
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

// The handlers hold a raw pointer, not the shared one, so the connections do not keep the process
// alive. The process is also their context object, so they end with it.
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
            // readAll() reads the current channel, which the handler of the other stream may have
            // changed.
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
                         // The process can outlive the service, because releaseProcess() lets a
                         // running one finish on its own.
                         if (life.expired()) {
                             return;
                         }
                         handleLauncherExit(serverId, generation, serverName, *raw);
                         m_processJob->forgetIfEmpty(raw->processId());
                     });
}

// Runs inside the finished signal. Clears the launcher entry, then fails the starts still waiting
// and closes the HTTP side of the server's sessions.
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
        // Looked up per key, as failing an earlier session's completion may resume code that
        // removes this one.
        if (!entry) {
            continue;
        }
        if (entry->initialization && !entry->initialization->isSettled()) {
            // The copy keeps the completion alive while fail() runs, even if a resumed waiter
            // removes the session.
            const std::shared_ptr<McpCompletion> signal = entry->initialization;
            signal->fail(
                plainError(u"MCP server %1 exited before initialization (code %2)"_s.arg(serverName)
                               .arg(exitCode)));
        }
        cleanupHttp(key);
    }
}

// The launcher stays while some session of the server has an HTTP client or is still starting.
// With two agents on one server, stopping the first leaves it running and stopping the second ends
// it.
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
    // Erased before the wait, so that the exit handler finds nothing to clean up and a new start
    // can reserve its own launcher while the old process is ending.
    m_launchers.erase(found);
    // Null while the launch is still under way; erasing the entry is then enough, as the launch
    // checks ours() and ends its own process.
    if (process) {
        co_await terminateProcessTree(process);
    }
}

// Builds the process without starting it; config.command must be set. The given variables are laid
// over the system environment, so equal names are replaced and the rest is inherited.
std::shared_ptr<QProcess> McpService::newServerProcess(const McpServerConfig &config,
                                                       const QStringList &arguments,
                                                       const QMap<QString, QString> &environment)
{
    // The deleter defers the deletion because the last reference can drop while the process emits
    // finished, as when handleLauncherExit() erases the launcher.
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

// Returns once the process runs and throws otherwise. FailedToStart means that the program could
// not be run; other failures are reported as an early exit with its code.
QCoro::Task<> McpService::startServerProcess(std::shared_ptr<QProcess> process,
                                             McpServerConfig config)
{
    const std::weak_ptr<int> life = lifeToken();
    process->start();
    const bool started = co_await platform::waitForProcessStart(process.get());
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
    // Must follow the start, since a process has no id before it runs.
    m_processJob->assign(*process);
}

// Ends the tree, waits up to 5 s, then kills the process itself and waits up to 5 s more. It
// returns even if the process survives both. The shared pointer is taken by value so that the
// object lasts through the waits.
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
    // The state is read again because the process may have ended just as the wait timed out.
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

// Does nothing for an unknown key, so stopping twice is harmless. Requests still pending are not
// failed here: each holds its own completion and runs into its time limit.
QCoro::Task<> McpService::stopSession(SessionKey key)
{
    const auto found = m_sessions.find(key);
    if (found == m_sessions.end()) {
        co_return;
    }
    std::unique_ptr<Session> entry = std::move(found->second);
    // Taken out of the table before the first wait, so that a new start under the same key gets a
    // fresh session and is not touched by the rest of this stop.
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
    // Looks for other users of the launcher, so the stopped session must have left the table by
    // now.
    co_await endLauncherIfUnused(key.serverId);
}

// Does not wait: processes are asked to terminate and left to releaseProcess(). Both tables are
// emptied before the completions fail, so code resumed by a failure finds no sessions or
// launchers.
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

// Returns the unsettled completions instead of failing them, so that the caller decides when
// waiters resume. The sessions are taken by value and are destroyed with the call, which closes
// their HTTP clients.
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
        // With the flag set, waiting requests are handed over as well, and the caller can end them
        // at once instead of letting them time out.
        if (withPendingRequests && entry->pending) {
            for (const auto &[id, request] : *entry->pending) {
                open.push_back(request);
            }
        }
    }
    return open;
}

// Later sources win: config.env first, then the authentication profile, then the provider
// variables. A GOOGLE_CLIENT_ID in config.env is therefore replaced when the provider supplies
// one.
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

// Gives an empty map for servers without a stdio provider. For the others it throws when there is
// no storage folder, as before sign-in, or when the provider is not supported.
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
    // Spaces around the name are ignored but case is not: " google " passes and "Google" throws.
    if (provider != u"google"_s) {
        throw StateError(u"Unsupported stdio MCP auth provider \"%1\" for \"%2\"."_s.arg(
            config.auth->provider, config.serverId));
    }
    const platform::BuildSettings &settings = platform::BuildSettings::current();
    // Blank values are left out rather than set to empty text, so a variable of that name from
    // config.env or the system stays in force.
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

// QProcess cannot start a program in a missing working directory, so the launch calls this before
// it creates the process.
void McpService::ensureCwdDirectoryExists(const McpServerConfig &config)
{
    const QString cwd = config.cwd.value_or(QString()).trimmed();
    if (!cwd.isEmpty()) {
        FileIo::ensureDirectory(cwd);
    }
}

// Returns true only if there was a listener and all of them ended. Hosts that are not loopback
// give false, since process ids found here say nothing about another machine's port.
QCoro::Task<bool> McpService::killListeningProcessOnPort(QUrl url, bool includeLeftovers)
{
    if (!isLoopbackHost(url.host())) {
        co_return false;
    }
    const QList<qint64> listeners = platform::processesListeningOn(portOf(url));
    // All owners are checked before one is ended. If the port has one process of ours and one
    // foreign one, the result is false and both keep running.
    for (const qint64 pid : listeners) {
        const bool ours =
            m_processJob->contains(pid) || (includeLeftovers && platform::carriesOwnerMarker(pid));
        if (!ours) {
            co_return false; // a program of someone else's is never ended
        }
    }
    // With no listener found there is nothing to free, although the endpoint answered, so the
    // result is false.
    bool ended = !listeners.isEmpty();
    for (const qint64 pid : listeners) {
        // Awaited before the results are combined, so a tree that fails to end does not keep the
        // next ones from being tried.
        const bool gone = co_await platform::endProcessTree(pid);
        ended = ended && gone;
    }
    co_return ended;
}

} // namespace tovrin
