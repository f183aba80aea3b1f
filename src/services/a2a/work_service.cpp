#include "services/a2a/work_service.h"

#include "models/a2a/agent2agent_coordination_mode.h"
#include "models/a2a/agent2agent_failures.h"
#include "models/exceptions.h"
#include "models/ids.h"
#include "services/a2a/incoming_item_files.h"
#include "services/a2a/resolved_outputs_parser.h"
#include "services/config/app_paths.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

bool isChatWithSupervisor(const Agent2AgentItem &item)
{
    return item.coordinationMode == Agent2AgentCoordinationMode::kChat && item.supervisorAgentId
           && !item.supervisorAgentId->isEmpty();
}

QString headingFor(const Agent2AgentItem &item)
{
    if (item.coordinationMode == Agent2AgentCoordinationMode::kChat) {
        return u"Chat message:"_s;
    }
    if (item.coordinationMode == Agent2AgentCoordinationMode::kDelegated) {
        return u"Delegated Work task:"_s;
    }
    return u"Incoming Work task:"_s;
}

} // namespace

WorkService::WorkService(AppPaths &paths)
    : m_paths(paths)
    , m_attachments(paths)
    , m_activity(paths)
    , m_chains(paths)
{
}

QCoro::Task<WorkPayload> WorkService::createWorkPayload(Agent2AgentItem item,
                                                        SendMessageRequest request)
{
    WorkPayload payload = co_await createPayload(
        request.attachments, item, request.message, request.executionContext.agent2AgentItemId,
        request.senderAgentId, {}, request.executionContext.runId);
    co_return payload;
}

QCoro::Task<WorkPayload> WorkService::createDelegatedWorkPayload(Agent2AgentItem item,
                                                                 DelegateWorkRequest request)
{
    WorkPayload payload = co_await createPayload(
        request.attachments, item, request.message, request.executionContext.agent2AgentItemId,
        request.senderAgentId, request.expectedOutputs, request.executionContext.runId);
    co_return payload;
}

QCoro::Task<WorkPayload> WorkService::createChatMessageWorkPayload(Agent2AgentItem item,
                                                                   ChatMessageRequest request)
{
    WorkPayload payload = co_await createPayload(
        {}, item, request.message, request.executionContext.agent2AgentItemId,
        request.senderAgentId, {}, request.executionContext.runId);
    co_return payload;
}

QCoro::Task<WorkPayload> WorkService::createPayload(std::vector<WorkAttachmentRef> refs,
                                                    Agent2AgentItem item, QString message,
                                                    std::optional<QString> parentWorkId,
                                                    QString senderAgentId,
                                                    QStringList expectedOutputs,
                                                    std::optional<QString> senderRunId)
{
    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty()) {
        throw WorkAttachmentException(Agent2AgentFailures::kInvalidMessage,
                                      Agent2AgentFailures::workMessageRequired());
    }
    WorkPayload payload;
    payload.agent2AgentItemId = item.id;
    payload.message = trimmed;
    payload.parentWorkId = parentWorkId;
    payload.expectedOutputs = expectedOutputs;
    payload.executionStatus = WorkPayload::kReceived;
    const QString path = IncomingItemFiles::payloadFile(m_paths, item.recipientAgentId, item.id);
    IncomingItemFiles::writeDocument(path, payload.toJson());

    std::vector<WorkAttachment> attachments = co_await m_attachments.copyAttachments(
        item.id, item.recipientAgentId, std::move(refs), senderAgentId, senderRunId);
    payload.attachments = std::move(attachments);
    IncomingItemFiles::writeDocument(path, payload.toJson());
    co_return payload;
}

std::optional<WorkPayload> WorkService::readPayloadNow(const QString &agentId,
                                                       const QString &itemId) const
{
    const std::optional<Json> json =
        IncomingItemFiles::readObject(IncomingItemFiles::payloadFile(m_paths, agentId, itemId));
    if (!json) {
        return std::nullopt;
    }
    return WorkPayload::fromJson(*json);
}

QCoro::Task<std::optional<WorkPayload>> WorkService::getWorkForItem(QString agentId, QString itemId)
{
    co_return readPayloadNow(agentId, itemId);
}

void WorkService::updateNow(const QString &itemId, const QString &agentId, const QString &status,
                            WorkPayload::Changes changes) const
{
    const std::optional<WorkPayload> payload = readPayloadNow(agentId, itemId);
    if (!payload) {
        return;
    }
    changes.executionStatus = status;
    IncomingItemFiles::writeDocument(IncomingItemFiles::payloadFile(m_paths, agentId, itemId),
                                     payload->copyWith(changes).toJson());
}

QCoro::Task<> WorkService::updateExecutionStatus(QString itemId, QString agentId, QString status,
                                                 WorkPayload::Changes changes)
{
    updateNow(itemId, agentId, status, std::move(changes));
    co_return;
}

QCoro::Task<> WorkService::markRunStarted(Agent2AgentItem item, QString runId)
{
    WorkPayload::Changes changes;
    changes.triggeredRunId = runId;
    changes.startedAt = Timestamp::now();
    updateNow(item.id, item.recipientAgentId, WorkPayload::kRunning, changes);
    co_await m_activity.recordStartedWorkRun(item, runId);
}

