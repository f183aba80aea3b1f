#pragma once

#include <QString>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace tovrin {

// Tests whether an MCP endpoint accepts TCP connections: one connection attempt, closed at once.
class McpEndpointConnector
{
public:
    // Real connection attempts through the network stack.
    static std::unique_ptr<McpEndpointConnector> tcp();

    virtual ~McpEndpointConnector() = default;

    // Whether a connection to the host and port opened within the limit. Never throws.
    virtual QCoro::Task<bool> canConnect(QString host, quint16 port,
                                         std::chrono::milliseconds limit) = 0;
};

} // namespace tovrin
