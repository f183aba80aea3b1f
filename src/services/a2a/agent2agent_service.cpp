/*
 * Carries work from one agent to another as item and payload files, and reads the recipient's
 * inbox back from them. A send builds an item, and deliver writes it, adds the payload, marks it
 * delivered, rebuilds the index and logs both sides. Delegation and chat go through
 * startSupervised, which also creates a wait for the sending run before delivery and settles it
 * when the start fails. The listing methods load the files afresh on each call, so a change has to
 * be on disk before the index is rebuilt. Rebuilding also settles work whose run has ended.
 */
#include "services/a2a/agent2agent_service.h"

#include "models/a2a/agent2agent_coordination_mode.h"
#include "models/a2a/agent2agent_failures.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/ids.h"
#include "services/a2a/incoming_item_files.h"
#include "services/a2a/incoming_run_registry.h"
#include "services/config/app_paths.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcA2a, "tovrin.a2a")

constexpr qsizetype kMaxExpectedOutputLength = 80;

bool isOneOf(const QString &value, std::initializer_list<QLatin1StringView> values)
{
    return std::any_of(values.begin(), values.end(),
                       [&value](QLatin1StringView candidate) { return value == candidate; });
}

void sortOldestFirst(std::vector<IncomingWorkSummary> &summaries)
{
    // Items with equal creation times keep the order in which the folder was listed.
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const IncomingWorkSummary &a, const IncomingWorkSummary &b) {
                         return a.item.createdAt < b.item.createdAt;
                     });
}

WorkFailure activeWaitRefusal(bool chat)
{
    // Both kinds share one code, so a caller that branches on it treats them alike; only the text
    // tells chat from delegation.
    return WorkFailure{QString(Agent2AgentFailures::kActiveDelegationWaitExists),
                       chat ? Agent2AgentFailures::chatReplyStillAwaited()
                            : Agent2AgentFailures::delegationStillInProgress()};
}

} // namespace

// Members are built in the order of their declaration, not of this list: m_paths has to come
// before the services that take it, and m_agentService before m_directory.
Agent2AgentService::Agent2AgentService()
    : m_paths(AppPaths::instance())
    , m_agentService(m_paths)
    , m_directory(m_agentService)
    , m_work(m_paths)
    , m_activity(m_paths)
    , m_sessions(m_paths)
    , m_waits(m_paths)
    , m_chains(m_paths)
{
}

Agent2AgentService::~Agent2AgentService() = default;

QString Agent2AgentService::itemFile(const QString &agentId, const QString &itemId) const
{
    return IncomingItemFiles::itemFile(m_paths, agentId, itemId);
}

void Agent2AgentService::writeItem(const Agent2AgentItem &item) const
{
    IncomingItemFiles::writeItem(m_paths, item);
}

QCoro::Task<std::optional<Agent2AgentItem>> Agent2AgentService::getAgent2AgentItem(QString agentId,
                                                                                   QString itemId)
{
    // No object gives nullopt, but an error from reading or from fromJson reaches the caller here,
    // whereas loadItems drops such an item.
    const std::optional<Json> json = IncomingItemFiles::readObject(itemFile(agentId, itemId));
    if (!json) {
        co_return std::nullopt;
    }
    co_return Agent2AgentItem::fromJson(*json);
}

