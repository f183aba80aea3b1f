// The explorer's rows under the selected agent: its sections, which of them are open and
// highlighted, the rows of its listings, and the scalars still being defined.

#include "controllers/explorer/agent_sidebar_state.h"
#include "controllers/explorer/agent_sidebar_state_nodes.h"
#include "controllers/explorer/explorer_menu_rules.h"
#include "controllers/home/editor_tab_rules.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Shared by the leaf that carries this tab and by the highlighting of its section, so the two
// cannot drift apart.
const QString kPlannerTab = u"planner"_s;

// Matches the folder itself or anything below it. The slash in the second test keeps out siblings:
// "workspace:./logs/a.txt" matches, "workspace:./logs2" does not.
bool isLogsTab(const QString &tab)
{
    return tab == u"workspace:./logs"_s || tab.startsWith(u"workspace:./logs/"_s);
}

bool isMemoryTab(const QString &tab)
{
    return tab == u"workspace:./memory"_s || tab.startsWith(u"workspace:./memory/"_s);
}

// Tells whether a tab belongs to the Workspace section, which takes what the State, Outputs and
// Data sections do not claim. "workspace:./codegen/a.py" leaves the path "./codegen/a.py" and
// counts, while "workspace:data/tables/t.json" leaves "data/tables/t.json" and does not.
bool isWorkspaceTab(const QString &tab)
{
    if (tab.startsWith(u"file:"_s) || tab.startsWith(u"skill:"_s)) {
        return true;
    }
    if (!tab.startsWith(u"workspace:"_s)) {
        return false;
    }
    const QString path = tab.mid(QStringLiteral("workspace:").size());
    for (const QString &other : {u"./memory"_s, u"./logs"_s, u"data/scalars"_s, u"data/tables"_s}) {
        if (path.startsWith(other)) {
            return false;
        }
    }
    return true;
}

} // namespace

// ---- the selected agent's subtree

void AgentSidebarState::updateSubtree(bool reread)
{
    // Brings the rows under the selected agent in line with buildSubtree by signalling only the
    // differences, so that a view keeps its state for rows that stay. Null when the selected agent
    // has no row; then only the former owner's rows are removed.
    Node *owner = agentNode(m_inputs.selectedAgentId);
    bool sync = false;
    if (owner != m_subtreeOwner) {
        // Rows exist under one agent at a time. The former owner is still needed here to name the
        // parent of the removed rows, so its node must be alive; code that deletes nodes has to
        // reset m_subtreeOwner first.
        if (m_subtreeOwner && !m_subtreeOwner->children.empty()) {
            beginRemoveRows(indexOf(m_subtreeOwner), 0, int(m_subtreeOwner->children.size()) - 1);
            m_subtreeOwner->children.clear();
            endRemoveRows();
        }
        m_subtreeOwner = owner;
        sync = true;
    }
    if (owner) {
        const QList<Entry> rows = buildSubtree(owner->agentId);
        auto &old = owner->children;
        const int oldCount = int(old.size());
        const int newCount = int(rows.size());
        const QModelIndex parent = indexOf(owner);
        // Updates a row that keeps its identity, and signals it only if something else about it
        // differs, such as its highlight or badge. It must run before rows are removed or
        // inserted, while the old row numbers are still the ones the view knows.
        auto keep = [&](int oldRow, int newRow) {
            Entry &entry = old[size_t(oldRow)]->entry;
            if (!(entry == rows[newRow])) {
                entry = rows[newRow];
                const QModelIndex changed = index(oldRow, 0, parent);
                Q_EMIT dataChanged(changed, changed);
            }
        };
        // The rows common to both ends stay and the middle is replaced. With old rows A B C and
        // new rows A X Y C, prefix and suffix are both 1: row 1 is removed, then rows 1 to 2 are
        // inserted.
        int prefix = 0;
        while (prefix < oldCount && prefix < newCount
               && old[size_t(prefix)]->entry.sameRow(rows[prefix])) {
            keep(prefix, prefix);
            ++prefix;
        }
        int suffix = 0;
        // Subtracting the prefix keeps a row from being counted at both ends. With old rows A A
        // and the new row A, the prefix takes the first and the suffix stays 0, so row 1 is
        // removed.
        while (suffix < oldCount - prefix && suffix < newCount - prefix
               && old[size_t(oldCount - 1 - suffix)]->entry.sameRow(rows[newCount - 1 - suffix])) {
            keep(oldCount - 1 - suffix, newCount - 1 - suffix);
            ++suffix;
        }
        if (oldCount - suffix > prefix) {
            beginRemoveRows(parent, prefix, oldCount - suffix - 1);
            old.erase(old.begin() + prefix, old.begin() + (oldCount - suffix));
            // Done before endRemoveRows, after which views may ask for indexes, and those are
            // built from Node::row.
            renumber(old, prefix);
            endRemoveRows();
        }
        if (newCount - suffix > prefix) {
            beginInsertRows(parent, prefix, newCount - suffix - 1);
            // Inserting in ascending order puts each new node at its final place, ahead of the
            // rows kept at the end.
            for (int row = prefix; row < newCount - suffix; ++row) {
                auto node = std::make_unique<Node>();
                node->kind = rows[row].kind;
                node->parent = owner;
                node->entry = rows[row];
                old.insert(old.begin() + row, std::move(node));
            }
            renumber(old, prefix);
            endInsertRows();
            // Going from no rows to some is the other case, besides a new owner, in which
            // listeners must bring their expansion up to date.
            sync = sync || oldCount == 0;
        }
    }
    if (sync) {
        // Emitted after the insertions and removals are complete, so a listener finds a consistent
        // tree.
        Q_EMIT expansionNeedsSync();
    }
    if (reread) {
        askRereads();
    }
}

