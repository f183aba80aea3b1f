#pragma once

#include "models/json_support.h"
#include "models/planner_prompt.h"

#include <QString>

#include <optional>
#include <vector>

namespace tovrin {

// Every text the planner model is given, in one place: the rules and reply contract of each of
// the four modes (workflow, table, scalar, page), the context blocks and the request lines.
// Turns a prompt into exactly two conversation messages. Holds no state and never throws.
class PlannerPromptMessages final
{
public:
    PlannerPromptMessages() = delete;

    // {"role": "system", "content"} and {"role": "user", "content"} of the prompt's mode: page
    // when an active page is given, else scalar, else table, else workflow. The knowledge-base
    // index (already trimmed and not blank) is shown in workflow mode only.
    static std::vector<Json> build(const PlannerPrompt &prompt,
                                   const std::optional<QString> &knowledgeBaseIndex);

    // The capability block of the workflow-mode user message, every line ended by a line feed.
    static QString renderCapabilityContext(const PlannerCapabilityContext &context);

private:
    static std::vector<Json>
    buildWorkflowModeMessages(const PlannerPrompt &prompt,
                              const std::optional<QString> &knowledgeBaseIndex);
    static std::vector<Json> buildTableModeMessages(const PlannerPrompt &prompt);
    static std::vector<Json> buildScalarModeMessages(const PlannerPrompt &prompt);
    static std::vector<Json> buildPageModeMessages(const PlannerPrompt &prompt);
};

} // namespace tovrin
