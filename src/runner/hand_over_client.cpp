#include "runner/hand_over_client.h"

#include "runner/runner_logging.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>

namespace tovrin {

namespace {

constexpr int kRetryPauseMs = 25;
// As long as the running copy waits for a message.
constexpr int kWriteLimitMs = 5000;

} // namespace

bool HandOverClient::send(const QString &name, const HandOverMessage &message,
                          std::chrono::milliseconds budget)
{
    const QByteArray line = message.encode();
    if (line.isEmpty() || name.isEmpty()) {
        return false;
    }
    const QDeadlineTimer deadline(budget);
    QLocalSocket socket;
    while (true) {
        socket.connectToServer(name);
        if (socket.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
            break;
        }
        if (deadline.hasExpired()) {
            qCInfo(lcRunner).noquote()
                << "The running copy of the program took no hand-over:" << socket.errorString();
            return false;
        }
        // No socket yet: the running copy has claimed but is still starting.
        QThread::msleep(kRetryPauseMs);
    }
    socket.write(line);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kWriteLimitMs)) {
            return false;
        }
    }
    socket.disconnectFromServer();
    return true;
}

} // namespace tovrin
