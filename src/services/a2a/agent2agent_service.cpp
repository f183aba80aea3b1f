#include "services/a2a/agent2agent_service.h"

#include "models/a2a/agent2agent_coordination_mode.h"
#include "models/a2a/agent2agent_failures.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "services/a2a/incoming_item_files.h"
#include "services/a2a/incoming_run_registry.h"
#include "services/config/app_paths.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcA2a, "tovrin.a2a")

bool isOneOf(const QString &value, std::initializer_list<QLatin1StringView> values)
{
    return std::any_of(values.begin(), values.end(),
                       [&value](QLatin1StringView candidate) { return value == candidate; });
}

void sortOldestFirst(std::vector<IncomingWorkSummary> &summaries)
{
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const IncomingWorkSummary &a, const IncomingWorkSummary &b) {
                         return a.item.createdAt < b.item.createdAt;
                     });
}

} // namespace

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
        IncomingWorkSummary summary{std::move(item), std::nullopt};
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
    std::vector<std::pair<int, IncomingWorkSummary>> ranked;
    for (IncomingWorkSummary &summary : summaries) {
        const QString status = summary.visibleStatus();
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
    const IncomingWorkSummary *next = nullptr;
    for (const IncomingWorkSummary &summary : summaries) {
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
    for (auto it = session.messages.rbegin(); it != session.messages.rend(); ++it) {
        if (stringOr(*it, "role") != u"assistant"_s) {
            continue;
        }
        const QString content = textFormOf(*it, "content").trimmed();
        if (!content.isEmpty()) {
            return content;
        }
    }
    return {};
}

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
        const QString runId = summary.payload->triggeredRunId.value_or(QString()).trimmed();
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
    if (!json) {
        co_return;
    }
    Agent2AgentItem::Changes changes;
    changes.visibilityStatus = QString(Agent2AgentItem::kVisibilityDismissed);
    changes.dismissedAt = Timestamp::now();
    const Agent2AgentItem dismissed = Agent2AgentItem::fromJson(*json).copyWith(changes);
    writeItem(dismissed);
    co_await rebuildIncomingIndex(agentId);
    co_await m_activity.recordDismissedWork(dismissed);
}

QCoro::Task<std::optional<IncomingWorkSummary>>
Agent2AgentService::findIncomingWorkByTriggeredRunId(QString agentId, QString runId)
{
    const QString wanted = runId.trimmed();
    if (wanted.isEmpty()) {
        co_return std::nullopt;
    }
    std::vector<IncomingWorkSummary> summaries = loadSummaries(agentId);
    for (IncomingWorkSummary &summary : summaries) {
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

} // namespace tovrin
