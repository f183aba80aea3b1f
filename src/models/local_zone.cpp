#include "models/local_zone.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <optional>
#include <vector>

namespace tovrin {

namespace {

constexpr qint64 kMillisPerDay = 86400000;
// 1970-01-01 as a Julian day.
constexpr qint64 kEpochJulianDay = 2440588;

// The day of wall-clock milliseconds, counted from 1970-01-01 (rounded down).
qint64 dayOf(qint64 wallClockMillis)
{
    const qint64 day = wallClockMillis / kMillisPerDay;
    return wallClockMillis % kMillisPerDay < 0 ? day - 1 : day;
}

qint64 localMillisOf(const QDateTime &dateTime)
{
    return LocalZone::wallClockMillis(dateTime.date(), dateTime.time().msecsSinceStartOfDay());
}

// Qt's local time, asked at every conversion: the reference for the table below and the answer
// wherever the table does not speak.
qint64 qtLocalMillis(qint64 utcMillis)
{
    return localMillisOf(QDateTime::fromMSecsSinceEpoch(utcMillis, Qt::LocalTime));
}

qint64 qtUtcMillis(qint64 localMillis)
{
    return QDateTime(LocalZone::dateOf(localMillis), LocalZone::timeOf(localMillis), Qt::LocalTime)
        .toMSecsSinceEpoch();
}

// The offsets of the system zone between 1971 and 2037, read once from its transitions. Outside
// those years Qt's local time approximates with a similar year, so the table leaves them to it.
class ZoneTable final
{
public:
    ZoneTable()
    {
        const QTimeZone zone = QTimeZone::systemTimeZone();
        if (!zone.isValid()) {
            return;
        }
        const QDateTime start(QDate(1971, 1, 1), QTime(0, 0), Qt::UTC);
        const QDateTime end(QDate(2037, 1, 1), QTime(0, 0), Qt::UTC);
        m_start = start.toMSecsSinceEpoch();
        m_end = end.toMSecsSinceEpoch();
        m_at.push_back(m_start);
        m_offsets.push_back(qint64(zone.offsetFromUtc(start)) * 1000);
        for (const QTimeZone::OffsetData &data : zone.transitions(start, end)) {
            const qint64 at = data.atUtc.toMSecsSinceEpoch();
            if (at > m_at.back()) {
                m_at.push_back(at);
                m_offsets.push_back(qint64(data.offsetFromUtc) * 1000);
            }
        }
        m_usable = agreesWithQt();
    }

    bool usable() const { return m_usable; }

    bool coversUtc(qint64 utcMillis) const
    {
        return m_usable && utcMillis >= m_start && utcMillis < m_end;
    }

    // Local times are looked up with a margin of two days, more than any offset.
    bool coversLocal(qint64 localMillis) const
    {
        return m_usable && localMillis >= m_start + 2 * kMillisPerDay
               && localMillis < m_end - 2 * kMillisPerDay;
    }

    qint64 offsetAt(qint64 utcMillis) const
    {
        const auto it = std::upper_bound(m_at.begin(), m_at.end(), utcMillis);
        return m_offsets[std::size_t(it - m_at.begin()) - 1];
    }

    // The one instant showing this wall-clock time, or none when a clock change skips or repeats
    // it.
    std::optional<qint64> uniqueUtcFor(qint64 localMillis) const
    {
        const auto first =
            std::upper_bound(m_at.begin(), m_at.end(), localMillis - 2 * kMillisPerDay);
        const auto last =
            std::upper_bound(m_at.begin(), m_at.end(), localMillis + 2 * kMillisPerDay);
        std::optional<qint64> found;
        for (auto it = first - 1; it != last; ++it) {
            const qint64 offset = m_offsets[std::size_t(it - m_at.begin())];
            const qint64 candidate = localMillis - offset;
            if (offsetAt(candidate) != offset || (found && *found == candidate)) {
                continue;
            }
            if (found) {
                return std::nullopt;
            }
            found = candidate;
        }
        return found;
    }

private:
    // The table must say what Qt's local time says (the zone Qt names is the one the C library
    // reads); any difference leaves every conversion to Qt.
    bool agreesWithQt() const
    {
        std::vector<qint64> probes;
        for (std::size_t i = 1; i < m_at.size(); ++i) {
            probes.push_back(m_at[i] - 1);
            probes.push_back(m_at[i]);
        }
        for (int year = 1971; year < 2037; ++year) {
            for (int month : {1, 7}) {
                probes.push_back(
                    QDateTime(QDate(year, month, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
            }
        }
        return std::all_of(probes.begin(), probes.end(), [this](qint64 utc) {
            return utc + offsetAt(utc) == qtLocalMillis(utc);
        });
    }

    bool m_usable = false;
    qint64 m_start = 0;
    qint64 m_end = 0;
    // Offsets in milliseconds, each in force from the instant beside it.
    std::vector<qint64> m_at;
    std::vector<qint64> m_offsets;
};

const ZoneTable &zoneTable()
{
    static const ZoneTable table;
    return table;
}

} // namespace

qint64 LocalZone::toLocalMillis(qint64 utcMillis)
{
    const ZoneTable &table = zoneTable();
    if (!table.coversUtc(utcMillis)) {
        return qtLocalMillis(utcMillis);
    }
    return utcMillis + table.offsetAt(utcMillis);
}

qint64 LocalZone::toUtcMillis(qint64 localMillis)
{
    const ZoneTable &table = zoneTable();
    if (table.coversLocal(localMillis)) {
        if (const auto utc = table.uniqueUtcFor(localMillis)) {
            return *utc;
        }
    }
    // Skipped and repeated times resolve as Qt does (which depends on the C library's history),
    // so they are left to it; they are a few hours a year.
    return qtUtcMillis(localMillis);
}

bool LocalZone::isCached()
{
    return zoneTable().usable();
}

qint64 LocalZone::wallClockMillis(const QDate &date, qint64 millisOfDay)
{
    return (date.toJulianDay() - kEpochJulianDay) * kMillisPerDay + millisOfDay;
}

QDate LocalZone::dateOf(qint64 wallClockMillis)
{
    return QDate::fromJulianDay(dayOf(wallClockMillis) + kEpochJulianDay);
}

QTime LocalZone::timeOf(qint64 wallClockMillis)
{
    return QTime::fromMSecsSinceStartOfDay(
        int(wallClockMillis - dayOf(wallClockMillis) * kMillisPerDay));
}

} // namespace tovrin
