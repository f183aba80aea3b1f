#pragma once

#include "models/agent.h"
#include "models/llm_execution_response.h"
#include "services/llm/llm_callbacks.h"
#include "services/runs/agent_execution_ui_bindings.h"
#include "services/runs/workflow_run_request.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>

namespace tovrin {

class CodegenService;
class LlmService;

// Where a saved-workflow run offers itself to the agent's compiled workflow script before it
// calls the model. A script that still matches the workflow document runs in place of the model
// and its compiled-run record is the run's reply; a stale one is deleted with its folder. A
// script that declares input runs only for incoming Work, with arguments one planner-model call
// binds from the task text.
class CompiledWorkflowAttempt
{
public:
    explicit CompiledWorkflowAttempt(LlmService &llmService);
    virtual ~CompiledWorkflowAttempt();
    Q_DISABLE_COPY_MOVE(CompiledWorkflowAttempt)

    // The run's response when a script ran (or could not run for want of a sign-in); none to
    // call the model. shouldCancel is the run's cancellation predicate: when it fires the script
    // is killed with everything it started and the response is "cancelled". Never throws.
    virtual QCoro::Task<std::optional<LlmExecutionResponse>>
    tryRunCompiledWorkflow(std::shared_ptr<Agent> agent, WorkflowRunRequest request,
                           qsizetype placeholderIndex, AgentExecutionUiBindings bindings,
                           LlmCancelPredicate shouldCancel = {});

    // The arguments of a tool call: an object as it stands, a text that decodes to an object,
    // else an empty object.
    static Json decodeToolArguments(const Json &value);

    // The instructions of the argument-binding call.
    static QString bindingPrompt();

private:
    QCoro::Task<std::optional<LlmExecutionResponse>>
    decide(std::shared_ptr<Agent> agent, WorkflowRunRequest request, qsizetype placeholderIndex,
           AgentExecutionUiBindings bindings, LlmCancelPredicate shouldCancel);
    // Runs the script, showing the record as it grows in the placeholder.
    QCoro::Task<LlmExecutionResponse>
    runCompiledScript(QString scriptPath, QStringList extraArguments, std::shared_ptr<Agent> agent,
                      QMap<QString, QString> environment, qsizetype placeholderIndex,
                      AgentExecutionUiBindings bindings, LlmCancelPredicate shouldCancel);
    // The arguments one planner-model call fills from the task text for the schema; none when
    // the call fails, makes no tool call or leaves a required argument out.
    QCoro::Task<std::optional<Json>> bindArguments(Json schema, QString content,
                                                   LlmCancelPredicate shouldCancel);

    LlmService &m_llmService;
    std::unique_ptr<CodegenService> m_codegen;
};

} // namespace tovrin
