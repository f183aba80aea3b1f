/*
 * Accepts local connections and collects the bytes of each in its own Connection until a newline
 * arrives. New data, a disconnect and the time limit all lead to read() or finish(), and finish()
 * ends a connection just once. A message that parses goes to the receiver after its connection has
 * been closed. Everything runs from signals of the event loop, so the receiver is called in this
 * object's thread.
 */
#include "runner/hand_over_server.h"

#include "runner/runner_logging.h"

#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTimer>

namespace tovrin {

// One connection being read: a child of its socket, so it goes with it.
struct HandOverServer::Connection final : public QObject
{
    explicit Connection(QLocalSocket *socket)
        : QObject(socket)
        , socket(socket)
    {
    }

    QLocalSocket *socket = nullptr;
    QByteArray bytes;
    bool finished = false;
};

namespace {

// Ends the connection; a reason means the message is dropped.
void finish(HandOverServer::Connection &connection, const char *dropReason)
{
    if (connection.finished) {
        return;
    }
    // Set before abort(), whose disconnected signal can lead straight back into read().
    connection.finished = true;
    if (dropReason) {
        qCWarning(lcRunner).noquote() << "Dropped a hand-over from a later start:" << dropReason;
    }
    connection.socket->abort();
    // Deletion is deferred because the caller may be inside a signal of this socket and still use
    // the connection, which is deleted with it.
    connection.socket->deleteLater();
}

} // namespace

HandOverServer::HandOverServer(Receiver receiver, QObject *parent)
    : QObject(parent)
    , m_receiver(std::move(receiver))
{
    // The option takes effect when the server starts to listen, so it has to be set before
    // listen().
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &HandOverServer::acceptConnections);
}

HandOverServer::~HandOverServer() = default;

bool HandOverServer::listen(const QString &name)
{
    QLocalServer::removeServer(name);
    return m_server.listen(name);
}

void HandOverServer::close()
{
    m_server.close();
}

bool HandOverServer::isListening() const
{
    return m_server.isListening();
}

QString HandOverServer::errorString() const
{
    return m_server.errorString();
}

void HandOverServer::setReadLimit(std::chrono::milliseconds limit)
{
    m_readLimit = limit;
}

void HandOverServer::acceptConnections()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        auto *connection = new Connection(socket);
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket,
                [connection] { finish(*connection, "nothing complete within the time limit"); });
        // The timer is not restarted when data arrives: it limits the whole message, not the
        // pauses between its parts. A changed limit applies to connections accepted later.
        timer->start(m_readLimit);
        connect(socket, &QLocalSocket::readyRead, this, [this, connection] { read(*connection); });
        // A disconnect also reads, to take the last bytes and to drop an unfinished message
        // without waiting for the timer.
        connect(socket, &QLocalSocket::disconnected, this,
                [this, connection] { read(*connection); });
        // Bytes that came before readyRead was connected would otherwise wait for a signal that
        // may not come again.
        read(*connection);
    }
}

void HandOverServer::read(Connection &connection)
{
    if (connection.finished) {
        return;
    }
    QLocalSocket *socket = connection.socket;
    // Reads at most one byte past the limit, which bounds the buffer at 65537 bytes however much
    // the sender writes.
    connection.bytes.append(socket->read(HandOverMessage::kMaxBytes + 1 - connection.bytes.size()));
    const qsizetype end = connection.bytes.indexOf('\n');
    if (end < 0) {
        // 65536 bytes without a newline are already too many, as the newline would be byte 65537.
        if (connection.bytes.size() >= HandOverMessage::kMaxBytes) {
            finish(connection, "longer than 64 KiB");
        } else if (socket->state() != QLocalSocket::ConnectedState) {
            finish(connection, "cut off before its end");
        }
        return;
    }
    if (end + 1 > HandOverMessage::kMaxBytes) {
        finish(connection, "longer than 64 KiB");
        return;
    }
    QString why;
    // Whatever follows the first newline is ignored.
    const std::optional<HandOverMessage> message =
        HandOverMessage::parse(connection.bytes.left(end), &why);
    if (!message) {
        finish(connection, qPrintable(why));
        return;
    }
    // Ended first, so that a receiver running its own event loop cannot bring this connection back
    // here; the message is a separate copy.
    finish(connection, nullptr);
    m_receiver(*message);
}

} // namespace tovrin
