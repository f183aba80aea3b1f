#pragma once

#include "models/exceptions.h"
#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovrin {

// Reads the fields of a record that refuses values of the wrong type (the agent, message and
// execution session records). A key that is missing or holds JSON null counts as absent. Every
// refusal is a FormatException naming the record and the key, for example
// "Invalid agent record: \"unreadCount\" must be an integer, not 2.0".
class StrictJsonReader final
{
public:
    // Throws FormatException when object is not a JSON object. Keeps a reference to object.
    StrictJsonReader(const Json &object, const QString &recordName);

    bool isAbsent(const char *key) const { return value(key) == nullptr; }

    QString requiredString(const char *key) const;
    std::optional<QString> optionalString(const char *key) const;
    QString stringOr(const char *key, const QString &fallback) const;

    bool requiredBool(const char *key) const;
    bool boolOr(const char *key, bool fallback) const;

    // A JSON integer; 2.0 is a floating-point number and refused.
    qint64 integerOr(const char *key, qint64 fallback) const;
    std::optional<qint64> optionalInteger(const char *key) const;

    // Text that parses as ISO-8601; an unparsable time is refused, never taken as absent.
    Timestamp requiredTime(const char *key) const;
    std::optional<Timestamp> optionalTime(const char *key) const;

    // A list whose elements are all strings; absent gives an empty list.
    QStringList stringList(const char *key) const;
    // A list of any elements, each turned into its text form (3 -> "3", null -> "null").
    QStringList textFormList(const char *key) const;
    // The object elements of a list, copied; other elements are dropped and absent gives none.
    std::vector<Json> objectList(const char *key) const;

    // A JSON object, or none when absent; any other value is refused.
    const Json *optionalObject(const char *key) const;
    // A JSON object, copied; absent gives an empty object.
    Json objectOr(const char *key) const;
    // An object whose names and values are taken as text, values in their text form
    // ({"n": 3} -> n = "3"); absent gives an empty map.
    TextMap textFormMap(const char *key) const;

    // A nested record read by Record::fromJson. A nested record that cannot be read makes this
    // one unreadable: the FormatException names this record, the key and the nested problem.
    template <typename Record> std::optional<Record> optionalRecord(const char *key) const
    {
        const Json *object = optionalObject(key);
        if (!object) {
            return std::nullopt;
        }
        try {
            return Record::fromJson(*object);
        } catch (const FormatException &error) {
            refuseNested(key, error);
        }
    }
    template <typename Record> Record recordOr(const char *key) const
    {
        std::optional<Record> record = optionalRecord<Record>(key);
        return record ? std::move(*record) : Record::fromJson(Json::object());
    }
    // Each object element of a list read by Record::fromJson; other elements are skipped and an
    // element that cannot be read makes this record unreadable.
    template <typename Record> std::vector<Record> recordList(const char *key) const
    {
        std::vector<Record> records;
        for (const Json &element : objectList(key)) {
            try {
                records.push_back(Record::fromJson(element));
            } catch (const FormatException &error) {
                refuseNested(key, error);
            }
        }
        return records;
    }

private:
    const Json *value(const char *key) const;
    Timestamp parseTime(const char *key, const Json &value) const;
    [[noreturn]] void refuse(const char *key, const QString &problem) const;
    [[noreturn]] void refuseType(const char *key, const QString &expected, const Json &value) const;
    [[noreturn]] void refuseNested(const char *key, const FormatException &error) const;

    const Json &m_object;
    QString m_recordName;
};

} // namespace tovrin
