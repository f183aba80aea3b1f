#pragma once

#include "controllers/explorer/agent_sidebar_inputs.h"
#include "models/a2a/incoming_work_summary.h"
#include "models/agent_page.h"
#include "models/agent_scalar.h"
#include "models/agent_table_definition.h"
#include "services/agents/agent_files_service.h"
#include "services/task_scope.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace tovrin {

class Agent2AgentService;
class AppPaths;
class CodegenService;
class ExternalUrlService;
class SkillService;

// The reads behind the selected agent's listings. Each may throw; a failed read counts as an empty
// listing (and an empty queue). The defaults are the explorer's own services.
struct AgentSidebarReaders
{
    std::function<QCoro::Task<QList<AgentFileEntry>>(QString agentId)> listFiles;
    std::function<QCoro::Task<QList<AgentFileEntry>>(QString agentId)> listLogs;
    std::function<QCoro::Task<QStringList>(QString agentId)> listSkills;
    std::function<QCoro::Task<QStringList>(QString agentId)> listArtifactFiles;
    std::function<QCoro::Task<QList<AgentPage>>(QString agentId)> listPages;
    std::function<QCoro::Task<QList<AgentScalar>>(QString agentId)> listScalars;
    std::function<QCoro::Task<QList<AgentTableDefinition>>(QString agentId)> listTables;
    std::function<QCoro::Task<std::vector<IncomingWorkSummary>>(QString agentId)> incomingQueue;
};