int AgentSidebarState::subtreeRowCount() const
{
    return m_subtreeOwner ? int(m_subtreeOwner->children.size()) : 0;
}

// ---- sections

bool AgentSidebarState::isSectionHighlighted(const QString &agentId, const QString &section) const
{
    // A tab can light up a nested section together with the one around it: "file:a.txt" highlights
    // both kWorkspace and kFiles, so the place of the tab stays visible when the inner section is
    // closed. A section without a rule here, such as kCodegen, is not highlighted.
    const QString &tab = m_inputs.selectedEditorTabId;
    if (section == kInstructions) {
        return tab == kPlannerTab || tab == u"instructions"_s || tab == u"scheduling"_s;
    }
    if (section == kWorkspace) {
        return isWorkspaceTab(tab);
    }
    if (section == kFiles) {
        return tab.startsWith(u"file:"_s);
    }
    if (section == kSkills) {
        return tab == u"skills"_s || tab.startsWith(u"skill:"_s);
    }
    if (section == kPages) {
        // Page tabs carry the agent's id, so a page of another agent does not highlight this
        // section. The other rules do not look at the agent.
        return tab.startsWith(u"page::%1::"_s.arg(agentId));
    }
    if (section == kData) {
        return tab.startsWith(u"workspace:data/scalars/"_s)
               || tab.startsWith(u"workspace:data/tables/"_s);
    }
    if (section == kOutputs) {
        return isLogsTab(tab) || tab == u"executions"_s || tab == u"activity"_s;
    }
    if (section == kLogs) {
        return isLogsTab(tab);
    }
    if (section == kState) {
        return isMemoryTab(tab) || tab == u"incoming_work"_s;
    }
    if (section == kMemory) {
        return isMemoryTab(tab);
    }
    return false;
}

bool AgentSidebarState::isAgentSectionExpanded(const QString &agentId, const QString &section) const
{
    // A section that was never toggled is closed.
    return m_expansionState.value(agentSectionExpansionKey(agentId, section), false);
}

// A top-level section is also open while it holds the selected tab, whatever its stored state.
// Nested ones open by their stored state alone: with the tab "skill:x" and nothing expanded,
// Workspace opens and shows a closed skills row.
bool AgentSidebarState::isSectionOpen(const QString &agentId, const QString &section) const
{
    const bool topLevel = section == kInstructions || section == kWorkspace || section == kPages
                          || section == kData || section == kOutputs || section == kState;
    return isAgentSectionExpanded(agentId, section)
           || (topLevel && isSectionHighlighted(agentId, section));
}

void AgentSidebarState::toggleAgentSection(const QString &agentId, const QString &section)
{
    const QString key = agentSectionExpansionKey(agentId, section);
    // Flips the stored state, not the visible one. A top-level section that holds the selected tab
    // therefore stays open either way.
    m_expansionState.insert(key, !m_expansionState.value(key, false));
    // A section that has just opened may show a listing that was not read while it was closed, so
    // new reads are asked for.
    updateSubtree(true);
}

