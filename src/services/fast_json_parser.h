#pragma once

#include "models/json_support.h"

#include <QByteArrayView>

#include <memory>

namespace simdjson::dom {
class element;
class parser;
} // namespace simdjson::dom

namespace tovrin {

// Parses JSON text with simdjson into exactly the value that parseJson gives for it, several
// times faster. Text the fast parser refuses or might read differently (escaped code points, raw
// control characters, numbers beyond 64 bits, -0) goes to parseJson, so values and errors always
// agree. One parser serves one thread at a time.
class FastJsonParser final
{
public:
    FastJsonParser();
    ~FastJsonParser();
    Q_DISABLE_COPY_MOVE(FastJsonParser)

    // As parseJson: the value, or FormatException for text that is not JSON.
    Json parse(QByteArrayView text);

    // Whether the fast parser could read text differently from the ordinary one: it holds an
    // escaped code point, which simdjson reads differently where it is a lone surrogate.
    static bool needsOrdinaryReading(QByteArrayView text);
    // The value nlohmann would have parsed from the element's text; false where the two parsers
    // keep a number apart (-0 reads as an integer there, a double here).
    static bool toJson(const simdjson::dom::element &value, Json &out);

private:
    std::unique_ptr<simdjson::dom::parser> m_parser;
};

} // namespace tovrin
