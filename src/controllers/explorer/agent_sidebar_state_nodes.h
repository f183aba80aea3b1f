#pragma once

// The nodes behind the explorer's tree, shared by the units of AgentSidebarState;
// nothing else includes it.

#include "controllers/explorer/agent_sidebar_state.h"

#include <memory>
#include <vector>

namespace tovrin {

// One row of the selected agent's subtree.
struct AgentSidebarState::Entry
{
    RowKind kind = RowKind::leaf;
    int depth = 2;
    QString label;
    Icon icon = Icon::none;
    QString tabId;
    QString sectionKey;
    bool enabled = true;
    bool highlighted = false;
    bool expanded = false;
    QString badge;
    bool badgeError = false;
    int menu = -1;
    QString itemName;

    // The same row, perhaps drawn differently.
    bool sameRow(const Entry &other) const
    {
        return kind == other.kind && depth == other.depth && label == other.label
               && tabId == other.tabId && sectionKey == other.sectionKey;
    }
    bool operator==(const Entry &) const = default;
};

// A folder, an agent or a row of the selected agent's subtree. Agents keep a copy of what their
// row shows, so that a change is found by comparing and the model answers from what it signalled.
struct AgentSidebarState::Node
{
    RowKind kind = RowKind::folder;
    Node *parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;
    QString folderName;
    std::shared_ptr<Agent> agent;
    QString agentId;
    QString name;
    qint64 unread = 0;
    bool scheduled = false;
    bool selected = false;
    Entry entry;
};

// One listing of the selected agent: its last result and the read in flight.
struct AgentSidebarState::ListingSlot
{
    bool inFlight = false;
    bool again = false;
    bool loaded = false;
    QString agentId;
    QList<AgentFileEntry> entries;
    QStringList names;
    QList<bool> created;
    QString badge;
    bool badgeError = false;
};

// Sets each node's row to its place, from the given one on.
inline void renumber(std::vector<std::unique_ptr<AgentSidebarState::Node>> &nodes, int from = 0)
{
    for (int i = from; i < int(nodes.size()); ++i) {
        nodes[size_t(i)]->row = i;
    }
}

} // namespace tovrin
