#pragma once

#include <QString>

namespace tovrin {

// Which agent-to-agent hand-over steps a workflow text holds outside comments: each one makes a
// run offer the matching tool, add its rule line and store its run context.
struct WorkflowHandoffSteps
{
    bool sendMessage = false;
    bool delegateWork = false;
    bool chatMessage = false;

    bool any() const { return sendMessage || delegateWork || chatMessage; }
    // The steps of the text; never throws.
    static WorkflowHandoffSteps of(const QString &workflowText);
};

} // namespace tovrin
