/*
 * Turns per-agent usage logs into event listings, per-day summaries and a fleet-wide summary. Each
 * read goes through one function that filters, orders and caps the events, and the summaries then
 * group pointers into that list instead of copying events. The public methods resolve log paths on
 * the calling thread and hand free functions to a worker, so the work there uses no member of the
 * service. Appending takes a separate path and writes directly.
 */
#include "services/llm/llm_usage_service.h"

#include "models/file_io.h"
#include "services/config/app_paths.h"
#include "services/llm/usage_log_reader.h"
#include "services/llm/usage_pricing.h"
#include "services/worker_task.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace tovrin {

namespace {

// The order made here matters to the callers: grouping keeps first-seen order, so newest-first
// events put the most recently used models first wherever counts tie.
QList<UsageEvent> readUsageLog(const QString &path, const std::optional<Timestamp> &since)
{
    if (!FileIo::exists(path)) {
        return {};
    }
    UsageLogReader reader;
    // Lines in file order A 10:00, B 10:00, C 09:00 reverse to C, B, A. That is not sorted, and
    // the stable sort then gives B, A, C: the tie between A and B keeps the later line first.
    QList<UsageEvent> events = reader.readLogFile(path, since);
    // Newest first; of equal times the later line first. Logs are mostly written in time order,
    // so the reversed list is usually sorted already.
    std::reverse(events.begin(), events.end());
    const auto newerFirst = [](const UsageEvent &a, const UsageEvent &b) {
        return a.createdAt > b.createdAt;
    };
    if (!std::is_sorted(events.begin(), events.end(), newerFirst)) {
        std::stable_sort(events.begin(), events.end(), newerFirst);
    }
    // Cutting after the sort drops the oldest events. The cap applies before any summarising, so a
    // summary counts at most this many events from each log.
    if (events.size() > LlmUsageService::kMaxListedEvents) {
        events.resize(LlmUsageService::kMaxListedEvents);
    }
    return events;
}

// A cost sum stays none until one event has a cost.
void addCost(std::optional<double> &sum, const std::optional<double> &cost)
{
    // Events without a cost leave the sum as it is: none, 0.02, none adds up to 0.02, while a log
    // with no costs at all stays none instead of showing 0.
    if (cost) {
        sum = sum.value_or(0.0) + *cost;
    }
}

Timestamp localMidnight(const QDate &date)
{
    return Timestamp::fromLocal(date.year(), date.month(), date.day());
}

// Events of a listing, in listing order, without copying them.
using EventRefs = std::vector<const UsageEvent *>;

// This overload and the next let groupInOrder walk a list of events as well as a list of pointers
// to them, so a day's group can be grouped again by model.
const UsageEvent *eventOf(const UsageEvent &event)
{
    return &event;
}

const UsageEvent *eventOf(const UsageEvent *event)
{
    return event;
}

// Groups events by key in the order in which the keys first appear.
template <typename Key, typename Events, typename KeyOf>
std::vector<std::pair<Key, EventRefs>> groupInOrder(const Events &events, KeyOf keyOf)
{
    // The hash maps a key to its position in the vector, and the vector keeps the order. Positions
    // stay valid when the vector grows, which references to its elements would not. The groups
    // point into the caller's events, so that list must outlive them and must not be changed
    // meanwhile.
    std::vector<std::pair<Key, EventRefs>> groups;
    QHash<Key, std::size_t> index;
    for (const auto &item : events) {
        const UsageEvent &event = *eventOf(item);
        const Key key = keyOf(event);
        const auto found = index.constFind(key);
        if (found == index.constEnd()) {
            index.insert(key, groups.size());
            groups.push_back({key, {&event}});
        } else {
            groups[*found].second.push_back(&event);
        }
    }
    return groups;
}

// Worked out event by event because the result depends on the provider, and one agent's events may
// come from several; summed totals could not be split afterwards.
qint64 sumFreshInputTokens(const QList<UsageEvent> &events)
{
    qint64 sum = 0;
    for (const UsageEvent &event : events) {
        sum += freshInputTokensFor(event.cacheReadInputTokens, event.inputTokens, event.provider);
    }
    return sum;
}

// Needs at least one event, which groupInOrder guarantees by creating a group only together with
// its first event. The provider is that of the first event, the newest one in a newest-first list,
// even if the same model was also reached through another provider.
UsageModelSummary summarizeModel(const QString &model, const EventRefs &events)
{
    UsageModelSummary summary;
    summary.model = model;
    summary.provider = events.front()->provider;
    summary.callCount = qint64(events.size());
    for (const UsageEvent *ref : events) {
        const UsageEvent &event = *ref;
        summary.inputTokens += event.inputTokens;
        summary.outputTokens += event.outputTokens;
        addCost(summary.estimatedCostUsd, event.estimatedCostUsd);
        summary.cacheCreationInputTokens += event.cacheCreationInputTokens;
        summary.cacheReadInputTokens += event.cacheReadInputTokens;
        summary.estimatedInstructionsTokens += event.estimatedInstructionsTokens;
        summary.estimatedToolsTokens += event.estimatedToolsTokens;
        summary.estimatedConversationTokens += event.estimatedConversationTokens;
    }
    return summary;
}

QList<UsageDaySummary> summarizeDays(const QList<UsageEvent> &events)
{
    // The key is the date in local time, so an event at 23:30 UTC counts towards the next day on a
    // machine at UTC+2.
    auto days = groupInOrder<qint64>(
        events, [](const UsageEvent &event) { return event.createdAt.localDate().toJulianDay(); });
    // Sorting before the cut makes sure that the days dropped are the oldest, even when
    // summarizeEvents is handed a list in another order.
    std::stable_sort(days.begin(), days.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    if (days.size() > std::size_t(LlmUsageService::kMaxSummaryDays)) {
        days.resize(std::size_t(LlmUsageService::kMaxSummaryDays));
    }

    QList<UsageDaySummary> summaries;
    summaries.reserve(qsizetype(days.size()));
    for (const auto &[julianDay, dayEvents] : days) {
        UsageDaySummary day;
        day.day = localMidnight(QDate::fromJulianDay(julianDay));
        const auto models =
            groupInOrder<QString>(dayEvents, [](const UsageEvent &event) { return event.model; });
        for (const auto &[model, modelEvents] : models) {
            day.models.append(summarizeModel(model, modelEvents));
        }
        // Most called model first; models with equal counts stay in the order in which they first
        // appear among the day's events.
        std::stable_sort(day.models.begin(), day.models.end(),
                         [](const UsageModelSummary &a, const UsageModelSummary &b) {
                             return a.callCount > b.callCount;
                         });
        summaries.append(day);
    }
    return summaries;
}

// With newest-first events a tie goes to the model used most recently: counts of 3 and 3 keep the
// one whose event comes first. An empty list gives an empty name.
QString topModelOf(const QList<UsageEvent> &events)
{
    const auto models =
        groupInOrder<QString>(events, [](const UsageEvent &event) { return event.model; });
    QString best;
    qsizetype bestCount = 0;
    for (const auto &[model, modelEvents] : models) {
        // Only a strictly greater count wins, so of equal counts the model met first stays.
        if (qsizetype(modelEvents.size()) > bestCount) {
            best = model;
            bestCount = qsizetype(modelEvents.size());
        }
    }
    return best;
}

FleetAgentUsageSummary summarizeAgent(const QString &agentId, const QList<UsageEvent> &events)
{
    FleetAgentUsageSummary summary;
    summary.agentId = agentId;
    summary.callCount = events.size();
    for (const UsageEvent &event : events) {
        summary.inputTokens += event.inputTokens;
        summary.outputTokens += event.outputTokens;
        addCost(summary.estimatedCostUsd, event.estimatedCostUsd);
        summary.cacheReadInputTokens += event.cacheReadInputTokens;
    }
    summary.topModel = topModelOf(events);
    summary.freshInputTokens = sumFreshInputTokens(events);
    return summary;
}

using AgentEvents = std::vector<std::pair<QString, QList<UsageEvent>>>;

// One pass over all events fills the fleet totals, the provider totals and the daily totals
// together; the per-agent rows are made separately by summarizeAgent. Each entry of the input must
// be a distinct agent with at least one event, since the entries are counted as active agents.
FleetUsageSummary summarizeActiveAgents(const AgentEvents &active)
{
    FleetUsageSummary fleet;
    if (active.empty()) {
        return fleet;
    }
    fleet.activeAgents = qint64(active.size());

    // The set counts an agent once per provider however many calls it made. If agent a uses X and
    // Y and agent b uses X, then X has 2 agents and Y has 1, so provider counts can add up to more
    // than the number of active agents.
    struct ProviderTotals
    {
        FleetProviderUsageSummary summary;
        QSet<QString> agents;
    };
    std::vector<ProviderTotals> providers;
    QHash<QString, std::size_t> providerIndex;
    std::vector<std::pair<qint64, FleetDailyUsage>> days;
    QHash<qint64, std::size_t> dayIndex;

    for (const auto &[agentId, events] : active) {
        fleet.agents.append(summarizeAgent(agentId, events));
        for (const UsageEvent &event : events) {
            ++fleet.totalCalls;
            fleet.inputTokens += event.inputTokens;
            fleet.outputTokens += event.outputTokens;
            addCost(fleet.estimatedCostUsd, event.estimatedCostUsd);

            auto provider = providerIndex.constFind(event.provider);
            if (provider == providerIndex.constEnd()) {
                provider = providerIndex.insert(event.provider, providers.size());
                providers.push_back({});
                providers.back().summary.provider = event.provider;
            }
            // Taken only after a possible push_back, which may move the elements and would leave
            // an earlier reference dangling.
            ProviderTotals &totals = providers[*provider];
            totals.agents.insert(agentId);
            totals.summary.inputTokens += event.inputTokens;
            totals.summary.outputTokens += event.outputTokens;
            addCost(totals.summary.estimatedCostUsd, event.estimatedCostUsd);

            const qint64 julianDay = event.createdAt.localDate().toJulianDay();
            auto day = dayIndex.constFind(julianDay);
            if (day == dayIndex.constEnd()) {
                day = dayIndex.insert(julianDay, days.size());
                days.push_back({julianDay, {}});
                days.back().second.day = localMidnight(QDate::fromJulianDay(julianDay));
            }
            days[*day].second.inputTokens += event.inputTokens;
            days[*day].second.outputTokens += event.outputTokens;
        }
    }

    // Ranks by input plus output tokens, largest first. The stable sorts keep ties in request
    // order for agents and in first-met order for providers.
    const auto byTokens = [](const auto &a, const auto &b) {
        return a.inputTokens + a.outputTokens > b.inputTokens + b.outputTokens;
    };
    std::stable_sort(fleet.agents.begin(), fleet.agents.end(), byTokens);
    for (ProviderTotals &totals : providers) {
        totals.summary.agentCount = totals.agents.size();
        fleet.providers.append(totals.summary);
    }
    std::stable_sort(fleet.providers.begin(), fleet.providers.end(), byTokens);
    // Oldest day first, the reverse of the per-agent summary. Each day occurs once, so there are
    // no ties to keep in order. Days without events get no entry.
    std::sort(days.begin(), days.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[julianDay, day] : days) {
        fleet.daily.append(day);
    }
    return fleet;
}

QList<UsageDaySummary> summarizeLog(const QString &path)
{
    return summarizeDays(readUsageLog(path, std::nullopt));
}

// Agent ids with the paths of their logs, in the order given.
using AgentLogs = std::vector<std::pair<QString, QString>>;

// Reads the logs one after the other and summarises the agents with events since windowStart.
FleetUsageSummary summarizeFleetLogs(const AgentLogs &logs, const Timestamp &windowStart)
{
    AgentEvents active;
    for (const auto &[agentId, path] : logs) {
        QList<UsageEvent> events = readUsageLog(path, windowStart);
        if (!events.isEmpty()) {
            active.push_back({agentId, std::move(events)});
        }
    }
    return summarizeActiveAgents(active);
}

} // namespace

// Only a reference is kept, so the paths object must outlive the service.
LlmUsageService::LlmUsageService(AppPaths &paths)
    : m_paths(paths)
{
}

QCoro::Task<> LlmUsageService::append(UsageEvent event)
{
    // The folder must exist before the line is appended. Nothing here suspends, so the write
    // happens on the calling thread, before the call returns its task; an error is kept in the
    // task and raised when it is awaited.
    FileIo::ensureDirectory(m_paths.agentUsagePath(event.agentId));
    FileIo::appendJsonLine(m_paths.agentUsageLogPath(event.agentId), event.toJson());
    co_return;
}

QCoro::Task<QList<UsageEvent>> LlmUsageService::listUsage(QString agentId,
                                                          std::optional<Timestamp> since)
{
    // Resolved before the suspension, so the worker gets a plain path and nothing after the await
    // touches the service.
    const QString path = m_paths.agentUsageLogPath(agentId);
    QList<UsageEvent> events = co_await runOnWorker(readUsageLog, path, since);
    co_return events;
}

QCoro::Task<QList<UsageDaySummary>> LlmUsageService::summarize(QString agentId)
{
    // Reading and summarising run in one go on the worker, which also frees the events: freeing
    // a hundred thousand of them here would stall the UI thread.
    const QString path = m_paths.agentUsageLogPath(agentId);
    QList<UsageDaySummary> days = co_await runOnWorker(summarizeLog, path);
    co_return days;
}

QList<UsageDaySummary> LlmUsageService::summarizeEvents(const QList<UsageEvent> &events)
{
    return summarizeDays(events);
}

QCoro::Task<FleetUsageSummary> LlmUsageService::summarizeFleet(QStringList agentIds)
{
    // The start is an instant, not a midnight, so the window can touch 31 local dates: from 15:00
    // on 1 January to 15:00 on 31 January, with the first day counted only in part.
    const Timestamp windowStart = Timestamp::now().addMicros(-kFleetWindowMicros);
    // An agent listed twice is still one agent.
    agentIds.removeDuplicates();
    // The paths are resolved before the first suspension: the work on the worker touches
    // nothing of this service, which a screen left meanwhile may have taken down.
    AgentLogs logs;
    logs.reserve(std::size_t(agentIds.size()));
    for (const QString &agentId : std::as_const(agentIds)) {
        logs.push_back({agentId, m_paths.agentUsageLogPath(agentId)});
    }
    FleetUsageSummary fleet =
        co_await runOnWorker(summarizeFleetLogs, std::move(logs), windowStart);
    co_return fleet;
}

} // namespace tovrin
