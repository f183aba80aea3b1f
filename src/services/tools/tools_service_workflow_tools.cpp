// The workflow tools (run_agent_workflow, update_agent_workflow and its validation) and
// auto_file_access, which grants a path named in the run's incoming Work.

#include "models/ecma_text.h"
#include "services/tools/incoming_work_path_check.h"
#include "services/tools/tools_service.h"
#include "services/tools/tools_service_arguments.h"
#include "services/workflow/workflow_validation.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

// ---- Workflow and file-access tools ------------------------------------------------------

namespace {

using tools_service_arguments::textArgument;

// This one constant feeds workflowPath in both the action and the metadata, as well as the file
// artifact, so the three agree. The texts in executeUpdateAgentWorkflow spell the file name out
// themselves, so a rename has to reach those strings too.
const QString kWorkflowFile = u"agent_workflow.md"_s;

} // namespace

// Replaces the check that executeUpdateAgentWorkflow applies. Passing an empty function is allowed
// and brings validateProposedWorkflow back into use.
void ToolsService::setWorkflowValidation(WorkflowValidation validation)
{
    m_workflowValidation = std::move(validation);
}

// Has no failure path, since both arguments are optional. Success here means only that the request
// was built and placed under "runtime_action".
QCoro::Task<ToolExecutionResult> ToolsService::executeRunAgentWorkflow(LocalToolCall call)
{
    const QString instruction = EcmaText::trimmed(textArgument(call.arguments, "instruction"));
    const QString reason = EcmaText::trimmed(textArgument(call.arguments, "reason"));
    // The run engine sees the action, ends the turn and runs the saved workflow itself.
    Json action = Json::object();
    action["type"] = "run_agent_workflow";
    action["toolName"] = "run_agent_workflow";
    action["sourceTriggerType"] = "llmRouted";
    action["workflowPath"] = kWorkflowFile;
    // A blank instruction or reason leaves its key out of the action instead of storing an empty
    // string, so code reading the action has to test for the key.
    if (!instruction.isEmpty()) {
        action["instruction"] = instruction;
    }
    if (!reason.isEmpty()) {
        action["reason"] = reason;
    }
    Json metadata = toolMetadata(call);
    metadata["type"] = "workflow_execution";
    metadata["sourceTriggerType"] = "llmRouted";
    metadata["workflowPath"] = kWorkflowFile;
    metadata["runtime_action"] = std::move(action);
    const QString text = u"Starting saved workflow execution."_s;
    co_return ToolExecutionResult::success(text, text, std::move(metadata),
                                           durationMsSince(call.startMicros),
                                           {ToolExecutionResult::fileArtifact(kWorkflowFile)});
}

// Checks the proposal against the agent's present document, then wraps it in a two-option
// question. The call is taken by value, so its fields stay alive in the coroutine while the plan
// is being read.
QCoro::Task<ToolExecutionResult> ToolsService::executeUpdateAgentWorkflow(LocalToolCall call)
{
    // The markdown is passed on untrimmed, because it is document content that the check should
    // see as written. The reason is only shown to the user and recorded, so it is trimmed.
    const QString proposal = textArgument(call.arguments, "workflow_markdown");
    const QString reason = EcmaText::trimmed(textArgument(call.arguments, "reason"));
    const QString current = co_await m_planner.readPlan(call.agentId);
    const PlannerWorkflowValidationResult verdict =
        m_workflowValidation ? m_workflowValidation(current, proposal)
                             : validateProposedWorkflow(current, proposal);
    // A refusal ends the call before any question is built, so the user is not asked about a
    // document that failed the check.
    if (!verdict.ok) {
        co_return ToolExecutionResult::failure(
            u"invalid_workflow_update"_s,
            verdict.error.isEmpty() ? u"Workflow update was not valid."_s : verdict.error,
            QString(), toolMetadata(call), {}, durationMsSince(call.startMicros));
    }

    // Nothing is written here: the run pauses, and the document is saved only when the user
    // picks "Apply update".
    QString prompt = u"This run wants to update agent_workflow.md for future runs."_s;
    // With the reason "Add a check." the prompt ends in "for future runs. Reason given: Add a
    // check. Apply this update?". Without a reason the middle sentence is dropped.
    if (!reason.isEmpty()) {
        prompt += u" Reason given: "_s + reason;
    }
    prompt += u" Apply this update?"_s;
    Json confirm = Json::object();
    confirm["type"] = "confirm_workflow_update";
    // Text returned by the check takes precedence over the proposal, so the user approves the
    // checked form. The whole document travels inside the option's action.
    confirm["workflow_markdown"] = verdict.markdown.isEmpty() ? proposal : verdict.markdown;
    Json apply = Json::object();
    apply["id"] = "apply_workflow_update";
    apply["label"] = "Apply update";
    apply["action"] = std::move(confirm);
    // This option carries no action, so choosing it gives nothing to carry out.
    Json discard = Json::object();
    discard["id"] = "discard_workflow_update";
    discard["label"] = "Discard";
    Json action = Json::object();
    action["type"] = "request_user_input";
    action["prompt"] = prompt;
    action["reason"] = reason;
    action["inputKind"] = "choice";
    action["options"] = Json::array({std::move(apply), std::move(discard)});
    Json metadata = toolMetadata(call);
    metadata["type"] = "workflow_update_confirmation";
    metadata["runtime_action"] = std::move(action);
    // Success means the question is ready, not that the workflow has changed.
    co_return ToolExecutionResult::success(
        u"Workflow update requires user approval before it is saved."_s,
        u"Waiting for user approval before writing agent_workflow.md."_s, std::move(metadata),
        durationMsSince(call.startMicros));
}

