#pragma once

#include "models/json_support.h"

#include <QString>
#include <QStringView>

namespace tovrin {

// Token counts of one model call or of a whole run (the sum of its calls). Its JSON form is what
// a provider reply and a chat message store as their "usage". A default-made value is the zero
// value: every count 0, provider and model "".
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
    // Forgiving: each count by countOf; "provider" and "model" are the values as text, "" when
    // missing or null. Never throws.
    static TokenUsage fromJson(const Json &json);

    // The count rule of usage records: a JSON integer as it is, any other number cut toward zero,
    // any other value read as text holding a whole integer (surrounding white space ignored), and
    // 0 otherwise, also for numbers beyond the 64-bit range. Never throws.
    static qint64 countOf(const Json &value);
    // The parts of that rule, for readers that meet numbers and text in other forms.
    static qint64 countOfUnsigned(quint64 value);
    static qint64 countOfNumber(double value);
    static qint64 countOfText(QStringView text);

    // The seven counts summed; provider and model from the right side unless it has none.
    TokenUsage operator+(const TokenUsage &other) const;

    friend bool operator==(const TokenUsage &, const TokenUsage &) = default;
};

} // namespace tovrin
