#pragma once

#include "models/agent.h"
#include "models/llm_execution_response.h"
#include "services/runs/agent_execution_ui_bindings.h"
#include "services/runs/workflow_run_request.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

// Where a saved-workflow run offers itself to the agent's compiled workflow script before it
// calls the model. The default attempt never runs a script, so the model is always called.
class CompiledWorkflowAttempt
{
public:
    CompiledWorkflowAttempt() = default;
    virtual ~CompiledWorkflowAttempt() = default;
    Q_DISABLE_COPY_MOVE(CompiledWorkflowAttempt)

    // The run's response when a script ran in place of the model; none to call the model.
    virtual QCoro::Task<std::optional<LlmExecutionResponse>>
    tryRunCompiledWorkflow(std::shared_ptr<Agent> agent, WorkflowRunRequest request,
                           qsizetype placeholderIndex, AgentExecutionUiBindings bindings);
};

} // namespace tovrin
