#pragma once

#include "models/timestamp.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

// One model within one local day of one agent's usage. Costs sum the events' costs; a cost is
// none when not one of the events has one.
struct UsageModelSummary
{
    // May be empty: calls without a model id form a group of their own.
    QString model;
    // The provider of the newest of these calls.
    QString provider;
    qint64 callCount = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    std::optional<double> estimatedCostUsd;
    qint64 cacheCreationInputTokens = 0;
    qint64 cacheReadInputTokens = 0;
    qint64 estimatedInstructionsTokens = 0;
    qint64 estimatedToolsTokens = 0;
    qint64 estimatedConversationTokens = 0;

    friend bool operator==(const UsageModelSummary &, const UsageModelSummary &) = default;
};

// One local calendar day of one agent's usage, its models with the most calls first.
struct UsageDaySummary
{
    // Local midnight of the day.
    Timestamp day;
    QList<UsageModelSummary> models;

    // Sums over the models; the cost is none when no model has one.
    qint64 inputTokens() const;
    qint64 outputTokens() const;
    std::optional<double> estimatedCostUsd() const;

    friend bool operator==(const UsageDaySummary &, const UsageDaySummary &) = default;
};

} // namespace tovrin
