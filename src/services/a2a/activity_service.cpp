/*
 * Turns each step of a work exchange into an event and appends it as one JSON line to the log of
 * the agent named in the event. The record methods share one path: event fills the record,
 * workLabel words most of the summaries, and appendNow writes the line. They hold no co_await, so
 * the line is written before the caller gets the task back and entries keep the order of the
 * calls. Listing resolves the path first and leaves reading and decoding to a worker.
 */
#include "services/a2a/activity_service.h"

#include "models/a2a/agent2agent_coordination_mode.h"
#include "models/file_io.h"
#include "models/ids.h"
#include "services/a2a/activity_log_reader.h"
#include "services/config/app_paths.h"
#include "services/worker_task.h"

using namespace Qt::StringLiterals;

namespace tovrin {

ActivityService::ActivityService(AppPaths &paths)
    : m_paths(paths)
{
}

ActivityEvent ActivityService::event(const QString &agentId, const QString &summary,
                                     const QString &type, const Agent2AgentItem *item,
                                     const std::optional<QString> &runId, Json metadata)
{
    const qint64 micros = Ids::nextMicros();
    ActivityEvent event;
    event.id = u"act_"_s + QString::number(micros);
    event.agentId = agentId;
    event.type = type;
    event.createdAt = Timestamp::fromMicrosSinceEpoch(micros, false);
    event.summary = summary;
    // Without an item these keys keep their defaults, as for a failed send. With one,
    // agent2AgentItemId and workId both hold the item's id.
    if (item) {
        event.agent2AgentItemId = item->id;
        event.workId = item->id;
        event.chainId = item->chainId;
        event.sourceAgentId = item->senderAgentId;
        event.recipientAgentId = item->recipientAgentId;
    }
    event.runId = runId;
    event.metadata = std::move(metadata);
    return event;
}

QString ActivityService::workLabel(const Agent2AgentItem &item)
{
    if (item.coordinationMode == Agent2AgentCoordinationMode::kChat) {
        return u"Chat message"_s;
    }
    if (item.coordinationMode == Agent2AgentCoordinationMode::kDelegated) {
        return u"Delegated Work"_s;
    }
    // Covers peer messages and any mode not named above.
    return u"Work"_s;
}

Json ActivityService::messageMetadata(const Agent2AgentItem &item, const QString &message)
{
    Json metadata = Json::object();
    metadata["message"] = message.trimmed();
    metadata["coordinationMode"] = item.coordinationMode;
    return metadata;
}

void ActivityService::appendNow(const ActivityEvent &event) const
{
    // The append creates the "activity" folder with its parents.
    FileIo::appendJsonLine(m_paths.agentActivityLogPath(event.agentId), event.toJson());
}

QCoro::Task<> ActivityService::append(ActivityEvent event)
{
    // A failed write is kept in the task and reaches the caller only when the task is awaited; the
    // record methods below behave the same.
    appendNow(event);
    co_return;
}

QCoro::Task<std::vector<ActivityEvent>> ActivityService::listActivity(QString agentId)
{
    // The path is resolved here; reading and decoding a long log runs on a worker.
    const QString path = m_paths.agentActivityLogPath(agentId);
    std::vector<ActivityEvent> events = co_await runOnWorker(&ActivityService::readNewest, path);
    co_return events;
}

std::vector<ActivityEvent> ActivityService::readNewest(const QString &path)
{
    // An agent without a log yet is an ordinary case and lists as empty instead of failing in the
    // read.
    if (!FileIo::exists(path)) {
        return {};
    }
    return ActivityLogReader::newestEvents(FileIo::readBytes(path), kListLimit);
}

QCoro::Task<> ActivityService::recordSentWork(Agent2AgentItem item, QString message)
{
    // Goes to the sender's log; recordReceivedWork writes the counterpart to the recipient's, so
    // one delivery leaves a line in two logs.
    appendNow(event(item.senderAgentId,
                    workLabel(item) + u" to "_s + item.recipientDisplaySnapshot.shownAs(),
                    u"sent_work"_s, &item, std::nullopt, messageMetadata(item, message)));
    co_return;
}

QCoro::Task<> ActivityService::recordReceivedWork(Agent2AgentItem item, QString message)
{
    appendNow(
        event(item.recipientAgentId,
              u"Received "_s + workLabel(item) + u" from "_s + item.senderDisplaySnapshot.shownAs(),
              u"received_work"_s, &item, std::nullopt, messageMetadata(item, message)));
    co_return;
}

QCoro::Task<> ActivityService::recordFailedToSendMessage(QString code, QString message,
                                                         QString recipientAlias,
                                                         QString senderAgentId)
{
    Json metadata = Json::object();
    metadata["recipientAlias"] = recipientAlias;
    metadata["code"] = code;
    // No item is passed, even when one was created, so the recipient can be told only from the
    // alias in the summary and the metadata.
    appendNow(event(senderAgentId,
                    u"Failed to send message to "_s + recipientAlias + u": "_s + message,
                    u"failed_to_send_message"_s, nullptr, std::nullopt, std::move(metadata)));
    co_return;
}

QCoro::Task<> ActivityService::recordQueuedWork(Agent2AgentItem item)
{
    appendNow(event(item.recipientAgentId, workLabel(item) + u" queued"_s, u"queued_work"_s, &item,
                    std::nullopt));
    co_return;
}

QCoro::Task<> ActivityService::recordStartedWorkRun(Agent2AgentItem item, QString runId)
{
    appendNow(event(item.recipientAgentId, u"Started "_s + workLabel(item) + u" run"_s,
                    u"started_work_run"_s, &item, runId));
    co_return;
}

QCoro::Task<> ActivityService::recordCompletedWorkRun(Agent2AgentItem item, QString runId)
{
    appendNow(event(item.recipientAgentId, u"Completed "_s + workLabel(item),
                    u"completed_work_run"_s, &item, runId));
    co_return;
}

QCoro::Task<> ActivityService::recordFailedWorkRun(Agent2AgentItem item, QString message,
                                                   std::optional<QString> runId)
{
    // The failure text itself is the summary, with no work label in front. The run id is empty
    // when the work failed before a run began, as in a failed delivery.
    appendNow(event(item.recipientAgentId, message, u"failed_work_run"_s, &item, runId));
    co_return;
}

QCoro::Task<> ActivityService::recordDismissedWork(Agent2AgentItem item)
{
    appendNow(event(item.recipientAgentId, u"Dismissed "_s + workLabel(item), u"dismissed_work"_s,
                    &item, std::nullopt));
    co_return;
}

} // namespace tovrin
