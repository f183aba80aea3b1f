/*
 * Keeps the chosen template and the name field in step, with selectTemplate comparing the field to
 * the old template's name to tell a typed name from one that merely follows the choice.
 */
#include "controllers/settings/agent_template_dialog_controller.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tovrin {

AgentTemplateDialogController::AgentTemplateDialogController(
    QList<AgentTemplateDefinition> templates)
    : m_templates(std::move(templates))
{
    // The clamp in selectTemplate and the lookup in chosen() rely on a list that is not empty.
    if (m_templates.isEmpty()) {
        throw std::invalid_argument("The new-agent dialog needs at least one template.");
    }
    m_nameText = m_templates.constFirst().name;
}

bool AgentTemplateDialogController::selectTemplate(qsizetype index)
{
    index = std::clamp<qsizetype>(index, 0, m_templates.size() - 1);
    // Read before m_chosen moves, because chosen() follows it and the comparison below needs the
    // old name.
    const QString previousName = chosen().name;
    const QString typed = m_nameText.trimmed();
    m_chosen = index;
    if (typed.isEmpty() || typed == previousName) {
        m_nameText = chosen().name;
        return true;
    }
    return false;
}

bool AgentTemplateDialogController::moveSelection(int step)
{
    return selectTemplate(m_chosen + step);
}

void AgentTemplateDialogController::useTemplateName()
{
    m_nameText = chosen().name;
}

AgentTemplateSelection AgentTemplateDialogController::submit() const
{
    const QString typed = m_nameText.trimmed();
    return AgentTemplateSelection{chosen(), typed.isEmpty() ? chosen().name : typed};
}

} // namespace tovrin
