#pragma once

#include "models/a2a/agent2agent_item.h"
#include "models/a2a/chat_message_request.h"
#include "models/a2a/chat_message_start_result.h"
#include "models/a2a/delegate_work_request.h"
#include "models/a2a/delegate_work_start_result.h"
#include "models/a2a/incoming_work_summary.h"
#include "models/a2a/send_message_request.h"
#include "models/a2a/send_message_result.h"
#include "models/execution_session.h"
#include "services/a2a/activity_service.h"
#include "services/a2a/chat_chain_service.h"
#include "services/a2a/delegation_wait_service.h"
#include "services/a2a/work_service.h"
#include "services/agents/agent_directory_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/execution_session_service.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace tovrin {

class AppPaths;

// Each agent's inbox: the item folders under "<agent>/tovrinai/incoming/items", the incoming
// queue, the choice of the next item to run, the index file, the reconciliation of running work
// with the execution sessions, dismissal and the lookups of the run engine. Keeps no state of its
// own: any number of instances share only what is on disk.
//
// Item folders are listed by name, which is creation order for "a2a_<micros>" ids. Every listing
// treats a payload that cannot be read or converted as absent (logged once per item and
// operation), so one damaged file never stops an agent's incoming work.
class Agent2AgentService final
{
public:
    Agent2AgentService();
    ~Agent2AgentService();
    Q_DISABLE_COPY_MOVE(Agent2AgentService)

    // None for a missing file or a JSON value that is no object; malformed JSON or an item the
    // record refuses throws FormatException.
    QCoro::Task<std::optional<Agent2AgentItem>> getAgent2AgentItem(QString agentId, QString itemId);
    // Visible status "pending", "received", "blocked", "queued", "running" or "failed", by status
    // rank ("failed" first), then newest first.
    QCoro::Task<std::vector<IncomingWorkSummary>> getIncomingQueue(QString agentId);
    // The oldest delivered, active item whose payload is "received", "queued" or "blocked".
    QCoro::Task<std::optional<Agent2AgentItem>> getNextRunnableIncomingQueueItem(QString agentId);
    // Reconciles running work, then writes "incoming/index.json" (an array of every item) when
    // its bytes change.
    QCoro::Task<> rebuildIncomingIndex(QString agentId);
    // Marks the item dismissed, rebuilds the index and records "dismissed_work"; an unknown id
    // does nothing. The payload keeps its state.
    QCoro::Task<> dismissAgent2AgentItem(QString agentId, QString itemId);
    // The first item, in listing order, whose payload's run id is the trimmed id; none for a
    // blank id. Delivery and visibility do not count.
    QCoro::Task<std::optional<IncomingWorkSummary>>
    findIncomingWorkByTriggeredRunId(QString agentId, QString runId);
    // Delegated and chat items whose payload is "completed", "failed", "cancelled" or "blocked",
    // oldest first, dismissed and failed deliveries included.
    QCoro::Task<std::vector<IncomingWorkSummary>> getTerminalDelegatedWork(QString agentId);

    // Sending: each validates the request, writes the item, its payload and the attachment copies
    // into the recipient's folder and records the exchange in both activity logs. Refusals and
    // failed deliveries come back in the result; only a failure to write the item itself throws.
    // Starting the recipient is left to the caller.
    QCoro::Task<SendMessageResult> sendMessage(SendMessageRequest request);
    // Supervised: also creates the supervisor run's wait, so the run can pause for the result.
    QCoro::Task<DelegateWorkStartResult> delegateWork(DelegateWorkRequest request);
    // As delegateWork, in the chain "chain_<run id>" whose transcript the sender keeps.
    QCoro::Task<ChatMessageStartResult> chatMessage(ChatMessageRequest request);

    // Trimmed names, later names equal ignoring case dropped; none when a name is empty, longer
    // than 80 characters or not a letter followed by letters, digits, blanks, "_", "." or "-".
    static std::optional<QStringList> normalizeExpectedOutputs(const QStringList &names);

    // "failed" 0, "blocked" 1, "running" 2, "queued" 3, "received" 4, "pending" 5, other 6.
    static int statusRank(const QString &visibleStatus);
    // The trimmed text of the last assistant message whose content is not blank, else "".
    static QString lastAssistantOutput(const ExecutionSession &session);

private:
    // What a supervised start gives back besides the item: the supervisor's wait as read back
    // and, when the start ended at once, the failed result the run resumes with.
    struct SettledStart
    {
        DelegationWait wait;
        DelegatedWorkResult result;
    };
    // The common part of delegateWork and chatMessage; expectedOutputs only for delegated work.
    struct SupervisedRequest
    {
        QString senderAgentId;
        QString recipientAlias;
        QString message;
        QString runId;
        std::optional<QString> parentItemId;
        std::optional<QString> chainId;
        std::optional<QString> resumedItemId;
        std::optional<QStringList> expectedOutputs;
        QString coordinationMode;
    };
    // Writes the payload of a new item with the normalised expected outputs.
    using PayloadWriter =
        std::function<QCoro::Task<WorkPayload>(Agent2AgentItem, QStringList expectedOutputs)>;
    struct Delivery
    {
        Agent2AgentItem item;
        std::optional<WorkFailure> failure;
    };

    QCoro::Task<DelegateWorkStartResult> startSupervised(SupervisedRequest request,
                                                         PayloadWriter writePayload);
    // Writes the item "pending", then the payload, marks it delivered, rebuilds the recipient's
    // index and records the exchange. A failure after the first write marks the delivery failed
    // and comes back with the failed item; a failure of the first write throws, after failing
    // the wait of a supervised item so the run is not left waiting for an item that never was.
    QCoro::Task<Delivery> deliver(Agent2AgentItem item, PayloadWriter writePayload,
                                  QStringList expectedOutputs, QString message);
    QCoro::Task<Agent2AgentItem> markDeliveryFailed(Agent2AgentItem item, WorkFailure failure);
    // A supervised start refused before a recipient was chosen: a wait without item, created and
    // failed at once, and a failed result kept in memory.
    QCoro::Task<SettledStart> refuseBeforeRecipient(WorkFailure failure, QString senderAgentId,
                                                    QString runId, QString recipientAlias,
                                                    QString coordinationMode);
    // After a failed supervised delivery: the failed result on disk and the wait "resume_ready".
    QCoro::Task<SettledStart> settleFailedDelivery(Agent2AgentItem item, WorkFailure failure,
                                                   DelegationWait created);
    // A new item "a2a_<micros>" created at that reading of the id clock.
    static Agent2AgentItem newItem(const QString &senderAgentId,
                                   const AgentDisplaySnapshot &senderSnapshot,
                                   const Agent &recipient, const QString &coordinationMode);

    QString itemFile(const QString &agentId, const QString &itemId) const;
    void writeItem(const Agent2AgentItem &item) const;
    // Unreadable item files are left out without a message; a failure to list the folder throws.
    std::vector<Agent2AgentItem> loadItems(const QString &agentId) const;
    // The items with their payloads; an unreadable payload is logged and counts as absent.
    std::vector<IncomingWorkSummary> loadSummaries(const QString &agentId) const;
    // Settles running work whose run has ended; true when it rewrote anything.
    QCoro::Task<bool> reconcileRunningWork(QString agentId,
                                           std::vector<IncomingWorkSummary> summaries);

    AppPaths &m_paths;
    AgentService m_agentService;
    AgentDirectoryService m_directory;
    WorkService m_work;
    ActivityService m_activity;
    ExecutionSessionService m_sessions;
    DelegationWaitService m_waits;
    ChatChainService m_chains;
};

} // namespace tovrin
