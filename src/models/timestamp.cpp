/*
 * Converts between calendar fields, ISO-8601 text and a count of microseconds since the epoch,
 * kept with a flag for UTC or local time. tryParse() reads text into ParsedFields, checks the
 * ranges and passes the fields to fromFields(), which the calendar factories call directly.
 * LocalZone converts between local wall clock and UTC in both directions. The flag affects how a
 * moment is written and compared for equality, not the count itself.
 */
#include "models/timestamp.h"

#include "models/clock.h"
#include "models/exceptions.h"
#include "models/local_zone.h"

#include <QRegularExpression>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr qint64 kMillisPerDay = 86400000;

// Rounds down, where C++ division rounds toward zero. For -1 and 1000, plain division gives 0, but
// this gives -1 and floorMod gives 999, so moments before 1970 keep a remainder that is not
// negative.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

qint64 floorMod(qint64 a, qint64 b)
{
    return a - floorDiv(a, b) * b;
}

// Years outside 0 to 9999 get a sign and six digits, a form the grammar below also accepts: 12026
// becomes "+012026" and -5 becomes "-000005".
QString fourDigitYear(int year)
{
    if (year >= 0 && year <= 9999) {
        return u"%1"_s.arg(year, 4, 10, QLatin1Char('0'));
    }
    const QString digits = u"%1"_s.arg(qAbs(year), 6, 10, QLatin1Char('0'));
    return (year < 0 ? u"-"_s : u"+"_s) + digits;
}

QString twoDigits(int value)
{
    return u"%1"_s.arg(value, 2, 10, QLatin1Char('0'));
}

QString threeDigits(int value)
{
    return u"%1"_s.arg(value, 3, 10, QLatin1Char('0'));
}

// Millisecond-of-epoch for calendar fields, rolling over fields out of range.
qint64 fieldsToMillis(int year, int month, int day, int hour, int minute, int second,
                      int millisecond, bool utc)
{
    // Starting from January 1 keeps addMonths() from shortening the day, as it would from the
    // 31st. February 31, 2026 becomes February 1 plus 30 days, which is March 3; month 13 becomes
    // January of the next year.
    QDate date = QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
    const qint64 timeMillis = ((qint64(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
    // Hour 25 makes 90000000 ms: one day is added and 3600000 ms, or 01:00, remains. Hour -1 takes
    // a day off and leaves 82800000 ms, or 23:00.
    date = date.addDays(floorDiv(timeMillis, kMillisPerDay));
    const qint64 millisOfDay = floorMod(timeMillis, kMillisPerDay);
    if (!date.isValid()) {
        const QTime time = QTime::fromMSecsSinceStartOfDay(int(millisOfDay));
        return QDateTime(date, time, utc ? Qt::UTC : Qt::LocalTime).toMSecsSinceEpoch();
    }
    // The wall clock read as UTC is already the epoch value; only local fields need the zone
    // conversion.
    const qint64 wallClock = LocalZone::wallClockMillis(date, millisOfDay);
    return utc ? wallClock : LocalZone::toUtcMillis(wallClock);
}

Timestamp fromFields(int year, int month, int day, int hour, int minute, int second,
                     int millisecond, int microsecond, bool utc)
{
    const qint64 millis = fieldsToMillis(year, month, day, hour, minute, second, 0, utc);
    // The zone conversion works on whole seconds and the fraction is added afterwards. Both parts
    // may exceed their usual range: 1500 microseconds simply add 1.5 ms.
    return Timestamp::fromMicrosSinceEpoch(millis * 1000 + qint64(millisecond) * 1000 + microsecond,
                                           utc);
}

// The fields of an ISO-8601 text, before they are checked.
struct ParsedFields
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // The whole fraction of the second, 0 to 999999, unlike Timestamp::microsecond(), which is
    // only the part below a millisecond.
    int micros = 0;
    // Set for "Z" as well as for an offset. The offset fields count only when hasOffset is set
    // too.
    bool hasZone = false;
    bool hasOffset = false;
    bool east = false;
    int offsetHours = 0;
    int offsetMinutes = 0;
};

// Any number of ASCII fraction digits; what lies beyond microseconds is cut off.
int fractionMicros(QStringView digits)
{
    int micros = 0;
    for (qsizetype i = 0; i < 6; ++i) {
        // Missing digits count as zeros, so "5" gives 500000, while "1234567" gives 123456 without
        // rounding.
        micros = micros * 10 + (i < digits.size() ? digits[i].unicode() - '0' : 0);
    }
    return micros;
}

// The form the program writes ("2026-03-05T14:07:09.123456", local), read without the regular
// expression: the fields are the ones the grammar below would capture.
bool readCommonForm(QStringView text, ParsedFields &fields)
{
    // Nineteen characters end at the seconds. Twenty leave room for a separator but no fraction
    // digit; such text, for example one ending in "Z", is left to the grammar.
    if (text.size() < 19 || text.size() == 20) {
        return false;
    }
    const auto digit = [&](qsizetype i) { return text[i] >= u'0' && text[i] <= u'9'; };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Positions set aside for separators are skipped here and checked below. An offset such as
        // "+0100" passes this loop but fails at position 19, where only "." or "," is allowed.
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16 || i == 19;
        if (!separator && !digit(i)) {
            return false;
        }
    }
    if (text[4] != u'-' || text[7] != u'-' || (text[10] != u'T' && text[10] != u' ')
        || text[13] != u':' || text[16] != u':'
        || (text.size() > 19 && text[19] != u'.' && text[19] != u',')) {
        return false;
    }
    const auto number = [&](qsizetype from, qsizetype length) {
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i) {
            value = value * 10 + (text[i].unicode() - '0');
        }
        return value;
    };
    // Fields are written only after all checks have passed, so a refused text leaves the defaults
    // for readIsoGrammar().
    fields.year = number(0, 4);
    fields.month = number(5, 2);
    fields.day = number(8, 2);
    fields.hour = number(11, 2);
    fields.minute = number(14, 2);
    fields.second = number(17, 2);
    fields.micros = text.size() > 20 ? fractionMicros(text.sliced(20)) : 0;
    return true;
}

