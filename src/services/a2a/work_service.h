#pragma once

#include "models/a2a/agent2agent_item.h"
#include "models/a2a/agent_run_trigger.h"
#include "models/a2a/chat_message_request.h"
#include "models/a2a/delegate_work_request.h"
#include "models/a2a/delegated_work_result.h"
#include "models/a2a/send_message_request.h"
#include "models/a2a/work_failure.h"
#include "models/a2a/work_payload.h"
#include "services/a2a/activity_service.h"
#include "services/a2a/chat_chain_service.h"
#include "services/a2a/work_attachment_service.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace tovrin {

class AppPaths;

// Keeps the execution state of received work in each item's "payload.json": creates it, moves it
// through its states as the recipient's run starts, completes or fails, writes the delegated
// result a waiting supervisor resumes with, and builds the trigger of an incoming-Work run. Holds
// no state besides its collaborators; each read-modify-write of one file runs without a
// suspension between its read and its write.
class WorkService final
{
public:
    explicit WorkService(AppPaths &paths);
    Q_DISABLE_COPY_MOVE(WorkService)

    // Writes the payload "received" in the recipient's item folder, then copies the attachments
    // and rewrites it with them. A blank message throws WorkAttachmentException
    // ("invalid_message"); a failed copy leaves the first payload and throws as
    // WorkAttachmentService::copyAttachments does.
    QCoro::Task<WorkPayload> createWorkPayload(Agent2AgentItem item, SendMessageRequest request);
    QCoro::Task<WorkPayload> createDelegatedWorkPayload(Agent2AgentItem item,
                                                        DelegateWorkRequest request);
    // Chat messages carry no attachments.
    QCoro::Task<WorkPayload> createChatMessageWorkPayload(Agent2AgentItem item,
                                                          ChatMessageRequest request);

    // None when the payload is missing or holds no JSON object; malformed JSON or a payload the
    // record refuses throws FormatException.
    QCoro::Task<std::optional<WorkPayload>> getWorkForItem(QString agentId, QString itemId);
    // Rewrites an existing payload with the status and every given field; a missing payload is
    // left missing.
    QCoro::Task<> updateExecutionStatus(QString itemId, QString agentId, QString status,
                                        WorkPayload::Changes changes = {});

    // "running" with the run id and a new start time; one "started_work_run" event per call.
    QCoro::Task<> markRunStarted(Agent2AgentItem item, QString runId);
    // "completed"; the chat reply joins the supervisor's chain; supervised items get their result.
    QCoro::Task<> markRunCompleted(QString finalOutput, Agent2AgentItem item, QString runId);
    // "failed" with the failure; supervised items get a "failed" result, or "cancelled" for the
    // code "recipient_run_cancelled".
    QCoro::Task<> markRunFailed(QString message, Agent2AgentItem item, QString runId,
                                QString code = QStringLiteral("recipient_run_failed"));
    // Writes "delegated-result.json" in the worker's item folder, records it on the item and
    // settles the payload (when there is one) with the result's status and outputs.
    QCoro::Task<DelegatedWorkResult>
    finalizeDelegatedResult(Agent2AgentItem item, QString status,
                            std::optional<WorkFailure> failure = std::nullopt,
                            QString finalOutput = {});
    // None when the result is missing or holds no JSON object; malformed JSON throws.
    QCoro::Task<std::optional<DelegatedWorkResult>> getDelegatedResult(QString itemId,
                                                                       QString workerAgentId);

    // The trigger "trigger_<micros>" whose prompt carries the heading, the message (for a chat,
    // the supervisor's whole transcript), the expected outputs and the attachments' paths.
    QCoro::Task<AgentRunTrigger> buildIncomingWorkTrigger(Agent2AgentItem item,
                                                          WorkPayload payload);

private:
    QCoro::Task<WorkPayload> createPayload(std::vector<WorkAttachmentRef> refs,
                                           Agent2AgentItem item, QString message,
                                           std::optional<QString> parentWorkId,
                                           QString senderAgentId, QStringList expectedOutputs,
                                           std::optional<QString> senderRunId);
    std::optional<WorkPayload> readPayloadNow(const QString &agentId, const QString &itemId) const;
    void updateNow(const QString &itemId, const QString &agentId, const QString &status,
                   WorkPayload::Changes changes) const;

    AppPaths &m_paths;
    WorkAttachmentService m_attachments;
    ActivityService m_activity;
    ChatChainService m_chains;
};

} // namespace tovrin
