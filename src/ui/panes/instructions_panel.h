#pragma once

#include "controllers/panes/instructions_panel_controller.h"
#include "services/task_scope.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedLayout;

namespace tovrin::ui {

class ElidedLabel;
class ProgressButton;

// The "instructions" tab: the editor of an agent's profile, alias and the two switches of its
// incoming work and companion access, handed to the main screen's save callback on Save.
class InstructionsPanel final : public QWidget
{
    Q_OBJECT

public:
    InstructionsPanel(InstructionsPanelController::SaveFunction save,
                      InstructionsPanelController::MessageFunction status,
                      InstructionsPanelController::MessageFunction error,
                      QWidget *parent = nullptr);
    ~InstructionsPanel() override;

    // Every main-screen rebuild hands in the selected agent and its kept-edits entry.
    void setInputs(std::shared_ptr<Agent> agent, std::shared_ptr<KeptEdits> keptEdits);

    InstructionsPanelController &controller() { return m_controller; }
    QLabel *placeholder() const { return m_placeholder; }
    ElidedLabel *title() const { return m_title; }
    ProgressButton *saveButton() const { return m_save; }
    QLineEdit *aliasField() const { return m_alias; }
    QCheckBox *acceptsWorkBox() const { return m_acceptsWork; }
    QCheckBox *companionBox() const { return m_companion; }
    QLabel *companionNote() const { return m_companionNote; }
    QPlainTextEdit *profileEditor() const { return m_profile; }

private:
    void startSave();
    void showState();

    InstructionsPanelController m_controller;
    TaskScope m_tasks;
    QStackedLayout *m_stack = nullptr;
    QLabel *m_placeholder = nullptr;
    QWidget *m_content = nullptr;
    ElidedLabel *m_title = nullptr;
    ProgressButton *m_save = nullptr;
    QLineEdit *m_alias = nullptr;
    QCheckBox *m_acceptsWork = nullptr;
    QCheckBox *m_companion = nullptr;
    QLabel *m_companionNote = nullptr;
    QPlainTextEdit *m_profile = nullptr;
};

} // namespace tovrin::ui
