/*
 * Runs an MCP server as a child process and reads its messages from standard output, one per line.
 * A start builds the environment, attaches the listeners, launches the process, registers it on
 * the session and then initializes it, settling the session's completion at the end. Output passes
 * from the byte buffer through line splitting to JSON handling. The session's generation number
 * ties a start and its listeners together, so events from an outdated process leave a newer
 * session alone.
 */
#include "models/exceptions.h"
#include "models/json_support.h"
#include "models/utf8_stream_decoder.h"
#include "platform/process_job.h"
#include "platform/process_tree.h"
#include "services/mcp/mcp_completion.h"
#include "services/mcp/mcp_log_redactor.h"
#include "services/mcp/mcp_logging.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/mcp_service_internal.h"

#include <QLoggingCategory>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <cstring>

using namespace Qt::StringLiterals;

namespace tovrin {

using mcp_internal::errorTextOf;
using mcp_internal::plainError;

QCoro::Task<> McpService::startStdioServer(McpServerConfig config, SessionKey key,
                                           bool forceRefresh)
{
    const std::weak_ptr<int> life = lifeToken();
    // Creates the session if needed and remembers its generation. If the number later differs, or
    // the session is missing, this start has been overtaken.
    const quint64 generation = session(key).generation;
    const auto current = [this, &key, generation] {
        const Session *entry = findSession(key);
        return entry && entry->generation == generation;
    };
    const QString stoppedText =
        u"MCP server %1 was stopped before initialization."_s.arg(config.name);
    // Declared outside the try block so that the cleanup can still reach a process that was
    // launched but not registered.
    std::shared_ptr<QProcess> launched;
    std::exception_ptr failure;
    try {
        const QMap<QString, QString> environment = co_await buildStdioLaunchEnvironment(config);
        if (life.expired()) {
            co_return;
        }
        // After each suspension the life token is checked first, since current() itself reads the
        // service's session table.
        if (!current()) {
            throw Exception(stoppedText);
        }
        ensureCwdDirectoryExists(config);
        const QStringList arguments = forceRefresh ? config.argumentsForceRefreshed() : config.args;
        qCInfo(lcMcp).noquote() << u"Starting MCP server (stdio): %1 with command: %2 %3"_s.arg(
            config.name, *config.command,
            textForm(jsonArray(McpLogRedactor::redactArguments(arguments))));

        launched = newServerProcess(config, arguments, environment);
        // Attached before the process starts, so early output or an early exit is not missed.
        attachStdioListeners(key, *launched, generation, config.name);
        co_await startServerProcess(launched, config);
        if (life.expired()) {
            co_return;
        }
        if (!current()) {
            throw Exception(stoppedText);
        }
        // Registered before initialization, because handleExit() acts only on the session's
        // registered process; a server that dies during the handshake is then noticed. The pending
        // table starts out empty for the new process.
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
        // C++ does not allow co_await inside a catch block, so the error is kept and the cleanup
        // that has to wait follows after it.
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    if (current()) {
        // Comes before stopSession() because the completion is found through the session; waiters
        // thus receive the real cause.
        markInitializationFailed(key, failure);
        m_startProblems[key] = errorTextOf(failure);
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

// The process is both sender and context, so the connections end with it. The lambdas hold a raw
// pointer, since a shared one would make the process keep itself alive. Each checks the life token
// because the process can outlast the service.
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

// Splits output into lines across chunk borders. With {"a" in the buffer and a chunk of :1} plus
// newline plus {"b, the first four bytes of the chunk complete the line {"a":1}, and {"b stays in
// the buffer for the next read.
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
    // Cannot run past the front, because the search above has already found a newline in this
    // chunk.
    while (*lastNewline != '\n') {
        --lastNewline;
    }
    const qsizetype completeInChunk = lastNewline - bytes.constData() + 1;
    // The unfinished tail becomes the new buffer before any line is handled, so session state is
    // already consistent if handling a line stops the session.
    QByteArray complete = std::exchange(entry->stdoutBuffer, bytes.mid(completeInChunk));
    complete.append(QByteArrayView(bytes).first(completeInChunk));
    const QString serverName = entry->config ? entry->config->name : key.serverId;

    const char *const end = complete.constData() + complete.size();
    // The text ends with a newline, so the search finds one in every round. The lines are views
    // into this local array and stay valid even if the session is removed.
    for (const char *start = complete.constData(); start < end;) {
        const char *stop =
            static_cast<const char *>(std::memchr(start, '\n', std::size_t(end - start)));
        QByteArrayView line(start, stop);
        start = stop + 1;
        // Servers that end lines with CR LF are accepted too.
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
    // Parsing fails both for broken UTF-8 and for text that is not JSON. Strict decoding tells
    // them apart: the first is logged and dropped, the second goes on as text, as does an empty
    // line.
    Utf8StreamDecoder decoder;
    const QString text = decoder.decode(line) + decoder.finish();
    if (decoder.hasError()) {
        qCWarning(lcMcp).noquote()
            << u"[%1] stdout error: FormatException: Invalid UTF-8 byte sequence"_s.arg(serverName);
        return;
    }
    handleServerMessage(key, text);
}

// Standard error is only logged; nothing on it is treated as a protocol message.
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
    // The exit is logged in any case, but state changes only if this is still the registered
    // process. One that was replaced, or that ended before registration, stops here.
    if (!entry || entry->generation != generation || entry->process.get() != &process) {
        return;
    }
    const std::shared_ptr<QProcess> held = std::move(entry->process);
    entry->pending.reset();
    // A partial line from the dead process must not be joined to the output of the next one.
    entry->stdoutBuffer.clear();
    // A start still in progress is failed right away, so its waiters learn the exit code; an
    // outcome already settled is left as it is.
    if (entry->initialization && !entry->initialization->isSettled()) {
        const std::shared_ptr<McpCompletion> signal = entry->initialization;
        signal->fail(
            plainError(u"MCP server %1 exited before initialization (code %2)"_s.arg(serverName)
                           .arg(exitCode)));
    }
}

} // namespace tovrin
