/*
 * Keeps the explorer's tree of folders and agents in step with the home screen's list, and holds
 * the open flags. On new inputs, setInputs groups the agents by folder and compares the groups
 * with m_folders; where they differ, regroup edits the tree row by row. Then refreshAgentRows
 * updates the values copied into the rows, and the selected agent's subtree is rebuilt or its
 * listings are asked anew. Creating, renaming or removing a folder changes the stored state and
 * runs setInputs again with the current inputs. Since m_subtreeOwner points into the tree without
 * owning its node, it is cleared before that node is erased.
 */
#include "controllers/explorer/agent_sidebar_state.h"

#include "controllers/explorer/agent_sidebar_state_nodes.h"
#include "services/a2a/agent2agent_service.h"
#include "services/agents/skill_service.h"
#include "services/codegen/codegen_service.h"
#include "services/system/external_url_service.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"

#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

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

// Readers handed in are kept and each empty one gets a default, so a caller may replace just some
// of them. The defaults that capture this use services owned by the object; pages, scalars and
// tables come from shared instances.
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

// Defined here because the header only forward-declares the nodes and most services, and a
// unique_ptr needs the complete type to delete what it owns.
AgentSidebarState::~AgentSidebarState() = default;

// Only a missing value stands for the default folder; an empty string stays a folder name of its
// own.
QString AgentSidebarState::folderNameOf(const Agent &agent)
{
    return agent.folder.value_or(kDefaultFolder);
}

// The reverse of folderNameOf, so the default folder's display name is turned back into no value
// instead of being stored as text.
std::optional<QString> AgentSidebarState::folderStorageValue(const QString &folderName)
{
    if (folderName == kDefaultFolder) {
        return std::nullopt;
    }
    return folderName;
}

// Agent "a1" and section "files" give "agent_section_a1_files". Both arguments are filled in one
// pass, so a percent sign and digit inside an id are not taken for a placeholder.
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

// Failed and blocked items count towards the number as well as setting the error flag; a status
// not named here counts for nothing. One "failed" and two "queued" items give "3" and true.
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
    // The comparison above has to come first, because this replaces the old inputs it reads.
    m_inputs = std::move(inputs);
    std::vector<std::pair<QString, QList<std::shared_ptr<Agent>>>> groups;
    QHash<QString, size_t> position;
    // Finds or appends the group of that name, with position mapping names to places in groups.
    // The returned reference holds only until another new group makes the vector grow, so it is
    // used at once and not kept.
    auto folder = [&](const QString &name) -> QList<std::shared_ptr<Agent>> & {
        auto found = position.constFind(name);
        if (found == position.constEnd()) {
            found = position.insert(name, groups.size());
            groups.emplace_back(name, QList<std::shared_ptr<Agent>>());
        }
        return groups[*found].second;
    };
    // This order of calls sets the shown order: the default folder, then folders created here,
    // then the rest as the agents first name them. With "X" created and agents in "B", none and
    // "X", the result is "Agents", "X", "B". The first two kinds appear even without agents.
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
    // A folder seen for the first time starts open; one that has a flag keeps it.
    for (const auto &group : groups) {
        if (!m_expansionState.contains(group.first)) {
            m_expansionState.insert(group.first, true);
        }
    }

    // The tree matches when folder names, their order and the agent pointers in each folder are
    // equal. A new name or unread count on the same agent object is no difference here;
    // refreshAgentRows handles it.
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
    // Names are kept apart from agents because a named folder may be empty and must survive the
    // removal below.
    QSet<QString> named;
    for (const auto &group : groups) {
        named.insert(group.first);
        for (const auto &agent : group.second) {
            listed.insert(agent.get());
        }
    }
    for (const auto &folder : m_folders) {
        // Going from the last row to the first keeps the rows still to be checked at their numbers
        // after an erase.
        for (int row = int(folder->children.size()) - 1; row >= 0; --row) {
            if (listed.contains(folder->children[size_t(row)]->agent.get())) {
                continue;
            }
            beginRemoveRows(indexOf(folder.get()), row, row);
            // The erase below destroys the node, so a pointer to it must not outlive this step.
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
        // A folder that is no longer named but still has agents must stay for now, since those
        // agents are listed elsewhere and their nodes are moved out later.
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
        // Places before i are final, so the search starts at i. A folder found further on moves
        // up, and one not found is created at i.
        size_t found = i;
        while (found < m_folders.size() && m_folders[found]->folderName != name) {
            ++found;
        }
        if (found == i && found < m_folders.size()) {
            continue;
        }
        if (found < m_folders.size()) {
            // A move up takes the target row as it is, with no shift for the removed row: "C" in
            // "A", "B", "C" goes from 2 to 0 and lands before "A".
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

    // Built after the removals, so it holds nodes of listed agents only. Raw pointers stay good
    // while nodes move, because a move passes on the unique_ptr and leaves the node at its
    // address.
    QHash<const Agent *, Node *> nodes;
    for (const auto &folder : m_folders) {
        for (const auto &child : folder->children) {
            nodes.insert(child->agent.get(), child.get());
        }
    }
    // Moves an agent's node with everything under it, so m_subtreeOwner stays valid. The row
    // counts places before the node is taken out. Within one folder the calls here only move
    // upwards, where that equals the final row; a move downwards would need the target adjusted.
    // Stored rows are renumbered before endMoveRows, when views may ask for them.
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
        // The folder loop above has lined up m_folders with groups, so index i means the same
        // folder in both.
        Node *folder = m_folders[i].get();
        const auto &agents = groups[i].second;
        for (qsizetype k = 0; k < agents.size(); ++k) {
            Node *node = nodes.value(agents[k].get());
            if (node && node->parent != folder) {
                // The folder may hold fewer than k rows at this point: an agent meant for row 3 of
                // a folder with one row goes to row 1, and the next pass settles the order.
                moveNode(node, folder, std::min(int(k), int(folder->children.size())));
            }
        }
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        Node *folder = m_folders[i].get();
        const auto &agents = groups[i].second;
        // Each step leaves rows 0 to k final. An agent that is in this folder but out of place
        // therefore sits below k and moves up; one without a node is created.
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
                // The row's values are filled in before it is inserted, so a view reading it on
                // insertion sees them complete.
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
            // The same care as above: the subtree's owner is forgotten before its node is
            // destroyed.
            for (size_t j = size_t(keep); j < folder->children.size(); ++j) {
                if (folder->children[j].get() == m_subtreeOwner) {
                    m_subtreeOwner = nullptr;
                }
            }
            folder->children.erase(folder->children.begin() + keep, folder->children.end());
            endRemoveRows();
        }
    }
    // By now the agents of these folders have been moved to their new ones, so the folders can go.
    if (m_folders.size() > groups.size()) {
        beginRemoveRows({}, int(groups.size()), int(m_folders.size()) - 1);
        m_folders.erase(m_folders.begin() + qsizetype(groups.size()), m_folders.end());
        endRemoveRows();
    }
    if (inserted) {
        Q_EMIT expansionNeedsSync();
    }
}

