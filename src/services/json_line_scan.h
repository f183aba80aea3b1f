#pragma once

#include "models/exceptions.h"
#include "models/json_support.h"

#include <QByteArrayView>

#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>
#include <simdjson.h>

namespace tovrin {

// Line scanning shared by the fast JSON Lines readers.
class JsonLineScan final
{
public:
    JsonLineScan() = delete;

    // Calls visit(line, paddedBehind) for each trimmed, non-empty line of bytes, in order. Lines
    // end at a line feed (and, with loneCarriageReturnEnds, at a carriage return too).
    // paddedBehind says whether at least simdjson's padding of the buffer follows the line, so
    // simdjson may read the line in place; otherwise the reader takes a padded copy.
    template <typename Visit>
    static void forEachLine(QByteArrayView bytes, bool loneCarriageReturnEnds, Visit &&visit)
    {
        const char *const end = bytes.data() + bytes.size();
        for (const char *start = bytes.data(); start < end;) {
            const void *newline = std::memchr(start, '\n', std::size_t(end - start));
            const char *stop = newline ? static_cast<const char *>(newline) : end;
            if (loneCarriageReturnEnds) {
                if (const void *ret = std::memchr(start, '\r', std::size_t(stop - start))) {
                    stop = static_cast<const char *>(ret);
                }
            }
            const QByteArrayView line = QByteArrayView(start, stop).trimmed();
            start = stop + 1;
            if (!line.isEmpty()) {
                visit(line,
                      end - (line.data() + line.size()) >= qsizetype(simdjson::SIMDJSON_PADDING));
            }
        }
    }

    // The ordinary reading of one line as a Record: none when it is not a JSON object or the
    // record's reader refuses it.
    template <typename Record> static std::optional<Record> recordOfJsonText(QByteArrayView line)
    {
        const Json value = Json::parse(line.begin(), line.end(), nullptr, false);
        if (value.is_discarded() || !value.is_object()) {
            return std::nullopt;
        }
        try {
            return Record::fromJson(value);
        } catch (const FormatException &) {
            return std::nullopt;
        }
    }
};

} // namespace tovrin
