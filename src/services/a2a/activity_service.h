#pragma once

#include "models/a2a/activity_event.h"
#include "models/a2a/agent2agent_item.h"
#include "models/json_support.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace tovrin {

class AppPaths;

// Keeps each agent's activity log "activity/activity.jsonl": one compact event per line for every
// step of the work exchange that concerned the agent. Holds no state besides the paths, so any
// number of instances append to the same files; each append is one whole line.
class ActivityService final
{
public:
    static constexpr int kListLimit = 200;

    explicit ActivityService(AppPaths &paths);
    Q_DISABLE_COPY_MOVE(ActivityService)

    // Appends the event to its agent's log, creating the folder and file. A failed write throws
    // FileSystemException and leaves the log as it was.
    QCoro::Task<> append(ActivityEvent event);
    // The newest 200 readable events of the agent, newest first; a missing log gives none, lines
    // that cannot be read as an event are skipped. A log that cannot be read throws.
    QCoro::Task<std::vector<ActivityEvent>> listActivity(QString agentId);

    // The events of the exchange, each appended to the log of the agent it concerns.
    QCoro::Task<> recordSentWork(Agent2AgentItem item, QString message);
    QCoro::Task<> recordReceivedWork(Agent2AgentItem item, QString message);
    QCoro::Task<> recordFailedToSendMessage(QString code, QString message, QString recipientAlias,
                                            QString senderAgentId);
    QCoro::Task<> recordQueuedWork(Agent2AgentItem item);
    QCoro::Task<> recordStartedWorkRun(Agent2AgentItem item, QString runId);
    QCoro::Task<> recordCompletedWorkRun(Agent2AgentItem item, QString runId);
    QCoro::Task<> recordFailedWorkRun(Agent2AgentItem item, QString message,
                                      std::optional<QString> runId);
    QCoro::Task<> recordDismissedWork(Agent2AgentItem item);

private:
    // A new event: one reading of the id clock gives "act_<micros>" and the creation time; the
    // item, when given, fills the five item keys.
    static ActivityEvent event(const QString &agentId, const QString &summary, const QString &type,
                               const Agent2AgentItem *item, const std::optional<QString> &runId,
                               Json metadata = Json::object());
    // "Chat message", "Delegated Work" or "Work" after the item's coordination mode.
    static QString workLabel(const Agent2AgentItem &item);
    static Json messageMetadata(const Agent2AgentItem &item, const QString &message);
    void appendNow(const ActivityEvent &event) const;
    // The newest events of the log at path; runs on a worker, so it touches nothing shared.
    static std::vector<ActivityEvent> readNewest(const QString &path);

    AppPaths &m_paths;
};

} // namespace tovrin
