#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrin {

// Every record of the program keeps its keys in the written order.
using Json = nlohmann::ordered_json;

// A JSON object of texts in its written order, as records hold maps of names to values.
using TextMap = std::vector<std::pair<QString, QString>>;

// Two-space indented form (the "pretty" documents) and the compact one-line form.
QString dumpPretty(const Json &value);
QString dumpCompact(const Json &value);
QByteArray dumpPrettyUtf8(const Json &value);
QByteArray dumpCompactUtf8(const Json &value);

// Parses JSON text; malformed input throws FormatException with the parser's message.
Json parseJson(const QByteArray &utf8);
Json parseJson(const QString &text);
// Parses JSON text, giving none for malformed input.
std::optional<Json> tryParseJson(const QByteArray &utf8);

// Forgiving readers: the value at key when it has the asked type, else the fallback.
// A missing key, a non-object holder or a value of another type all give the fallback.
QString stringOr(const Json &object, const char *key, const QString &fallback = {});
std::optional<QString> optionalString(const Json &object, const char *key);
bool boolOr(const Json &object, const char *key, bool fallback);
// Integers as they are; floating-point numbers are cut toward zero.
qint64 intOr(const Json &object, const char *key, qint64 fallback);
double doubleOr(const Json &object, const char *key, double fallback);
// The object or array at key, or an empty one.
Json objectOr(const Json &object, const char *key);
Json arrayOr(const Json &object, const char *key);
// A list of the string elements of the array at key; other elements are skipped.
QStringList stringListOr(const Json &object, const char *key);
// The value of the first of keys that the object holds with a value other than null, or none.
const Json *firstPresent(const Json &object, std::initializer_list<const char *> keys);
// The text form of that first present value, or none.
std::optional<QString> textOf(const Json &object, std::initializer_list<const char *> keys);
// The trimmed text form of that first present value, or none.
std::optional<QString> trimmedTextOf(const Json &object, std::initializer_list<const char *> keys);
// A switch read leniently: a JSON boolean as it is, anything else by its trimmed, lower-cased
// text form, where a true fallback turns false only for "false" and a false fallback turns true
// only for "true".
bool lenientBool(const Json &value, bool fallback);
// The first present value of keys read by lenientBool; none present gives the fallback.
bool lenientBoolOf(const Json &object, std::initializer_list<const char *> keys, bool fallback);

// The elements of array that are objects, copied; a non-array gives none.
std::vector<Json> objectElements(const Json &array);

// Writers for records: an absent value as JSON null, lists as JSON arrays.
Json jsonOrNull(const std::optional<QString> &value);
Json jsonOrNull(const std::optional<Json> &value);
Json jsonArray(const QStringList &values);
Json jsonArray(const std::vector<Json> &values);
// An object of texts in the map's order; a name given twice keeps its first place, last value.
Json jsonObject(const TextMap &values);

// The text form of a number or JSON value as users and models see it:
// 2.0 -> "2.0", 3 -> "3", 1e21 -> "1e+21", 0.1 + 0.2 -> "0.30000000000000004",
// true -> "true", null -> "null", a string -> itself, lists "[1, 2]", maps "{a: 1}".
QString textForm(double value);
QString textForm(qint64 value);
QString textForm(const Json &value);
// The same with null written as nullText, also inside lists and maps.
QString textForm(const Json &value, const QString &nullText);
// The text form of the value at key; a missing key, JSON null or a non-object holder gives "".
QString textFormOf(const Json &object, const char *key);
// The text form of the value at key; none for a missing key, JSON null or a non-object holder.
std::optional<QString> optionalTextFormOf(const Json &object, const char *key);

// The UTF-8 form in which text enters JSON. A lone surrogate (a text cut inside a pair) becomes
// U+FFFD, so every string in a JSON value is valid UTF-8 and writing it never fails.
std::string utf8ForJson(const QString &text);

} // namespace tovrin

namespace nlohmann {

template <> struct adl_serializer<QString>
{
    template <typename BasicJsonType> static void to_json(BasicJsonType &json, const QString &value)
    {
        json = tovrin::utf8ForJson(value);
    }

    template <typename BasicJsonType>
    static void from_json(const BasicJsonType &json, QString &value)
    {
        value = QString::fromStdString(json.template get<std::string>());
    }
};

} // namespace nlohmann
