#pragma once

#include "services/agents/agent_template_service.h"

#include <QList>
#include <QString>

namespace tovrin {

// The state of the new-agent dialog without its widgets: the offered templates in display order,
// the chosen one and the text of the name field. A name the user typed survives a change of
// template; a field left untouched or emptied follows the chosen template's name.
class AgentTemplateDialogController final
{
public:
    // Throws std::invalid_argument for an empty list: the dialog has nothing to offer then.
    explicit AgentTemplateDialogController(QList<AgentTemplateDefinition> templates);

    const QList<AgentTemplateDefinition> &templates() const { return m_templates; }
    qsizetype chosenIndex() const { return m_chosen; }
    const AgentTemplateDefinition &chosen() const { return m_templates.at(m_chosen); }
    const QString &nameText() const { return m_nameText; }

    // The field's text as the user edits it.
    void setNameText(const QString &text) { m_nameText = text; }
    // Makes the template at index (clamped to the list) the chosen one. True when the name
    // field took the new template's name, so the view rewrites it with the cursor at its end.
    bool selectTemplate(qsizetype index);
    // Moves the choice by step rows, stopping at either end, by the same name rule.
    bool moveSelection(int step);
    // The field takes the chosen template's name.
    void useTemplateName();
    // The chosen template and the trimmed name, or the template's name for a blank field.
    AgentTemplateSelection submit() const;

private:
    QList<AgentTemplateDefinition> m_templates;
    qsizetype m_chosen = 0;
    QString m_nameText;
};

} // namespace tovrin
