// The explorer's item model: indexes over the nodes, the lookups of folders and agents, and what
// each row shows.

#include "controllers/explorer/agent_sidebar_state.h"
#include "controllers/explorer/agent_sidebar_state_nodes.h"
#include "controllers/explorer/explorer_menu_rules.h"

namespace tovrin {

// The counterpart of indexOf, which puts the node's address into the index. Null means an invalid
// index, which index() and rowCount() take as the invisible root above the folders. The index must
// not outlive its node.
AgentSidebarState::Node *AgentSidebarState::nodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : nullptr;
}

// The row number comes from the node itself, so Node::row has to be right before anyone asks for
// an index. That is why changes to a child list are followed by renumber.
QModelIndex AgentSidebarState::indexOf(const Node *node) const
{
    return node ? createIndex(node->row, 0, const_cast<Node *>(node)) : QModelIndex();
}

AgentSidebarState::Node *AgentSidebarState::agentNode(const QString &agentId) const
{
    if (agentId.isEmpty()) {
        return nullptr;
    }
    // The subtree's owner is the agent asked for most, so it is tried before the scan. This needs
    // m_subtreeOwner to be null or a live node.
    if (m_subtreeOwner && m_subtreeOwner->agentId == agentId) {
        return m_subtreeOwner;
    }
    for (const auto &folder : m_folders) {
        for (const auto &child : folder->children) {
            if (child->agentId == agentId) {
                return child.get();
            }
        }
    }
    return nullptr;
}

// Searches the current inputs rather than the nodes, and so does not depend on the agent having a
// row. Null entries are skipped.
std::shared_ptr<Agent> AgentSidebarState::agentById(const QString &agentId) const
{
    for (const std::shared_ptr<Agent> &agent : m_inputs.agents) {
        if (agent && agent->id == agentId) {
            return agent;
        }
    }
    return nullptr;
}

QModelIndex AgentSidebarState::folderIndex(const QString &folderName) const
{
    for (const auto &folder : m_folders) {
        if (folder->folderName == folderName) {
            return indexOf(folder.get());
        }
    }
    return {};
}

QModelIndex AgentSidebarState::agentIndex(const QString &agentId) const
{
    return indexOf(agentNode(agentId));
}

QModelIndex AgentSidebarState::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0) {
        return {};
    }
    const Node *node = nodeOf(parent);
    // An invalid parent selects the folders, the top level of the tree.
    const auto &children = node ? node->children : m_folders;
    if (row >= int(children.size())) {
        return {};
    }
    return indexOf(children[size_t(row)].get());
}

// A folder has no parent node, so indexOf gets null and returns the invalid index that marks a
// top-level row.
QModelIndex AgentSidebarState::parent(const QModelIndex &child) const
{
    const Node *node = nodeOf(child);
    return node ? indexOf(node->parent) : QModelIndex();
}

int AgentSidebarState::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0) {
        return 0;
    }
    const Node *node = nodeOf(parent);
    return int(node ? node->children.size() : m_folders.size());
}

int AgentSidebarState::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant AgentSidebarState::data(const QModelIndex &index, int role) const
{
    const Node *node = nodeOf(index);
    if (!node) {
        return {};
    }
    // Answered ahead of the switch because it applies to every kind of row.
    if (role == kindRole) {
        return QVariant::fromValue(int(node->kind));
    }
    switch (node->kind) {
    case RowKind::folder:
        switch (role) {
        case Qt::DisplayRole:
        case folderNameRole:
            return node->folderName;
        case depthRole:
            return 0;
        case iconRole:
            return int(Icon::folder);
        case toneRole:
            return int(Tone::primary);
        case expandedRole:
            return isFolderExpanded(node->folderName);
        case menuRole:
            return int(ExplorerMenuKind::folder);
        default:
            return {};
        }
    case RowKind::agent:
        switch (role) {
        case Qt::DisplayRole:
            return node->name;
        case depthRole:
            return 1;
        case iconRole:
            return int(Icon::agent);
        case toneRole:
            return int(node->selected ? Tone::primary : Tone::secondary);
        case highlightedRole:
            return node->selected;
        case scheduledRole:
            return node->scheduled;
        case badgeRole:
            return badgeText(node->unread);
        case badgeToneRole:
            return int(Tone::primary);
        case agentIdRole:
            return node->agentId;
        case folderNameRole:
            return node->parent->folderName;
        case placeholderRole:
            // The first test keeps an agent with an empty id from appearing as the placeholder
            // while nothing is being dragged.
            return !m_draggingAgentId.isEmpty() && node->agentId == m_draggingAgentId;
        case menuRole:
            return int(ExplorerMenuKind::agent);
        default:
            return {};
        }
    case RowKind::section:
    // Rows under an agent are one flat list: a file shown at depth 4 is still a direct child of
    // the agent node, and only entry.depth tells of its nesting. Hence node->parent is the agent
    // and node->parent->parent the folder, whatever the depth.
    case RowKind::leaf: {
        const Entry &entry = node->entry;
        switch (role) {
        case Qt::DisplayRole:
            return entry.label;
        case depthRole:
            return entry.depth;
        case iconRole:
            return int(entry.icon);
        case toneRole:
            // Disabled wins over highlighted, and highlighted over normal.
            return int(!entry.enabled      ? Tone::disabled
                       : entry.highlighted ? Tone::primary
                                           : Tone::normal);
        case highlightedRole:
            return entry.highlighted;
        case expandedRole:
            return entry.expanded;
        case badgeRole:
            return entry.badge;
        case badgeToneRole:
            return int(entry.badgeError ? Tone::error : Tone::primary);
        case tabIdRole:
            return entry.tabId;
        case agentIdRole:
            return node->parent->agentId;
        case sectionKeyRole:
            return entry.sectionKey;
        case menuRole:
            // A disabled row reports -1, the same value as a row that has no menu.
            return entry.enabled ? entry.menu : -1;
        case itemNameRole:
            return entry.itemName;
        case folderNameRole:
            return node->parent->parent->folderName;
        default:
            return {};
        }
    }
    }
    return {};
}

Qt::ItemFlags AgentSidebarState::flags(const QModelIndex &index) const
{
    const Node *node = nodeOf(index);
    if (!node) {
        return Qt::NoItemFlags;
    }
    switch (node->kind) {
    case RowKind::folder:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    case RowKind::agent:
        // Agents accept drops although they are not targets themselves: canDropMimeData climbs
        // from them to their folder.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
               | Qt::ItemIsDropEnabled;
    case RowKind::section:
    case RowKind::leaf:
        if (!node->entry.enabled) {
            // Leaving out ItemIsEnabled and ItemIsSelectable makes placeholders and directories
            // inert.
            return Qt::ItemNeverHasChildren;
        }
        // Sections never have children either, since the rows shown beneath them are their
        // siblings in the model.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled
               | Qt::ItemNeverHasChildren;
    }
    return Qt::NoItemFlags;
}

} // namespace tovrin