// The explorer's state and its tree: folders at the top, their agents below, and under the
// selected agent only, that agent's sections and listings as flat rows that carry their depth.
// The model changes rows in place (one agent's name, unread count or scheduled flag changes that
// row only; a regroup moves, inserts and removes rows) and never resets. It gives tones and icon
// kinds; the view picks colours and glyphs. Everything it knows but the inputs (expansion flags,
// folders created here, pending scalars) lives as long as the object and is never saved.
class AgentSidebarState final : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum class RowKind { folder, agent, section, leaf };
    enum class Tone { normal, primary, secondary, disabled, error };
    enum class Icon {
        none,
        folder,
        folderOpen,
        agent,
        assignment,
        document,
        settings,
        file,
        article,
        dataObject,
        hourglass,
        table,
        receipt,
        history,
        money,
        inbox,
    };
    enum Role {
        kindRole = Qt::UserRole + 1,
        depthRole,
        iconRole,
        toneRole,
        // Tinted background and bold label: the selected agent, the selected leaf, a highlighted
        // section.
        highlightedRole,
        // A folder's or section's open flag (for a folder, as stored).
        expandedRole,
        scheduledRole,
        // The pill text at the row's end ("" for none): the unread count or the queue badge.
        badgeRole,
        badgeToneRole,
        tabIdRole,
        agentIdRole,
        folderNameRole,
        sectionKeyRole,
        // The row of the agent being dragged: drawn as an empty tinted placeholder.
        placeholderRole,
        // The context menu of the row (an ExplorerMenuKind), -1 for none.
        menuRole,
        // What the menu acts on: a skill's file name, a user file's relative path, a page's,
        // scalar's or table's name.
        itemNameRole,
    };

    // Section keys.
    static const QString kInstructions, kWorkspace, kFiles, kSkills, kCodegen, kPages, kData,
        kOutputs, kLogs, kState, kMemory;
    static const QString kDefaultFolder;
    static const QString kAgentMimeType;
    static constexpr int kRowHeight = 22;
    static constexpr int kIndent = 15;

    // The default readers go through the explorer's own services over paths.
    explicit AgentSidebarState(AppPaths &paths, QObject *parent = nullptr);
    // Test seam: other readers in place of the services.
    AgentSidebarState(AppPaths &paths, AgentSidebarReaders readers, QObject *parent = nullptr);
    ~AgentSidebarState() override;

    // Takes new inputs: regroups when the agents or their folders changed, updates only the rows
    // that changed otherwise, and asks the open listings of the selected agent anew.
    void setInputs(AgentSidebarInputs inputs);
    const AgentSidebarInputs &inputs() const { return m_inputs; }

    // The folder a stored value stands for: "Agents" for none.
    static QString folderNameOf(const Agent &agent);
    // The stored value for a folder name: none for "Agents".
    static std::optional<QString> folderStorageValue(const QString &folderName);
    static QString agentSectionExpansionKey(const QString &agentId, const QString &section);
    // "99+" from 100, the count below, "" at 0 or less.
    static QString badgeText(qint64 count);
    // The queue badge: the count of waiting items ("" for none) and whether one failed or is
    // blocked.
    static std::pair<QString, bool> incomingBadge(const std::vector<IncomingWorkSummary> &queue);

    // The folder names in shown order, and each folder's agents.
    QStringList folderNames() const;
    QList<std::shared_ptr<Agent>> folderAgents(const QString &folderName) const;
    bool isFolderExpanded(const QString &folderName) const;
    void setFolderExpanded(const QString &folderName, bool expanded);
    bool isAgentSectionExpanded(const QString &agentId, const QString &section) const;
    // Flips the stored flag and rebuilds the subtree.
    void toggleAgentSection(const QString &agentId, const QString &section);
    const QMap<QString, bool> &expansionState() const { return m_expansionState; }
    const QStringList &createdFolders() const { return m_createdFolders; }
    // Adds a created folder once, open; a blank name does nothing.
    void addCreatedFolder(const QString &name);
    const QHash<QString, QSet<QString>> &pendingScalars() const { return m_pendingScalars; }
    void addPendingScalar(const QString &agentId, const QString &name);

    // Menu actions: a created folder renamed in place (its expansion entry moves along), a
    // folder's state dropped, a pending scalar dropped; each rebuilds.
    void renameFolderState(const QString &oldName, const QString &newName);
    void removeFolderState(const QString &name);
    void removePendingScalar(const QString &agentId, const QString &name);
    // Rebuilds from the current inputs and reads the open listings anew.
    void rebuild();
    AgentFilesService &agentFilesService() const { return *m_agentFilesService; }
    ExternalUrlService &externalUrlService() const { return *m_externalUrlService; }
    SkillService &skillService() const { return *m_skillService; }
    std::shared_ptr<Agent> agentById(const QString &agentId) const;

    // Selects the agent, then opens the tab.
    void openAgentFile(const QString &agentId, const QString &tabId);
    // What a click (or Enter) on the row does: toggles a folder or a section, selects an agent,
    // opens a leaf's tab. Disabled rows do nothing.
    void activate(const QModelIndex &index);

    QModelIndex folderIndex(const QString &folderName) const;
    QModelIndex agentIndex(const QString &agentId) const;
    // The rows under the selected agent, top to bottom (tests and the view's checks).
    int subtreeRowCount() const;
    // Marks the agent whose row is being dragged; an empty id ends it.
    void setDraggingAgent(const QString &agentId);

    // Waits for every listing read started so far.
    QCoro::Task<> waitForReads();
    TaskScope &tasks() { return m_tasks; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    // A drop lands on the folder of the row under it; an agent is taken only from another folder.
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

Q_SIGNALS:
    // Rows were inserted or moved: the view sets the folders' and the selected agent's
    // expansion again.
    void expansionNeedsSync();

public:
    struct Node;
    struct Entry;
    enum Listing { files, skills, codegen, pages, scalars, tables, logs, queue, listingCount };
    struct ListingSlot;

private:
    void regroup(const std::vector<std::pair<QString, QList<std::shared_ptr<Agent>>>> &groups);
    void refreshAgentRows();
    void updateSubtree(bool reread);
    QList<Entry> buildSubtree(const QString &agentId) const;
    void appendListing(QList<Entry> &rows, Listing listing, const QString &agentId,
                       int depth) const;
    bool isListingOpen(Listing listing) const;
    bool isSectionOpen(const QString &agentId, const QString &section) const;
    bool isSectionHighlighted(const QString &agentId, const QString &section) const;
    void requestRead(Listing listing);
    void startWantedReads();
    void askRereads();
    QCoro::Task<> readListing(Listing listing, QString agentId);
    void prunePendingScalars(const QString &agentId);
    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(const Node *node) const;
    Node *agentNode(const QString &agentId) const;
    // The home screen's builder, else the editor tabs' own.
    QString tabId(const std::function<QString(const QString &)> &builder,
                  QString (*fallback)(const QString &), const QString &argument) const;

    AgentSidebarInputs m_inputs;
    std::unique_ptr<AgentFilesService> m_agentFilesService;
    std::unique_ptr<Agent2AgentService> m_agent2AgentService;
    std::unique_ptr<CodegenService> m_codegenService;
    std::unique_ptr<ExternalUrlService> m_externalUrlService;
    std::unique_ptr<SkillService> m_skillService;
    AgentSidebarReaders m_readers;

    QMap<QString, bool> m_expansionState;
    QStringList m_createdFolders;
    QHash<QString, QSet<QString>> m_pendingScalars;

    std::vector<std::unique_ptr<Node>> m_folders;
    // The agent whose node holds the subtree rows.
    Node *m_subtreeOwner = nullptr;
    QString m_draggingAgentId;
    std::vector<ListingSlot> m_slots;
    std::array<bool, listingCount> m_wanted{};
    QTimer *m_readTimer = nullptr;
    bool m_pruneScheduled = false;
    TaskScope m_tasks;
};

} // namespace tovrin
