#pragma once

#include "services/runs/agent_execution_runtime.h"

#include <qcoro/qcorotask.h>

namespace tovrin::test {

// A run engine that does nothing: the base of test engines that script only the calls their
// test watches.
class IdleAgentExecutionRuntime : public AgentExecutionRuntime
{
public:
    QCoro::Task<> startNewConversation(std::shared_ptr<Agent>, QString,
                                       AgentExecutionUiBindings) override
    {
        co_return;
    }
    QCoro::Task<> continuePlanExecution(std::shared_ptr<Agent>, AgentExecutionUiBindings,
                                        QString) override
    {
        co_return;
    }
    QCoro::Task<> executeScheduledRun(std::shared_ptr<Agent>, AgentExecutionUiBindings) override
    {
        co_return;
    }
    QCoro::Task<> requestStopExecution(std::shared_ptr<Agent>, AgentExecutionService::StopCallback,
                                       AgentExecutionUiBindings) override
    {
        co_return;
    }
    QCoro::Task<> clearChatHistory(std::shared_ptr<Agent>, AgentExecutionUiBindings) override
    {
        co_return;
    }
};

} // namespace tovrin::test