// A listing is open only if every section around it is open. These conditions have to follow the
// nesting in buildSubtree: a looser one would read listings that have no place to appear, a
// stricter one would leave a visible section without rows.
bool AgentSidebarState::isListingOpen(Listing listing) const
{
    const QString &id = m_inputs.selectedAgentId;
    // Without a row for the agent, no listing has a place to appear.
    if (!agentNode(id)) {
        return false;
    }
    switch (listing) {
    case files:
        return isSectionOpen(id, kWorkspace) && isSectionOpen(id, kFiles);
    case skills:
        return isSectionOpen(id, kWorkspace) && isSectionOpen(id, kSkills);
    case codegen:
        return m_inputs.showCodegenFolder && isSectionOpen(id, kWorkspace)
               && isSectionOpen(id, kCodegen);
    case pages:
        return isSectionOpen(id, kPages);
    case scalars:
    case tables:
        return isSectionOpen(id, kData);
    case logs:
        return isSectionOpen(id, kOutputs) && isSectionOpen(id, kLogs);
    case queue:
        return isSectionOpen(id, kState);
    case listingCount:
        break;
    }
    return false;
}

// ---- rows

QString AgentSidebarState::tabId(const std::function<QString(const QString &)> &builder,
                                 QString (*fallback)(const QString &),
                                 const QString &argument) const
{
    // A builder given in the inputs takes precedence over the built-in rule.
    return builder ? builder(argument) : fallback(argument);
}

// Returns the rows as a flat list in display order, with depth standing for nesting; agents are at
// depth 1, so sections start at 2. It only reads state and emits nothing, which leaves
// updateSubtree free to compare the result with the present rows.
QList<AgentSidebarState::Entry> AgentSidebarState::buildSubtree(const QString &agentId) const
{
    QList<Entry> rows;
    const QString &selectedTab = m_inputs.selectedEditorTabId;
    // Appends the section's row and returns whether it is open, so each "if (section(...))" below
    // both adds the row and decides whether its contents follow.
    auto section = [&](const QString &key, const QString &label, int depth) {
        Entry entry;
        entry.kind = RowKind::section;
        entry.depth = depth;
        entry.label = label;
        entry.sectionKey = key;
        entry.expanded = isSectionOpen(agentId, key);
        entry.highlighted = isSectionHighlighted(agentId, key);
        entry.icon = entry.expanded ? Icon::folderOpen : Icon::folder;
        entry.menu = key == kSkills  ? int(ExplorerMenuKind::skillsFolder)
                     : key == kPages ? int(ExplorerMenuKind::pagesFolder)
                     : key == kData  ? int(ExplorerMenuKind::dataFolder)
                     : key == kLogs  ? int(ExplorerMenuKind::logsFolder)
                                     : -1;
        rows.append(entry);
        return entry.expanded;
    };
    auto leaf = [&](int depth, const QString &label, Icon icon, const QString &tab) -> Entry & {
        Entry entry;
        entry.depth = depth;
        entry.label = label;
        entry.icon = icon;
        entry.tabId = tab;
        entry.highlighted = tab == selectedTab;
        rows.append(entry);
        // The reference points into the list and holds only until the next row is appended.
        return rows.last();
    };
    const auto workspaceTab = [&](const QString &path) {
        return tabId(m_inputs.workspaceTabId, &EditorTabRules::workspaceTabId, path);
    };

    if (section(kInstructions, u"Instructions"_s, 2)) {
        leaf(3, u"agent_workflow.md"_s, Icon::assignment, kPlannerTab);
        leaf(3, u"agent_profile.md"_s, Icon::document, u"instructions"_s);
        leaf(3, u"schedule.json"_s, Icon::settings, u"scheduling"_s);
    }
    if (section(kWorkspace, u"Workspace"_s, 2)) {
        if (section(kFiles, u"files"_s, 3)) {
            appendListing(rows, files, agentId, 4);
        }
        if (section(kSkills, u"skills"_s, 3)) {
            appendListing(rows, skills, agentId, 4);
        }
        // The order matters: with the setting off, section() is not called and no codegen row
        // appears.
        if (m_inputs.showCodegenFolder && section(kCodegen, u"codegen"_s, 3)) {
            appendListing(rows, codegen, agentId, 4);
        }
    }
    if (section(kPages, u"Pages"_s, 2)) {
        appendListing(rows, pages, agentId, 3);
    }
    if (section(kData, u"Data"_s, 2)) {
        appendListing(rows, scalars, agentId, 3);
        appendListing(rows, tables, agentId, 3);
    }
    if (section(kOutputs, u"Outputs"_s, 2)) {
        if (section(kLogs, u"logs"_s, 3)) {
            appendListing(rows, logs, agentId, 4);
        }
        leaf(3, u"execution history"_s, Icon::history, u"executions"_s);
        leaf(3, u"activity.log"_s, Icon::receipt, u"activity"_s);
        leaf(3, u"usage.log"_s, Icon::money, u"usage"_s);
    }
    if (section(kState, u"State"_s, 2)) {
        if (section(kMemory, u"memory"_s, 3)) {
            leaf(4, u"memory_key_value.json"_s, Icon::dataObject,
                 workspaceTab(u"./memory/memory_key_value.json"_s));
            leaf(4, u"memory_freeform.md"_s, Icon::document,
                 workspaceTab(u"./memory/memory_freeform.md"_s));
        }
        Entry &queueRow = leaf(3, u"incoming.queue"_s, Icon::inbox, u"incoming_work"_s);
        const ListingSlot &slot = m_slots[queue];
        // The slot may still hold the result for an agent selected earlier. Until this agent's own
        // read is in, the row stays without a badge.
        if (slot.loaded && slot.agentId == agentId) {
            queueRow.badge = slot.badge;
            queueRow.badgeError = slot.badgeError;
        }
    }
    return rows;
}

