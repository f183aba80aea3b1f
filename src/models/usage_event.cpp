/*
 * Makes usage records from the token counts of a call and converts them to and from JSON. Reading
 * is strict for texts, time and cost, where a wrong type throws FormatException, but lenient for
 * counts, which fall back to 0. The keys in toJson() and fromJson() have to stay the same, since a
 * renamed count or optional text would read back as empty without an error.
 */
#include "models/usage_event.h"

#include "models/exceptions.h"
#include "models/ids.h"
#include "models/token_usage.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The pointer leads into json, so it must not outlive it. A key holding null gives a pointer to a
// null value, not nullptr, which is why callers test for both where it matters.
const Json *member(const Json &json, const char *key)
{
    const auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

// Text or null; anything else refuses the record.
std::optional<QString> optionalText(const Json &json, const char *key)
{
    const Json *value = member(json, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw FormatException(u"Usage event field \"%1\" is not text"_s.arg(QLatin1String(key)));
    }
    return value->get<QString>();
}

// Null needs no test of its own because countOf() turns it into 0; the text "15" counts as 15.
qint64 eventTokenCount(const Json &json, const char *key)
{
    const Json *value = member(json, key);
    return value ? TokenUsage::countOf(*value) : 0;
}

} // namespace

UsageEvent UsageEvent::fromUsage(const QString &agentId, const std::optional<QString> &executionId,
                                 const TokenUsage &usage, std::optional<double> estimatedCostUsd)
{
    // Read once and used twice: a second reading could differ, and the number in the id would no
    // longer match createdAt. A reading of 5000000 gives the id "usage_5000000".
    const qint64 micros = Ids::nextMicros();
    UsageEvent event;
    event.id = u"usage_"_s + QString::number(micros);
    event.agentId = agentId;
    event.executionId = executionId;
    event.createdAt = Timestamp::fromMicrosSinceEpoch(micros, false);
    event.provider = usage.provider;
    event.model = usage.model;
    event.inputTokens = usage.inputTokens;
    event.outputTokens = usage.outputTokens;
    event.cacheCreationInputTokens = usage.cacheCreationInputTokens;
    event.cacheReadInputTokens = usage.cacheReadInputTokens;
    event.estimatedCostUsd = estimatedCostUsd;
    event.estimatedInstructionsTokens = usage.estimatedInstructionsTokens;
    event.estimatedToolsTokens = usage.estimatedToolsTokens;
    event.estimatedConversationTokens = usage.estimatedConversationTokens;
    return event;
}

Json UsageEvent::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["agentId"] = agentId;
    json["executionId"] = jsonOrNull(executionId);
    json["createdAt"] = createdAt.toIso8601();
    json["provider"] = provider;
    json["model"] = model;
    json["inputTokens"] = inputTokens;
    json["outputTokens"] = outputTokens;
    json["cacheCreationInputTokens"] = cacheCreationInputTokens;
    json["cacheReadInputTokens"] = cacheReadInputTokens;
    // A missing cost is written as null, not 0, so that fromJson() reads it back as none.
    json["estimatedCostUsd"] = estimatedCostUsd ? Json(*estimatedCostUsd) : Json(nullptr);
    json["estimatedInstructionsTokens"] = estimatedInstructionsTokens;
    json["estimatedToolsTokens"] = estimatedToolsTokens;
    json["estimatedConversationTokens"] = estimatedConversationTokens;
    return json;
}

UsageEvent UsageEvent::fromJson(const Json &json)
{
    // Tested before any lookup, so that a list or plain text is reported as such and not as a
    // record lacking "createdAt".
    if (!json.is_object()) {
        throw FormatException(u"A usage event is not a JSON object"_s);
    }
    UsageEvent event;
    event.id = optionalText(json, "id").value_or(QString());
    event.agentId = optionalText(json, "agentId").value_or(QString());
    // Only this text keeps missing apart from empty; for the others both end as an empty string.
    event.executionId = optionalText(json, "executionId");
    const Json *createdAt = member(json, "createdAt");
    // The one key a record cannot do without: null is refused here too, unlike in optionalText().
    if (!createdAt || !createdAt->is_string()) {
        throw FormatException(u"Usage event has no \"createdAt\" text"_s);
    }
    event.createdAt = Timestamp::parse(createdAt->get<QString>());
    event.provider = optionalText(json, "provider").value_or(QString());
    event.model = optionalText(json, "model").value_or(QString());
    event.inputTokens = eventTokenCount(json, "inputTokens");
    event.outputTokens = eventTokenCount(json, "outputTokens");
    event.cacheCreationInputTokens = eventTokenCount(json, "cacheCreationInputTokens");
    event.cacheReadInputTokens = eventTokenCount(json, "cacheReadInputTokens");
    const Json *cost = member(json, "estimatedCostUsd");
    if (cost && !cost->is_null()) {
        // Text such as "0.5" is refused, though counts accept text. An integer passes: 2 is read
        // as 2.0.
        if (!cost->is_number()) {
            throw FormatException(u"Usage event field \"estimatedCostUsd\" is not a number"_s);
        }
        event.estimatedCostUsd = cost->get<double>();
    }
    event.estimatedInstructionsTokens = eventTokenCount(json, "estimatedInstructionsTokens");
    event.estimatedToolsTokens = eventTokenCount(json, "estimatedToolsTokens");
    event.estimatedConversationTokens = eventTokenCount(json, "estimatedConversationTokens");
    return event;
}

} // namespace tovrin
