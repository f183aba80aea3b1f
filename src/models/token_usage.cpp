#include "models/token_usage.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tovrin {

namespace {

qint64 count(const Json &json, const char *key)
{
    if (!json.is_object()) {
        return 0;
    }
    const auto it = json.find(key);
    if (it == json.end()) {
        return 0;
    }
    if (it->is_number_unsigned()) {
        const quint64 value = it->get<quint64>();
        return value <= quint64(std::numeric_limits<qint64>::max()) ? qint64(value) : 0;
    }
    if (it->is_number_integer()) {
        return it->get<qint64>();
    }
    if (it->is_number_float()) {
        // Cut toward zero; values that no integer can hold count as missing.
        const double value = std::trunc(it->get<double>());
        constexpr double kLimit = 9223372036854775808.0; // 2^63
        const bool fits = std::isfinite(value) && value >= -kLimit && value < kLimit;
        return fits ? qint64(value) : 0;
    }
    if (it->is_string()) {
        bool ok = false;
        const qint64 value = it->get<QString>().trimmed().toLongLong(&ok, 10);
        return ok ? value : 0;
    }
    return 0;
}

} // namespace

Json TokenUsage::toJson() const
{
    Json json = Json::object();
    json["inputTokens"] = inputTokens;
    json["outputTokens"] = outputTokens;
    json["cacheCreationInputTokens"] = cacheCreationInputTokens;
    json["cacheReadInputTokens"] = cacheReadInputTokens;
    json["provider"] = provider;
    json["model"] = model;
    json["estimatedInstructionsTokens"] = estimatedInstructionsTokens;
    json["estimatedToolsTokens"] = estimatedToolsTokens;
    json["estimatedConversationTokens"] = estimatedConversationTokens;
    return json;
}

TokenUsage TokenUsage::fromJson(const Json &json)
{
    TokenUsage usage;
    usage.inputTokens = count(json, "inputTokens");
    usage.outputTokens = count(json, "outputTokens");
    usage.cacheCreationInputTokens = count(json, "cacheCreationInputTokens");
    usage.cacheReadInputTokens = count(json, "cacheReadInputTokens");
    usage.provider = textFormOf(json, "provider");
    usage.model = textFormOf(json, "model");
    usage.estimatedInstructionsTokens = count(json, "estimatedInstructionsTokens");
    usage.estimatedToolsTokens = count(json, "estimatedToolsTokens");
    usage.estimatedConversationTokens = count(json, "estimatedConversationTokens");
    return usage;
}

} // namespace tovrin
