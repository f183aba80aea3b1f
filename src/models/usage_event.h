#pragma once

#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>

#include <optional>

namespace tovrin {

struct TokenUsage;

// One line of an agent's usage log: the token counts and estimated cost of one model call.
struct UsageEvent
{
    // "usage_" + microseconds since the epoch when the event was made.
    QString id;
    QString agentId;
    // The run's execution session ("exec_<micros>"), when known.
    std::optional<QString> executionId;
    Timestamp createdAt;
    QString provider;
    QString model;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheCreationInputTokens = 0;
    qint64 cacheReadInputTokens = 0;
    // None when the model has no rate.
    std::optional<double> estimatedCostUsd;
    qint64 estimatedInstructionsTokens = 0;
    qint64 estimatedToolsTokens = 0;
    qint64 estimatedConversationTokens = 0;

    // An event made now: one reading of the id clock gives both the id and "createdAt" (local).
    static UsageEvent fromUsage(const QString &agentId, const std::optional<QString> &executionId,
                                const TokenUsage &usage, std::optional<double> estimatedCostUsd);

    // The fourteen keys in field order, nulls written.
    Json toJson() const;
    // Reads a log record. Throws FormatException when "id", "agentId", "executionId",
    // "provider" or "model" is neither text nor null, when "createdAt" is missing, not text or
    // not ISO-8601, or when "estimatedCostUsd" is neither a number nor null. The counts follow
    // TokenUsage::countOf and never refuse a record.
    static UsageEvent fromJson(const Json &json);

    friend bool operator==(const UsageEvent &, const UsageEvent &) = default;
};

} // namespace tovrin
