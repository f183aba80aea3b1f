#pragma once

#include "models/timestamp.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace tovrin {

// A parsed cron expression: five fields (minute, hour, day of month, month, day of week) or six
// with a leading seconds field. Matching reads the local wall-clock time of the system zone.
class CronSchedule final
{
public:
    enum class Field { second, minute, hour, dayOfMonth, month, dayOfWeek };

    // One comma-separated item of a field as written: "*", a value ("5", "MON") or a range
    // ("1-5"), each with an optional step. "a/n" is a value with a step, running to the field's
    // maximum. Values keep what was written (day of week 7 stays 7).
    struct Item
    {
        enum class Kind { any, value, range };
        Kind kind = Kind::any;
        int start = 0;
        int end = 0;
        int step = 0; // 0 when no step was written
    };

    // Reads the expression; throws FormatException naming the field and the offending text.
    static CronSchedule parse(const QString &text);

    bool hasSeconds() const { return m_hasSeconds; }
    // The items of a field; the seconds field of a five-field expression is a single "0".
    const QList<Item> &items(Field field) const;
    // Whether a day field counts as restricted: it does not begin with "*".
    bool isRestricted(Field field) const;
    static QString fieldName(Field field);
    static int minimum(Field field);
    static int maximum(Field field);

    // Whether the local time of the moment matches (seconds only with a seconds field).
    bool matches(const Timestamp &moment) const;

    // The first of start + k steps (1 s with a seconds field, else 60 s; k from 1 up to 1,209,600
    // or 525,600) whose local time matches, keeping the start's seconds and fraction; none when
    // no candidate within the limit matches. Computed field by field, not step by step.
    std::optional<Timestamp> nextRun(const Timestamp &start) const;
    // The same result by trying every step in turn: the definition nextRun() must equal.
    std::optional<Timestamp> nextRunByStepping(const Timestamp &start) const;

private:
    class LocalZone;

    bool matchesLocal(qint64 localMicros) const;
    bool dayMatches(int dayOfMonth, int weekday) const;
    std::optional<qint64> nextLocalMatch(qint64 fromLocal, qint64 boundLocal) const;
    qint64 stepMicros() const;
    qint64 stepLimit() const;

    static constexpr int kFieldCount = 6;
    std::array<QList<Item>, kFieldCount> m_items;
    std::array<quint64, kFieldCount> m_allowed{};
    bool m_hasSeconds = false;
    bool m_dayOfMonthRestricted = false;
    bool m_dayOfWeekRestricted = false;
};

} // namespace tovrin
