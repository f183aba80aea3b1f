#pragma once

#include "services/llm/llm_tool_dispatch.h"

namespace tovrin {

// The loop's tools in the program: asks ToolsService::instance() at every call and keeps no
// reference to it, so either singleton can be reset on its own.
class ToolsServiceDispatch final : public LlmToolDispatch
{
public:
    QCoro::Task<SharedToolList> availableTools(QString agentId, QStringList serverIds) override;
    QCoro::Task<ToolExecutionResult> executeLocalTool(QString toolName, Json arguments,
                                                      QString agentId,
                                                      std::optional<QString> executionId) override;
    QCoro::Task<ToolExecutionResult> executeMcpTool(QString toolName, Json arguments,
                                                    QString agentId, QStringList serverIds,
                                                    QString executionId, QString callId) override;
};

} // namespace tovrin
