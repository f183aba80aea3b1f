/*
 * Forwards the tool loop's three requests to the ToolsService singleton and hands back what it
 * answers. Each method moves its arguments into the service's coroutine, awaits the task and
 * returns the result unchanged. No state is kept here, and an exception from the service is
 * rethrown at the co_await, so it reaches the caller.
 */
#include "services/llm/tools_service_dispatch.h"

#include "services/tools/tools_service.h"

namespace tovrin {

QCoro::Task<LlmToolDispatch::SharedToolList>
ToolsServiceDispatch::availableTools(QString agentId, QStringList serverIds)
{
    // The parameters are taken by value, so this coroutine's frame owns them until they are moved
    // on; they must not be read after this call.
    QCoro::Task<ToolsService::SharedToolList> listing =
        ToolsService::instance().getAvailableTools(std::move(agentId), std::move(serverIds));
    ToolsService::SharedToolList tools = co_await std::move(listing);
    co_return tools;
}

QCoro::Task<ToolExecutionResult>
ToolsServiceDispatch::executeLocalTool(QString toolName, Json arguments, QString agentId,
                                       std::optional<QString> executionId)
{
    QCoro::Task<ToolExecutionResult> running = ToolsService::instance().executeLocalTool(
        std::move(toolName), std::move(arguments), std::move(agentId), std::move(executionId));
    ToolExecutionResult result = co_await std::move(running);
    co_return result;
}

// Unlike a local tool, this call also carries the server ids and a call id, and its execution id
// is required.
QCoro::Task<ToolExecutionResult>
ToolsServiceDispatch::executeMcpTool(QString toolName, Json arguments, QString agentId,
                                     QStringList serverIds, QString executionId, QString callId)
{
    QCoro::Task<ToolExecutionResult> running = ToolsService::instance().executeMcpTool(
        std::move(toolName), std::move(arguments), std::move(agentId), std::move(serverIds),
        std::move(executionId), std::move(callId));
    ToolExecutionResult result = co_await std::move(running);
    co_return result;
}

} // namespace tovrin
