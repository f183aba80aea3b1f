#pragma once

#include "models/json_support.h"
#include "models/tool_execution_result.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

// What the model/tool-call loop needs of the tools: the catalogue of an agent and the execution
// of a built-in or MCP tool. The program uses ToolsServiceDispatch; tests script their own.
class LlmToolDispatch
{
public:
    using SharedToolList = std::shared_ptr<const std::vector<Json>>;

    virtual ~LlmToolDispatch() = default;

    // Every tool the agent could call with these MCP servers.
    virtual QCoro::Task<SharedToolList> availableTools(QString agentId, QStringList serverIds) = 0;
    // Runs a built-in tool; may raise (the loop turns that into a failed result).
    virtual QCoro::Task<ToolExecutionResult>
    executeLocalTool(QString toolName, Json arguments, QString agentId,
                     std::optional<QString> executionId) = 0;
    // Runs the tool of an MCP server; may raise like executeLocalTool.
    virtual QCoro::Task<ToolExecutionResult> executeMcpTool(QString toolName, Json arguments,
                                                            QString agentId, QStringList serverIds,
                                                            QString executionId,
                                                            QString callId) = 0;
};

} // namespace tovrin
