#include "controllers/explorer/agent_sidebar_state.h"

#include "controllers/explorer/explorer_menu_rules.h"
#include "controllers/home/editor_tab_rules.h"
#include "models/exceptions.h"
#include "services/a2a/agent2agent_service.h"
#include "services/agents/skill_service.h"
#include "services/codegen/codegen_service.h"
#include "services/system/external_url_service.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"

#include <QLoggingCategory>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcControllers, "tovrin.controllers")

const QString kPlannerTab = u"planner"_s;

bool isLogsTab(const QString &tab)
{
    return tab == u"workspace:./logs"_s || tab.startsWith(u"workspace:./logs/"_s);
}

bool isMemoryTab(const QString &tab)
{
    return tab == u"workspace:./memory"_s || tab.startsWith(u"workspace:./memory/"_s);
}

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

void renumber(std::vector<std::unique_ptr<AgentSidebarState::Node>> &nodes, int from = 0);

} // namespace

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

namespace {

void renumber(std::vector<std::unique_ptr<AgentSidebarState::Node>> &nodes, int from)
{
    for (int i = from; i < int(nodes.size()); ++i) {
        nodes[size_t(i)]->row = i;
    }
}

} // namespace

const QString AgentSidebarState::kInstructions = u"instructions"_s;
const QString AgentSidebarState::kWorkspace = u"workspace"_s;
const QString AgentSidebarState::kFiles = u"files"_s;
const QString AgentSidebarState::kSkills = u"skills"_s;
const QString AgentSidebarState::kCodegen = u"codegen"_s;
const QString AgentSidebarState::kPages = u"pages"_s;
const QString AgentSidebarState::kData = u"data"_s;
const QString AgentSidebarState::kOutputs = u"outputs"_s;
const QString AgentSidebarState::kLogs = u"logs"_s;
const QString AgentSidebarState::kState = u"state"_s;
const QString AgentSidebarState::kMemory = u"memory"_s;
const QString AgentSidebarState::kDefaultFolder = u"Agents"_s;
const QString AgentSidebarState::kAgentMimeType = u"application/x-tovrin-agent-id"_s;

AgentSidebarState::AgentSidebarState(AppPaths &paths, QObject *parent)
    : AgentSidebarState(paths, {}, parent)
{
}

AgentSidebarState::AgentSidebarState(AppPaths &paths, AgentSidebarReaders readers, QObject *parent)
    : QAbstractItemModel(parent)
    , m_agentFilesService(std::make_unique<AgentFilesService>(paths))
    , m_agent2AgentService(std::make_unique<Agent2AgentService>())
    , m_codegenService(std::make_unique<CodegenService>())
    , m_externalUrlService(std::make_unique<ExternalUrlService>())
    , m_skillService(std::make_unique<SkillService>(paths))
    , m_readers(std::move(readers))
    , m_slots(size_t(listingCount))
    , m_readTimer(new QTimer(this))
{
    m_expansionState.insert(kDefaultFolder, true);
    if (!m_readers.listFiles) {
        m_readers.listFiles = [this](QString id) {
            return m_agentFilesService->listFiles(std::move(id));
        };
    }
    if (!m_readers.listLogs) {
        m_readers.listLogs = [this](QString id) {
            return m_agentFilesService->listLogs(std::move(id));
        };
    }
    if (!m_readers.listSkills) {
        m_readers.listSkills = [this](QString id) {
            return m_skillService->listSkills(std::move(id));
        };
    }
    if (!m_readers.listArtifactFiles) {
        m_readers.listArtifactFiles = [this](QString id) {
            return m_codegenService->listArtifactFiles(std::move(id));
        };
    }
    if (!m_readers.listPages) {
        m_readers.listPages = [](QString id) {
            return AgentPageService::instance().listPages(std::move(id));
        };
    }
    if (!m_readers.listScalars) {
        m_readers.listScalars = [](QString id) {
            return AgentScalarService::instance().listScalars(std::move(id));
        };
    }
    if (!m_readers.listTables) {
        m_readers.listTables = [](QString id) {
            return AgentTableService::instance().listTables(std::move(id));
        };
    }
    if (!m_readers.incomingQueue) {
        m_readers.incomingQueue = [this](QString id) {
            return m_agent2AgentService->getIncomingQueue(std::move(id));
        };
    }
    // Reads asked within one pass of the event loop start together at its end.
    m_readTimer->setSingleShot(true);
    m_readTimer->setInterval(0);
    connect(m_readTimer, &QTimer::timeout, this, &AgentSidebarState::startWantedReads);
}

