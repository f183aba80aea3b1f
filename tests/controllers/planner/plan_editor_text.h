#pragma once

#include "controllers/planner/plan_editor_surface.h"
#include "controllers/planner/planner_panel_controller.h"

#include <QString>

namespace tovrin::test {

// The plan editor's text field without widgets: typing and caret moves report to the
// controller as the widget does.
class PlanEditorText final : public PlanEditorSurface
{
public:
    QString text() const override { return m_text; }
    int selectionBase() const override { return m_base; }
    void replaceText(const QString &text) override
    {
        m_text = text;
        m_base = 0;
        ++replacements;
    }
    void placeCaret(int offset) override { m_base = offset; }

    void attach(PlannerPanelController *controller) { m_controller = controller; }
    // Appends text at the end and reports the change.
    void type(const QString &text)
    {
        m_text += text;
        m_base = int(m_text.size());
        m_controller->editorChanged();
    }
    void moveCaret(int offset)
    {
        m_base = offset;
        m_controller->editorChanged();
    }

    int replacements = 0;

private:
    QString m_text;
    int m_base = 0;
    PlannerPanelController *m_controller = nullptr;
};

} // namespace tovrin::test
