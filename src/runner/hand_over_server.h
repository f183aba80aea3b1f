#pragma once

#include "runner/hand_over_message.h"

#include <QLocalServer>
#include <QObject>

#include <chrono>
#include <functional>

class QLocalSocket;

namespace tovrin {

// Listens on the user's local socket for what later starts of the program hand over. Each
// connection is read without blocking, for at most five seconds and at most one message; one
// that is too long, cut short or of another shape is dropped with a log line.
class HandOverServer final : public QObject
{
    Q_OBJECT

public:
    using Receiver = std::function<void(const HandOverMessage &)>;

    explicit HandOverServer(Receiver receiver, QObject *parent = nullptr);
    ~HandOverServer() override;

    // Only the user's own processes may connect. A socket file left by a copy that ended is
    // removed first (the caller holds the claim, so no running copy owns it).
    bool listen(const QString &name);
    void close();
    bool isListening() const;
    QString errorString() const;

    void setReadLimit(std::chrono::milliseconds limit);

    struct Connection;

private:
    void acceptConnections();
    void read(Connection &connection);

    Receiver m_receiver;
    QLocalServer m_server;
    std::chrono::milliseconds m_readLimit{std::chrono::seconds(5)};
};

} // namespace tovrin