// The checks run in the order path, run, incoming text, and the grant comes last, so a refused
// call returns before any access is requested.
QCoro::Task<ToolExecutionResult> ToolsService::executeAutoFileAccess(LocalToolCall call)
{
    const QString path = EcmaText::trimmed(textArgument(call.arguments, "path"));
    const QString reason = EcmaText::trimmed(textArgument(call.arguments, "reason"));
    if (path.isEmpty()) {
        co_return ToolExecutionResult::failure(
            u"invalid_path"_s, u"auto_file_access requires a non-empty path."_s, QString(),
            toolMetadata(call), {}, durationMsSince(call.startMicros));
    }
    // An absent id and a blank one are refused alike. Trimming serves the test only, and the later
    // calls receive the id as it came.
    const QString executionId = call.executionId.value_or(QString());
    if (EcmaText::trimmed(executionId).isEmpty()) {
        co_return ToolExecutionResult::failure(
            u"execution_context_missing"_s, u"auto_file_access is not available outside a run."_s,
            QString(), toolMetadata(call), {}, durationMsSince(call.startMicros));
    }

    // Only a path that the incoming Work of this run names is granted, so another agent's text
    // cannot open any file of the user to this agent.
    const std::optional<QString> task = co_await m_incomingWorkPaths->incomingTaskText(
        call.agentId, executionId, sendMessageExecutionContext(call.agentId));
    // Finding no incoming text counts as a refusal, just like a path the text does not name. The
    // test for a missing task must stay first, because the second half dereferences it.
    if (!task || !IncomingWorkPathCheck::namesPath(*task, path)) {
        Json metadata = toolMetadata(call);
        metadata["path"] = path;
        co_return ToolExecutionResult::failure(
            u"path_not_in_incoming_work"_s,
            u"auto_file_access can only grant paths named in the incoming Work of this run."_s,
            QString(), std::move(metadata), {}, durationMsSince(call.startMicros));
    }

    // The results below report grant.path, the path held by the grant, instead of repeating the
    // argument. The reason is recorded in the metadata and plays no part in the decision.
    const McpAccessGrant grant =
        co_await m_accessGrants.grantAgentFileAccess(call.agentId, executionId, path);
    Json output = Json::object();
    output["status"] = "granted";
    output["path"] = grant.path;
    output["expiresWith"] = "current Work item";
    Json metadata = toolMetadata(call);
    metadata["path"] = grant.path;
    metadata["reason"] = reason;
    co_return ToolExecutionResult::success(u"Granted read access to %1."_s.arg(grant.path),
                                           dumpCompact(output), std::move(metadata),
                                           durationMsSince(call.startMicros));
}

} // namespace tovrin
