#pragma once

#include "models/json_support.h"

#include <QString>

namespace tovrin {

// Token counts of one model turn. Its JSON form is what a chat message stores as its "usage".
struct TokenUsage
{
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheCreationInputTokens = 0;
    qint64 cacheReadInputTokens = 0;
    QString provider;
    QString model;
    qint64 estimatedInstructionsTokens = 0;
    qint64 estimatedToolsTokens = 0;
    qint64 estimatedConversationTokens = 0;

    Json toJson() const;
    // Forgiving: a count is an integer, a number cut to an integer, or text holding an integer,
    // and 0 otherwise; "provider" and "model" are the values as text, "" when absent. Never throws.
    static TokenUsage fromJson(const Json &json);

    friend bool operator==(const TokenUsage &, const TokenUsage &) = default;
};

} // namespace tovrin