// Agents are shared objects that may change without the list changing, so each node holds copies
// of the values last shown. Comparing them with the agent tells which rows to announce, and the
// others cause no repaint.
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

// ---- state the explorer keeps

QStringList AgentSidebarState::folderNames() const
{
    QStringList names;
    for (const auto &folder : m_folders) {
        names.append(folder->folderName);
    }
    return names;
}

// The agents come in row order; when no node is found for the name, the list is empty.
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

// A folder without a stored flag counts as open.
bool AgentSidebarState::isFolderExpanded(const QString &folderName) const
{
    return m_expansionState.value(folderName, true);
}

void AgentSidebarState::setFolderExpanded(const QString &folderName, bool expanded)
{
    // The second condition lets a first call store the flag even when it equals the default of
    // true, so the folder then has an entry of its own.
    if (m_expansionState.value(folderName, true) == expanded
        && m_expansionState.contains(folderName)) {
        return;
    }
    m_expansionState.insert(folderName, expanded);
    const QModelIndex folder = folderIndex(folderName);
    // The flag is stored even for a folder that has no row; there is just no row to repaint.
    if (folder.isValid()) {
        Q_EMIT dataChanged(folder, folder);
    }
    Q_EMIT expansionNeedsSync();
}

// The name is trimmed before it is compared, so " Work " and "Work" are one folder. A name already
// created is not added again, but its flag is set to open.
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
    // Running the same inputs again makes the grouping pick up the new folder, which has a row
    // even with no agents in it.
    setInputs(m_inputs);
}

// Changes the explorer's own record only, not the folder stored in the agents. Agents that still
// carry the old name bring that folder back on the rebuild, so their values have to be changed
// before this call.
void AgentSidebarState::renameFolderState(const QString &oldName, const QString &newName)
{
    const qsizetype created = m_createdFolders.indexOf(oldName);
    if (created >= 0) {
        m_createdFolders.removeAt(created);
        m_createdFolders.append(newName);
    }
    if (m_expansionState.contains(oldName)) {
        // Taking the old entry out while storing the new one carries the open flag over and leaves
        // nothing under the old name.
        m_expansionState.insert(newName, m_expansionState.take(oldName));
    }
    rebuild();
}

// As with a rename, agents are untouched: a folder that some agent still names returns on the
// rebuild, open again because its flag is gone. So does the default folder, which setInputs adds
// each time.
void AgentSidebarState::removeFolderState(const QString &name)
{
    m_createdFolders.removeAll(name);
    m_expansionState.remove(name);
    rebuild();
}

void AgentSidebarState::rebuild()
{
    AgentSidebarInputs current = m_inputs;
    setInputs(std::move(current));
    // With unchanged inputs setInputs may only ask the listings anew, so the subtree is rebuilt
    // here as well to show changes in the explorer's own state.
    updateSubtree(true);
}

// Either callback may be empty, and the other one still runs.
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
        // Sections and leaves are direct children of the agent's node whatever depth they are
        // drawn at, so the parent gives the agent's id.
        toggleAgentSection(node->parent->agentId, node->entry.sectionKey);
        break;
    case RowKind::leaf:
        if (node->entry.enabled) {
            openAgentFile(node->parent->agentId, node->entry.tabId);
        }
        break;
    }
}

} // namespace tovrin
