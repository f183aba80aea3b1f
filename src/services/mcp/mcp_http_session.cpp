/*
 * Connects to an MCP server over HTTP, posts JSON-RPC messages to it and hands the replies to
 * handleServerMessage. A start gathers headers and a token, launches the server if a command is
 * configured, waits for it, creates the HttpSession and then runs initialization. Each message is
 * one POST whose reply is read either as an event stream or as one whole body. The session entry
 * is shared by coroutines that can be stopped or overtaken while they wait, so after a wait the
 * code checks that the service still lives and looks the entry up again.
 */
#include "models/exceptions.h"
#include "models/json_support.h"
#include "services/config/auth_service.h"
#include "services/http_exchange.h"
#include "services/http_stream.h"
#include "services/mcp/mcp_completion.h"
#include "services/mcp/mcp_event_stream_reader.h"
#include "services/mcp/mcp_http_headers.h"
#include "services/mcp/mcp_log_redactor.h"
#include "services/mcp/mcp_logging.h"
#include "services/mcp/mcp_oauth_client.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/mcp_service_internal.h"
#include "services/startup_profiler.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr int kLoggedBodyCharacters = 2000;
// Also sizes the part of an event stream that is kept for the log, see kPreviewBytes in
// readHttpReply.
constexpr int kLoggedInitializeCharacters = 500;
// Sign-ins after a 401 to "initialize" before the 401 fails the request.
constexpr int kSignInsPerMessage = 1;

// The text, or its first limit characters followed by "...".
QString previewOf(const QString &text, int limit)
{
    // The dots come on top of the limit: with a limit of 500, a text of 500 characters stays whole
    // and one of 501 becomes 503 characters.
    return text.size() <= limit ? text : text.left(limit) + u"..."_s;
}

QByteArrayView withoutLeadingSpace(QByteArrayView bytes)
{
    // The cast keeps bytes above 127 in the range 128 to 255; a signed char would turn into a huge
    // code point.
    while (!bytes.isEmpty() && QChar::isSpace(uchar(bytes.front()))) {
        bytes = bytes.sliced(1);
    }
    return bytes;
}

// Whether the start of a body without an event-stream content type is enough to tell whether it
// is one after all (it begins with "event:" or "data:").
bool bodyKindDecided(QByteArrayView head)
{
    // Six bytes suffice because "event:" is the longer prefix. Shorter starts are decided once
    // neither prefix can begin with them: "{" is decided at once, "da" needs more bytes, and a
    // blank start tells nothing yet.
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
    // A strict caller gets the FormatException, because the text is going to be parsed as a
    // message; otherwise the text only serves an error message or a log line.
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
    // The first match wins. A missing header and an empty one give the same empty result.
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

} // namespace

using mcp_internal::endpointOf;
using mcp_internal::errorTextOf;
using mcp_internal::idAsInteger;
using mcp_internal::kDefaultRequestTimeoutSeconds;
using mcp_internal::portOf;

McpService::HttpSession::HttpSession(QUrl url)
    : client(new QNetworkAccessManager)
    , endpoint(std::move(url))
{
}

McpService::HttpSession::~HttpSession()
{
    // Deletion waits for the event loop, so a handler that runs from one of the client's own
    // signals can finish before the client goes.
    client->deleteLater();
}

