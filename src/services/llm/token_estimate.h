#pragma once

#include "models/json_support.h"

#include <QString>

namespace tovrin {

struct TokenUsage;

// The local estimate of how a request's tokens split between instructions, tools and
// conversation: characters of the compact JSON encodings (in UTF-16 code units) divided by 4.
struct TokenEstimate
{
    qint64 estimatedInstructionsTokens = 0;
    qint64 estimatedToolsTokens = 0;
    qint64 estimatedConversationTokens = 0;

    // Map entries of messages count by their "role" (else "type"): "system" and "developer" as
    // instructions, every other as conversation; other entries are skipped. The tools count is
    // the whole list's encoding, 0 for an empty list; systemText counts as instructions.
    static TokenEstimate estimateTokenSplit(const Json &messages, const Json &tools,
                                            const QString &systemText = QString());
    // Copies the three estimates into usage.
    void applyTo(TokenUsage &usage) const;
    Json toJson() const;

    friend bool operator==(const TokenEstimate &, const TokenEstimate &) = default;
};

// A count in a provider's usage object: an integer as it is, any other number cut toward zero,
// anything else (text included) or a missing key 0.
qint64 readTokenCount(const Json &usage, const char *key);

} // namespace tovrin