AgentSidebarState::~AgentSidebarState() = default;

QString AgentSidebarState::folderNameOf(const Agent &agent)
{
    return agent.folder.value_or(kDefaultFolder);
}

std::optional<QString> AgentSidebarState::folderStorageValue(const QString &folderName)
{
    if (folderName == kDefaultFolder) {
        return std::nullopt;
    }
    return folderName;
}

QString AgentSidebarState::agentSectionExpansionKey(const QString &agentId, const QString &section)
{
    return u"agent_section_%1_%2"_s.arg(agentId, section);
}

QString AgentSidebarState::badgeText(qint64 count)
{
    if (count <= 0) {
        return {};
    }
    return count >= 100 ? u"99+"_s : QString::number(count);
}

std::pair<QString, bool>
AgentSidebarState::incomingBadge(const std::vector<IncomingWorkSummary> &queue)
{
    qint64 count = 0;
    bool error = false;
    for (const IncomingWorkSummary &summary : queue) {
        const QString status = summary.visibleStatus();
        if (status == u"failed"_s || status == u"blocked"_s) {
            error = true;
            ++count;
        } else if (status == u"pending"_s || status == u"received"_s || status == u"queued"_s) {
            ++count;
        }
    }
    return {badgeText(count), error && count > 0};
}

// ---- inputs and grouping

void AgentSidebarState::setInputs(AgentSidebarInputs inputs)
{
    // The subtree depends on these inputs only (and on the explorer's own state and reads).
    const bool subtreeInputsChanged = inputs.selectedAgentId != m_inputs.selectedAgentId
                                      || inputs.selectedEditorTabId != m_inputs.selectedEditorTabId
                                      || inputs.showCodegenFolder != m_inputs.showCodegenFolder;
    m_inputs = std::move(inputs);
    std::vector<std::pair<QString, QList<std::shared_ptr<Agent>>>> groups;
    QHash<QString, size_t> position;
    auto folder = [&](const QString &name) -> QList<std::shared_ptr<Agent>> & {
        auto found = position.constFind(name);
        if (found == position.constEnd()) {
            found = position.insert(name, groups.size());
            groups.emplace_back(name, QList<std::shared_ptr<Agent>>());
        }
        return groups[*found].second;
    };
    folder(kDefaultFolder);
    for (const QString &name : std::as_const(m_createdFolders)) {
        folder(name);
    }
    QSet<const Agent *> seen;
    for (const std::shared_ptr<Agent> &agent : std::as_const(m_inputs.agents)) {
        // A null or repeated entry would be one row in two places.
        if (!agent || seen.contains(agent.get())) {
            continue;
        }
        seen.insert(agent.get());
        folder(folderNameOf(*agent)).append(agent);
    }
    for (const auto &group : groups) {
        if (!m_expansionState.contains(group.first)) {
            m_expansionState.insert(group.first, true);
        }
    }

    bool same = groups.size() == m_folders.size();
    for (size_t i = 0; same && i < groups.size(); ++i) {
        const Node &node = *m_folders[i];
        const auto &agents = groups[i].second;
        same = node.folderName == groups[i].first && node.children.size() == size_t(agents.size());
        for (qsizetype k = 0; same && k < agents.size(); ++k) {
            same = node.children[size_t(k)]->agent == agents[k];
        }
    }
    if (!same) {
        regroup(groups);
    }
    refreshAgentRows();
    // A repaint that changed nothing the subtree shows only asks its listings anew, so a run
    // streaming into the selected agent does not rebuild a long listing on every delta.
    if (subtreeInputsChanged || m_subtreeOwner != agentNode(m_inputs.selectedAgentId)
        || m_subtreeOwner == nullptr) {
        updateSubtree(true);
    } else {
        askRereads();
    }
}