// Runs one start from credentials to initialization. A failure marks the session failed and stops
// it. If a command is configured and something still answers at the endpoint, the process on that
// port is killed and the start is tried once more. Failures are logged and reported here at the
// end, unless the retry takes over.
QCoro::Task<> McpService::startStreamableHttpServer(McpServerConfig config, SessionKey key,
                                                    bool allowRestartOnReuseFailure,
                                                    bool forceRefresh)
{
    // The service can be destroyed during any wait below. The weak pointer lives in the
    // coroutine's frame, so it can be tested without touching the service, and this test has to
    // come before any use of a member.
    const std::weak_ptr<int> life = lifeToken();
    markInitializationInProgress(key);
    // Identifies this start. A stop or a newer start under the same key changes or removes the
    // entry, and current() then turns false.
    const quint64 generation = session(key).generation;
    const auto current = [this, &key, generation] {
        const Session *entry = findSession(key);
        return entry && entry->generation == generation;
    };
    const QString stoppedText =
        u"MCP server %1 was stopped before initialization."_s.arg(config.name);
    const QUrl endpoint = endpointOf(config).value_or(QUrl());
    // With a command the client may launch the server and, after a failure, free its port; without
    // one it only connects.
    const bool hasCommand = config.command && !config.command->trimmed().isEmpty();
    // Kept for use after the catch block, since a handler cannot contain co_await and the cleanup
    // has to wait.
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
        // A missing or blank token leaves the session's bearer token as it was.
        if (token && !token->trimmed().isEmpty()) {
            session(key).bearerToken = *token;
        }
        // Probed before the launch, which is told whether something already answers at the
        // endpoint.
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

        // The wait also applies to a server without a command, which someone else may still be
        // starting.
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
        // Must be in place before initialization, because sendHttpMessage throws for a session
        // without http. The set of pending requests starts empty with it, and cleanupHttp clears
        // the two together.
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
    // Only the start that still owns the session may mark it failed and stop it. One that was
    // stopped or overtaken goes straight to the log and the report, leaving the newer start's
    // state alone.
    if (current()) {
        markInitializationFailed(key, failure);
        m_startProblems[key] = errorTextOf(failure);
        co_await stopSession(key);
        if (life.expired()) {
            co_return;
        }
        if (allowRestartOnReuseFailure && hasCommand) {
            // Asked after stopSession: whatever still answers now was not ended by the stop and
            // may hold the port.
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
                // Prepares the entry for a second start. The new generation has to be set before
                // the call, which reads it at its beginning as its own mark.
                Session &entry = session(key);
                // Zero or a negative number of seconds means the default.
                entry.timeoutSeconds = config.timeoutSeconds > 0 ? config.timeoutSeconds
                                                                 : kDefaultRequestTimeoutSeconds;
                entry.initialization = std::make_shared<McpCompletion>();
                entry.config = config;
                entry.generation = ++m_generationCounter;
                // Passing false rules out a further retry, so there are at most two starts. The
                // second one reports its own outcome, and the first failure is not reported
                // separately.
                co_await startStreamableHttpServer(config, key, false, forceRefresh);
                co_return;
            }
        }
    }
    qCWarning(lcMcp).noquote() << u"Failed to start MCP server %1: %2"_s.arg(config.name,
                                                                             errorTextOf(failure));
    reportError(u"start_streamable_http_server"_s, config, failure);
}

// Drops the HTTP side of a session and leaves its entry in place. A message still waiting for its
// response then finds its weak pointer expired, and its next call of active() throws.
void McpService::cleanupHttp(const SessionKey &key)
{
    Session *entry = findSession(key);
    if (entry && entry->http) {
        entry->http.reset();
        entry->pending.reset();
    }
}

