#pragma once

#include "models/planner_workflow_validation_result.h"

#include <QString>

namespace tovrin {

// The rules a proposed workflow document must pass before it replaces an agent's document,
// shared by the planner and the update_agent_workflow tool.

// The proposed document in canonical form (keeping the current document's skills), or the first
// reason to refuse it. Never throws.
PlannerWorkflowValidationResult validateProposedWorkflow(const QString &currentText,
                                                         const QString &proposedText);

// The text inside a fence of "```markdown" or "```md" that wraps the whole document, else the
// text itself; trimmed either way.
QString unwrapWholeDocumentMarkdownFence(const QString &text);

} // namespace tovrin