void AgentSidebarState::regroup(
    const std::vector<std::pair<QString, QList<std::shared_ptr<Agent>>>> &groups)
{
    bool inserted = false;
    // Rows of agents that left the list go first, then the folders they leave empty, so that
    // what stays keeps its place.
    QSet<const Agent *> listed;
    QSet<QString> named;
    for (const auto &group : groups) {
        named.insert(group.first);
        for (const auto &agent : group.second) {
            listed.insert(agent.get());
        }
    }
    for (const auto &folder : m_folders) {
        for (int row = int(folder->children.size()) - 1; row >= 0; --row) {
            if (listed.contains(folder->children[size_t(row)]->agent.get())) {
                continue;
            }
            beginRemoveRows(indexOf(folder.get()), row, row);
            if (folder->children[size_t(row)].get() == m_subtreeOwner) {
                m_subtreeOwner = nullptr;
            }
            folder->children.erase(folder->children.begin() + row);
            renumber(folder->children, row);
            endRemoveRows();
        }
    }
    for (int row = int(m_folders.size()) - 1; row >= 0; --row) {
        const Node &folder = *m_folders[size_t(row)];
        if (folder.children.empty() && !named.contains(folder.folderName)) {
            beginRemoveRows({}, row, row);
            m_folders.erase(m_folders.begin() + row);
            renumber(m_folders, row);
            endRemoveRows();
        }
    }
    // Folders in order; those no longer named stay at the end until their agents have left.
    for (size_t i = 0; i < groups.size(); ++i) {
        const QString &name = groups[i].first;
        size_t found = i;
        while (found < m_folders.size() && m_folders[found]->folderName != name) {
            ++found;
        }
        if (found == i && found < m_folders.size()) {
            continue;
        }
        if (found < m_folders.size()) {
            beginMoveRows({}, int(found), int(found), {}, int(i));
            std::unique_ptr<Node> node = std::move(m_folders[found]);
            m_folders.erase(m_folders.begin() + qsizetype(found));
            m_folders.insert(m_folders.begin() + qsizetype(i), std::move(node));
            renumber(m_folders);
            endMoveRows();
        } else {
            beginInsertRows({}, int(i), int(i));
            auto node = std::make_unique<Node>();
            node->kind = RowKind::folder;
            node->folderName = name;
            m_folders.insert(m_folders.begin() + qsizetype(i), std::move(node));
            renumber(m_folders);
            endInsertRows();
            inserted = true;
        }
    }

    QHash<const Agent *, Node *> nodes;
    for (const auto &folder : m_folders) {
        for (const auto &child : folder->children) {
            nodes.insert(child->agent.get(), child.get());
        }
    }
    auto moveNode = [this](Node *node, Node *folder, int row) {
        Node *from = node->parent;
        const int fromRow = node->row;
        beginMoveRows(indexOf(from), fromRow, fromRow, indexOf(folder), row);
        std::unique_ptr<Node> owned = std::move(from->children[size_t(fromRow)]);
        from->children.erase(from->children.begin() + fromRow);
        folder->children.insert(folder->children.begin() + row, std::move(owned));
        node->parent = folder;
        renumber(from->children);
        renumber(folder->children);
        endMoveRows();
    };
    // Agents that changed folder move first, each to its place among what is there, so that
    // the folders they leave and join need no further moves.
    for (size_t i = 0; i < groups.size(); ++i) {
        Node *folder = m_folders[i].get();
        const auto &agents = groups[i].second;
        for (qsizetype k = 0; k < agents.size(); ++k) {
            Node *node = nodes.value(agents[k].get());
            if (node && node->parent != folder) {
                moveNode(node, folder, std::min(int(k), int(folder->children.size())));
            }
        }
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        Node *folder = m_folders[i].get();
        const auto &agents = groups[i].second;
        for (qsizetype k = 0; k < agents.size(); ++k) {
            Node *node = nodes.value(agents[k].get());
            if (node && node->parent == folder && node->row == int(k)) {
                continue;
            }
            if (node) {
                moveNode(node, folder, int(k));
            } else {
                beginInsertRows(indexOf(folder), int(k), int(k));
                auto created = std::make_unique<Node>();
                created->kind = RowKind::agent;
                created->parent = folder;
                created->agent = agents[k];
                created->agentId = agents[k]->id;
                created->name = agents[k]->name;
                created->unread = agents[k]->unreadCount;
                created->scheduled = agents[k]->isScheduled;
                created->selected = agents[k]->id == m_inputs.selectedAgentId;
                folder->children.insert(folder->children.begin() + k, std::move(created));
                renumber(folder->children, int(k));
                endInsertRows();
            }
        }
        // What is left after the folder's agents is no longer in the list.
        const int keep = int(agents.size());
        if (int(folder->children.size()) > keep) {
            beginRemoveRows(indexOf(folder), keep, int(folder->children.size()) - 1);
            for (size_t j = size_t(keep); j < folder->children.size(); ++j) {
                if (folder->children[j].get() == m_subtreeOwner) {
                    m_subtreeOwner = nullptr;
                }
            }
            folder->children.erase(folder->children.begin() + keep, folder->children.end());
            endRemoveRows();
        }
    }
    if (m_folders.size() > groups.size()) {
        beginRemoveRows({}, int(groups.size()), int(m_folders.size()) - 1);
        m_folders.erase(m_folders.begin() + qsizetype(groups.size()), m_folders.end());
        endRemoveRows();
    }
    if (inserted) {
        Q_EMIT expansionNeedsSync();
    }
}

