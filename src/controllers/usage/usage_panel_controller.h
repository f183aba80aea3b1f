#pragma once

#include "models/usage_day_summary.h"
#include "services/task_scope.h"

#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

struct Agent;
class LlmUsageService;

// The texts of one model entry of a day card.
struct UsageModelTexts
{
    // The model id, or "(unknown model)".
    QString title;
    // "<calls> call(s) · <provider>".
    QString calls;
    // "cache: <read> read[ · <write> write] (real, provider-reported)"; empty without cache use.
    QString cache;
    // "instr ~<a> · tools ~<b> · conv ~<c>".
    QString estimates;
    // "<in> in / <out> out".
    QString tokens;
    // The cost; empty without one.
    QString cost;
};

// The texts of one day card: its title and subtitle, and its models in the summary's order.
struct UsageDayTexts
{
    QString title;
    // "<in> in / <out> out", then three blanks and the cost when the day has one.
    QString subtitle;
    QList<UsageModelTexts> models;
};

// The logic of the agent usage panel: summarises the agent's usage log when the panel is first
// shown, again when it is handed an agent with another id (either side may be none) and on
// refresh. Only the newest summary, of the agent still shown, is kept; a failed summary counts as
// no usage. Summaries run on workers (the service's), never on this thread.
class UsagePanelController final : public QObject
{
    Q_OBJECT

public:
    enum class Status {
        // A summary runs (or none ran yet).
        pending,
        // No usage, or the summary failed.
        empty,
        loaded,
    };

    explicit UsagePanelController(QObject *parent = nullptr);
    ~UsagePanelController() override;

    // Takes the panel's inputs. Once shown, an agent with another id loads again; the same id
    // only takes the record (name and alias). The service outlives the controller; none gives no
    // usage.
    void setInputs(std::shared_ptr<Agent> agent, LlmUsageService *service);
    // The panel is on screen; the first call loads.
    void shown();
    void refresh();

    bool hasAgent() const { return m_agent != nullptr; }
    const std::shared_ptr<Agent> &agent() const { return m_agent; }
    // The agent's name, two blanks and its alias (nothing after the blanks without one).
    QString agentLine() const;
    Status status() const { return m_status; }
    // Whether any summary still runs, the newest or one whose result will be dropped.
    bool isSummarising() const { return m_tasks.runningCount() > 0; }
    // The days of the finished summary, newest first.
    const QList<UsageDaySummary> &days() const { return m_days; }
    // Counts the finished results taken, so a view knows when days() was replaced.
    int resultNumber() const { return m_resultNumber; }

    static UsageDayTexts dayTexts(const UsageDaySummary &day);
    static UsageModelTexts modelTexts(const UsageModelSummary &model);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> load();

    std::shared_ptr<Agent> m_agent;
    LlmUsageService *m_service = nullptr;
    QList<UsageDaySummary> m_days;
    Status m_status = Status::pending;
    bool m_shown = false;
    int m_loadNumber = 0;
    int m_resultNumber = 0;
    TaskScope m_tasks;
};

} // namespace tovrin
