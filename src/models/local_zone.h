#pragma once

#include <QDate>
#include <QTime>
#include <QtGlobal>

namespace tovrin {

// Conversions between instants and the wall-clock time of the system's time zone. The zone is
// looked up once per process (re-reading the zone file at every conversion is what makes Qt's
// own local time slow when TZ is unset); the results are those of Qt's local time. Safe to use
// from any thread.
class LocalZone final
{
public:
    // The wall-clock time of an instant, as milliseconds since 1970-01-01T00:00 read as fields.
    static qint64 toLocalMillis(qint64 utcMillis);
    // The instant of a wall-clock time. A time that a clock change skips or repeats resolves as
    // Qt's local time resolves it.
    static qint64 toUtcMillis(qint64 localMillis);
    // Whether the looked-up zone serves conversions; false when Qt cannot name the zone the C
    // library uses, and every conversion is then Qt's own.
    static bool isCached();

    // Wall-clock milliseconds for a date and a time of day, and the date and time they show.
    static qint64 wallClockMillis(const QDate &date, qint64 millisOfDay);
    static QDate dateOf(qint64 wallClockMillis);
    static QTime timeOf(qint64 wallClockMillis);
};

} // namespace tovrin
