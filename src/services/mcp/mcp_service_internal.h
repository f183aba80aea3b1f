#pragma once

#include "services/mcp/mcp_service.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <exception>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QProcess;

namespace tovrin {

class McpCompletion;

// The state of one session and the helpers that the units of McpService share; included by
// those units only.

struct McpService::HttpSession
{
    explicit HttpSession(QUrl url);
    // Closes the client. It goes later, never from inside the signal of one of its replies; its
    // replies still in flight end with it.
    ~HttpSession();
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

namespace mcp_internal {

constexpr qint64 kDefaultRequestTimeoutSeconds = 20;

// An Exception with the message, as an exception_ptr.
std::exception_ptr plainError(const QString &message);
// The text of the error, as currentErrorText() gives it.
QString errorTextOf(const std::exception_ptr &error);
// A JSON-RPC id as a number: an integer, or text that reads as one.
std::optional<qint64> idAsInteger(const Json &id);
// The trimmed URL of an HTTP server; none when it has none.
std::optional<QUrl> endpointOf(const McpServerConfig &config);
// The URL's port, or the scheme's default.
quint16 portOf(const QUrl &url);

} // namespace mcp_internal

} // namespace tovrin
