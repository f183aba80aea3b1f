/*
 * Looks up fields of one JSON object and either returns them in the requested type or throws.
 * Lookups go through value(), which turns a missing key and JSON null into the same null pointer;
 * required readers refuse that, the others return a fallback or an empty result. A value that is
 * present with the wrong type is refused even where a fallback exists. The refuse helpers never
 * return, so the code after a failed check can rely on the pointer and type it tested.
 */
#include "models/strict_json_reader.h"

#include "models/exceptions.h"

#include <nlohmann/json.hpp>

#include <limits>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Counted in UTF-16 code units and without the dots, so a shortened value takes 83.
constexpr qsizetype kShownValueLength = 80;

// The offending value as it stands in the file, shortened so a huge value keeps the message short.
QString shownValue(const Json &value)
{
    const QString text = dumpCompact(value);
    return text.size() > kShownValueLength ? text.left(kShownValueLength) + u"..."_s : text;
}

} // namespace

// Only a reference to object is kept, so it must outlive the reader; a temporary passed here would
// dangle. The name is copied.
StrictJsonReader::StrictJsonReader(const Json &object, const QString &recordName)
    : m_object(object)
    , m_recordName(recordName)
{
    if (!object.is_object()) {
        throw FormatException(u"Invalid %1 record: expected a JSON object, not %2"_s.arg(
            m_recordName, shownValue(object)));
    }
}

// The pointer leads into the record itself, so it is valid only while that object lives unchanged.
const Json *StrictJsonReader::value(const char *key) const
{
    const auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

void StrictJsonReader::refuse(const char *key, const QString &problem) const
{
    // Passing all three texts to one arg() call fills the places in a single pass, so a "%1"
    // inside a shown value is left as it is. Chained calls would replace it.
    throw FormatException(
        u"Invalid %1 record: \"%2\" %3"_s.arg(m_recordName, QString::fromUtf8(key), problem));
}

void StrictJsonReader::refuseType(const char *key, const QString &expected, const Json &value) const
{
    refuse(key, u"must be %1, not %2"_s.arg(expected, shownValue(value)));
}

void StrictJsonReader::refuseNested(const char *key, const FormatException &error) const
{
    // The nested message is added whole, so with records inside records each level puts its own
    // record name and key in front.
    refuse(key, u"is unreadable: "_s + error.message());
}

QString StrictJsonReader::requiredString(const char *key) const
{
    const Json *found = value(key);
    if (!found) {
        refuse(key, u"is required"_s);
    }
    if (!found->is_string()) {
        refuseType(key, u"text"_s, *found);
    }
    // Empty text counts as present and is returned; only a missing key or null is refused as
    // required.
    return found->get<QString>();
}

std::optional<QString> StrictJsonReader::optionalString(const char *key) const
{
    const Json *found = value(key);
    if (!found) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        refuseType(key, u"text"_s, *found);
    }
    return found->get<QString>();
}

QString StrictJsonReader::stringOr(const char *key, const QString &fallback) const
{
    // The fallback replaces absent values only: "" is kept, and a number still throws inside
    // optionalString.
    return optionalString(key).value_or(fallback);
}

bool StrictJsonReader::requiredBool(const char *key) const
{
    const Json *found = value(key);
    if (!found) {
        refuse(key, u"is required"_s);
    }
    if (!found->is_boolean()) {
        refuseType(key, u"true or false"_s, *found);
    }
    return found->get<bool>();
}

bool StrictJsonReader::boolOr(const char *key, bool fallback) const
{
    const Json *found = value(key);
    if (!found) {
        return fallback;
    }
    // No conversion takes place: 0, 1 and "true" are refused, not read as booleans.
    if (!found->is_boolean()) {
        refuseType(key, u"true or false"_s, *found);
    }
    return found->get<bool>();
}

