#pragma once

#include "controllers/panes/artifact_list_model.h"
#include "models/agent.h"
#include "services/agents/agent_files_service.h"
#include "services/task_scope.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

class AppPaths;

// The logic of the artifacts pane: the agent's workspace files newest first, a category filter,
// the "Latest Logs" list (up to three log entries, whatever the filter) and the "Recent Changes"
// list (the entries the filter passes). Input updates relist coalesced (at most one listing per
// quiet interval, the last request of a burst always honoured); refresh, a filter change and a
// change of agent list at once. Results of a listing that is not the newest, of another agent, or
// arriving after the controller is gone are dropped.
class ArtifactsPanelController final : public QObject
{
    Q_OBJECT

public:
    using OpenPath = std::function<void(const QString &workspacePath)>;
    using Lister = std::function<QCoro::Task<QList<AgentWorkspaceEntry>>(QString agentId)>;

    // The smallest gap between two listings started by input updates.
    static constexpr int relistIntervalMs = 250;

    explicit ArtifactsPanelController(AppPaths &paths, QObject *parent = nullptr);
    ~ArtifactsPanelController() override;
    Q_DISABLE_COPY_MOVE(ArtifactsPanelController)

    // The inputs of every main-screen rebuild.
    void setInputs(std::shared_ptr<Agent> agent, OpenPath openPath);

    const std::shared_ptr<Agent> &agent() const { return m_agent; }
    // "all", "report", "log", "data" or "document".
    const QString &filter() const { return m_filter; }
    // True while a listing the user should wait for runs (the first of an agent, or asked for).
    bool isLoading() const { return m_loading; }
    bool hasFailed() const { return m_failed; }
    const QList<AgentWorkspaceEntry> &entries() const { return m_entries; }
    bool hasLatestLogs() const { return m_latestLogs.rowCount() > 0; }
    ArtifactListModel *latestLogs() { return &m_latestLogs; }
    ArtifactListModel *recentChanges() { return &m_recentChanges; }

    void setFilter(const QString &filter);
    void refresh();
    // Calls the open callback with the entry's workspace path; a throwing callback is logged.
    void open(const AgentWorkspaceEntry &entry);

    // Test seam in place of the files service's listing.
    void setListerForTesting(Lister lister) { m_lister = std::move(lister); }
    // Listings started so far.
    int listingCount() const { return m_listingCount; }
    TaskScope &tasks() { return m_tasks; }

Q_SIGNALS:
    void changed();
    void listingStarted();

private:
    void startListing(bool showProgress);
    void requestCoalescedListing();
    QCoro::Task<> list(quint64 number, QString agentId);
    void rebuildModels();

    AgentFilesService m_files;
    Lister m_lister;
    TaskScope m_tasks;
    std::shared_ptr<Agent> m_agent;
    OpenPath m_openPath;
    bool m_shown = false;
    QString m_filter = QStringLiteral("all");
    bool m_loading = false;
    bool m_failed = false;
    bool m_showProgressOnNext = false;
    QList<AgentWorkspaceEntry> m_entries;
    ArtifactListModel m_latestLogs;
    ArtifactListModel m_recentChanges;
    quint64 m_listingNumber = 0;
    int m_listingCount = 0;
    QElapsedTimer m_sinceLastListing;
    QTimer m_relistTimer;
};

} // namespace tovrin