QCoro::Task<> WorkService::markRunCompleted(QString finalOutput, Agent2AgentItem item,
                                            QString runId)
{
    WorkPayload::Changes changes;
    changes.triggeredRunId = runId;
    changes.completedAt = Timestamp::now();
    updateNow(item.id, item.recipientAgentId, WorkPayload::kCompleted, changes);
    co_await m_activity.recordCompletedWorkRun(item, runId);
    if (isChatWithSupervisor(item)) {
        const std::vector<ChatChainEntry> chain = co_await m_chains.appendEntry(
            item.chainId, finalOutput, item.recipientDisplaySnapshot.shownAs(),
            *item.supervisorAgentId);
        Q_UNUSED(chain);
    }
    if (Agent2AgentCoordinationMode::isSupervised(item.coordinationMode)) {
        const DelegatedWorkResult result = co_await finalizeDelegatedResult(
            item, WorkPayload::kCompleted, std::nullopt, finalOutput);
        Q_UNUSED(result);
    }
}

QCoro::Task<> WorkService::markRunFailed(QString message, Agent2AgentItem item, QString runId,
                                         QString code)
{
    WorkFailure failure;
    failure.code = code;
    failure.message = message;
    failure.runId = runId;
    failure.occurredAt = Timestamp::now();
    WorkPayload::Changes changes;
    changes.failure = failure;
    changes.triggeredRunId = runId;
    changes.completedAt = Timestamp::now();
    updateNow(item.id, item.recipientAgentId, WorkPayload::kFailed, changes);
    co_await m_activity.recordFailedWorkRun(item, message, runId);
    if (Agent2AgentCoordinationMode::isSupervised(item.coordinationMode)) {
        const QString status = code == Agent2AgentFailures::kRecipientRunCancelled
                                   ? QString(WorkPayload::kCancelled)
                                   : QString(WorkPayload::kFailed);
        const DelegatedWorkResult result =
            co_await finalizeDelegatedResult(item, status, failure, QString());
        Q_UNUSED(result);
    }
}

QCoro::Task<DelegatedWorkResult>
WorkService::finalizeDelegatedResult(Agent2AgentItem item, QString status,
                                     std::optional<WorkFailure> failure, QString finalOutput)
{
    // Everything below is plain file work without a suspension, so the payload read here is the
    // one rewritten at the end.
    const std::optional<WorkPayload> payload = readPayloadNow(item.recipientAgentId, item.id);
    const Timestamp now = Timestamp::now();

    DelegatedWorkResult result;
    result.agent2AgentItemId = item.id;
    result.status = status;
    result.workerAgentId = item.recipientAgentId;
    result.workerDisplaySnapshot = item.recipientDisplaySnapshot;
    result.finalOutput = finalOutput;
    if (payload) {
        result.triggeredRunId = payload->triggeredRunId;
        result.expectedOutputs = payload->expectedOutputs;
        result.resolvedOutputs =
            ResolvedOutputsParser::parse(finalOutput, payload->expectedOutputs);
    }
    result.failure = failure ? failure : (payload ? payload->failure : std::nullopt);
    result.completedAt = now;
    result.coordinationMode = item.coordinationMode;

    // Writing the result creates the item folder when it is missing.
    IncomingItemFiles::writeDocument(
        IncomingItemFiles::delegatedResultFile(m_paths, item.recipientAgentId, item.id),
        result.toJson());
    Agent2AgentItem::Changes itemChanges;
    itemChanges.delegatedResultRef = QString(DelegatedWorkResult::kFileName);
    IncomingItemFiles::writeItem(m_paths, item.copyWith(itemChanges));

    if (payload) {
        WorkPayload::Changes changes;
        changes.completedAt = now;
        changes.resolvedOutputs = result.resolvedOutputs;
        changes.failure = failure;
        changes.executionStatus = status;
        IncomingItemFiles::writeDocument(
            IncomingItemFiles::payloadFile(m_paths, item.recipientAgentId, item.id),
            payload->copyWith(changes).toJson());
    }
    co_return result;
}

QCoro::Task<std::optional<DelegatedWorkResult>>
WorkService::getDelegatedResult(QString itemId, QString workerAgentId)
{
    const std::optional<Json> json = IncomingItemFiles::readObject(
        IncomingItemFiles::delegatedResultFile(m_paths, workerAgentId, itemId));
    if (!json) {
        co_return std::nullopt;
    }
    co_return DelegatedWorkResult::fromJson(*json);
}

QCoro::Task<AgentRunTrigger> WorkService::buildIncomingWorkTrigger(Agent2AgentItem item,
                                                                   WorkPayload payload)
{
    QString message = payload.message;
    if (isChatWithSupervisor(item)) {
        const std::vector<ChatChainEntry> chain =
            co_await m_chains.getTranscript(item.chainId, *item.supervisorAgentId);
        if (!chain.empty()) {
            message = ChatChainService::renderTranscriptText(chain);
        }
    }
    QStringList lines = {headingFor(item), QString(), message};
    if (item.coordinationMode == Agent2AgentCoordinationMode::kDelegated
        && !payload.expectedOutputs.isEmpty()) {
        lines << QString() << u"Expected outputs:"_s;
        for (const QString &name : payload.expectedOutputs) {
            lines << u"- "_s + name;
        }
    }
    if (!payload.attachments.empty()) {
        lines << QString() << u"Attachments:"_s;
        for (const WorkAttachment &attachment : payload.attachments) {
            lines << u"- "_s + attachment.copiedRelativePath;
        }
    }
    co_return AgentRunTrigger::forIncomingWork(Ids::prefixed(u"trigger"_s), item,
                                               lines.join(u'\n'));
}

} // namespace tovrin