qint64 StrictJsonReader::integerOr(const char *key, qint64 fallback) const
{
    const Json *found = value(key);
    if (!found) {
        return fallback;
    }
    // is_number_integer() also holds for unsigned values, which can exceed qint64.
    // 9223372036854775807 passes, while 9223372036854775808 would turn negative in the conversion
    // below and is refused instead.
    const bool fits = found->is_number_integer()
                      && (!found->is_number_unsigned()
                          || found->get<quint64>() <= quint64(std::numeric_limits<qint64>::max()));
    if (!fits) {
        refuseType(key, u"an integer"_s, *found);
    }
    return found->get<qint64>();
}

std::optional<qint64> StrictJsonReader::optionalInteger(const char *key) const
{
    // Absence is tested first so that a stored 0 stays distinct from no value. The fallback 0
    // below is therefore never the result.
    if (isAbsent(key)) {
        return std::nullopt;
    }
    return integerOr(key, 0);
}

// Shared by the required and optional readers, which deal with absence first. Wrong type and
// unreadable text give different messages, both showing the value.
Timestamp StrictJsonReader::parseTime(const char *key, const Json &value) const
{
    if (!value.is_string()) {
        refuseType(key, u"an ISO-8601 time"_s, value);
    }
    const std::optional<Timestamp> time = Timestamp::tryParse(value.get<QString>());
    if (!time) {
        refuse(key, u"is not an ISO-8601 time: %1"_s.arg(shownValue(value)));
    }
    return *time;
}

Timestamp StrictJsonReader::requiredTime(const char *key) const
{
    const Json *found = value(key);
    if (!found) {
        refuse(key, u"is required"_s);
    }
    return parseTime(key, *found);
}

std::optional<Timestamp> StrictJsonReader::optionalTime(const char *key) const
{
    const Json *found = value(key);
    if (!found) {
        return std::nullopt;
    }
    return parseTime(key, *found);
}

QStringList StrictJsonReader::stringList(const char *key) const
{
    const Json *found = value(key);
    if (!found) {
        return {};
    }
    if (!found->is_array()) {
        refuseType(key, u"a list of text"_s, *found);
    }
    QStringList result;
    for (const Json &element : *found) {
        // Null counts as absent only for the key itself. A null element is not text, so it refuses
        // the whole list.
        if (!element.is_string()) {
            refuse(key, u"must hold only text, not %1"_s.arg(shownValue(element)));
        }
        result.append(element.get<QString>());
    }
    return result;
}

QStringList StrictJsonReader::textFormList(const char *key) const
{
    const Json *found = value(key);
    if (!found) {
        return {};
    }
    if (!found->is_array()) {
        refuseType(key, u"a list"_s, *found);
    }
    QStringList result;
    for (const Json &element : *found) {
        result.append(textForm(element));
    }
    return result;
}

std::vector<Json> StrictJsonReader::objectList(const char *key) const
{
    const Json *found = value(key);
    if (!found) {
        return {};
    }
    if (!found->is_array()) {
        refuseType(key, u"a list"_s, *found);
    }
    return objectElements(*found);
}

// Returns a pointer into the record without copying; objectOr makes the copy for callers that need
// their own object.
const Json *StrictJsonReader::optionalObject(const char *key) const
{
    const Json *found = value(key);
    if (found && !found->is_object()) {
        refuseType(key, u"an object"_s, *found);
    }
    return found;
}

Json StrictJsonReader::objectOr(const char *key) const
{
    const Json *found = optionalObject(key);
    return found ? *found : Json::object();
}

TextMap StrictJsonReader::textFormMap(const char *key) const
{
    TextMap result;
    const Json *found = optionalObject(key);
    if (!found) {
        return result;
    }
    for (auto it = found->begin(); it != found->end(); ++it) {
        // Names in a JSON object are unique, so appending without a search adds no duplicates.
        result.emplace_back(QString::fromStdString(it.key()), textForm(it.value()));
    }
    return result;
}

} // namespace tovrin
