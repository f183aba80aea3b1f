#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// One exact-once replacement in a workflow document.
struct PlannerPatchOp
{
    QString targetText;
    QString replacementText;
};

// Whether a patch was saved, and why not when it was refused.
struct PlannerPatchApplyResult
{
    bool ok = false;
    std::optional<QString> message;
};

} // namespace tovrin
