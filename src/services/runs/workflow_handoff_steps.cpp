/*
 * Checks one workflow text for three kinds of hand-over directive and records each as an
 * independent flag, so a text may set several or none.
 */
#include "services/runs/workflow_handoff_steps.h"

#include "services/workflow/send_message_workflow_parser.h"

namespace tovrin {

WorkflowHandoffSteps WorkflowHandoffSteps::of(const QString &workflowText)
{
    const SendMessageWorkflowParser parser;
    WorkflowHandoffSteps steps;
    steps.sendMessage = parser.containsSendMessageDirective(workflowText);
    steps.delegateWork = parser.containsDelegateWorkDirective(workflowText);
    steps.chatMessage = parser.containsChatMessageDirective(workflowText);
    return steps;
}

} // namespace tovrin