void AgentSidebarState::appendListing(QList<Entry> &rows, Listing listing, const QString &agentId,
                                      int depth) const
{
    // Holds the last result read, which stays in place while a newer read is running, so the rows
    // do not vanish in between.
    const ListingSlot &slot = m_slots[size_t(listing)];
    if (!slot.loaded || slot.agentId != agentId) {
        // Nothing read for this agent yet: no rows rather than a wrong placeholder.
        return;
    }
    const QString &selectedTab = m_inputs.selectedEditorTabId;
    auto add = [&](int rowDepth, const QString &label, Icon icon, const QString &tab) {
        Entry entry;
        entry.depth = rowDepth;
        entry.label = label;
        entry.icon = icon;
        entry.tabId = tab;
        // A row with no tab has nothing to open and is disabled. This covers placeholders and
        // directories, and it keeps them from being highlighted when the selected tab is empty
        // too.
        entry.enabled = !tab.isEmpty();
        entry.highlighted = entry.enabled && tab == selectedTab;
        rows.append(entry);
    };
    auto placeholder = [&](const QString &label) { add(depth, label, Icon::none, QString()); };
    // Works on the row added last, so it has to follow its add() directly.
    auto withMenu = [&](ExplorerMenuKind menu, const QString &itemName) {
        rows.last().menu = int(menu);
        rows.last().itemName = itemName;
    };
    const auto workspaceTab = [&](const QString &path) {
        return tabId(m_inputs.workspaceTabId, &EditorTabRules::workspaceTabId, path);
    };

    switch (listing) {
    case files:
    case logs:
        for (const AgentFileEntry &entry : slot.entries) {
            // Directories only structure the list and get no tab. The entry's own depth is added
            // to that of the listing: a file with depth 1 under the files section, which lists at
            // 4, is shown at 5.
            const QString tab =
                entry.isDirectory ? QString()
                : listing == files
                    ? tabId(m_inputs.fileTabId, &EditorTabRules::fileTabId, entry.relativePath)
                    : workspaceTab(u"./logs/"_s + entry.relativePath);
            add(depth + entry.depth, entry.name, entry.isDirectory ? Icon::folder : Icon::file,
                tab);
            if (listing == logs && !entry.isDirectory) {
                rows.last().icon = Icon::receipt;
            }
            if (listing == files && !entry.isDirectory) {
                withMenu(ExplorerMenuKind::file, entry.relativePath);
            }
        }
        if (slot.entries.isEmpty()) {
            placeholder(u"(empty)"_s);
        }
        break;
    case skills:
        for (const QString &name : slot.names) {
            add(depth, name, Icon::file,
                tabId(m_inputs.skillTabId, &EditorTabRules::skillTabId, name));
            withMenu(ExplorerMenuKind::skill, name);
        }
        if (slot.names.isEmpty()) {
            placeholder(u"(no skills)"_s);
        }
        break;
    case codegen:
        // The file panel reads and saves workspace paths inside the agent folder; a full path
        // would be refused there.
        for (const QString &name : slot.names) {
            add(depth, name, Icon::file, workspaceTab(u"./codegen/"_s + name));
        }
        if (slot.names.isEmpty()) {
            placeholder(u"(not generated yet)"_s);
        }
        break;
    case pages:
        for (const QString &name : slot.names) {
            // Must keep the form that isSectionHighlighted tests for: agent "a1" and page "home"
            // give "page::a1::home", which begins with "page::a1::".
            add(depth, name, Icon::article, u"page::%1::%2"_s.arg(agentId, name));
            withMenu(ExplorerMenuKind::page, name);
        }
        if (slot.names.isEmpty()) {
            placeholder(u"(no pages)"_s);
        }
        break;
    case scalars: {
        for (const QString &name : slot.names) {
            add(depth, name, Icon::dataObject, workspaceTab(u"data/scalars/%1.json"_s.arg(name)));
            withMenu(ExplorerMenuKind::scalar, name);
        }
        // Names already in the listing are left out, because pruning runs a little later and a
        // scalar would otherwise show twice for a moment.
        QStringList pending;
        for (const QString &name : m_pendingScalars.value(agentId)) {
            if (!slot.names.contains(name)) {
                pending.append(name);
            }
        }
        // A QSet has no dependable order. Unsorted, the same names could come out in another order
        // and updateSubtree would replace rows that had not changed.
        std::sort(pending.begin(), pending.end());
        for (const QString &name : std::as_const(pending)) {
            // Already has the tab the finished scalar will have, but no menu.
            add(depth, u"%1 (defining\u2026)"_s.arg(name), Icon::hourglass,
                workspaceTab(u"data/scalars/%1.json"_s.arg(name)));
        }
        if (slot.names.isEmpty() && pending.isEmpty()) {
            placeholder(u"(no data scalars)"_s);
        }
        break;
    }
    case tables:
        for (qsizetype i = 0; i < slot.names.size(); ++i) {
            const QString &name = slot.names[i];
            // The created flags run parallel to the names, as readListing appends to both in one
            // step. The label is part of a row's identity in sameRow, so a draft that becomes a
            // created table is removed and inserted again rather than changed in place.
            add(depth, slot.created[i] ? name : name + u" (draft)"_s, Icon::table,
                workspaceTab(u"data/tables/%1.json"_s.arg(name)));
            // Takes the bare name, without the draft mark shown in the label.
            withMenu(ExplorerMenuKind::table, name);
        }
        if (slot.names.isEmpty()) {
            placeholder(u"(no data tables)"_s);
        }
        break;
    case queue:
    case listingCount:
        break;
    }
}