void AgentSidebarState::refreshAgentRows()
{
    for (const auto &folder : m_folders) {
        for (const auto &node : folder->children) {
            const Agent &agent = *node->agent;
            const bool selected = node->agentId == m_inputs.selectedAgentId;
            if (node->name == agent.name && node->unread == agent.unreadCount
                && node->scheduled == agent.isScheduled && node->selected == selected
                && node->agentId == agent.id) {
                continue;
            }
            node->agentId = agent.id;
            node->name = agent.name;
            node->unread = agent.unreadCount;
            node->scheduled = agent.isScheduled;
            node->selected = selected;
            const QModelIndex changed = indexOf(node.get());
            Q_EMIT dataChanged(changed, changed);
        }
    }
}

// ---- the selected agent's subtree

void AgentSidebarState::updateSubtree(bool reread)
{
    Node *owner = agentNode(m_inputs.selectedAgentId);
    bool sync = false;
    if (owner != m_subtreeOwner) {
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
        auto keep = [&](int oldRow, int newRow) {
            Entry &entry = old[size_t(oldRow)]->entry;
            if (!(entry == rows[newRow])) {
                entry = rows[newRow];
                const QModelIndex changed = index(oldRow, 0, parent);
                Q_EMIT dataChanged(changed, changed);
            }
        };
        int prefix = 0;
        while (prefix < oldCount && prefix < newCount
               && old[size_t(prefix)]->entry.sameRow(rows[prefix])) {
            keep(prefix, prefix);
            ++prefix;
        }
        int suffix = 0;
        while (suffix < oldCount - prefix && suffix < newCount - prefix
               && old[size_t(oldCount - 1 - suffix)]->entry.sameRow(rows[newCount - 1 - suffix])) {
            keep(oldCount - 1 - suffix, newCount - 1 - suffix);
            ++suffix;
        }
        if (oldCount - suffix > prefix) {
            beginRemoveRows(parent, prefix, oldCount - suffix - 1);
            old.erase(old.begin() + prefix, old.begin() + (oldCount - suffix));
            renumber(old, prefix);
            endRemoveRows();
        }
        if (newCount - suffix > prefix) {
            beginInsertRows(parent, prefix, newCount - suffix - 1);
            for (int row = prefix; row < newCount - suffix; ++row) {
                auto node = std::make_unique<Node>();
                node->kind = rows[row].kind;
                node->parent = owner;
                node->entry = rows[row];
                old.insert(old.begin() + row, std::move(node));
            }
            renumber(old, prefix);
            endInsertRows();
            sync = sync || oldCount == 0;
        }
    }
    if (sync) {
        Q_EMIT expansionNeedsSync();
    }
    if (reread) {
        askRereads();
    }
}

void AgentSidebarState::askRereads()
{
    if (!m_subtreeOwner) {
        return;
    }
    for (int listing = 0; listing < listingCount; ++listing) {
        if (isListingOpen(Listing(listing))) {
            m_wanted[size_t(listing)] = true;
        }
    }
    if (!m_readTimer->isActive()) {
        m_readTimer->start();
    }
}

bool AgentSidebarState::isSectionHighlighted(const QString &agentId, const QString &section) const
{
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
    return m_expansionState.value(agentSectionExpansionKey(agentId, section), false);
}

