#pragma once

#include "controllers/usage/fleet_agent_list_model.h"
#include "models/fleet_usage_summary.h"
#include "services/task_scope.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

struct Agent;
class LlmUsageService;

// What the fleet usage page is handed.
struct FleetUsagePageInputs
{
    // The loaded agents, the list the home screen shares with its runs.
    const QList<std::shared_ptr<Agent>> *agents = nullptr;
    LlmUsageService *usageService = nullptr;
    std::function<void()> onBack;
    std::function<void(const QString &agentId)> onOpenAgentUsage;
};

// One tile of the stat row: a label, a value and a caption (empty for none).
struct UsageStatTile
{
    QString label;
    QString value;
    QString caption;
};

// One bar of the daily volume card, oldest day first.
struct UsageDailyBar
{
    // The day's input plus output tokens over the largest day's, within 0.02 and 1.
    double fraction = 0;
    // The day, and "<total> tokens" under it.
    QString tooltip;
};

// One row of the provider card.
struct UsageProviderRow
{
    QString provider;
    // "<total> tokens · <n> agent(s)".
    QString detail;
    QString cost;
};

// The logic of the fleet usage page: summarises the usage of the agents it was handed over the
// last 30 days when first shown and on refresh, never because its inputs changed. Only the
// newest summary is kept, and none after the page was left; a failed summary counts as no
// usage. Summaries run on workers (the service's), never on this thread.
class FleetUsageController final : public QObject
{
    Q_OBJECT

public:
    enum class Status {
        // A summary runs (or none ran yet).
        pending,
        // No calls in the window, or the summary failed.
        empty,
        loaded,
    };

    explicit FleetUsageController(QObject *parent = nullptr);
    ~FleetUsageController() override;

    // Takes the page's inputs without loading: the agent list is copied (the agents themselves
    // are shared), so the page follows no agent added or removed afterwards. The service
    // outlives the controller.
    void setInputs(const FleetUsagePageInputs &inputs);
    // The page is on screen; the first call loads.
    void shown();
    bool wasShown() const { return m_shown; }
    void refresh();
    // Leaves the page: calls the back callback. Nothing loaded afterwards is shown.
    void back();
    // Leaves the page for one agent's usage: calls the open-agent callback with its id.
    void openAgentUsage(const QString &agentId);

    Status status() const { return m_status; }
    // Whether any summary still runs, the newest or one whose result will be dropped.
    bool isSummarising() const { return m_tasks.runningCount() > 0; }
    const FleetUsageSummary &summary() const { return m_summary; }
    // Counts the finished summaries taken, so a view knows when summary() was replaced.
    int resultNumber() const { return m_resultNumber; }
    // The name of the first listed agent with that id, else the id itself.
    QString agentDisplayName(const QString &agentId) const;

    QList<UsageStatTile> statTiles() const;
    QList<UsageDailyBar> dailyBars() const;
    QList<UsageProviderRow> providerRows() const;
    FleetAgentListModel &agentRows() { return m_agentRows; }
    const FleetAgentListModel &agentRows() const { return m_agentRows; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> load();

    QList<std::shared_ptr<Agent>> m_agents;
    QHash<QString, std::shared_ptr<Agent>> m_firstAgentById;
    LlmUsageService *m_service = nullptr;
    std::function<void()> m_onBack;
    std::function<void(const QString &agentId)> m_onOpenAgentUsage;
    FleetUsageSummary m_summary;
    FleetAgentListModel m_agentRows;
    Status m_status = Status::pending;
    bool m_shown = false;
    bool m_left = false;
    int m_loadNumber = 0;
    int m_resultNumber = 0;
    TaskScope m_tasks;
};

} // namespace tovrin
