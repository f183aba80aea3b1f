/*
 * Checks how Timestamp writes, parses and converts moments held as microseconds since the epoch
 * together with a UTC or local flag. UTC text ends in Z, while local text carries no zone and is
 * interpreted in the system's zone when read. The expected values therefore hold only where the
 * local zone is Europe/Berlin. Conversions across the changes of offset are compared with Qt's
 * own, and the last test fixes the shared Clock and must release it.
 */
#include "models/timestamp.h"

#include "models/clock.h"
#include "models/exceptions.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tovrin::Timestamp;

namespace {

// 2024-03-05T06:07:08.009Z
constexpr qint64 kMarchMillis = 1709618828009;

// The fraction has three digits when the microseconds are zero and six otherwise.
TEST(TimestampTest, WritesUtcAndLocalForms)
{
    const Timestamp utc = Timestamp::fromMillisSinceEpoch(kMarchMillis, true);
    EXPECT_EQ(utc.toIso8601(), u"2024-03-05T06:07:08.009Z"_s);
    EXPECT_EQ(utc.addMicros(12).toIso8601(), u"2024-03-05T06:07:08.009012Z"_s);
    // Europe/Berlin is one hour ahead in March; local text has no zone.
    EXPECT_EQ(utc.toLocal().toIso8601(), u"2024-03-05T07:07:08.009"_s);
    EXPECT_EQ(Timestamp::fromLocal(2024, 7, 1, 23, 59, 59, 0, 1).toIso8601(),
              u"2024-07-01T23:59:59.000001"_s);
    // The extra 999 microseconds are cut off, not rounded up to .010.
    EXPECT_EQ(utc.addMicros(999).toUtcMillisIso8601(), u"2024-03-05T06:07:08.009Z"_s);
    EXPECT_EQ(utc.toLocal().toUtcMillisIso8601(), u"2024-03-05T06:07:08.009Z"_s);
    // One microsecond before the epoch must borrow from the second: rounding toward zero would
    // give a time in 1970 with a negative fraction.
    EXPECT_EQ(Timestamp::fromMicrosSinceEpoch(-1, true).toIso8601(),
              u"1969-12-31T23:59:59.999999Z"_s);
}

TEST(TimestampTest, ParsesTheIsoGrammar)
{
    struct Case
    {
        QString text;
        qint64 utcMillis; // the moment, in UTC
        int micro;
        bool utc;
    };
    const qint64 berlinMarch = 3600 * 1000; // local text in March is one hour ahead of UTC
    // The expected moments are derived from kMarchMillis by subtraction. Replacing .009 with .9
    // gives - 9 + 900, and leaving out the seconds takes away 8009 ms. For the bare date, removing
    // 06:07:08.009 gives midnight UTC, and one hour less gives midnight in Berlin. Digits after
    // the sixth are dropped, so .0090129999 has 12 microseconds and not 13. Text with an offset is
    // stored as UTC: 01:37 at -04:30 is 06:07.
    const Case cases[] = {
        {u"2024-03-05T06:07:08.009Z"_s, kMarchMillis, 0, true},
        {u"2024-03-05 06:07:08.009Z"_s, kMarchMillis, 0, true},
        {u"2024-03-05T06:07:08.009012Z"_s, kMarchMillis, 12, true},
        {u"2024-03-05T06:07:08.0090129999Z"_s, kMarchMillis, 12, true},
        {u"2024-03-05T06:07:08.9z"_s, kMarchMillis - 9 + 900, 0, true},
        {u"2024-03-05T08:07:08.009+02:00"_s, kMarchMillis, 0, true},
        {u"2024-03-05T08:07:08.009+0200"_s, kMarchMillis, 0, true},
        {u"2024-03-05T08:07:08.009+02"_s, kMarchMillis, 0, true},
        {u"2024-03-05T01:37:08.009-04:30"_s, kMarchMillis, 0, true},
        {u"2024-03-05T07:07:08.009"_s, kMarchMillis, 0, false},
        {u"2024-03-05 07:07:08,009012"_s, kMarchMillis, 12, false},
        {u"2024-03-05T07:07:08.0090129"_s, kMarchMillis, 12, false},
        {u"2024-03-05T07:07:08.9"_s, kMarchMillis - 9 + 900, 0, false},
        {u"2024-03-05T07:07:08"_s, kMarchMillis - 9, 0, false},
        {u"2024-03-05T07:07"_s, kMarchMillis - 8009, 0, false},
        {u"2024-03-05"_s, kMarchMillis - (6 * 3600 + 7 * 60 + 8) * 1000 - 9 - berlinMarch, 0,
         false},
        {u"20240305T070708"_s, kMarchMillis - 9, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto parsed = Timestamp::tryParse(c.text);
        // Must be fatal, since the lines below read the optional's value.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->millisSinceEpoch(), c.utcMillis);
        EXPECT_EQ(parsed->microsecond(), c.micro);
        EXPECT_EQ(parsed->isUtc(), c.utc);
    }
}

// Impossible dates and times have to be refused, not rolled over: 30 February must not turn into 1
// March. A zone needs a time before it, and surrounding spaces are not trimmed.
TEST(TimestampTest, RefusesMalformedText)
{
    const QString bad[] = {u""_s, u"yesterday"_s, u"2024-13-01"_s, u"2024-02-30"_s,
                           u"2024-03-05T25:00"_s, u"2024-03-05T10:61"_s, u"2024-03-05Z"_s,
                           u"2024-03-05T10:00+25:00"_s, u" 2024-03-05"_s, u"2024-3-5"_s,
                           // The written form, refused in its own ways.
                           u"2024-02-30T10:00:00.000"_s, u"2024-03-05T24:00:00"_s,
                           u"2024-03-05T10:60:00.5"_s, u"2024-03-05T10:00:00."_s,
                           u"2024-03-05T10:00:00.12a"_s, u"2024-03-05T10:00:00.123 "_s};
    // Both entry points must agree: tryParse returns nothing where parse throws.
    for (const QString &text : bad) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(Timestamp::tryParse(text).has_value());
        EXPECT_THROW(Timestamp::parse(text), tovrin::FormatException);
    }
}

// The same number of microseconds is tried with both flags. The local values depend on writing and
// reading with the same offset, one hour for the first and two for the summer one.
TEST(TimestampTest, RoundTripKeepsTheUtcFlagAndMicroseconds)
{
    const Timestamp values[] = {
        Timestamp::fromMicrosSinceEpoch(1709618828009123, true),
        Timestamp::fromMicrosSinceEpoch(1709618828009123, false),
        Timestamp::fromMicrosSinceEpoch(1720000000000000, false), // summer time
    };
    for (const Timestamp &value : values) {
        SCOPED_TRACE(value.toIso8601().toStdString());
        EXPECT_EQ(Timestamp::parse(value.toIso8601()), value);
    }
}

TEST(TimestampTest, LocalTimesConvertAsTheSystemDoesAcrossOffsetChanges)
{
    // Every five minutes around both changes of 2024 in Europe/Berlin, each time read twice so
    // that the second reading comes from the kept offsets.
    for (const QDate &day : {QDate(2024, 3, 31), QDate(2024, 10, 27), QDate(2024, 7, 1)}) {
        for (int pass = 0; pass < 2; ++pass) {
            // Sixty readings from 00:00:30 to 04:55:30, enough to cover the hour before, during
            // and after each change.
            for (int minutes = 0; minutes < 5 * 60; minutes += 5) {
                const QTime time(minutes / 60, minutes % 60, 30);
                SCOPED_TRACE(QDateTime(day, time).toString(Qt::ISODate).toStdString());
                const qint64 fromLocal =
                    Timestamp::fromLocal(day.year(), day.month(), day.day(), time.hour(),
                                         time.minute(), time.second())
                        .millisSinceEpoch();
                // Written without a zone so that parse takes the local path, which must agree with
                // fromLocal for the same fields.
                const QString text =
                    u"%1T%2"_s.arg(day.toString(Qt::ISODate), time.toString(u"HH:mm:ss"_s));
                const qint64 parsed = Timestamp::parse(text).millisSinceEpoch();
                if (day == QDate(2024, 10, 27) && time.hour() == 2) {
                    // The hour that happens twice: the system answers either, depending on
                    // what it converted before.
                    const qint64 summer = QDateTime(day, time, QTimeZone(7200)).toMSecsSinceEpoch();
                    const qint64 winter = QDateTime(day, time, QTimeZone(3600)).toMSecsSinceEpoch();
                    EXPECT_TRUE(fromLocal == summer || fromLocal == winter);
                    EXPECT_TRUE(parsed == summer || parsed == winter);
                    continue;
                }
                // On 31 March this includes times from 02:00 to 03:00 that do not exist locally;
                // there the result has to match whatever moment Qt picks.
                const qint64 expected = QDateTime(day, time, Qt::LocalTime).toMSecsSinceEpoch();
                EXPECT_EQ(fromLocal, expected);
                EXPECT_EQ(parsed, expected);
            }
        }
    }
}

TEST(TimestampTest, NowComesFromTheClock)
{
    // The clock takes microseconds, so the milliseconds are scaled by 1000 and the added 5 appears
    // as the last digit of .009005. The checks that follow are non-fatal, so a failed one still
    // reaches the reset.
    tovrin::Clock::setFixedForTesting(kMarchMillis * 1000 + 5);
    EXPECT_EQ(Timestamp::nowUtc().toIso8601(), u"2024-03-05T06:07:08.009005Z"_s);
    EXPECT_FALSE(Timestamp::now().isUtc());
    tovrin::Clock::resetForTesting();
}

} // namespace
