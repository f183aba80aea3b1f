#include "services/fast_json_parser.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <simdjson.h>

namespace tovrin {

using simdjson::dom::element;
using simdjson::dom::element_type;

FastJsonParser::FastJsonParser()
    : m_parser(std::make_unique<simdjson::dom::parser>())
{
}

FastJsonParser::~FastJsonParser() = default;

bool FastJsonParser::needsOrdinaryReading(QByteArrayView text)
{
    // simdjson refuses every raw control character that nlohmann refuses (in strings and between
    // tokens alike), and refused text goes to the ordinary parser anyway. Escaped code points are
    // what it reads differently (lone surrogates), so any "\u" goes there; an escaped backslash
    // before a "u" is a false alarm that only costs speed.
    return text.indexOf("\\u") >= 0;
}

bool FastJsonParser::toJson(const element &value, Json &out)
{
    switch (value.type()) {
    case element_type::OBJECT: {
        out = Json::object();
        // Copied out first: a range over the temporary result's value would outlive it.
        const simdjson::dom::object object = value.get_object().value_unsafe();
        for (const simdjson::dom::key_value_pair field : object) {
            Json member;
            if (!toJson(field.value, member)) {
                return false;
            }
            // A repeated key keeps its first place and its last value, as nlohmann's parser.
            out[std::string(field.key)] = std::move(member);
        }
        return true;
    }
    case element_type::ARRAY: {
        out = Json::array();
        const simdjson::dom::array array = value.get_array().value_unsafe();
        for (const element item : array) {
            Json member;
            if (!toJson(item, member)) {
                return false;
            }
            out.push_back(std::move(member));
        }
        return true;
    }
    case element_type::STRING:
        out = std::string(value.get_string().value_unsafe());
        return true;
    case element_type::INT64: {
        // nlohmann keeps numbers without a sign as unsigned.
        const int64_t number = value.get_int64().value_unsafe();
        out = number >= 0 ? Json(uint64_t(number)) : Json(number);
        return true;
    }
    case element_type::UINT64:
        out = value.get_uint64().value_unsafe();
        return true;
    case element_type::DOUBLE: {
        const double number = value.get_double().value_unsafe();
        if (number == 0 && std::signbit(number)) {
            return false;
        }
        out = number;
        return true;
    }
    case element_type::BOOL:
        out = value.get_bool().value_unsafe();
        return true;
    case element_type::NULL_VALUE:
        out = nullptr;
        return true;
    }
    return false;
}

Json FastJsonParser::parse(QByteArrayView text)
{
    const QByteArray ordinary = QByteArray::fromRawData(text.data(), text.size());
    if (needsOrdinaryReading(text)) {
        return parseJson(ordinary);
    }
    element root;
    // The text is copied into a padded buffer; whatever simdjson refuses (a byte-order mark,
    // malformed text, bytes that are not UTF-8) is decided by the ordinary parser.
    if (m_parser->parse(text.data(), std::size_t(text.size()), true).get(root)) {
        return parseJson(ordinary);
    }
    Json value;
    if (!toJson(root, value)) {
        return parseJson(ordinary);
    }
    return value;
}

} // namespace tovrin
