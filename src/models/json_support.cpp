/*
 * Converts between JSON text and values, and reads object members so that a missing or unsuitable
 * one gives a fallback instead of an exception. The typed readers accept a value only in the JSON
 * type asked for; the text readers accept any value but null and render it with textForm. Both
 * look keys up through member, the text readers by way of firstPresent, which also tries
 * alternative keys in order. Writing replaces invalid UTF-8 rather than failing.
 */
#include "models/json_support.h"

#include "models/exceptions.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The pointer leads into object, so it is good only while that object lives unchanged. A key
// holding JSON null still gives a pointer; null pointer means no such key, or not an object.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

std::string utf8ForJson(const QString &text)
{
    const auto lone = [](const QChar *it, const QChar *begin, const QChar *end) {
        if (it->isHighSurrogate()) {
            return it + 1 == end || !it[1].isLowSurrogate();
        }
        return it->isLowSurrogate() && (it == begin || !it[-1].isHighSurrogate());
    };
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    const QChar *it = begin;
    // Looks for the first lone surrogate, so that well-formed text is converted without a repaired
    // copy.
    while (it != end && !(it->isSurrogate() && lone(it, begin, end))) {
        ++it;
    }
    if (it == end) {
        return text.toStdString();
    }
    QString repaired = text;
    for (qsizetype i = it - begin; i < text.size(); ++i) {
        // Neighbours are read from the original text, which stays unchanged because writing to the
        // copy detaches it.
        if (begin[i].isSurrogate() && lone(begin + i, begin, end)) {
            repaired[i] = QChar::ReplacementCharacter;
        }
    }
    return repaired.toStdString();
}