// Posts one message and returns once its reply has been read. A 401 can lead to one token refresh
// and, for "initialize", one sign-in, each followed by a new POST, so a message is sent at most
// three times: the first attempt, one after the refresh and one after the sign-in. Other statuses
// from 400 up fail at once with the body in the error text.
QCoro::Task<> McpService::sendHttpMessage(SessionKey key, Json message,
                                          std::optional<qint64> timeoutSecondsOverride)
{
    const std::weak_ptr<int> life = lifeToken();
    // The object test comes first because value() throws on other JSON types, while find() below
    // simply finds nothing in them.
    const bool initialize = message.is_object() && message.value("method", Json()) == "initialize";
    std::optional<qint64> expectedId;
    if (const auto id = message.find("id"); id != message.end()) {
        expectedId = idAsInteger(*id);
    }
    // Written out once, so a repeated POST carries the same bytes and the same id.
    const QByteArray body = dumpCompactUtf8(message);
    // Looks the session up on every call, because a reference kept across a wait could point to an
    // entry that is gone. Throws when the session was stopped meanwhile.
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
        // Asked again on each attempt, so a token that was renewed since the last one is picked
        // up. If none is given, the session's present token stays in use.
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
        // This reference and http below are used only until the request is opened. After that wait
        // the code goes through sent and active() instead.
        Session &entry = active();
        // Copied because another message may replace the session's token during the wait, and the
        // refresh must be told which token was refused.
        const QString sentToken = entry.bearerToken;
        // Weak, so that a late response neither keeps a stopped session alive nor writes its
        // session id into the one that followed.
        const std::weak_ptr<HttpSession> sent = entry.http;
        const HttpSession &http = *entry.http;
        const McpHttpHeaders::Headers headers =
            McpHttpHeaders::build(entry.extraHeaders, entry.bearerToken, http.sessionId,
                                  http.protocolVersion, initialize);
        // Redacting and writing out the message costs time, so it is skipped when the debug lines
        // would be dropped.
        if (lcMcp().isDebugEnabled()) {
            // The profile's headers are secrets of the user's whatever their names.
            McpHttpHeaders::Headers shown = McpLogRedactor::redactHeaders(headers);
            for (std::pair<QString, QString> &header : shown) {
                for (auto it = entry.extraHeaders.cbegin(); it != entry.extraHeaders.cend(); ++it) {
                    // Letter case is ignored because set may have replaced the profile's spelling:
                    // its "authorization" can stand in the list as "Authorization".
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
            // Redacted as JSON before the text is cut. A cut could remove a value's closing quote,
            // without which the pattern of redactBody does not match.
            const QString redacted = dumpCompact(McpLogRedactor::redactJson(message));
            const QString url = http.endpoint.toString();
            // One call of arg fills all the places in a single pass, so a "%1" inside a value is
            // left as it is.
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
        // The caller's override wins over the server's configured timeout.
        const std::chrono::seconds limit(
            timeoutSecondsOverride.value_or(requestTimeoutSecondsForServer(key)));
        int status = 0;
        QByteArray contentType;
        QByteArray errorBody;
        QList<QPair<QByteArray, QByteArray>> responseHeaders;
        bool timedOut = false;
        // Covers the opening, the reading of the reply and the error body, so a timeout in any of
        // them ends in the same message naming the server.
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
            // Taken from error responses too. A response without the header leaves the known
            // session id in place.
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
        // Throws when the session was stopped while the response was read, so no refresh or
        // sign-in begins for it.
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
            // Without a new token the code falls through to the sign-in, or to the error when this
            // is not "initialize".
            if (token && !token->trimmed().isEmpty()) {
                active().bearerToken = *token;
                continue;
            }
        }
        // Limited to "initialize": for a later message a 401 that the refresh did not cure is an
        // error, and no sign-in is started in the middle of a session.
        if (status == 401 && initialize && config && signIns < kSignInsPerMessage) {
            ++signIns;
            QMap<QString, QString> challenge;
            // The response headers go along because a 401 can describe there how to authorize.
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

// Reads a successful response in one of two ways. An event stream is handled piece by piece while
// it is open; any other body is read to its end and handled as one message. The stream is held by
// a shared pointer in this coroutine, so it stays valid through every wait.
QCoro::Task<> McpService::readHttpReply(SessionKey key, std::shared_ptr<HttpStream> stream,
                                        std::optional<qint64> expectedId, bool initialize)
{
    const std::weak_ptr<int> life = lifeToken();
    const QByteArray contentType = stream->contentType();
    // Without an event-stream content type, the first non-blank bytes tell.
    QByteArray head;
    bool eventStream = contentType.toLower().contains("text/event-stream");
    if (!eventStream) {
        // Reads only as much as the decision needs. A body that ends early is judged by what has
        // arrived.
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
        // The bytes read for the decision go to the reader first. When the content type had
        // already decided, this is an empty piece, which still enters the loop and leads to the
        // first read.
        std::optional<QByteArray> piece = std::move(head);
        while (piece) {
            // White space before the first event may span several pieces: a blank piece becomes
            // empty and the next one is trimmed as well.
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
        // Hands over a last event that the server did not close with an empty line.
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
    // The bytes read for the decision belong in front of the rest. Invalid text throws here rather
    // than reaching the parser altered.
    const QString text = replyText(head + rest, contentType, true);
    if (initialize) {
        logInitializeResponse(key.serverId, stream->status(), contentType, stream->headers(), text);
    }
    const QString body = text.trimmed();
    // A blank body holds no message, so it ends the read without an error.
    if (body.isEmpty()) {
        co_return;
    }
    const bool consumed = handleServerMessage(key, body, expectedId);
    if (consumed || !expectedId) {
        co_return;
    }
    const Session *entry = findSession(key);
    // An unrecognized body fails the request while it is still pending, so the caller does not
    // wait for an answer that this response failed to give. If the id is no longer pending, or the
    // session is gone, nobody is left to tell.
    if (entry && entry->pending && entry->pending->contains(*expectedId)) {
        throw Exception(u"Unrecognized MCP response for %1 request id=%2: %3"_s.arg(
            key.serverId, QString::number(*expectedId), body));
    }
}

// Passes events on in the order they arrived and without an expected id, since a stream may carry
// notifications and server requests beside the reply.
void McpService::handleSseEvents(const SessionKey &key, const QStringList &events)
{
    for (const QString &event : events) {
        handleServerMessage(key, event);
    }
}

} // namespace tovrin
