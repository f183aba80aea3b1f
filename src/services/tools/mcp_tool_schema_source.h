#pragma once

#include "models/json_support.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <vector>

namespace tovrin {

// Where the tool catalogue gets the plain MCP tool schemas of an agent's servers. The default
// asks the MCP client; tests substitute their own lists.
class McpToolSchemaSource
{
public:
    McpToolSchemaSource() = default;
    virtual ~McpToolSchemaSource() = default;
    Q_DISABLE_COPY_MOVE(McpToolSchemaSource)

    // For every enabled server of the account whose id is in serverIds, in file order: starts it
    // in the agent's session (a blank agent id names the agent-less one), lists its tools and
    // enriches each with its server. A server that fails to start or list is logged and left
    // out. No ids give no schemas without reading the configuration.
    virtual QCoro::Task<std::vector<Json>> mcpToolSchemas(QString agentId, QStringList serverIds);
};

} // namespace tovrin
