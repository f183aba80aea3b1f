#pragma once

#include "models/agent.h"
#include "services/runs/agent_execution_service.h"
#include "services/runs/agent_execution_ui_bindings.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// How the home screen starts, continues, stops and clears runs. Each operation completes when
// the run or step has ended.
class AgentExecutionRuntime
{
public:
    virtual ~AgentExecutionRuntime() = default;

    virtual QCoro::Task<> startNewConversation(std::shared_ptr<Agent> agent, QString userText,
                                               AgentExecutionUiBindings bindings) = 0;
    virtual QCoro::Task<> continuePlanExecution(std::shared_ptr<Agent> agent,
                                                AgentExecutionUiBindings bindings,
                                                QString userText) = 0;
    virtual QCoro::Task<> executeScheduledRun(std::shared_ptr<Agent> agent,
                                              AgentExecutionUiBindings bindings) = 0;
    virtual QCoro::Task<> requestStopExecution(std::shared_ptr<Agent> agent,
                                               AgentExecutionService::StopCallback stopCallback,
                                               AgentExecutionUiBindings bindings) = 0;
    virtual QCoro::Task<> clearChatHistory(std::shared_ptr<Agent> agent,
                                           AgentExecutionUiBindings bindings) = 0;

    // The trigger coordinator's two entries of the engine: an incoming-Work run, and the resume
    // of a supervisor with its worker's result (true when its waiting session was continued).
    // A runtime without an engine behind it throws StateError.
    virtual QCoro::Task<> executeTriggeredRun(std::shared_ptr<Agent> agent, AgentRunTrigger trigger,
                                              AgentExecutionUiBindings bindings);
    virtual QCoro::Task<bool> resumeDelegatedWorkResult(std::shared_ptr<Agent> agent,
                                                        DelegatedWorkResult result,
                                                        AgentExecutionUiBindings bindings);
};

// The runtime of the program: forwards every call unchanged to the run engine it holds, which it
// also hands to the trigger coordinator.
class LiveAgentExecutionRuntime final : public AgentExecutionRuntime
{
public:
    // The service must outlive the runtime.
    explicit LiveAgentExecutionRuntime(AgentExecutionService &service);
    Q_DISABLE_COPY_MOVE(LiveAgentExecutionRuntime)

    AgentExecutionService &service() const { return m_service; }

    QCoro::Task<> startNewConversation(std::shared_ptr<Agent> agent, QString userText,
                                       AgentExecutionUiBindings bindings) override;
    QCoro::Task<> continuePlanExecution(std::shared_ptr<Agent> agent,
                                        AgentExecutionUiBindings bindings,
                                        QString userText) override;
    QCoro::Task<> executeScheduledRun(std::shared_ptr<Agent> agent,
                                      AgentExecutionUiBindings bindings) override;
    QCoro::Task<> requestStopExecution(std::shared_ptr<Agent> agent,
                                       AgentExecutionService::StopCallback stopCallback,
                                       AgentExecutionUiBindings bindings) override;
    QCoro::Task<> clearChatHistory(std::shared_ptr<Agent> agent,
                                   AgentExecutionUiBindings bindings) override;
    QCoro::Task<> executeTriggeredRun(std::shared_ptr<Agent> agent, AgentRunTrigger trigger,
                                      AgentExecutionUiBindings bindings) override;
    QCoro::Task<bool> resumeDelegatedWorkResult(std::shared_ptr<Agent> agent,
                                                DelegatedWorkResult result,
                                                AgentExecutionUiBindings bindings) override;

private:
    AgentExecutionService &m_service;
};

} // namespace tovrin