// The whole grammar: "T" or space between date and time, date only, minutes or seconds
// optional, a fraction of any length, "Z" or an offset ±HH:MM, ±HHMM or ±HH.
bool readIsoGrammar(const QString &text, ParsedFields &fields)
{
    // The year takes up to six digits but gives some back when the rest needs them: in "20260305"
    // it first takes 202603, then settles on 2026 with month 03 and day 05. A zone is accepted
    // only after a time.
    static const QRegularExpression pattern(
        uR"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"_s);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return false;
    }
    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    fields.year = number(1);
    fields.month = number(2);
    fields.day = number(3);
    fields.hour = match.hasCaptured(4) ? number(4) : 0;
    fields.minute = match.hasCaptured(5) ? number(5) : 0;
    fields.second = match.hasCaptured(6) ? number(6) : 0;
    if (match.hasCaptured(7)) {
        // Padding on the right gives the same result as fractionMicros(): "5" becomes "500000".
        const QString fraction = match.captured(7).left(6).leftJustified(6, QLatin1Char('0'));
        fields.micros = fraction.toInt();
    }
    // Group 8 covers "Z" and offsets alike; group 9, the sign, is captured only for an offset.
    fields.hasZone = match.hasCaptured(8);
    fields.hasOffset = match.hasCaptured(9);
    if (fields.hasOffset) {
        fields.east = match.capturedView(9) == u"+";
        fields.offsetHours = number(10);
        fields.offsetMinutes = match.hasCaptured(11) ? number(11) : 0;
    }
    return true;
}

} // namespace

Timestamp Timestamp::fromMicrosSinceEpoch(qint64 micros, bool utc)
{
    Timestamp value;
    value.m_micros = micros;
    value.m_utc = utc;
    return value;
}

Timestamp Timestamp::fromMillisSinceEpoch(qint64 millis, bool utc)
{
    return fromMicrosSinceEpoch(millis * 1000, utc);
}

Timestamp Timestamp::fromLocal(int year, int month, int day, int hour, int minute, int second,
                               int millisecond, int microsecond)
{
    return fromFields(year, month, day, hour, minute, second, millisecond, microsecond, false);
}

Timestamp Timestamp::fromUtc(int year, int month, int day, int hour, int minute, int second,
                             int millisecond, int microsecond)
{
    return fromFields(year, month, day, hour, minute, second, millisecond, microsecond, true);
}

Timestamp Timestamp::now()
{
    return fromMicrosSinceEpoch(Clock::nowMicros(), false);
}

