#pragma once

#include "services/runs/workflow_handoff_steps.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

class AgentWorkspaceService;
class SkillService;

// The system instructions of a run: the agent's profile text, then its workspace rules, its
// pages and data, the phase rules of the run kind and the skills the workflow requires. Also
// holds every fixed phase text. The model call adds its own developer message on top.
class RuntimeInstructions final
{
public:
    // Both services must outlive the builder.
    RuntimeInstructions(AgentWorkspaceService &workspaceService, SkillService &skillService);
    Q_DISABLE_COPY_MOVE(RuntimeInstructions)

    // The whole instruction text. Errors of the page, scalar and workspace services propagate;
    // a skill that cannot be read becomes an error block.
    QCoro::Task<QString> buildRuntimeAgentInstructions(QString agentId, QString profileInstructions,
                                                       std::optional<QString> phaseText,
                                                       QStringList requiredSkills);
    // One front-matter block per skill, joined by line feeds.
    QCoro::Task<QString> buildSkillFrontMatterBlocks(QString agentId, QStringList requiredSkills);

    // The texts trimmed and the non-empty ones joined by a blank line; none when none is left.
    static std::optional<QString> composePhaseInstructions(const QStringList &texts);

    // The fixed phase texts.
    static QString userPromptRuntimeInstructions();
    static QString userPromptWorkflowPhaseInstructions();
    static QString preUserInputPhaseInstructions();
    static QString postUserInputPhaseInstructions();
    static QString endWorkflowPhaseInstructions();
    // The two lines for a run without a human user come only for "delegated" and "chat".
    static QString incomingWorkPhaseInstructions(const std::optional<QString> &coordinationMode);
    // "" when the workflow has no hand-over step.
    static QString handoffDirectiveRuntimeInstructions(const WorkflowHandoffSteps &steps);

private:
    AgentWorkspaceService &m_workspaceService;
    SkillService &m_skillService;
};

} // namespace tovrin
