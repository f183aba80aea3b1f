#pragma once

#include "models/timestamp.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

// One agent's usage over the fleet window.
struct FleetAgentUsageSummary
{
    QString agentId;
    qint64 callCount = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    std::optional<double> estimatedCostUsd;
    // The model id called most often; of equal counts the one met first (newest first) wins.
    QString topModel;
    // The input not served from a cache, summed per call by freshInputTokensFor.
    qint64 freshInputTokens = 0;
    qint64 cacheReadInputTokens = 0;

    friend bool operator==(const FleetAgentUsageSummary &,
                           const FleetAgentUsageSummary &) = default;
};

// One provider id's usage over the fleet window.
struct FleetProviderUsageSummary
{
    // May be empty.
    QString provider;
    // Distinct agents that called this provider.
    qint64 agentCount = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    std::optional<double> estimatedCostUsd;

    friend bool operator==(const FleetProviderUsageSummary &,
                           const FleetProviderUsageSummary &) = default;
};

// One local calendar day over all agents.
struct FleetDailyUsage
{
    // Local midnight of the day.
    Timestamp day;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;

    friend bool operator==(const FleetDailyUsage &, const FleetDailyUsage &) = default;
};

// The usage of a list of agents over the 30 days before the summary was made. A default-made
// value is the empty summary. Costs are none when not one event has a cost.
struct FleetUsageSummary
{
    qint64 totalCalls = 0;
    qint64 activeAgents = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    std::optional<double> estimatedCostUsd;
    // Largest input plus output first.
    QList<FleetAgentUsageSummary> agents;
    // Largest input plus output first.
    QList<FleetProviderUsageSummary> providers;
    // Days with calls, oldest first.
    QList<FleetDailyUsage> daily;

    friend bool operator==(const FleetUsageSummary &, const FleetUsageSummary &) = default;
};

} // namespace tovrin
