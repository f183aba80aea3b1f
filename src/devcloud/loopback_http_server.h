#pragma once

#include "devcloud/http_request.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <optional>

class QTcpSocket;

namespace tovrin {

// An HTTP/1.1 server on 127.0.0.1 only: accepts connections, parses one request per connection
// (a body by "Content-Length" or chunked) and hands it to the handler, which answers on the
// socket, usually through writeResponse. The server owns the sockets and closes those still open
// when it goes.
class LoopbackHttpServer final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const HttpRequest &, QTcpSocket *)>;

    struct Options
    {
        // A larger body is not read: the handler gets the request with bodyTooLarge set and an
        // empty body. 0 means no limit.
        qint64 maxBodyBytes = 0;
    };

    explicit LoopbackHttpServer(Handler handler);
    LoopbackHttpServer(Handler handler, Options options);
    ~LoopbackHttpServer() override;

    // Listens on 127.0.0.1 at port, 0 for one the system chooses; false when it cannot, with
    // the reason in errorString().
    bool listen(quint16 port = 0);
    QString errorString() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    // "HTTP/1.1 <status> <reason>\r\n"
    static QByteArray statusLine(int status);
    // Writes a whole reply with its length and "Connection: close", then closes the connection.
    static void writeResponse(QTcpSocket *socket, int status,
                              const QList<QPair<QByteArray, QByteArray>> &headers,
                              const QByteArray &body);

private:
    void acceptConnections();
    void readFrom(QTcpSocket *socket);

    struct Connection
    {
        QByteArray buffer;
        bool answered = false;
        // A request whose body is over the limit waits here while the rest of the body is read
        // and dropped: a client still sending would miss an answer given sooner.
        std::optional<HttpRequest> tooLarge;
        qint64 bytesToDrop = 0;
    };

    void answer(Connection &connection, const HttpRequest &request, QTcpSocket *socket);

    Handler m_handler;
    Options m_options;
    QTcpServer m_server;
    QHash<QTcpSocket *, Connection> m_connections;
};

} // namespace tovrin
