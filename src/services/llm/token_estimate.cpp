/*
 * Splits a request's size into three rough token counts without running a tokenizer.
 * estimateTokenSplit adds the encoded length of each message to an instructions or a conversation
 * sum, measures the tools apart, and only then turns the lengths into tokens. The result can be
 * copied onto a TokenUsage or written as JSON, and nothing is kept between calls.
 */
#include "services/llm/token_estimate.h"

#include "models/token_usage.h"

#include <nlohmann/json.hpp>

namespace tovrin {

namespace {

// Characters / 4, halves rounded away from zero.
qint64 tokensOf(qint64 characters)
{
    // Adding 2 before the integer division does the rounding: 5 characters give 7 / 4 = 1, while 6
    // give 8 / 4 = 2.
    return (characters + 2) / 4;
}

qint64 encodedLength(const Json &value)
{
    return dumpCompact(value).size();
}

} // namespace

TokenEstimate TokenEstimate::estimateTokenSplit(const Json &messages, const Json &tools,
                                                const QString &systemText)
{
    qint64 instructions = systemText.size();
    qint64 conversation = 0;
    if (messages.is_array()) {
        for (const Json &entry : messages) {
            if (!entry.is_object()) {
                continue;
            }
            const Json *kindValue = firstPresent(entry, {"role"});
            if (!kindValue) {
                // Items without a role, such as a "function_call_output", are sorted by their type
                // and so land in the conversation.
                kindValue = firstPresent(entry, {"type"});
            }
            const QString kind = kindValue ? textForm(*kindValue).toLower() : QString();
            const qint64 size = encodedLength(entry);
            if (kind == u"system" || kind == u"developer") {
                instructions += size;
            } else {
                conversation += size;
            }
        }
    }
    // Without this case an empty list would still cost a token: its encoding "[]" has 2
    // characters, and (2 + 2) / 4 is 1.
    const bool noTools = tools.is_null() || (tools.is_array() && tools.empty());
    TokenEstimate estimate;
    // Sums are rounded once, not per entry: two messages of 5 characters count as 10 and give 3
    // tokens, not 1 + 1.
    estimate.estimatedInstructionsTokens = tokensOf(instructions);
    estimate.estimatedToolsTokens = noTools ? 0 : tokensOf(encodedLength(tools));
    estimate.estimatedConversationTokens = tokensOf(conversation);
    return estimate;
}

void TokenEstimate::applyTo(TokenUsage &usage) const
{
    usage.estimatedInstructionsTokens = estimatedInstructionsTokens;
    usage.estimatedToolsTokens = estimatedToolsTokens;
    usage.estimatedConversationTokens = estimatedConversationTokens;
}

Json TokenEstimate::toJson() const
{
    Json json = Json::object();
    json["estimatedInstructionsTokens"] = estimatedInstructionsTokens;
    json["estimatedToolsTokens"] = estimatedToolsTokens;
    json["estimatedConversationTokens"] = estimatedConversationTokens;
    return json;
}

qint64 readTokenCount(const Json &usage, const char *key)
{
    return intOr(usage, key, 0);
}

} // namespace tovrin
