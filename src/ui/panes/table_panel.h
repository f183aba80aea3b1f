/*
 * Holds a table tab's controller by value, next to two modal prompts, a task scope and pointers to
 * the widgets that draw the tab. Data enters through setInputs, and the accessors hand out the
 * panel's own live objects rather than copies. The order of the value members matters, because C++
 * builds them from top to bottom and destroys them in reverse.
 */
#pragma once

#include "controllers/panes/table_panel_controller.h"
#include "services/task_scope.h"
#include "ui/panes/table_cell_dialog.h"
#include "ui/widgets/confirmation_dialog.h"
#include "ui/widgets/pane_layout.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace tovrin::ui {

class ElidedLabel;

class ProgressButton;

// The tab of one data table of an agent: its definition as editable JSON above a grid of its
// rows, sortable by a header click, with resizable columns and cells edited one at a time. The
// logic lives in TablePanelController; this view mirrors it.
class TablePanel final : public QWidget
{
    Q_OBJECT

public:
    explicit TablePanel(QWidget *parent = nullptr);
    ~TablePanel() override;

    void setInputs(std::shared_ptr<Agent> agent, QString tableName, int refreshCounter,
                   std::function<void()> onAskPlanner, std::shared_ptr<KeptEdits> keptEdits);
    void setOnDefinitionSaved(std::function<void()> onSaved)
    {
        m_controller.setOnDefinitionSaved(std::move(onSaved));
    }

    // The reference points into the panel, so it must not be kept beyond the panel's life.
    TablePanelController &controller() { return m_controller; }
    QLabel *placeholder() const { return m_pane.placeholder; }
    QLabel *title() const { return m_title; }
    QLabel *stateLine() const { return m_stateLine; }
    QPushButton *refreshButton() const { return m_refresh; }
    QLabel *statusLine() const { return m_status; }
    ElidedLabel *definitionPath() const { return m_definitionPath; }
    QPushButton *askPlannerButton() const { return m_askPlanner; }
    ProgressButton *syncButton() const { return m_sync; }
    ProgressButton *saveButton() const { return m_save; }
    QPlainTextEdit *editor() const { return m_editor; }
    QWidget *resizeHandle() const { return m_handle; }
    QLabel *gridMessage() const { return m_gridMessage; }
    QTableView *grid() const { return m_grid; }

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeDefinitionBox();
    void makeGrid();
    void applyColumnWidths();
    void keepGridPlaceOnReload();
    void editCell(const QModelIndex &index);
    void showState();

    // Both prompts stand above the controller, so they exist before it is built and are still
    // alive while it is destroyed. Moving them below it would turn that round.
    ModalConfirmationPrompt m_confirmation;
    ModalTableCellPrompt m_cellPrompt;
    TablePanelController m_controller;
    // Declared after the controller, so the scope is destroyed first and the controller is still
    // whole while that happens.
    TaskScope m_tasks;
    bool m_applyingWidths = false;
    PaneLayout m_pane;
    // The widget pointers start as null, so an accessor gives null until its widget has been made.
    QLabel *m_title = nullptr;
    QLabel *m_stateLine = nullptr;
    QPushButton *m_refresh = nullptr;
    QLabel *m_status = nullptr;
    ElidedLabel *m_definitionPath = nullptr;
    QPushButton *m_askPlanner = nullptr;
    ProgressButton *m_sync = nullptr;
    ProgressButton *m_save = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QWidget *m_handle = nullptr;
    QStackedWidget *m_gridArea = nullptr;
    QLabel *m_gridMessage = nullptr;
    QTableView *m_grid = nullptr;
};

} // namespace tovrin::ui
