#pragma once

#include "models/a2a/delegated_work_result.h"
#include "models/a2a/incoming_work_summary.h"
#include "services/task_scope.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

struct Agent;
class Agent2AgentService;
class WorkService;

// The logic of the incoming work pane: the queue of work other agents sent to the agent shown,
// read when created, when the agent id changes, on refresh and after a dismissal (never polled),
// the one expanded card with its delegated result, and the dismissals.
class IncomingWorkPanelController final : public QObject
{
    Q_OBJECT

public:
    // What the main screen hands the pane. A callback that throws is logged; the pane stays.
    struct Callbacks
    {
        std::function<void(const QString &tabId)> openTab;
        std::function<void(const QString &runId)> openRun;
        std::function<void(const QString &path)> openPath;
        std::function<void(const QString &text)> status;
    };

    // Reads at once. Both services outlive the controller.
    IncomingWorkPanelController(Agent2AgentService &items, WorkService &work,
                                std::shared_ptr<Agent> agent, Callbacks callbacks,
                                QObject *parent = nullptr);
    ~IncomingWorkPanelController() override;

    // New inputs from the main screen: another agent id reads the queue again; the same one
    // takes the record and reads the expanded card's delegated result again.
    void setAgent(std::shared_ptr<Agent> agent);
    const std::shared_ptr<Agent> &agent() const { return m_agent; }
    void refresh();

    bool hasAgent() const { return m_agent != nullptr; }
    // The agent's name, two blanks and its alias (nothing after the blanks without one).
    QString headerLine() const;
    bool acceptsIncomingWork() const;
    bool isLoading() const { return m_loading; }
    // The queue as the last read gave it (empty when it failed).
    const std::vector<IncomingWorkSummary> &summaries() const { return m_summaries; }

    // The expanded card's item id; it survives refreshes and changes of agent.
    const std::optional<QString> &expandedId() const { return m_expandedId; }
    // Expands the item's card (collapsing any other), or collapses it when it is the one.
    void toggleExpanded(const QString &itemId);
    // The expanded card's delegated result: none while it is read, for a peer item, and when
    // the read failed.
    std::optional<DelegatedWorkResult> delegatedResult() const;
    bool isReadingResult() const { return m_resultReading; }

    bool isDismissing(const QString &itemId) const { return m_dismissing.contains(itemId); }
    void dismiss(const QString &itemId);

    void openActivity();
    void openRun(const QString &runId);
    void openPath(const QString &path);

    // Completes once every read and dismissal started so far has finished.
    QCoro::Task<> waitForIdle();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> readQueue();
    QCoro::Task<> readResults();
    QCoro::Task<> dismissItem(QString agentId, QString itemId);
    void requestResultRead();
    const IncomingWorkSummary *summaryOf(const std::optional<QString> &itemId) const;
    void call(const QString &what, const std::function<void()> &callback) const;

    Agent2AgentService &m_items;
    WorkService &m_work;
    std::shared_ptr<Agent> m_agent;
    Callbacks m_callbacks;
    std::vector<IncomingWorkSummary> m_summaries;
    std::optional<QString> m_expandedId;
    // The result read for the item m_resultItemId.
    std::optional<DelegatedWorkResult> m_result;
    QString m_resultItemId;
    QSet<QString> m_dismissing;
    TaskScope m_tasks;
    bool m_loading = false;
    bool m_resultReading = false;
    bool m_resultAgain = false;
    int m_readNumber = 0;
};

} // namespace tovrin
