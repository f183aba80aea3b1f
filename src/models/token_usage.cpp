/*
 * Converts token counts to and from JSON and adds them up. Reading passes through count(), which
 * looks up a key and hands its value to countOf(); that chooses a converter by JSON type, and a
 * value no converter can hold ends as 0. A damaged count therefore costs only that one figure, not
 * the whole record.
 */
#include "models/token_usage.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tovrin {

namespace {

// A missing key and a json that is not an object both give 0, so a caller cannot tell them from a
// stored 0.
qint64 count(const Json &json, const char *key)
{
    if (!json.is_object()) {
        return 0;
    }
    const auto it = json.find(key);
    return it == json.end() ? 0 : TokenUsage::countOf(*it);
}

} // namespace

qint64 TokenUsage::countOf(const Json &value)
{
    // This test has to come before is_number_integer(), which the library also answers with true
    // for unsigned values; a value above the signed range would then skip the range check.
    if (value.is_number_unsigned()) {
        return countOfUnsigned(value.get<quint64>());
    }
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        return countOfNumber(value.get<double>());
    }
    if (value.is_string()) {
        return countOfText(value.get<QString>());
    }
    // Booleans, lists and maps have no text form that holds an integer; null counts as missing.
    return 0;
}

qint64 TokenUsage::countOfUnsigned(quint64 value)
{
    // The comparison comes before the cast: 9223372036854775807 is kept, while 9223372036854775808
    // gives 0 and not a negative number.
    return value <= quint64(std::numeric_limits<qint64>::max()) ? qint64(value) : 0;
}

qint64 TokenUsage::countOfNumber(double value)
{
    // Cut toward zero; values that no integer can hold count as missing.
    const double whole = std::trunc(value);
    // The upper bound is exclusive because the largest qint64, 2^63 - 1, has no exact double;
    // -2^63 is exact and allowed. Casting a double outside the range is undefined, so the check
    // must precede the cast. 12.9 gives 12 and -12.9 gives -12.
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    const bool fits = std::isfinite(whole) && whole >= -kLimit && whole < kLimit;
    return fits ? qint64(whole) : 0;
}

qint64 TokenUsage::countOfText(QStringView text)
{
    bool ok = false;
    // The whole trimmed text must be a decimal integer: " 42 " gives 42, but "12.5", "1e3" and
    // empty text give 0.
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? value : 0;
}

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

TokenUsage TokenUsage::operator+(const TokenUsage &other) const
{
    TokenUsage sum;
    sum.inputTokens = inputTokens + other.inputTokens;
    sum.outputTokens = outputTokens + other.outputTokens;
    sum.cacheCreationInputTokens = cacheCreationInputTokens + other.cacheCreationInputTokens;
    sum.cacheReadInputTokens = cacheReadInputTokens + other.cacheReadInputTokens;
    // Operand order matters here, unlike for the counts. Provider and model are chosen separately,
    // so a sum can hold the provider of one side and the model of the other.
    sum.provider = other.provider.isEmpty() ? provider : other.provider;
    sum.model = other.model.isEmpty() ? model : other.model;
    sum.estimatedInstructionsTokens =
        estimatedInstructionsTokens + other.estimatedInstructionsTokens;
    sum.estimatedToolsTokens = estimatedToolsTokens + other.estimatedToolsTokens;
    sum.estimatedConversationTokens =
        estimatedConversationTokens + other.estimatedConversationTokens;
    return sum;
}

} // namespace tovrin
