#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tovrin {

// A moment with microsecond precision that remembers whether it is UTC or local time.
// Written as ISO-8601: "yyyy-MM-ddTHH:mm:ss.mmm", three more digits when the microseconds are
// not zero, and "Z" only for a UTC value.
class Timestamp final
{
public:
    Timestamp() = default;

    static Timestamp fromMicrosSinceEpoch(qint64 micros, bool utc = false);
    static Timestamp fromMillisSinceEpoch(qint64 millis, bool utc = false);
    // From calendar fields read in local time or in UTC; fields out of range roll over.
    static Timestamp fromLocal(int year, int month, int day, int hour = 0, int minute = 0,
                               int second = 0, int millisecond = 0, int microsecond = 0);
    static Timestamp fromUtc(int year, int month, int day, int hour = 0, int minute = 0,
                             int second = 0, int millisecond = 0, int microsecond = 0);
    // Now, from Clock, as local time or as UTC.
    static Timestamp now();
    static Timestamp nowUtc();

    // ISO-8601 reading: "T" or space between date and time, date only, minutes or seconds
    // optional, a fraction of any length, "Z" or an offset ±HH:MM, ±HHMM or ±HH. A value with a
    // zone becomes UTC, one without is local. parse() throws FormatException, tryParse() gives
    // none.
    static Timestamp parse(const QString &text);
    static std::optional<Timestamp> tryParse(const QString &text);

    qint64 microsSinceEpoch() const { return m_micros; }
    qint64 millisSinceEpoch() const;
    bool isUtc() const { return m_utc; }
    Timestamp toUtc() const { return fromMicrosSinceEpoch(m_micros, true); }
    Timestamp toLocal() const { return fromMicrosSinceEpoch(m_micros, false); }
    // Calendar view in the value's own zone, to millisecond precision.
    QDateTime toQDateTime() const;
    int microsecond() const;
    // The calendar date of this moment in local time, whichever zone the value was read in.
    QDate localDate() const;

    Timestamp addMicros(qint64 micros) const
    {
        return fromMicrosSinceEpoch(m_micros + micros, m_utc);
    }
    Timestamp addMillis(qint64 millis) const { return addMicros(millis * 1000); }
    Timestamp addSecs(qint64 secs) const { return addMicros(secs * 1000000); }

    QString toIso8601() const;
    // UTC with exactly three millisecond digits and "Z", for published data.
    QString toUtcMillisIso8601() const;

    friend bool operator==(const Timestamp &a, const Timestamp &b)
    {
        return a.m_micros == b.m_micros && a.m_utc == b.m_utc;
    }
    friend bool operator<(const Timestamp &a, const Timestamp &b)
    {
        return a.m_micros < b.m_micros;
    }
    friend bool operator>(const Timestamp &a, const Timestamp &b)
    {
        return a.m_micros > b.m_micros;
    }
    friend bool operator<=(const Timestamp &a, const Timestamp &b)
    {
        return a.m_micros <= b.m_micros;
    }
    friend bool operator>=(const Timestamp &a, const Timestamp &b)
    {
        return a.m_micros >= b.m_micros;
    }
    bool isAtSameMomentAs(const Timestamp &other) const { return m_micros == other.m_micros; }

private:
    qint64 m_micros = 0;
    bool m_utc = true;
};

} // namespace tovrin
