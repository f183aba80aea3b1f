#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QTcpSocket;
class QTimer;

namespace tovrin {

// The loopback listener that receives the browser's redirect at the end of an OAuth sign-in: a
// small HTTP/1.1 responder on 127.0.0.1 with a port the system chooses. Every connection is read
// as its bytes arrive and each request is answered as soon as it is complete, one at a time, so
// an idle connection (browsers open speculative ones) never holds up the redirect on another.
// Requests are bounded in size and in the time they may take; every connection is closed after
// its answer.
class McpOAuthCallback final : public QObject
{
    Q_OBJECT

public:
    using Parameters = QMap<QString, QString>;

    struct Limits
    {
        // The request line and headers; a longer request is answered 431 and dropped.
        qsizetype maxRequestBytes = 64 * 1024;
        // From the connection's opening to its request's end; a slower one is dropped.
        std::chrono::milliseconds requestTime{30000};
    };

    // Listens on 127.0.0.1 with a port of the system's choosing. Throws Exception when no port
    // can be bound.
    static std::unique_ptr<McpOAuthCallback> listen(Limits limits);
    static std::unique_ptr<McpOAuthCallback> listen() { return listen(Limits()); }

    ~McpOAuthCallback() override;
    Q_DISABLE_COPY_MOVE(McpOAuthCallback)

    // "http://127.0.0.1:<port>/callback", the redirect URI of the sign-in.
    QString redirectUri() const { return m_redirectUri; }

    // The query parameters of the first "/callback" request that carries "code" or "error"
    // (values form-decoded, the first of a repeated name kept); an empty map when the listener
    // stopped accepting requests first; none when the limit passes first.
    QCoro::Task<std::optional<Parameters>> waitForResult(std::chrono::milliseconds limit);

    // Stops listening and drops every open connection. Acts once; later calls do nothing.
    void close();
    bool isClosed() const { return m_closed; }

Q_SIGNALS:
    // The result arrived or the listener stopped accepting requests.
    void ended();

private:
    struct Connection
    {
        QByteArray buffer;
        QTimer *deadline = nullptr;
    };

    explicit McpOAuthCallback(Limits limits);

    void acceptConnections();
    void readFrom(QTcpSocket *socket);
    void serve(QTcpSocket *socket, const QByteArray &head);
    void answer(QTcpSocket *socket, int status, const QByteArray &contentType,
                const QByteArray &body);
    void drop(QTcpSocket *socket);
    void endStream();

    Limits m_limits;
    QTcpServer m_server;
    QString m_redirectUri;
    QHash<QTcpSocket *, Connection> m_connections;
    std::optional<Parameters> m_result;
    bool m_streamEnded = false;
    bool m_closed = false;
};

} // namespace tovrin
