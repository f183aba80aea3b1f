/*
 * Declares the pane widget that edits an agent's memory through a controller it holds by value.
 * Callers supply the agent through setInputs, and the accessors hand out widgets that stay owned
 * by the panel, so callers must not delete them or use them after it is gone.
 */
#pragma once

#include "controllers/panes/memory_panel_controller.h"
#include "services/task_scope.h"
#include "ui/widgets/pane_layout.h"

#include <QWidget>

#include <memory>

class QBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tovrin {
class AppPaths;
}

namespace tovrin::ui {

class ProgressButton;

// The "memory" tab: an agent's key-value and free-form memory side by side, saved together,
// reloaded and cleared, with a status line of its own.
class MemoryPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit MemoryPanel(AppPaths &paths, QWidget *parent = nullptr);
    ~MemoryPanel() override;

    void setInputs(std::shared_ptr<Agent> agent, std::shared_ptr<KeptEdits> keptEdits);

    MemoryPanelController &controller() { return m_controller; }
    QLabel *placeholder() const { return m_pane.placeholder; }
    QLabel *title() const { return m_title; }
    QPushButton *refreshButton() const { return m_refresh; }
    QPushButton *clearButton() const { return m_clear; }
    ProgressButton *saveButton() const { return m_save; }
    QLabel *statusLine() const { return m_status; }
    QPlainTextEdit *keyValueEditor() const { return m_keyValue; }
    QPlainTextEdit *freeformEditor() const { return m_freeform; }

protected:
    // Catches resizes of the pane's content, which decide how the cards are arranged.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeCard(const QString &title, const QString &description, QPlainTextEdit *editor);
    void arrangeCards();
    void showState();

    MemoryPanelController m_controller;
    // Declared after m_controller and so destroyed before it: the scope goes while the controller
    // whose work it runs still exists.
    TaskScope m_tasks;
    PaneLayout m_pane;
    QLabel *m_title = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_clear = nullptr;
    ProgressButton *m_save = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_statusGap = nullptr;
    QBoxLayout *m_cards = nullptr;
    // Used only for measuring; the labels belong to their cards.
    QList<QLabel *> m_cardTitles;
    QPlainTextEdit *m_keyValue = nullptr;
    QPlainTextEdit *m_freeform = nullptr;
};

} // namespace tovrin::ui
