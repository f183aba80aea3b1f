#pragma once

#include "models/json_support.h"
#include "models/timestamp.h"

#include <optional>

namespace tovrin {

class StrictJsonReader;

// Times of the work exchange records. They are local time without a zone on disk, so a time read
// with "Z" or an offset (a hand-edited or foreign file) is kept and written back as local time.
class ExchangeTime final
{
public:
    static QString text(const Timestamp &time);
    static Json textOrNull(const std::optional<Timestamp> &time);
    // Throws FormatException as StrictJsonReader does for a missing or unparsable time.
    static Timestamp required(const StrictJsonReader &reader, const char *key);
    static std::optional<Timestamp> optional(const StrictJsonReader &reader, const char *key);
};

} // namespace tovrin
