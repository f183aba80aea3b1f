// Dragging an agent's row onto another folder.

#include "controllers/explorer/agent_sidebar_state.h"
#include "controllers/explorer/agent_sidebar_state_nodes.h"

#include <QMimeData>

#include <utility>

namespace tovrin {

// Signals both the row that stops being dragged and the one that starts, because data() works out
// placeholderRole from m_draggingAgentId alone. An empty id ends the drag: agentNode finds no row
// for it, so only the previous row is signalled.
void AgentSidebarState::setDraggingAgent(const QString &agentId)
{
    // The member changes before any signal, so a view that reads the row in response already gets
    // the new answer.
    const QString previous = std::exchange(m_draggingAgentId, agentId);
    for (const QString &id : {previous, agentId}) {
        const QModelIndex row = agentIndex(id);
        if (row.isValid()) {
            Q_EMIT dataChanged(row, row);
        }
    }
}

QStringList AgentSidebarState::mimeTypes() const
{
    return {kAgentMimeType};
}

QMimeData *AgentSidebarState::mimeData(const QModelIndexList &indexes) const
{
    // A drag carries one agent, the first agent row among the indexes. With no agent row among
    // them the result is null.
    for (const QModelIndex &index : indexes) {
        const Node *node = nodeOf(index);
        if (node && node->kind == RowKind::agent) {
            auto *data = new QMimeData();
            data->setData(kAgentMimeType, node->agentId.toUtf8());
            return data;
        }
    }
    return nullptr;
}

Qt::DropActions AgentSidebarState::supportedDropActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions AgentSidebarState::supportedDragActions() const
{
    return Qt::MoveAction;
}

bool AgentSidebarState::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int,
                                        const QModelIndex &parent) const
{
    const Node *node = nodeOf(parent);
    if (!data || !node || !data->hasFormat(kAgentMimeType)) {
        return false;
    }
    // Climbs to the top-level node, so a drop on an agent or on a row of its subtree counts as a
    // drop on the folder holding it. An agent's own folder is refused.
    while (node->parent) {
        node = node->parent;
    }
    const std::shared_ptr<Agent> agent = agentById(QString::fromUtf8(data->data(kAgentMimeType)));
    return agent && folderNameOf(*agent) != node->folderName;
}

bool AgentSidebarState::dropMimeData(const QMimeData *data, Qt::DropAction action, int row,
                                     int column, const QModelIndex &parent)
{
    // Repeating the check also ensures that the node and the agent used below are not null.
    if (!canDropMimeData(data, action, row, column, parent)) {
        return false;
    }
    const Node *node = nodeOf(parent);
    while (node->parent) {
        node = node->parent;
    }
    const std::shared_ptr<Agent> agent = agentById(QString::fromUtf8(data->data(kAgentMimeType)));
    if (m_inputs.onMoveAgentToFolder) {
        m_inputs.onMoveAgentToFolder(agent, node->folderName);
    }
    return true;
}

} // namespace tovrin