std::vector<Agent2AgentItem> Agent2AgentService::loadItems(const QString &agentId) const
{
    std::vector<Agent2AgentItem> items;
    const QString folder = m_paths.agentIncomingItemsPath(agentId);
    if (!FileIo::exists(folder)) {
        return items;
    }
    // Something other than a folder at this path is an error; returning an empty list would make a
    // damaged inbox look like one without work.
    if (!FileIo::isDirectory(folder)) {
        throw FileSystemException(u"Cannot list directory"_s, folder);
    }
    const QStringList names =
        FileIo::listEntries(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    items.reserve(names.size());
    for (const QString &name : names) {
        const QString file =
            AppPaths::join(AppPaths::join(folder, name), u"agent2agent-item.json"_s);
        // A folder without an item file reads as none; anything unreadable is caught below.
        try {
            const std::optional<Json> json = IncomingItemFiles::readObject(file);
            if (json) {
                items.push_back(Agent2AgentItem::fromJson(*json));
            }
        } catch (const std::exception &) {
            // An unreadable item is left out of every listing, as the inbox's format says.
        }
    }
    return items;
}

std::vector<IncomingWorkSummary> Agent2AgentService::loadSummaries(const QString &agentId) const
{
    std::vector<Agent2AgentItem> items = loadItems(agentId);
    std::vector<IncomingWorkSummary> summaries;
    summaries.reserve(items.size());
    for (Agent2AgentItem &item : items) {
        // The item is moved into the summary first, so the code below has to take the id from
        // summary.item and no longer from item.
        IncomingWorkSummary summary{std::move(item), std::nullopt};
        // An item whose payload is missing or unreadable stays in the result with an empty
        // payload. It therefore still appears in the index, and code that needs the execution
        // status has to test the payload first.
        try {
            const std::optional<Json> json = IncomingItemFiles::readObject(
                IncomingItemFiles::payloadFile(m_paths, agentId, summary.item.id));
            if (json) {
                summary.payload = WorkPayload::fromJson(*json);
            }
        } catch (const std::exception &error) {
            // Each operation lists the items once, so this is said once per item and operation.
            qCWarning(lcA2a).noquote()
                << u"Skipping unreadable payload of incoming item %1 for agent %2: %3"_s.arg(
                       summary.item.id, agentId, errorText(error));
        }
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

int Agent2AgentService::statusRank(const QString &visibleStatus)
{
    static const QLatin1StringView order[] = {
        WorkPayload::kFailed, WorkPayload::kBlocked,  WorkPayload::kRunning,
        WorkPayload::kQueued, WorkPayload::kReceived, Agent2AgentItem::kDeliveryPending,
    };
    // The rank is the position in the table: failed gives 0, running 2, pending delivery 5. A
    // status that is not listed gives 6 and would sort last.
    for (int rank = 0; rank < int(std::size(order)); ++rank) {
        if (visibleStatus == order[rank]) {
            return rank;
        }
    }
    return int(std::size(order));
}

QCoro::Task<std::vector<IncomingWorkSummary>> Agent2AgentService::getIncomingQueue(QString agentId)
{
    std::vector<IncomingWorkSummary> summaries = loadSummaries(agentId);
    // The rank is stored beside each summary so that sorting does not work out the visible status
    // again for every comparison.
    std::vector<std::pair<int, IncomingWorkSummary>> ranked;
    for (IncomingWorkSummary &summary : summaries) {
        const QString status = summary.visibleStatus();
        // These are the same six statuses that statusRank orders; work with any other visible
        // status, such as completed, drops out of the queue. A status added only here would get
        // rank 6 and go to the end, and one added only there would still not be shown.
        if (isOneOf(status, {Agent2AgentItem::kDeliveryPending, WorkPayload::kReceived,
                             WorkPayload::kBlocked, WorkPayload::kQueued, WorkPayload::kRunning,
                             WorkPayload::kFailed})) {
            ranked.emplace_back(statusRank(status), std::move(summary));
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        // The operands are swapped to put the newest first within a rank. A failed item from 10:00
        // and queued ones from 11:00 and 12:00 come out as failed, queued 12:00, queued 11:00.
        return b.second.item.createdAt < a.second.item.createdAt;
    });
    std::vector<IncomingWorkSummary> queue;
    queue.reserve(ranked.size());
    for (auto &[rank, summary] : ranked) {
        queue.push_back(std::move(summary));
    }
    co_return queue;
}

QCoro::Task<std::optional<Agent2AgentItem>>
Agent2AgentService::getNextRunnableIncomingQueueItem(QString agentId)
{
    const std::vector<IncomingWorkSummary> summaries = loadSummaries(agentId);
    // Points into summaries, which must stay unchanged until the item is copied out at the end.
    const IncomingWorkSummary *next = nullptr;
    for (const IncomingWorkSummary &summary : summaries) {
        // Blocked work may be picked up again, while running work is passed over because it
        // already has a run. Unlike the displayed queue, which puts the newest first within a
        // rank, this choice takes the oldest item.
        const bool runnable =
            summary.item.deliveryStatus == Agent2AgentItem::kDeliveryDelivered
            && summary.item.visibilityStatus == Agent2AgentItem::kVisibilityActive
            && summary.payload
            && isOneOf(summary.payload->executionStatus,
                       {WorkPayload::kReceived, WorkPayload::kQueued, WorkPayload::kBlocked});
        // The first of equal creation times wins, as a stable sort would give.
        if (runnable && (!next || summary.item.createdAt < next->item.createdAt)) {
            next = &summary;
        }
    }
    if (!next) {
        co_return std::nullopt;
    }
    co_return next->item;
}

QString Agent2AgentService::lastAssistantOutput(const ExecutionSession &session)
{
    // Searches from the end, so the latest assistant message with text wins. Messages that are
    // blank after trimming are passed over: with "Done" followed by an empty assistant message,
    // the result is "Done".
    for (auto it = session.messages.rbegin(); it != session.messages.rend(); ++it) {
        if (stringOr(*it, "role") != u"assistant"_s) {
            continue;
        }
        const QString content = textFormOf(*it, "content").trimmed();
        if (!content.isEmpty()) {
            return content;
        }
    }
    // Without any assistant text the output is empty, and reconcileRunningWork still records the
    // work as completed.
    return {};
}

// Settles work that is stored as running although no run of this process serves it, for instance
// after a restart. The stored session of the triggered run decides the outcome. The result tells
// rebuildIncomingIndex whether its listing has gone stale.
QCoro::Task<bool>
Agent2AgentService::reconcileRunningWork(QString agentId,
                                         std::vector<IncomingWorkSummary> summaries)
{
    bool changed = false;
    for (const IncomingWorkSummary &summary : summaries) {
        const Agent2AgentItem &item = summary.item;
        if (item.deliveryStatus != Agent2AgentItem::kDeliveryDelivered
            || item.visibilityStatus != Agent2AgentItem::kVisibilityActive || !summary.payload
            || summary.payload->executionStatus != WorkPayload::kRunning) {
            continue;
        }
        // A run of this process still serves the item; it settles the item itself.
        if (IncomingRunRegistry::instance().isInProgress(agentId, item.id)) {
            continue;
        }
        // The trimmed copy only tells whether there is an id at all; the session is looked up with
        // the value exactly as stored.
        const QString runId = summary.payload->triggeredRunId.value_or(QString()).trimmed();
        // Without a run id there is no session that could ever finish this work, so it is failed
        // now instead of staying in the running state.
        if (runId.isEmpty()) {
            co_await m_work.markRunFailed(Agent2AgentFailures::noExecutionSessionToResume(), item,
                                          QString(), Agent2AgentFailures::kQueuedWorkStartFailed);
            changed = true;
            continue;
        }
        const QString triggeredRunId = *summary.payload->triggeredRunId;
        const std::optional<ExecutionSession> session =
            co_await m_sessions.readSession(item.recipientAgentId, triggeredRunId);
        if (!session) {
            co_await m_work.markRunFailed(Agent2AgentFailures::executionSessionNotFound(), item,
                                          triggeredRunId,
                                          Agent2AgentFailures::kQueuedWorkStartFailed);
            changed = true;
            continue;
        }
        // The session is still open, so the work stays running and does not count as a change.
        if (isOneOf(session->status,
                    {QLatin1StringView("running"), QLatin1StringView("waiting_for_user"),
                     QLatin1StringView("waiting_for_delegated_work")})) {
            continue;
        }
        if (session->status == u"completed"_s) {
            co_await m_work.markRunCompleted(lastAssistantOutput(*session), item, triggeredRunId);
        } else if (session->status == u"cancelled"_s) {
            co_await m_work.markRunFailed(Agent2AgentFailures::recipientRunCancelled(), item,
                                          triggeredRunId,
                                          Agent2AgentFailures::kRecipientRunCancelled);
        } else {
            // Any status not handled above counts as a failure, including one this code does not
            // know. The session's own error is preferred, and an empty one is treated like a
            // missing one so that the failure always has a text to show.
            const QString lastError = session->lastError.value_or(QString());
            const QString message =
                lastError.isEmpty() ? Agent2AgentFailures::recipientRunFailed() : lastError;
            co_await m_work.markRunFailed(message, item, triggeredRunId);
        }
        changed = true;
    }
    co_return changed;
}

QCoro::Task<> Agent2AgentService::rebuildIncomingIndex(QString agentId)
{
    std::vector<IncomingWorkSummary> summaries = loadSummaries(agentId);
    // Copied before the summaries are moved into the reconciliation; when nothing changes, these
    // copies become the index without a second read of the folder.
    std::vector<Agent2AgentItem> items;
    items.reserve(summaries.size());
    for (const IncomingWorkSummary &summary : summaries) {
        items.push_back(summary.item);
    }
    const bool changed = co_await reconcileRunningWork(agentId, std::move(summaries));
    if (changed) {
        // Reconciliation rewrote payloads and items; list what it left. Without a rewrite
        // nothing could interleave between the listing and here but plain reads.
        items = loadItems(agentId);
    }
    // Nothing is filtered here: dismissed and failed items are indexed too, and an empty inbox
    // gives an empty array. Only items are written, so the execution status from the payloads is
    // not part of the index.
    Json index = Json::array();
    for (const Agent2AgentItem &item : items) {
        index.push_back(item.toJson());
    }
    FileIo::writeBytesIfChanged(m_paths.agentIncomingIndexPath(agentId), dumpPrettyUtf8(index));
}

QCoro::Task<> Agent2AgentService::dismissAgent2AgentItem(QString agentId, QString itemId)
{
    // Read and rewritten without a suspension in between.
    const std::optional<Json> json = IncomingItemFiles::readObject(itemFile(agentId, itemId));
    // Dismissing an item that does not exist does nothing, and leaves no event in the log either.
    if (!json) {
        co_return;
    }
    Agent2AgentItem::Changes changes;
    changes.visibilityStatus = QString(Agent2AgentItem::kVisibilityDismissed);
    changes.dismissedAt = Timestamp::now();
    const Agent2AgentItem dismissed = Agent2AgentItem::fromJson(*json).copyWith(changes);
    // Has to come before the rebuild, which reads the items back from disk and would otherwise
    // index this one as still active. The event comes last, so a failed write or rebuild is not
    // logged as a dismissal.
    writeItem(dismissed);
    co_await rebuildIncomingIndex(agentId);
    co_await m_activity.recordDismissedWork(dismissed);
}

QCoro::Task<std::optional<IncomingWorkSummary>>
Agent2AgentService::findIncomingWorkByTriggeredRunId(QString agentId, QString runId)
{
    const QString wanted = runId.trimmed();
    // Without this test a blank id would match a payload whose stored run id is an empty string.
    if (wanted.isEmpty()) {
        co_return std::nullopt;
    }
    std::vector<IncomingWorkSummary> summaries = loadSummaries(agentId);
    for (IncomingWorkSummary &summary : summaries) {
        // A payload without a run id compares unequal, so it needs no test of its own. The stored
        // id is compared untrimmed, and the first match in listing order wins.
        if (summary.payload && summary.payload->triggeredRunId == wanted) {
            co_return std::move(summary);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::vector<IncomingWorkSummary>>
Agent2AgentService::getTerminalDelegatedWork(QString agentId)
{
    std::vector<IncomingWorkSummary> summaries = loadSummaries(agentId);
    std::vector<IncomingWorkSummary> terminal;
    for (IncomingWorkSummary &summary : summaries) {
        // Blocked counts as an end state here, although getNextRunnableIncomingQueueItem may still
        // pick such work up. Neither visibility nor delivery status is tested, so dismissed items
        // and items whose delivery failed are returned as well.
        if (Agent2AgentCoordinationMode::isSupervised(summary.item.coordinationMode)
            && summary.payload
            && isOneOf(summary.payload->executionStatus,
                       {WorkPayload::kCompleted, WorkPayload::kFailed, WorkPayload::kCancelled,
                        WorkPayload::kBlocked})) {
            terminal.push_back(std::move(summary));
        }
    }
    sortOldestFirst(terminal);
    co_return terminal;
}

// Gives either the complete cleaned list or nothing: a single bad name refuses the whole request,
// so no output is dropped without the sender learning of it. An empty list is valid and stays
// empty, which is different from nullopt.
std::optional<QStringList> Agent2AgentService::normalizeExpectedOutputs(const QStringList &names)
{
    // The first character must be an ASCII letter, and path separators are not allowed: "Report
    // v2.md" passes, while "2nd draft" and "notes/a" are refused.
    static const QRegularExpression pattern(u"^[A-Za-z][A-Za-z0-9 _.-]*$"_s);
    QStringList kept;
    for (const QString &name : names) {
        const QString trimmed = name.trimmed();
        // Length is measured after trimming, in UTF-16 units: 80 is accepted, 81 is not.
        if (trimmed.isEmpty() || trimmed.size() > kMaxExpectedOutputLength
            || !pattern.match(trimmed).hasMatch()) {
            return std::nullopt;
        }
        // The first spelling is kept: " Report.md " followed by "report.md" gives just
        // "Report.md".
        if (!kept.contains(trimmed, Qt::CaseInsensitive)) {
            kept << trimmed;
        }
    }
    return kept;
}

Agent2AgentItem Agent2AgentService::newItem(const QString &senderAgentId,
                                            const AgentDisplaySnapshot &senderSnapshot,
                                            const Agent &recipient, const QString &coordinationMode)
{
    // One reading serves both the id and the creation time, so the two agree: 1700000000000000
    // gives "a2a_1700000000000000" and the same instant as createdAt. Chain, run and parent are
    // left for the caller to fill in.
    const qint64 micros = Ids::nextMicros();
    Agent2AgentItem item;
    item.id = u"a2a_"_s + QString::number(micros);
    item.createdAt = Timestamp::fromMicrosSinceEpoch(micros, false);
    item.senderAgentId = senderAgentId;
    item.senderDisplaySnapshot = senderSnapshot;
    item.recipientAgentId = recipient.id;
    // Name and alias are taken as they are at sending, so texts built from the item do not depend
    // on a later look at the agent.
    item.recipientDisplaySnapshot = AgentDisplaySnapshot{recipient.name, recipient.alias};
    item.coordinationMode = coordinationMode;
    return item;
}

QCoro::Task<Agent2AgentService::Delivery> Agent2AgentService::deliver(Agent2AgentItem item,
                                                                      PayloadWriter writePayload,
                                                                      QStringList expectedOutputs,
                                                                      QString message)
{
    // C++ does not allow co_await inside a catch handler, so the handler only notes the error and
    // the wait is failed after it. The second try block below hands its failure out for the same
    // reason.
    std::exception_ptr writeError;
    WorkFailure orphanedWait;
    try {
        writeItem(item);
    } catch (const std::exception &error) {
        // A plain message has no supervising run and so no wait to settle; the error can leave at
        // once.
        if (!item.supervisorRunId) {
            throw;
        }
        writeError = std::current_exception();
        orphanedWait.code = Agent2AgentFailures::kDeliveryFailed;
        orphanedWait.message = errorText(error);
        orphanedWait.occurredAt = Timestamp::now();
    }
    if (writeError) {
        // Without this the run's wait would stay "waiting" for an item that was never written
        // and refuse every later supervised start of the run.
        try {
            co_await m_waits.failWait(orphanedWait, item.id, item.senderAgentId,
                                      *item.supervisorRunId);
        } catch (const std::exception &error) {
            qCWarning(lcA2a).noquote()
                << u"Could not fail the wait of undelivered item %1: %2"_s.arg(item.id,
                                                                               errorText(error));
        }
        // The caller gets the original write error even when failing the wait went wrong too; that
        // second error is only logged.
        std::rethrow_exception(writeError);
    }

    std::optional<WorkFailure> failure;
    try {
        // The payload is written before the item is marked delivered, because
        // getNextRunnableIncomingQueueItem needs both and an item marked earlier could be listed
        // without its work. The whole block counts as delivery: a throw from the index rebuild or
        // from either log entry also leads to markDeliveryFailed, which replaces the delivered
        // status.
        co_await writePayload(item, expectedOutputs);
        Agent2AgentItem::Changes delivered;
        delivered.deliveryStatus = QString(Agent2AgentItem::kDeliveryDelivered);
        delivered.deliveredAt = Timestamp::now();
        item = item.copyWith(delivered);
        writeItem(item);
        co_await rebuildIncomingIndex(item.recipientAgentId);
        co_await m_activity.recordSentWork(item, message);
        co_await m_activity.recordReceivedWork(item, message);
    } catch (const WorkAttachmentException &error) {
        // An attachment problem keeps its own code, so the sender can tell it from the general
        // kDeliveryFailed used for other errors.
        failure = WorkFailure{error.code(), error.message()};
    } catch (const std::exception &error) {
        failure = WorkFailure{QString(Agent2AgentFailures::kDeliveryFailed), errorText(error)};
    }
    if (!failure) {
        co_return Delivery{std::move(item), std::nullopt};
    }
    failure->occurredAt = Timestamp::now();
    // The same stamped failure goes to the stored payload and to the caller, so both carry one
    // time of occurrence.
    const WorkFailure marked = *failure;
    Agent2AgentItem failed = co_await markDeliveryFailed(item, marked);
    co_return Delivery{std::move(failed), marked};
}

// Records a failure in the item, the payload, the index and both logs, in that order. It has no
// handler of its own, so an error on the way leaves deliver as an exception instead of a Delivery.
QCoro::Task<Agent2AgentItem> Agent2AgentService::markDeliveryFailed(Agent2AgentItem item,
                                                                    WorkFailure failure)
{
    Agent2AgentItem::Changes changes;
    changes.deliveryStatus = QString(Agent2AgentItem::kDeliveryFailed);
    const Agent2AgentItem failed = item.copyWith(changes);
    writeItem(failed);
    WorkPayload::Changes payloadChanges;
    payloadChanges.failure = failure;
    co_await m_work.updateExecutionStatus(failed.id, failed.recipientAgentId,
                                          QString(WorkPayload::kFailed), payloadChanges);
    co_await rebuildIncomingIndex(failed.recipientAgentId);
    // The sender's log gets the failed send and the recipient's log the failed work. A recipient
    // without an alias is named by its id.
    co_await m_activity.recordFailedToSendMessage(
        failure.code, failure.message,
        failed.recipientDisplaySnapshot.alias.value_or(failed.recipientAgentId),
        failed.senderAgentId);
    // No run was started for work that was not delivered, hence the missing run id.
    co_await m_activity.recordFailedWorkRun(failed, failure.message, std::nullopt);
    co_return failed;
}

// Sends a message that no run waits for. Refused input and a failed delivery come back in the
// result with a code and are logged for the sender, but an item file that cannot be written
// throws.
QCoro::Task<SendMessageResult> Agent2AgentService::sendMessage(SendMessageRequest request)
{
    // The trimmed lower-case form is used only for the lookup; log entries show the alias as the
    // sender typed it.
    const QString alias = request.recipientAlias.trimmed().toLower();
    const QString message = request.message.trimmed();
    SendMessageResult result;
    if (message.isEmpty()) {
        result.message = Agent2AgentFailures::workMessageRequired();
        result.errorCode = QString(Agent2AgentFailures::kInvalidMessage);
        co_await m_activity.recordFailedToSendMessage(
            *result.errorCode, result.message, request.recipientAlias, request.senderAgentId);
        co_return result;
    }
    const AgentDirectoryValidationResult check =
        co_await m_directory.validateRecipient(alias, request.senderAgentId);
    if (!check.agent) {
        result.message = check.message.value_or(Agent2AgentFailures::recipientNotAvailable());
        result.errorCode =
            check.errorCode.value_or(QString(Agent2AgentFailures::kRecipientNotFound));
        co_await m_activity.recordFailedToSendMessage(
            *result.errorCode, result.message, request.recipientAlias, request.senderAgentId);
        co_return result;
    }

    const AgentDisplaySnapshot sender = co_await m_directory.snapshotFor(request.senderAgentId);
    Agent2AgentItem item = newItem(request.senderAgentId, sender, *check.agent,
                                   QString(Agent2AgentCoordinationMode::kPeer));
    // A message sent while working on a chain stays in it; otherwise it starts a new one derived
    // from its own item id.
    item.chainId = request.executionContext.chainId.value_or(Ids::chainId(item.id));
    item.sourceRunId = request.executionContext.runId;
    item.parentItemId = request.executionContext.agent2AgentItemId;
    // The request is captured by value, so the writer does not depend on the lifetime of this
    // method's parameter. Plain messages have no expected outputs, so the list that deliver passes
    // is ignored.
    PayloadWriter writePayload = [this, request](Agent2AgentItem target, QStringList) {
        return m_work.createWorkPayload(std::move(target), request);
    };
    const Delivery delivery = co_await deliver(item, writePayload, {}, message);

    // deliver works on its own copy, so this item still has the delivery status from before. Only
    // fields that delivery leaves alone are read from it.
    result.agent2AgentItemId = item.id;
    result.recipientAgentId = item.recipientAgentId;
    result.recipientAlias = item.recipientDisplaySnapshot.alias;
    result.chainId = item.chainId;
    // Here a failed delivery leaves ok unset, unlike in startSupervised, because no run is waiting
    // that could be resumed with the failure.
    if (delivery.failure) {
        result.message = delivery.failure->message;
        result.errorCode = delivery.failure->code;
        co_return result;
    }
    result.ok = true;
    result.message = u"Sent message to %1."_s.arg(item.recipientDisplaySnapshot.shownAs());
    co_return result;
}

QCoro::Task<DelegateWorkStartResult> Agent2AgentService::delegateWork(DelegateWorkRequest request)
{
    SupervisedRequest supervised;
    supervised.senderAgentId = request.senderAgentId;
    supervised.recipientAlias = request.recipientAlias;
    supervised.message = request.message;
    supervised.runId = request.executionContext.runId;
    supervised.parentItemId = request.executionContext.agent2AgentItemId;
    supervised.chainId = request.executionContext.chainId;
    supervised.resumedItemId = request.executionContext.resumedAgent2AgentItemId;
    supervised.expectedOutputs = request.expectedOutputs;
    supervised.coordinationMode = Agent2AgentCoordinationMode::kDelegated;
    // The outputs arrive from startSupervised already checked and without duplicates, and replace
    // the raw names so that the payload stores the cleaned list.
    PayloadWriter writePayload = [this, request](Agent2AgentItem item, QStringList outputs) {
        DelegateWorkRequest normalised = request;
        normalised.expectedOutputs = std::move(outputs);
        return m_work.createDelegatedWorkPayload(std::move(item), std::move(normalised));
    };
    DelegateWorkStartResult result = co_await startSupervised(supervised, writePayload);
    co_return result;
}

QCoro::Task<ChatMessageStartResult> Agent2AgentService::chatMessage(ChatMessageRequest request)
{
    SupervisedRequest supervised;
    supervised.senderAgentId = request.senderAgentId;
    supervised.recipientAlias = request.recipientAlias;
    supervised.message = request.message;
    supervised.runId = request.executionContext.runId;
    supervised.parentItemId = request.executionContext.agent2AgentItemId;
    supervised.resumedItemId = request.executionContext.resumedAgent2AgentItemId;
    // A chain id from the context is not handed on, because startSupervised derives the chain of a
    // chat from the run id. Expected outputs stay unset, which counts as an empty list.
    supervised.coordinationMode = Agent2AgentCoordinationMode::kChat;
    PayloadWriter writePayload = [this, request](Agent2AgentItem item, QStringList) {
        return m_work.createChatMessageWorkPayload(std::move(item), request);
    };
    const DelegateWorkStartResult start = co_await startSupervised(supervised, writePayload);
    // The shared start speaks of a worker; for a chat the same values are returned as the
    // recipient.
    ChatMessageStartResult result;
    result.ok = start.ok;
    result.resumeReady = start.resumeReady;
    result.message = start.message;
    result.errorCode = start.errorCode;
    result.agent2AgentItemId = start.agent2AgentItemId;
    result.recipientAgentId = start.workerAgentId;
    result.recipientAlias = start.workerAlias;
    result.chainId = start.chainId;
    result.supervisorRunId = start.supervisorRunId;
    result.wait = start.wait;
    result.immediateResult = start.immediateResult;
    co_return result;
}

// The common start of delegated work and chat. It ends in one of three ways: delivered, with an
// open wait; refused before an item exists, with a failed wait; or not delivered, with a wait
// ready to resume. In the last two the caller gets the failed result at once.
QCoro::Task<DelegateWorkStartResult> Agent2AgentService::startSupervised(SupervisedRequest request,
                                                                         PayloadWriter writePayload)
{
    const bool chat = request.coordinationMode == Agent2AgentCoordinationMode::kChat;
    const QString runId = request.runId.trimmed();
    const QString message = request.message.trimmed();
    DelegateWorkStartResult result;
    // A wait is stored under its run, so without a run id none can be created or settled. This
    // refusal therefore returns only a code and a text.
    if (runId.isEmpty()) {
        result.message = Agent2AgentFailures::supervisorRunIdRequired();
        result.errorCode = QString(Agent2AgentFailures::kDeliveryFailed);
        co_return result;
    }
    result.supervisorRunId = runId;

    // Refusals before a recipient is chosen still settle the run's wait with a failed result.
    std::optional<WorkFailure> refusal;
    // An empty list means that no outputs were asked for, while nullopt after the normalising
    // means that a name was refused.
    std::optional<QStringList> expectedOutputs = QStringList();
    if (request.expectedOutputs) {
        expectedOutputs = normalizeExpectedOutputs(*request.expectedOutputs);
    }
    // The first refusal found is the one reported: an empty message hides bad output names, and
    // either of them skips the checks for an open wait and for the recipient.
    if (message.isEmpty()) {
        refusal = WorkFailure{QString(Agent2AgentFailures::kInvalidMessage),
                              chat ? Agent2AgentFailures::chatMessageRequired()
                                   : Agent2AgentFailures::workMessageRequired()};
    } else if (!expectedOutputs) {
        refusal = WorkFailure{QString(Agent2AgentFailures::kInvalidExpectedOutput),
                              Agent2AgentFailures::invalidExpectedOutputNames()};
    }
    if (!refusal) {
        // Kept apart from the refusals above: a co_await in an if chain with braced values and
        // conditionals miscompiles with g++ 12.
        const bool waiting =
            co_await m_waits.hasActiveWait(request.resumedItemId, request.senderAgentId, runId);
        if (waiting) {
            refusal = activeWaitRefusal(chat);
        }
    }
    AgentDirectoryValidationResult check;
    if (!refusal) {
        check = co_await m_directory.validateRecipient(request.recipientAlias.trimmed().toLower(),
                                                       request.senderAgentId);
        if (!check.agent) {
            QString code =
                check.errorCode.value_or(QString(Agent2AgentFailures::kRecipientNotFound));
            const QString text =
                check.message.value_or(Agent2AgentFailures::recipientNotAvailable());
            // The code alone does not tell an agent that takes no work from one that addresses
            // itself, so the wording decides. Changing "themselves" in the directory's message
            // would bring back the general code.
            if (code == Agent2AgentFailures::kRecipientNotAcceptingWork
                && text.contains(u"themselves"_s)) {
                code = Agent2AgentFailures::kSelfDelegationNotAllowed;
            }
            refusal = WorkFailure{code, text};
        }
    }
    if (refusal) {
        // Set before the call because refuseBeforeRecipient uses this time as the completion time
        // of the result as well.
        refusal->occurredAt = Timestamp::now();
        SettledStart settled =
            co_await refuseBeforeRecipient(*refusal, request.senderAgentId, runId,
                                           request.recipientAlias, request.coordinationMode);
        // The run need not pause: the failed result is already here, so it can go on right away.
        // ok is not set, since nothing was started.
        result.resumeReady = true;
        result.message = refusal->message;
        result.errorCode = refusal->code;
        result.wait = std::move(settled.wait);
        result.immediateResult = std::move(settled.result);
        co_return result;
    }

    const AgentDisplaySnapshot sender = co_await m_directory.snapshotFor(request.senderAgentId);
    Agent2AgentItem item =
        newItem(request.senderAgentId, sender, *check.agent, request.coordinationMode);
    // A chat takes its chain from the run id, not from the item id as delegated work does, and
    // ignores a chain id in the request. Delegated work stays in the chain it was given and starts
    // a new one only without it.
    item.chainId = chat ? Ids::chainId(runId) : request.chainId.value_or(Ids::chainId(item.id));
    item.sourceRunId = runId;
    item.parentItemId = request.parentItemId;
    // This is also what tells deliver that a wait exists and has to be failed when the item cannot
    // be written.
    item.supervisorRunId = runId;
    item.supervisorAgentId = request.senderAgentId;

    // Created before the item is written, so that a recipient cannot have the work while the
    // sender's run has no wait for it. If this throws, no item exists yet.
    const DelegationWait created =
        co_await m_waits.createWait(item.id, request.senderAgentId, runId, item.recipientAgentId,
                                    item.recipientDisplaySnapshot);
    if (chat) {
        // Written before delivery, so the message is in the chain by the time the recipient can
        // read the item. The entry stays when delivery fails.
        co_await m_chains.appendEntry(item.chainId, message, sender.shownAs(),
                                      request.senderAgentId);
    }
    const Delivery delivery = co_await deliver(item, writePayload, *expectedOutputs, message);

    result.agent2AgentItemId = item.id;
    result.workerAgentId = item.recipientAgentId;
    result.workerAlias = item.recipientDisplaySnapshot.alias;
    result.chainId = item.chainId;
    if (!delivery.failure) {
        result.ok = true;
        result.message = (chat ? u"Sent chat message to %1."_s : u"Delegated Work to %1."_s)
                             .arg(item.recipientDisplaySnapshot.shownAs());
        // The wait as created is still current, since nothing on the successful path here has
        // settled it.
        result.wait = created;
        co_return result;
    }
    // Uses the item from the delivery, which carries the failed status; the local one was never
    // updated.
    SettledStart settled = co_await settleFailedDelivery(delivery.item, *delivery.failure, created);
    // ok is set although delivery failed: the item and its wait exist, and the failure is handed
    // over as the finished result. A caller has to look at errorCode or resumeReady as well to
    // tell this from work under way.
    result.ok = true;
    result.resumeReady = true;
    result.message = delivery.failure->message;
    result.errorCode = delivery.failure->code;
    result.wait = std::move(settled.wait);
    result.immediateResult = std::move(settled.result);
    co_return result;
}

QCoro::Task<Agent2AgentService::SettledStart>
Agent2AgentService::settleFailedDelivery(Agent2AgentItem item, WorkFailure failure,
                                         DelegationWait created)
{
    const QString runId = item.supervisorRunId.value_or(QString());
    // The result is finalised before the wait turns ready, so a run that resumes on it does not
    // come before its result.
    DelegatedWorkResult result =
        co_await m_work.finalizeDelegatedResult(item, QString(WorkPayload::kFailed), failure);
    co_await m_waits.markResumeReady(QString(DelegatedWorkResult::kFileName), created.id,
                                     item.senderAgentId, runId);
    // Read again because created is the state from before the wait was marked ready; it serves
    // only as a fallback when the stored wait is not found.
    const std::optional<DelegationWait> stored =
        co_await m_waits.getWait(created.id, item.senderAgentId, runId);
    co_return SettledStart{stored.value_or(created), std::move(result)};
}

QCoro::Task<Agent2AgentService::SettledStart>
Agent2AgentService::refuseBeforeRecipient(WorkFailure failure, QString senderAgentId, QString runId,
                                          QString recipientAlias, QString coordinationMode)
{
    // No item exists yet, so the wait is created without item or recipient and failed straight
    // away. This leaves the refusal on record for the run, in the same form as other failed
    // starts.
    const DelegationWait created =
        co_await m_waits.createWait(std::nullopt, senderAgentId, runId, std::nullopt, std::nullopt);
    co_await m_waits.failWait(failure, created.id, senderAgentId, runId);
    const std::optional<DelegationWait> stored =
        co_await m_waits.getWait(created.id, senderAgentId, runId);
    co_await m_activity.recordFailedToSendMessage(failure.code, failure.message, recipientAlias,
                                                  senderAgentId);

    // Built by hand because finalizeDelegatedResult needs an item. The id of the wait takes the
    // place of the item id, so the result can still be matched to its wait.
    DelegatedWorkResult result;
    result.agent2AgentItemId = created.id;
    result.status = WorkPayload::kFailed;
    result.workerDisplaySnapshot = AgentDisplaySnapshot{u"No worker"_s, std::nullopt};
    result.failure = failure;
    result.completedAt = failure.occurredAt;
    result.coordinationMode = coordinationMode;
    co_return SettledStart{stored.value_or(created), std::move(result)};
}

} // namespace tovrin
