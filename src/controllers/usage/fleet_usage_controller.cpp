/*
 * Runs the fleet usage page: it loads a summary for the current agents and turns it into tiles,
 * daily bars, provider rows and agent rows. setInputs() supplies the agents, service and
 * callbacks; shown() starts the first load and refresh() further ones. Each load takes a new
 * number, and its result counts only while that number is the newest and the page has not been
 * left. Views follow through the changed signal.
 */
#include "controllers/usage/fleet_usage_controller.h"

#include "controllers/usage/usage_formats.h"
#include "controllers/usage/usage_logging.h"
#include "models/agent.h"
#include "models/exceptions.h"
#include "services/llm/llm_usage_service.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

FleetUsageController::FleetUsageController(QObject *parent)
    : QObject(parent)
{
}

FleetUsageController::~FleetUsageController() = default;

void FleetUsageController::setInputs(const FleetUsagePageInputs &inputs)
{
    m_agents = inputs.agents ? *inputs.agents : QList<std::shared_ptr<Agent>>();
    // Rebuilt before the agent rows are refreshed, because their name look-up reads this map. Null
    // agents are skipped, and for a repeated id the first agent wins. No load starts here: a new
    // list or service takes effect for the figures at the next refresh().
    m_firstAgentById.clear();
    for (const std::shared_ptr<Agent> &agent : std::as_const(m_agents)) {
        if (agent && !m_firstAgentById.contains(agent->id)) {
            m_firstAgentById.insert(agent->id, agent);
        }
    }
    m_service = inputs.usageService;
    m_onBack = inputs.onBack;
    m_onOpenAgentUsage = inputs.onOpenAgentUsage;
    // Names shown by the agent rows follow the new list.
    m_agentRows.refreshNames();
    Q_EMIT changed();
}

void FleetUsageController::shown()
{
    // Repeated showings keep the first result; a later reload has to come through refresh().
    if (m_shown) {
        return;
    }
    m_shown = true;
    refresh();
}

void FleetUsageController::refresh()
{
    if (m_left) {
        return;
    }
    // A QCoro task starts running at the call, so the pending state is signalled before refresh()
    // returns.
    m_tasks.start(u"Summarising fleet usage"_s, load());
}

void FleetUsageController::back()
{
    // Set before the callback runs, so a refresh() made from within it starts nothing; the raised
    // number also outdates a load still waiting.
    m_left = true;
    ++m_loadNumber;
    if (m_onBack) {
        m_onBack();
    }
}

void FleetUsageController::openAgentUsage(const QString &agentId)
{
    m_left = true;
    ++m_loadNumber;
    if (m_onOpenAgentUsage) {
        m_onOpenAgentUsage(agentId);
    }
}

QString FleetUsageController::agentDisplayName(const QString &agentId) const
{
    const auto found = m_firstAgentById.constFind(agentId);
    // An id that is not in the current list is shown as it is.
    return found == m_firstAgentById.constEnd() ? agentId : (*found)->name;
}

QList<UsageStatTile> FleetUsageController::statTiles() const
{
    const FleetUsageSummary &s = m_summary;
    const qint64 total = s.inputTokens + s.outputTokens;
    // Whole-number division, so 1000 tokens over 3 calls show as 333; without calls the average is
    // 0 and nothing is divided.
    const qint64 average = s.totalCalls > 0 ? total / s.totalCalls : 0;
    return {
        {u"TOTAL TOKENS"_s, formatFleetTokenCount(total),
         formatFleetTokenCount(s.inputTokens) + u" in · "_s + formatFleetTokenCount(s.outputTokens)
             + u" out"_s},
        {u"ESTIMATED COST"_s, formatUsageCost(s.estimatedCostUsd), {}},
        {u"ACTIVE AGENTS"_s, QString::number(s.activeAgents), u"with usage in range"_s},
        {u"LLM CALLS"_s, QString::number(s.totalCalls),
         formatFleetTokenCount(average) + u" tokens / call avg"_s},
    };
}

QList<UsageDailyBar> FleetUsageController::dailyBars() const
{
    // The largest day must be known before any bar is made, hence two passes. Days of 200 and 50
    // tokens are both measured against 200.
    qint64 largest = 0;
    for (const FleetDailyUsage &day : m_summary.daily) {
        largest = std::max(largest, day.inputTokens + day.outputTokens);
    }
    QList<UsageDailyBar> bars;
    bars.reserve(m_summary.daily.size());
    for (const FleetDailyUsage &day : m_summary.daily) {
        const qint64 total = day.inputTokens + day.outputTokens;
        bars.append(
            {usageBarFraction(total, largest),
             formatUsageDay(day.day) + u'\n' + formatFleetTokenCount(total) + u" tokens"_s});
    }
    return bars;
}

QList<UsageProviderRow> FleetUsageController::providerRows() const
{
    QList<UsageProviderRow> rows;
    rows.reserve(m_summary.providers.size());
    for (const FleetProviderUsageSummary &provider : m_summary.providers) {
        rows.append({provider.provider,
                     formatFleetTokenCount(provider.inputTokens + provider.outputTokens)
                         + u" tokens · "_s + QString::number(provider.agentCount) + u" agent(s)"_s,
                     formatUsageCost(provider.estimatedCostUsd)});
    }
    return rows;
}

QCoro::Task<> FleetUsageController::load()
{
    const QPointer<FleetUsageController> self(this);
    // Numbers tell overlapping loads apart: if load 1 finishes after load 2 has started, 1 no
    // longer equals the member's 2 and its result is dropped.
    const int loadNumber = ++m_loadNumber;
    // Without a service the page becomes empty at once, and an older load still waiting is already
    // outdated by the new number.
    if (!m_service) {
        m_summary = {};
        m_agentRows.setAgents({}, {});
        ++m_resultNumber;
        m_status = Status::empty;
        Q_EMIT changed();
        co_return;
    }
    QStringList agentIds;
    agentIds.reserve(m_agents.size());
    for (const std::shared_ptr<Agent> &agent : std::as_const(m_agents)) {
        if (agent) {
            agentIds.append(agent->id);
        }
    }
    LlmUsageService &service = *m_service;
    // The previous summary and rows stay in place while the new load runs; only the status
    // changes.
    m_status = Status::pending;
    Q_EMIT changed();

    FleetUsageSummary summary;
    try {
        FleetUsageSummary made = co_await service.summarizeFleet(agentIds);
        summary = std::move(made);
    } catch (const std::exception &error) {
        // A failure is logged and replaced by a blank summary, which then passes the same checks
        // and steps as a real one; no separate error status is set.
        qCWarning(lcUsage).noquote()
            << u"Failed to summarise fleet usage: %1"_s.arg(errorText(error));
        summary = {};
    }
    // Only the newest summary, while the page is still shown, is kept.
    if (!self || loadNumber != m_loadNumber || m_left) {
        co_return;
    }
    m_summary = std::move(summary);
    // Counts accepted results, including the one made without a service, but not the dropped ones.
    ++m_resultNumber;
    // The look-up runs when a row asks for its name, so it uses the agent list as it is then, not
    // as it was at loading.
    m_agentRows.setAgents(m_summary.agents,
                          [this](const QString &agentId) { return agentDisplayName(agentId); });
    // The number of calls decides, not the tokens: calls that used no tokens still count as
    // loaded.
    m_status = m_summary.totalCalls == 0 ? Status::empty : Status::loaded;
    Q_EMIT changed();
}

} // namespace tovrin