bool AgentSidebarState::isSectionOpen(const QString &agentId, const QString &section) const
{
    const bool topLevel = section == kInstructions || section == kWorkspace || section == kPages
                          || section == kData || section == kOutputs || section == kState;
    return isAgentSectionExpanded(agentId, section)
           || (topLevel && isSectionHighlighted(agentId, section));
}

bool AgentSidebarState::isListingOpen(Listing listing) const
{
    const QString &id = m_inputs.selectedAgentId;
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

QString AgentSidebarState::tabId(const std::function<QString(const QString &)> &builder,
                                 QString (*fallback)(const QString &),
                                 const QString &argument) const
{
    return builder ? builder(argument) : fallback(argument);
}

QList<AgentSidebarState::Entry> AgentSidebarState::buildSubtree(const QString &agentId) const
{
    QList<Entry> rows;
    const QString &selectedTab = m_inputs.selectedEditorTabId;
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
        entry.enabled = !tab.isEmpty();
        entry.highlighted = entry.enabled && tab == selectedTab;
        rows.append(entry);
    };
    auto placeholder = [&](const QString &label) { add(depth, label, Icon::none, QString()); };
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
        QStringList pending;
        for (const QString &name : m_pendingScalars.value(agentId)) {
            if (!slot.names.contains(name)) {
                pending.append(name);
            }
        }
        std::sort(pending.begin(), pending.end());
        for (const QString &name : std::as_const(pending)) {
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
            add(depth, slot.created[i] ? name : name + u" (draft)"_s, Icon::table,
                workspaceTab(u"data/tables/%1.json"_s.arg(name)));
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

// ---- reads

void AgentSidebarState::startWantedReads()
{
    for (int listing = 0; listing < listingCount; ++listing) {
        if (m_wanted[size_t(listing)]) {
            m_wanted[size_t(listing)] = false;
            requestRead(Listing(listing));
        }
    }
}

void AgentSidebarState::requestRead(Listing listing)
{
    if (!isListingOpen(listing)) {
        return;
    }
    ListingSlot &slot = m_slots[size_t(listing)];
    if (slot.inFlight) {
        slot.again = true;
        return;
    }
    slot.inFlight = true;
    m_tasks.start(u"Explorer listing"_s, readListing(listing, m_inputs.selectedAgentId));
}

QCoro::Task<> AgentSidebarState::readListing(Listing listing, QString agentId)
{
    QPointer<AgentSidebarState> guard(this);
    ListingSlot result;
    try {
        switch (listing) {
        case files: {
            QList<AgentFileEntry> entries = co_await m_readers.listFiles(agentId);
            result.entries = std::move(entries);
            break;
        }
        case logs: {
            QList<AgentFileEntry> entries = co_await m_readers.listLogs(agentId);
            result.entries = std::move(entries);
            break;
        }
        case skills: {
            QStringList names = co_await m_readers.listSkills(agentId);
            result.names = std::move(names);
            break;
        }
        case codegen: {
            QStringList names = co_await m_readers.listArtifactFiles(agentId);
            result.names = std::move(names);
            break;
        }
        case pages: {
            const QList<AgentPage> found = co_await m_readers.listPages(agentId);
            for (const AgentPage &page : found) {
                result.names.append(page.name);
            }
            break;
        }
        case scalars: {
            const QList<AgentScalar> found = co_await m_readers.listScalars(agentId);
            for (const AgentScalar &scalar : found) {
                result.names.append(scalar.name);
            }
            break;
        }
        case tables: {
            const QList<AgentTableDefinition> found = co_await m_readers.listTables(agentId);
            for (const AgentTableDefinition &table : found) {
                result.names.append(table.name);
                result.created.append(table.isCreated());
            }
            break;
        }
        case queue: {
            const std::vector<IncomingWorkSummary> found =
                co_await m_readers.incomingQueue(agentId);
            const auto badge = incomingBadge(found);
            result.badge = badge.first;
            result.badgeError = badge.second;
            break;
        }
        case listingCount:
            break;
        }
    } catch (const std::exception &error) {
        qCWarning(lcControllers).noquote()
            << u"Explorer listing of agent %1 failed: %2"_s.arg(agentId, errorText(error));
        result = ListingSlot();
    }
    if (!guard) {
        co_return;
    }
    ListingSlot &slot = m_slots[size_t(listing)];
    const bool again = slot.again;
    slot.inFlight = false;
    slot.again = false;
    // A result for an agent that is no longer selected, or a section closed meanwhile, is
    // dropped: the rows never go back to another agent's content.
    if (agentId == m_inputs.selectedAgentId && isListingOpen(listing)) {
        result.agentId = agentId;
        result.loaded = true;
        const bool unchanged = slot.loaded && slot.agentId == agentId
                               && slot.entries == result.entries && slot.names == result.names
                               && slot.created == result.created && slot.badge == result.badge
                               && slot.badgeError == result.badgeError;
        slot = std::move(result);
        if (listing == scalars && !m_pruneScheduled) {
            const QSet<QString> pending = m_pendingScalars.value(agentId);
            const bool appeared =
                std::any_of(pending.begin(), pending.end(),
                            [&](const QString &n) { return slot.names.contains(n); });
            if (appeared) {
                m_pruneScheduled = true;
                QTimer::singleShot(0, this, [this, agentId] { prunePendingScalars(agentId); });
            }
        }
        if (!unchanged) {
            updateSubtree(false);
        }
    }
    if (again) {
        requestRead(listing);
    }
}

void AgentSidebarState::prunePendingScalars(const QString &agentId)
{
    m_pruneScheduled = false;
    const ListingSlot &slot = m_slots[scalars];
    auto found = m_pendingScalars.find(agentId);
    if (found == m_pendingScalars.end() || slot.agentId != agentId) {
        return;
    }
    for (const QString &name : slot.names) {
        found->remove(name);
    }
    if (found->isEmpty()) {
        m_pendingScalars.erase(found);
    }
    updateSubtree(true);
}

QCoro::Task<> AgentSidebarState::waitForReads()
{
    while (m_readTimer->isActive() || m_tasks.runningCount() > 0) {
        if (m_readTimer->isActive()) {
            m_readTimer->stop();
            startWantedReads();
        }
        co_await m_tasks.waitForAll();
    }
}

// ---- state the explorer keeps

QStringList AgentSidebarState::folderNames() const
{
    QStringList names;
    for (const auto &folder : m_folders) {
        names.append(folder->folderName);
    }
    return names;
}

QList<std::shared_ptr<Agent>> AgentSidebarState::folderAgents(const QString &folderName) const
{
    QList<std::shared_ptr<Agent>> agents;
    const QModelIndex folder = folderIndex(folderName);
    if (Node *node = nodeOf(folder)) {
        for (const auto &child : node->children) {
            agents.append(child->agent);
        }
    }
    return agents;
}

bool AgentSidebarState::isFolderExpanded(const QString &folderName) const
{
    return m_expansionState.value(folderName, true);
}

void AgentSidebarState::setFolderExpanded(const QString &folderName, bool expanded)
{
    if (m_expansionState.value(folderName, true) == expanded
        && m_expansionState.contains(folderName)) {
        return;
    }
    m_expansionState.insert(folderName, expanded);
    const QModelIndex folder = folderIndex(folderName);
    if (folder.isValid()) {
        Q_EMIT dataChanged(folder, folder);
    }
    Q_EMIT expansionNeedsSync();
}

void AgentSidebarState::toggleAgentSection(const QString &agentId, const QString &section)
{
    const QString key = agentSectionExpansionKey(agentId, section);
    m_expansionState.insert(key, !m_expansionState.value(key, false));
    updateSubtree(true);
}

void AgentSidebarState::addCreatedFolder(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    if (!m_createdFolders.contains(trimmed)) {
        m_createdFolders.append(trimmed);
    }
    m_expansionState.insert(trimmed, true);
    setInputs(m_inputs);
}

void AgentSidebarState::addPendingScalar(const QString &agentId, const QString &name)
{
    m_pendingScalars[agentId].insert(name);
    updateSubtree(true);
}

void AgentSidebarState::renameFolderState(const QString &oldName, const QString &newName)
{
    const qsizetype created = m_createdFolders.indexOf(oldName);
    if (created >= 0) {
        m_createdFolders.removeAt(created);
        m_createdFolders.append(newName);
    }
    if (m_expansionState.contains(oldName)) {
        m_expansionState.insert(newName, m_expansionState.take(oldName));
    }
    rebuild();
}

void AgentSidebarState::removeFolderState(const QString &name)
{
    m_createdFolders.removeAll(name);
    m_expansionState.remove(name);
    rebuild();
}

void AgentSidebarState::removePendingScalar(const QString &agentId, const QString &name)
{
    auto found = m_pendingScalars.find(agentId);
    if (found != m_pendingScalars.end()) {
        found->remove(name);
        if (found->isEmpty()) {
            m_pendingScalars.erase(found);
        }
    }
    rebuild();
}

void AgentSidebarState::rebuild()
{
    AgentSidebarInputs current = m_inputs;
    setInputs(std::move(current));
    updateSubtree(true);
}

void AgentSidebarState::openAgentFile(const QString &agentId, const QString &tabId)
{
    if (m_inputs.onSelectAgent) {
        m_inputs.onSelectAgent(agentId);
    }
    if (m_inputs.onOpenEditorTab) {
        m_inputs.onOpenEditorTab(tabId);
    }
}

void AgentSidebarState::activate(const QModelIndex &index)
{
    Node *node = nodeOf(index);
    if (!node) {
        return;
    }
    switch (node->kind) {
    case RowKind::folder:
        setFolderExpanded(node->folderName, !isFolderExpanded(node->folderName));
        break;
    case RowKind::agent:
        if (m_inputs.onSelectAgent) {
            m_inputs.onSelectAgent(node->agentId);
        }
        break;
    case RowKind::section:
        toggleAgentSection(node->parent->agentId, node->entry.sectionKey);
        break;
    case RowKind::leaf:
        if (node->entry.enabled) {
            openAgentFile(node->parent->agentId, node->entry.tabId);
        }
        break;
    }
}

void AgentSidebarState::setDraggingAgent(const QString &agentId)
{
    const QString previous = std::exchange(m_draggingAgentId, agentId);
    for (const QString &id : {previous, agentId}) {
        const QModelIndex row = agentIndex(id);
        if (row.isValid()) {
            Q_EMIT dataChanged(row, row);
        }
    }
}

int AgentSidebarState::subtreeRowCount() const
{
    return m_subtreeOwner ? int(m_subtreeOwner->children.size()) : 0;
}

// ---- the model

AgentSidebarState::Node *AgentSidebarState::nodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : nullptr;
}

QModelIndex AgentSidebarState::indexOf(const Node *node) const
{
    return node ? createIndex(node->row, 0, const_cast<Node *>(node)) : QModelIndex();
}

AgentSidebarState::Node *AgentSidebarState::agentNode(const QString &agentId) const
{
    if (agentId.isEmpty()) {
        return nullptr;
    }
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
    const auto &children = node ? node->children : m_folders;
    if (row >= int(children.size())) {
        return {};
    }
    return indexOf(children[size_t(row)].get());
}

QModelIndex AgentSidebarState::parent(const QModelIndex &child) const
{
    const Node *node = nodeOf(child);
    return node ? indexOf(node->parent) : QModelIndex();
}

int AgentSidebarState::rowCount(const QModelIndex &parent) const
{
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
            return !m_draggingAgentId.isEmpty() && node->agentId == m_draggingAgentId;
        case menuRole:
            return int(ExplorerMenuKind::agent);
        default:
            return {};
        }
    case RowKind::section:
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
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
               | Qt::ItemIsDropEnabled;
    case RowKind::section:
    case RowKind::leaf:
        if (!node->entry.enabled) {
            return Qt::ItemNeverHasChildren;
        }
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled
               | Qt::ItemNeverHasChildren;
    }
    return Qt::NoItemFlags;
}

QStringList AgentSidebarState::mimeTypes() const
{
    return {kAgentMimeType};
}

QMimeData *AgentSidebarState::mimeData(const QModelIndexList &indexes) const
{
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
    while (node->parent) {
        node = node->parent;
    }
    const std::shared_ptr<Agent> agent = agentById(QString::fromUtf8(data->data(kAgentMimeType)));
    return agent && folderNameOf(*agent) != node->folderName;
}

bool AgentSidebarState::dropMimeData(const QMimeData *data, Qt::DropAction action, int row,
                                     int column, const QModelIndex &parent)
{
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
