#include "models/local_zone.h"

#include "models/timestamp.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tovrin::LocalZone;
using tovrin::Timestamp;

namespace {

constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;
// The clock changes of 2026 in Europe/Berlin (the zone of every test process), both at 01:00 UTC.
constexpr qint64 kSpringForward = 1774746000000; // 2026-03-29T01:00:00Z
constexpr qint64 kFallBack = 1792890000000;      // 2026-10-25T01:00:00Z

// What Qt's local time, which asks the C library at every conversion, gives.
qint64 qtLocalMillis(qint64 utcMillis)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMillis, Qt::LocalTime);
    return local.date().toJulianDay() * kDay + local.time().msecsSinceStartOfDay() - 2440588 * kDay;
}

qint64 qtUtcMillis(qint64 localMillis)
{
    const qint64 day = localMillis / kDay;
    return QDateTime(QDate::fromJulianDay(day + 2440588),
                     QTime::fromMSecsSinceStartOfDay(int(localMillis - day * kDay)), Qt::LocalTime)
        .toMSecsSinceEpoch();
}

TEST(LocalZoneTest, AgreesWithQtOnBothSidesOfEachClockChange)
{
    ASSERT_TRUE(LocalZone::isCached());
    for (const qint64 change : {kSpringForward, kFallBack}) {
        for (qint64 utc = change - 3 * kHour; utc <= change + 3 * kHour; utc += kMinute) {
            SCOPED_TRACE(utc);
            EXPECT_EQ(LocalZone::toLocalMillis(utc), qtLocalMillis(utc));
            EXPECT_EQ(LocalZone::toUtcMillis(qtLocalMillis(utc) + 7),
                      qtUtcMillis(qtLocalMillis(utc) + 7));
        }
    }
    // Far from the table's years the conversion is Qt's own.
    for (const qint64 utc : {-kDay * 400, kDay * 30000}) {
        EXPECT_EQ(LocalZone::toLocalMillis(utc), qtLocalMillis(utc));
        EXPECT_EQ(LocalZone::toUtcMillis(utc), qtUtcMillis(utc));
    }
}

TEST(LocalZoneTest, KnownTimesAroundTheChanges)
{
    // Winter is one hour ahead of UTC, summer two.
    EXPECT_EQ(Timestamp::fromLocal(2026, 3, 29, 1, 59, 59).toUtc().toIso8601(),
              u"2026-03-29T00:59:59.000Z"_s);
    EXPECT_EQ(Timestamp::fromLocal(2026, 3, 29, 3, 0).toUtc().toIso8601(),
              u"2026-03-29T01:00:00.000Z"_s);
    EXPECT_EQ(Timestamp::fromLocal(2026, 10, 25, 3, 0).toUtc().toIso8601(),
              u"2026-10-25T02:00:00.000Z"_s);
    EXPECT_EQ(Timestamp::fromMillisSinceEpoch(kSpringForward - 1).toIso8601(),
              u"2026-03-29T01:59:59.999"_s);
    EXPECT_EQ(Timestamp::fromMillisSinceEpoch(kSpringForward).toIso8601(),
              u"2026-03-29T03:00:00.000"_s);
    EXPECT_EQ(Timestamp::fromMillisSinceEpoch(kFallBack - 1).toIso8601(),
              u"2026-10-25T02:59:59.999"_s);
    EXPECT_EQ(Timestamp::fromMillisSinceEpoch(kFallBack).toIso8601(), u"2026-10-25T02:00:00.000"_s);
}

TEST(LocalZoneTest, LocalDateOfUtcAndLocalValues)
{
    // 23:30 UTC on the 4th is already the 5th in Berlin.
    EXPECT_EQ(Timestamp::parse(u"2026-03-04T23:30:00Z"_s).localDate(), QDate(2026, 3, 5));
    EXPECT_EQ(Timestamp::parse(u"2026-03-04T23:59:59.999999"_s).localDate(), QDate(2026, 3, 4));
    EXPECT_EQ(Timestamp::parse(u"2026-03-05T00:00:00"_s).localDate(), QDate(2026, 3, 5));
    EXPECT_EQ(Timestamp::parse(u"2026-07-01T22:00:00Z"_s).localDate(), QDate(2026, 7, 2));
}

} // namespace
