/*
 * Probes a TCP endpoint by starting a connection and sleeping between socket state changes until
 * it is connected, has failed or has run out of time.
 */
#include "services/mcp/mcp_endpoint_connector.h"

#include "services/signal_wait.h"

#include <QTcpSocket>

namespace tovrin {

namespace {

class TcpConnector final : public McpEndpointConnector
{
public:
    QCoro::Task<bool> canConnect(QString host, quint16 port,
                                 std::chrono::milliseconds limit) override
    {
        QTcpSocket socket;
        socket.connectToHost(host, port);
        // A refused connection ends the attempt at once rather than at the limit.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // One attempt passes through several states, such as host lookup and connecting. The
        // remaining time is worked out anew for each wait, so the limit covers the whole attempt:
        // with 500 ms given and 200 ms spent on lookup, 300 ms remain.
        while (socket.state() != QAbstractSocket::ConnectedState
               && socket.state() != QAbstractSocket::UnconnectedState) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds(0)) {
                break;
            }
            auto change = waitForSignal(&socket, &QAbstractSocket::stateChanged, left);
            co_await std::move(change);
        }
        const bool connected = socket.state() == QAbstractSocket::ConnectedState;
        // A half-open attempt is dropped with the socket.
        socket.abort();
        co_return connected;
    }
};

} // namespace

std::unique_ptr<McpEndpointConnector> McpEndpointConnector::tcp()
{
    return std::make_unique<TcpConnector>();
}

} // namespace tovrin
