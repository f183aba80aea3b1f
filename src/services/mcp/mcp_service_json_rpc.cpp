/*
 * Carries JSON-RPC messages in both directions and pairs replies with the requests waiting for
 * them. A request registers a completion under its id in the session's pending table, sends the
 * message over HTTP or the process's standard input, then waits until the completion settles or
 * the limit passes. Incoming text is parsed and sorted into server requests, which are answered in
 * background tasks, and replies, which settle the matching completion. The pending table is the
 * shared state, so it is looked up afresh after each suspension.
 */
#include "models/exceptions.h"
#include "models/json_support.h"
#include "services/mcp/mcp_completion.h"
#include "services/mcp/mcp_log_redactor.h"
#include "services/mcp/mcp_logging.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/mcp_service_internal.h"
#include "services/task_scope.h"

#include <QLoggingCategory>
#include <QProcess>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

Q_LOGGING_CATEGORY(lcMcp, "tovrin.mcp")

using mcp_internal::idAsInteger;
using mcp_internal::kDefaultRequestTimeoutSeconds;

// A missing session and a timeout of zero or less both fall back to the default, so the result is
// positive.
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
    // The counter is shared by all sessions, so an id is not reused when a session is stopped and
    // started again under the same key.
    const qint64 id = m_requestCounter++;
    Session &entry = session(key);
    if (!entry.pending) {
        entry.pending.emplace();
    }
    // Registered before sending, so that a reply arriving while the send is still under way finds
    // its entry.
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

    // Searches for the session again because it may have been removed during a wait. Erasing an id
    // that deliverReply() already took out does nothing.
    const auto removePending = [this, &key, id] {
        Session *current = findSession(key);
        if (current && current->pending) {
            current->pending->erase(id);
        }
    };
    // The error is kept so that the shutdown check comes first: removePending() uses the service,
    // which may be gone.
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
    // The wait starts after the send has finished, so with a limit of 20 a send that takes 5
    // seconds makes the request last up to 25.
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

// HTTP wins when a session has both transports. The timeout applies to HTTP only; for a process
// the line is handed to QProcess, which writes it later, without waiting for the server to read
// it.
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
    // The newline ends the message on the stdio transport. Compact JSON holds no raw line break,
    // as those inside strings are escaped, so one message is one line.
    line.append('\n');
    entry->process->write(line);
    co_return;
}

// The id is kept as Json, so a text id goes back as text and the server can match it.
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

// Returns true when the message was a server request or settled a pending one. Blank text and
// invalid JSON give false rather than an exception, so one bad line does not end the reading.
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
    // An id together with a method marks a request from the server, so this test must come before
    // the one for replies, which looks at the id alone.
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
        // The number is read before the move, since id points into message.
        const std::optional<qint64> number = idAsInteger(*id);
        return number && deliverReply(key, *number, std::move(message));
    }
    // The fallback is for replies with no id member at all, where the caller knows which request
    // they answer. Notifications have neither result nor error and end in false.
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
    // A reply that comes after its request timed out ends here, because the request has removed
    // its entry.
    if (found == entry->pending->end()) {
        return false;
    }
    // A copy of the pointer keeps the completion alive once its entry is erased, which has to
    // happen before settling.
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

} // namespace tovrin
