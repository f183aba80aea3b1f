#include "services/runs/agent_execution_runtime.h"

namespace tovrin {

LiveAgentExecutionRuntime::LiveAgentExecutionRuntime(AgentExecutionService &service)
    : m_service(service)
{
}

QCoro::Task<>
LiveAgentExecutionRuntime::requestStopExecution(std::shared_ptr<Agent> agent,
                                                AgentExecutionService::StopCallback stopCallback,
                                                AgentExecutionUiBindings bindings)
{
    co_await m_service.requestStopExecution(std::move(agent), std::move(stopCallback),
                                            std::move(bindings));
}

QCoro::Task<> LiveAgentExecutionRuntime::clearChatHistory(std::shared_ptr<Agent> agent,
                                                          AgentExecutionUiBindings bindings)
{
    co_await m_service.clearChatHistory(std::move(agent), std::move(bindings));
}

} // namespace tovrin
