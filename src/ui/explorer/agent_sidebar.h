#pragma once

#include "controllers/explorer/agent_sidebar_inputs.h"
#include "services/task_scope.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

class QMenu;
class QMimeData;
class QPushButton;
class QToolButton;
class QTreeView;

namespace tovrin {
class AgentSidebarState;
class AppPaths;
class ExplorerActions;
} // namespace tovrin

namespace tovrin::ui {

class AgentSidebarDelegate;

// The explorer column of the home screen: the "EXPLORER" header with its menu ("New Folder"),
// the "New Agent" button and the tree of folders, agents and the selected agent's sections. The
// home screen hands it new inputs on each repaint; its state (expansion flags, created folders,
// pending scalars) lives as long as the widget.
class AgentSidebar final : public QWidget
{
    Q_OBJECT

public:
    explicit AgentSidebar(AppPaths &paths, QWidget *parent = nullptr);
    // Test seam: a state made elsewhere (with other readers), which the widget takes.
    explicit AgentSidebar(std::unique_ptr<AgentSidebarState> state, QWidget *parent = nullptr);
    ~AgentSidebar() override;

    void setInputs(AgentSidebarInputs inputs);
    AgentSidebarState &state() const { return *m_state; }

    QTreeView *tree() const;
    QToolButton *menuButton() const { return m_menuButton; }
    QMenu *explorerMenu() const { return m_menu; }
    QPushButton *newAgentButton() const { return m_newAgent; }

    // The New Folder dialog over the window; a non-blank name joins the created folders.
    QCoro::Task<> showNewFolderDialog();
    // What a drag of the agent's row carries (null for an unknown id); the caller owns it.
    QMimeData *dragData(const QString &agentId) const;
    // Opens the row's context menu at globalPos, as a right-click does; null for rows without
    // one. The menu deletes itself when it closes.
    QMenu *openContextMenu(const QModelIndex &row, QPoint globalPos);
    // The action of the entry showing the hint ("F2", "Del") on the row, as the keys do.
    void runHintedAction(const QModelIndex &row, const QString &hint);
    ExplorerActions &actions() const { return *m_actions; }
    TaskScope &tasks() { return m_tasks; }

private:
    void syncExpansion();

    std::unique_ptr<AgentSidebarState> m_state;
    QTreeView *m_tree = nullptr;
    AgentSidebarDelegate *m_delegate = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    QPushButton *m_newAgent = nullptr;
    // Released, not deleted, when the explorer goes: actions still running end first.
    ExplorerActions *m_actions = nullptr;
    TaskScope m_tasks;
};

} // namespace tovrin::ui