Timestamp Timestamp::nowUtc()
{
    return fromMicrosSinceEpoch(Clock::nowMicros(), true);
}

std::optional<Timestamp> Timestamp::tryParse(const QString &text)
{
    ParsedFields fields;
    // The quick reader goes first; the grammar runs only for text it does not take.
    if (!readCommonForm(text, fields) && !readIsoGrammar(text, fields)) {
        return std::nullopt;
    }
    // These checks are needed because fromFields() would silently roll February 30 into March.
    // Hour 24 and second 60 are refused, and so is year 0, for which QDate is invalid and reports
    // 0 days.
    if (fields.month < 1 || fields.month > 12 || fields.day < 1
        || fields.day > QDate(fields.year, fields.month, 1).daysInMonth() || fields.hour > 23
        || fields.minute > 59 || fields.second > 59) {
        return std::nullopt;
    }
    if (!fields.hasZone) {
        return fromFields(fields.year, fields.month, fields.day, fields.hour, fields.minute,
                          fields.second, 0, fields.micros, false);
    }
    // The fields are first read as if they were UTC, then corrected by the offset.
    Timestamp value = fromFields(fields.year, fields.month, fields.day, fields.hour, fields.minute,
                                 fields.second, 0, fields.micros, true);
    if (fields.hasOffset) {
        if (fields.offsetHours > 23 || fields.offsetMinutes > 59) {
            return std::nullopt;
        }
        const qint64 offset =
            (qint64(fields.offsetHours) * 60 + fields.offsetMinutes) * 60 * 1000000;
        // A zone east of UTC is ahead, so its offset is subtracted: 14:00+02:00 becomes 12:00 UTC,
        // and 14:00-05:00 becomes 19:00. The UTC flag stays set.
        value = value.addMicros(fields.east ? -offset : offset);
    }
    return value;
}

Timestamp Timestamp::parse(const QString &text)
{
    if (auto value = tryParse(text)) {
        return *value;
    }
    throw FormatException(u"Invalid date format\n"_s + text);
}

qint64 Timestamp::millisSinceEpoch() const
{
    // Rounds down to match microsecond(): a count of -1 gives -1 ms and 999 microseconds, which
    // add up to -1 again.
    return floorDiv(m_micros, 1000);
}

int Timestamp::microsecond() const
{
    return int(floorMod(m_micros, 1000));
}

QDateTime Timestamp::toQDateTime() const
{
    return m_utc ? QDateTime::fromMSecsSinceEpoch(millisSinceEpoch(), Qt::UTC)
                 : QDateTime::fromMSecsSinceEpoch(millisSinceEpoch(), Qt::LocalTime);
}

QDate Timestamp::localDate() const
{
    // The UTC flag is ignored on purpose of the result: a UTC value late in the evening can fall
    // on the next local date.
    const qint64 wallClock = LocalZone::toLocalMillis(millisSinceEpoch());
    return LocalZone::dateOf(wallClock);
}

QString Timestamp::toIso8601() const
{
    const qint64 millis = millisSinceEpoch();
    // Only the wall clock depends on the flag. LocalZone does the conversion here, as it does when
    // local fields are read.
    const qint64 wallClock = m_utc ? millis : LocalZone::toLocalMillis(millis);
    const QDate date = LocalZone::dateOf(wallClock);
    const QTime time = LocalZone::timeOf(wallClock);
    QString text = fourDigitYear(date.year()) + u'-' + twoDigits(date.month()) + u'-'
                   + twoDigits(date.day()) + u'T' + twoDigits(time.hour()) + u':'
                   + twoDigits(time.minute()) + u':' + twoDigits(time.second()) + u'.'
                   + threeDigits(time.msec());
    // The extra digits follow the milliseconds directly and keep their zeros: 123 ms and 7
    // microseconds give ".123007".
    if (microsecond() != 0) {
        text += threeDigits(microsecond());
    }
    if (m_utc) {
        text += u'Z';
    }
    return text;
}

QString Timestamp::toUtcMillisIso8601() const
{
    // Passing through whole milliseconds makes microsecond() zero, so toIso8601() adds no further
    // digits. The rest is cut, not rounded: .123999 becomes ".123".
    Timestamp utc = fromMillisSinceEpoch(millisSinceEpoch(), true);
    return utc.toIso8601();
}

} // namespace tovrin