// ---- scalars being defined

void AgentSidebarState::addPendingScalar(const QString &agentId, const QString &name)
{
    // Adding the same name twice has no effect, since the names form a set. The agent need not be
    // the selected one: its pending names are kept and appear once its scalars are listed.
    m_pendingScalars[agentId].insert(name);
    updateSubtree(true);
}

void AgentSidebarState::removePendingScalar(const QString &agentId, const QString &name)
{
    auto found = m_pendingScalars.find(agentId);
    if (found != m_pendingScalars.end()) {
        found->remove(name);
        // An agent with no pending names left keeps no entry in the map. The iterator is not used
        // after the erase.
        if (found->isEmpty()) {
            m_pendingScalars.erase(found);
        }
    }
    rebuild();
}

// Forgets the pending names that the latest scalar listing contains. Names not listed yet stay
// pending.
void AgentSidebarState::prunePendingScalars(const QString &agentId)
{
    // Reset ahead of the early return. If it stayed set, readListing would not schedule another
    // pruning.
    m_pruneScheduled = false;
    const ListingSlot &slot = m_slots[scalars];
    auto found = m_pendingScalars.find(agentId);
    // Between scheduling and running, the slot may have been filled for another agent, whose names
    // say nothing about this agent's pending ones.
    if (found == m_pendingScalars.end() || slot.agentId != agentId) {
        return;
    }
    for (const QString &name : slot.names) {
        found->remove(name);
    }
    if (found->isEmpty()) {
        m_pendingScalars.erase(found);
    }
    // The read this asks for does not lead to another pruning for the same names, since they are
    // no longer pending.
    updateSubtree(true);
}

} // namespace tovrin
