#include "services/runs/agent_execution_runtime.h"

namespace tovrin {

LiveAgentExecutionRuntime::LiveAgentExecutionRuntime(AgentExecutionService &service)
    : m_service(service)
{
}

QCoro::Task<> LiveAgentExecutionRuntime::startNewConversation(std::shared_ptr<Agent> agent,
                                                              QString userText,
                                                              AgentExecutionUiBindings bindings)
{
    co_await m_service.startNewConversation(std::move(agent), std::move(userText),
                                            std::move(bindings));
}

QCoro::Task<> LiveAgentExecutionRuntime::continuePlanExecution(std::shared_ptr<Agent> agent,
                                                               AgentExecutionUiBindings bindings,
                                                               QString userText)
{
    co_await m_service.continuePlanExecution(std::move(agent), std::move(bindings),
                                             std::move(userText));
}

QCoro::Task<> LiveAgentExecutionRuntime::executeScheduledRun(std::shared_ptr<Agent> agent,
                                                             AgentExecutionUiBindings bindings)
{
    co_await m_service.executeScheduledRun(std::move(agent), std::move(bindings));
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
