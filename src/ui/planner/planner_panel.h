#pragma once

#include "controllers/planner/planner_panel_controller.h"
#include "services/task_scope.h"
#include "ui/widgets/pane_layout.h"

#include <QWidget>

#include <memory>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tovrin {
class AppPaths;
}

namespace tovrin::ui {

class SectionHeader;
class ToolAccessPanel;

// The "planner" tab: the agent's workflow document in a plain-text editor under its title and
// the "Run Once" and "Save Plan" buttons, saved after a pause in typing, with the collapsible
// Tools box below it. Ctrl+S saves as "Save Plan"; Ctrl+Y redoes besides the platform's key.
class PlannerPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit PlannerPanel(AppPaths &paths, QWidget *parent = nullptr);
    // Saves the text of the shown agent without waiting for it.
    ~PlannerPanel() override;

    void setInputs(PlannerPanelInputs inputs);

    PlannerPanelController &controller() { return *m_controller; }
    QLabel *placeholder() const { return m_pane.placeholder; }
    QLabel *title() const { return m_title; }
    QLabel *hint() const { return m_hint; }
    QPushButton *runOnceButton() const { return m_runOnce; }
    QPushButton *saveButton() const { return m_save; }
    QPlainTextEdit *editor() const { return m_editor; }
    QFrame *toolsBox() const { return m_toolsBox; }
    SectionHeader *toolsHeader() const { return m_toolsHeader; }
    QLabel *toolsSummary() const { return m_toolsSummary; }
    ToolAccessPanel *toolAccessPanel() const { return m_toolAccess; }

private:
    class EditorSurface;

    void buildToolsBox();
    void showState();
    void startSave();

    PaneLayout m_pane;
    QLabel *m_title = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_runOnce = nullptr;
    QPushButton *m_save = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QFrame *m_toolsBox = nullptr;
    SectionHeader *m_toolsHeader = nullptr;
    QLabel *m_toolsSummary = nullptr;
    QFrame *m_toolsDivider = nullptr;
    ToolAccessPanel *m_toolAccess = nullptr;
    std::unique_ptr<EditorSurface> m_surface;
    TaskScope m_tasks;
    std::unique_ptr<PlannerPanelController> m_controller;
};

} // namespace tovrin::ui
