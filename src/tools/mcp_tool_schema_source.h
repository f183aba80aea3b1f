#pragma once

#include "models/json_support.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <vector>

namespace tovrin {

// Where the tool catalogue gets the MCP tool schemas of an agent's servers. The default source
// knows no MCP tools; the MCP client supplies the real one.
class McpToolSchemaSource
{
public:
    McpToolSchemaSource() = default;
    virtual ~McpToolSchemaSource() = default;
    Q_DISABLE_COPY_MOVE(McpToolSchemaSource)

    // The schemas of the tools of these servers for this agent; may start the servers.
    virtual QCoro::Task<std::vector<Json>> mcpToolSchemas(QString agentId, QStringList serverIds);
};

} // namespace tovrin
