#pragma once

#include <QString>

namespace tovrin {

// The verdict on a workflow document the planner (or a run) proposes: the document in canonical
// form when it is acceptable, else the one message saying why not.
struct PlannerWorkflowValidationResult
{
    bool ok = false;
    QString markdown;
    QString error;
};

} // namespace tovrin
