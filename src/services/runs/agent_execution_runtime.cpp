/*
 * Connects the runtime interface to the run engine. The base class refuses the two trigger entries
 * by throwing, so an implementation without an engine need not override them; the live runtime
 * overrides them and passes all its operations to the service. Each forwarding method awaits the
 * service, so its task completes, or fails with the service's exception, when the service's task
 * does.
 */
#include "services/runs/agent_execution_runtime.h"

#include "models/exceptions.h"

using namespace Qt::StringLiterals;

namespace tovrin {

QCoro::Task<> AgentExecutionRuntime::executeTriggeredRun(std::shared_ptr<Agent> agent,
                                                         AgentRunTrigger trigger,
                                                         AgentExecutionUiBindings bindings)
{
    Q_UNUSED(agent)
    Q_UNUSED(trigger)
    Q_UNUSED(bindings)
    throw StateError(u"This runtime starts no incoming Work."_s);
    // Never reached, but its presence makes the function a coroutine: the exception is stored in
    // the task and thrown when the caller awaits it, not at the call itself.
    co_return;
}

QCoro::Task<bool> AgentExecutionRuntime::resumeDelegatedWorkResult(
    std::shared_ptr<Agent> agent, DelegatedWorkResult result, AgentExecutionUiBindings bindings)
{
    Q_UNUSED(agent)
    Q_UNUSED(result)
    Q_UNUSED(bindings)
    throw StateError(u"This runtime resumes no supervisor."_s);
    // Unreachable as well, and needed for the same reason.
    co_return false;
}

// Stores only a reference and takes no ownership of the service.
LiveAgentExecutionRuntime::LiveAgentExecutionRuntime(AgentExecutionService &service)
    : m_service(service)
{
}

QCoro::Task<> LiveAgentExecutionRuntime::startNewConversation(std::shared_ptr<Agent> agent,
                                                              QString userText,
                                                              AgentExecutionUiBindings bindings)
{
    // The parameters are taken by value and live in this coroutine's frame, so they can be moved
    // on without a further copy or a dangling reference.
    co_await m_service.startNewConversation(std::move(agent), std::move(userText),
                                            std::move(bindings));
}

QCoro::Task<> LiveAgentExecutionRuntime::continuePlanExecution(std::shared_ptr<Agent> agent,
                                                               AgentExecutionUiBindings bindings,
                                                               QString userText)
{
    // Bindings come before the user text here, the reverse of startNewConversation.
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

QCoro::Task<> LiveAgentExecutionRuntime::executeTriggeredRun(std::shared_ptr<Agent> agent,
                                                             AgentRunTrigger trigger,
                                                             AgentExecutionUiBindings bindings)
{
    co_await m_service.executeTriggeredRun(std::move(agent), std::move(trigger),
                                           std::move(bindings));
}

QCoro::Task<bool> LiveAgentExecutionRuntime::resumeDelegatedWorkResult(
    std::shared_ptr<Agent> agent, DelegatedWorkResult result, AgentExecutionUiBindings bindings)
{
    // The answer is passed on unchanged, so the caller can tell whether a waiting session was
    // continued. No member is used after the await.
    const bool resumed = co_await m_service.resumeDelegatedWorkResult(
        std::move(agent), std::move(result), std::move(bindings));
    co_return resumed;
}

} // namespace tovrin