QString dumpPretty(const Json &value)
{
    return QString::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

// An indent of -1 puts everything on one line; line breaks inside strings are escaped, so the
// result fits a format with one record a line.
QString dumpCompact(const Json &value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QByteArray dumpPrettyUtf8(const Json &value)
{
    return QByteArray::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

QByteArray dumpCompactUtf8(const Json &value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json parseJson(const QByteArray &utf8)
{
    try {
        return Json::parse(utf8.begin(), utf8.end());
    } catch (const Json::parse_error &error) {
        throw FormatException(QString::fromUtf8(error.what()));
    }
}

Json parseJson(const QString &text)
{
    return parseJson(text.toUtf8());
}

// None means the text did not parse, empty input included. The valid text "null" gives a value
// that holds JSON null.
std::optional<Json> tryParseJson(const QByteArray &utf8)
{
    Json value = Json::parse(utf8.begin(), utf8.end(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

QString stringOr(const Json &object, const char *key, const QString &fallback)
{
    return optionalString(object, key).value_or(fallback);
}

std::optional<QString> optionalString(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (value && value->is_string()) {
        return value->get<QString>();
    }
    return std::nullopt;
}

bool boolOr(const Json &object, const char *key, bool fallback)
{
    const Json *value = member(object, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

// Takes any JSON number that fits, dropping the fraction towards zero: 2.9 gives 2 and -2.9 gives
// -2. Text such as "5" gives the fallback.
qint64 intOr(const Json &object, const char *key, qint64 fallback)
{
    const Json *value = member(object, key);
    if (!value) {
        return fallback;
    }
    // Must come before the integer test, which is true for unsigned numbers too; there a value
    // above the signed maximum would turn into a wrong number instead of the fallback.
    if (value->is_number_unsigned()) {
        const quint64 number = value->get<quint64>();
        return number <= quint64(std::numeric_limits<qint64>::max()) ? qint64(number) : fallback;
    }
    if (value->is_number_integer()) {
        return value->get<qint64>();
    }
    if (value->is_number_float()) {
        // Only numbers that fit: converting a larger one is undefined.
        const double number = std::trunc(value->get<double>());
        // The upper bound is exclusive because 2^63 is one more than the largest qint64, while the
        // lower bound, -2^63, fits exactly.
        if (std::isfinite(number) && number >= -9223372036854775808.0
            && number < 9223372036854775808.0) {
            return static_cast<qint64>(number);
        }
    }
    return fallback;
}

double doubleOr(const Json &object, const char *key, double fallback)
{
    const Json *value = member(object, key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

Json objectOr(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value && value->is_object() ? *value : Json::object();
}

Json arrayOr(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value && value->is_array() ? *value : Json::array();
}

// Elements that are not strings are left out, so positions can shift: ["a", 1, "b"] gives "a" and
// "b".
QStringList stringListOr(const Json &object, const char *key)
{
    QStringList result;
    const Json *value = member(object, key);
    if (value && value->is_array()) {
        for (const Json &element : *value) {
            if (element.is_string()) {
                result.append(element.get<QString>());
            }
        }
    }
    return result;
}

std::vector<Json> objectElements(const Json &array)
{
    std::vector<Json> result;
    if (!array.is_array()) {
        return result;
    }
    for (const Json &element : array) {
        if (element.is_object()) {
            result.push_back(element);
        }
    }
    return result;
}

Json jsonOrNull(const std::optional<QString> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json jsonOrNull(const std::optional<Json> &value)
{
    return value ? *value : Json(nullptr);
}

Json jsonArray(const QStringList &values)
{
    // Starting from an explicit array makes an empty list "[]"; a default-made value would be
    // null. jsonObject does the same for "{}".
    Json array = Json::array();
    for (const QString &value : values) {
        array.push_back(value);
    }
    return array;
}

Json jsonArray(const std::vector<Json> &values)
{
    Json array = Json::array();
    for (const Json &value : values) {
        array.push_back(value);
    }
    return array;
}

Json jsonObject(const TextMap &values)
{
    Json object = Json::object();
    for (const auto &[name, value] : values) {
        object[name.toStdString()] = value;
    }
    return object;
}

// Null counts as absent but an empty string does not. With the keys "a" and "b", {"a": null, "b":
// 1} gives the 1. The pointer leads into object.
const Json *firstPresent(const Json &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const Json *value = member(object, key);
        if (value && !value->is_null()) {
            return value;
        }
    }
    return nullptr;
}

std::optional<QString> textOf(const Json &object, std::initializer_list<const char *> keys)
{
    const Json *value = firstPresent(object, keys);
    if (!value) {
        return std::nullopt;
    }
    return textForm(*value);
}

// Text of nothing but spaces gives an empty string, not none.
std::optional<QString> trimmedTextOf(const Json &object, std::initializer_list<const char *> keys)
{
    std::optional<QString> text = textOf(object, keys);
    if (text) {
        *text = text->trimmed();
    }
    return text;
}

// Only the word opposite to the fallback changes the outcome: with fallback true everything but
// "false" is true, with fallback false only "true" is. So the number 0 gives true under a true
// fallback, and null gives the fallback either way.
bool lenientBool(const Json &value, bool fallback)
{
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    const QString text = textForm(value).trimmed().toLower();
    return fallback ? text != u"false"_s : text == u"true"_s;
}

bool lenientBoolOf(const Json &object, std::initializer_list<const char *> keys, bool fallback)
{
    const Json *value = firstPresent(object, keys);
    return value ? lenientBool(*value, fallback) : fallback;
}

QString textForm(double value)
{
    if (std::isnan(value)) {
        return u"NaN"_s;
    }
    if (std::isinf(value)) {
        return value < 0 ? u"-Infinity"_s : u"Infinity"_s;
    }
    // Zero is settled here because the sign has to come from signbit: -0.0 is not less than 0, so
    // the test at the end would lose it.
    if (value == 0) {
        return std::signbit(value) ? u"-0.0"_s : u"0.0"_s;
    }

    // Shortest digits that round-trip, then laid out by the usual number-to-text rules:
    // plain decimals for 1e-6 <= |x| < 1e21, exponent form outside.
    char buffer[64];
    // Works on the absolute value; the minus sign is put back at the end. For 1234.5 this writes
    // "1.2345e+03", from which come the digits "12345" and the exponent 3.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value),
                                      std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const auto ePos = scientific.find('e');
    std::string digits = scientific.substr(0, ePos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(scientific.substr(ePos + 1));
    // k is the number of digits and n the position of the decimal point counted from the first
    // digit. 1500 has digits "15" and n = 4, so two zeros and ".0" follow; 1234.5 has n = 4 and
    // splits into "1234.5"; 0.00025 has n = -3 and gets three zeros after the point; 1.5e-7 has n
    // = -6 and keeps its exponent.
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;

    std::string text;
    if (k <= n && n <= 21) {
        text = digits + std::string(n - k, '0') + ".0";
    } else if (0 < n && n <= 21) {
        text = digits.substr(0, n) + "." + digits.substr(n);
    } else if (-6 < n && n <= 0) {
        text = "0." + std::string(-n, '0') + digits;
    } else {
        text = digits.substr(0, 1);
        if (k > 1) {
            text += "." + digits.substr(1);
        }
        text += (exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(exponent));
    }
    if (value < 0) {
        text.insert(text.begin(), '-');
    }
    return QString::fromStdString(text);
}

QString textForm(qint64 value)
{
    return QString::number(value);
}

QString textForm(const Json &value)
{
    return textForm(value, u"null"_s);
}

// Renders for reading, not for parsing: strings and keys carry no quotes, so {"a": ["x", null]}
// becomes "{a: [x, null]}" when nullText is "null". nullText is handed down to nested values as
// well.
QString textForm(const Json &value, const QString &nullText)
{
    switch (value.type()) {
    case Json::value_t::null:
        return nullText;
    case Json::value_t::boolean:
        return value.get<bool>() ? u"true"_s : u"false"_s;
    case Json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    // Kept apart from the signed case so that numbers above the qint64 maximum print correctly.
    case Json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case Json::value_t::number_float:
        return textForm(value.get<double>());
    case Json::value_t::string:
        return value.get<QString>();
    case Json::value_t::array: {
        QStringList parts;
        for (const Json &element : value) {
            parts.append(textForm(element, nullText));
        }
        return u"["_s + parts.join(u", "_s) + u"]"_s;
    }
    case Json::value_t::object: {
        QStringList parts;
        for (auto it = value.begin(); it != value.end(); ++it) {
            parts.append(QString::fromStdString(it.key()) + u": "_s
                         + textForm(it.value(), nullText));
        }
        return u"{"_s + parts.join(u", "_s) + u"}"_s;
    }
    default:
        return QString::fromStdString(value.dump());
    }
}

// A missing or null member gives an empty string, never the word "null", though nulls nested in an
// array or object still print as that. optionalTextFormOf tells a missing member from an empty
// string.
QString textFormOf(const Json &object, const char *key)
{
    const Json *value = firstPresent(object, {key});
    return value ? textForm(*value) : QString();
}

std::optional<QString> optionalTextFormOf(const Json &object, const char *key)
{
    const Json *value = firstPresent(object, {key});
    if (!value) {
        return std::nullopt;
    }
    return textForm(*value);
}

} // namespace tovrin
