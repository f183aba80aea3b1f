#include "services/runs/compiled_workflow_attempt.h"

namespace tovrin {

QCoro::Task<std::optional<LlmExecutionResponse>>
CompiledWorkflowAttempt::tryRunCompiledWorkflow(std::shared_ptr<Agent>, WorkflowRunRequest,
                                                qsizetype, AgentExecutionUiBindings)
{
    co_return std::nullopt;
}

} // namespace tovrin
