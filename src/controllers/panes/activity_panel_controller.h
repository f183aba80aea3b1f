#pragma once

#include "controllers/panes/activity_list_model.h"
#include "services/task_scope.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

struct Agent;
class ActivityService;

// The logic of the activity pane: reads the agent's activity log at creation, when the agent id
// changes and on refresh, and holds the rows. Only the newest read fills the rows; a failed read
// is logged and shows as an empty list.
class ActivityPanelController final : public QObject
{
    Q_OBJECT

public:
    // Reads at once. The service outlives the controller.
    ActivityPanelController(ActivityService &service, std::shared_ptr<Agent> agent,
                            QObject *parent = nullptr);
    ~ActivityPanelController() override;

    // A different agent id reads again; the same id only takes the record (name and alias).
    void setAgent(std::shared_ptr<Agent> agent);
    const std::shared_ptr<Agent> &agent() const { return m_agent; }
    void refresh();

    bool hasAgent() const { return m_agent != nullptr; }
    // The agent's name, two blanks and its alias (nothing after the blanks without one).
    QString headerLine() const;
    bool isLoading() const { return m_loading; }
    ActivityListModel &rows() { return m_rows; }
    const ActivityListModel &rows() const { return m_rows; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> load();

    ActivityService &m_service;
    std::shared_ptr<Agent> m_agent;
    ActivityListModel m_rows;
    TaskScope m_tasks;
    bool m_loading = false;
    int m_readNumber = 0;
};

} // namespace tovrin
