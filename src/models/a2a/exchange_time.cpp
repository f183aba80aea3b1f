/*
 * Gives the exchange records one shared form for their times: local time in memory after reading,
 * and ISO 8601 text in JSON. Writing converts too, so a time that was set in another zone comes
 * out the same way.
 */
#include "models/a2a/exchange_time.h"

#include "models/strict_json_reader.h"

#include <nlohmann/json.hpp>

namespace tovrin {

QString ExchangeTime::text(const Timestamp &time)
{
    return time.toLocal().toIso8601();
}

Json ExchangeTime::textOrNull(const std::optional<Timestamp> &time)
{
    return time ? Json(text(*time)) : Json(nullptr);
}

Timestamp ExchangeTime::required(const StrictJsonReader &reader, const char *key)
{
    return reader.requiredTime(key).toLocal();
}

std::optional<Timestamp> ExchangeTime::optional(const StrictJsonReader &reader, const char *key)
{
    const std::optional<Timestamp> time = reader.optionalTime(key);
    // Wrapping the converted time gives both branches a common type; an absent time stays absent.
    return time ? std::optional(time->toLocal()) : std::nullopt;
}

} // namespace tovrin
