#pragma once

#include "controllers/panes/skill_panel_controller.h"
#include "services/task_scope.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QStackedLayout;

namespace tovrin {
class AppPaths;
}

namespace tovrin::ui {

class BusyRing;
class ElidedLabel;
class ProgressButton;

// A "skill:<name>" tab: the raw Markdown of one skill file, saved through the skill service,
// which refuses a text without a valid front matter.
class SkillPanel final : public QWidget
{
    Q_OBJECT

public:
    SkillPanel(AppPaths &paths, SkillPanelController::MessageFunction status,
               SkillPanelController::MessageFunction error, QWidget *parent = nullptr);
    ~SkillPanel() override;

    // The skill name as in the tab id.
    void setInputs(std::shared_ptr<Agent> agent, QString skillName,
                   std::shared_ptr<KeptEdits> keptEdits);

    SkillPanelController &controller() { return m_controller; }
    QLabel *placeholder() const { return m_placeholder; }
    ElidedLabel *title() const { return m_title; }
    ProgressButton *saveButton() const { return m_save; }
    BusyRing *loadingRing() const { return m_loadingRing; }
    QPlainTextEdit *editor() const { return m_editor; }

private:
    void showState();

    SkillPanelController m_controller;
    TaskScope m_tasks;
    QStackedLayout *m_stack = nullptr;
    QLabel *m_placeholder = nullptr;
    QWidget *m_content = nullptr;
    ElidedLabel *m_title = nullptr;
    ProgressButton *m_save = nullptr;
    QStackedLayout *m_body = nullptr;
    QWidget *m_loadingPage = nullptr;
    BusyRing *m_loadingRing = nullptr;
    QPlainTextEdit *m_editor = nullptr;
};

} // namespace tovrin::ui
