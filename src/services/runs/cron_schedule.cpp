/*
 * Parses cron expressions of five or six fields and finds the next run in the system time zone.
 * parse stores each field twice: as items in their written form, and as a 64-bit mask with one bit
 * per allowed value, which all matching uses. Instants are microseconds since the epoch in UTC,
 * and adding the zone's offset at that instant gives the local microseconds that matchesLocal and
 * nextLocalMatch work on. nextRun leaps from one possible match to the next, while
 * nextRunByStepping tests the same candidates one by one.
 */
#include "services/runs/cron_schedule.h"

#include "models/exceptions.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <bit>
#include <limits>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr qint64 kMicrosPerSecond = 1'000'000;
constexpr qint64 kMicrosPerMinute = 60 * kMicrosPerSecond;
constexpr qint64 kMicrosPerHour = 60 * kMicrosPerMinute;
constexpr qint64 kMicrosPerDay = 24 * kMicrosPerHour;
// Counts one-second steps, so a search with a seconds field looks 14 days ahead.
constexpr qint64 kSecondStepLimit = 1'209'600;
// Counts one-minute steps, which is 365 days. A schedule whose next match lies further off, such
// as 29 February in most years, yields no run.
constexpr qint64 kMinuteStepLimit = 525'600;
// Local times run ahead of or behind UTC by less than this, whatever the zone.
constexpr qint64 kOffsetMargin = 2 * kMicrosPerDay;
// Steps beyond any field's span all pick the first value only; larger ones are cut to this.
constexpr qint64 kLargestStep = 1000;
// Offending texts longer than this are shortened inside messages.
constexpr qsizetype kLongestQuote = 40;

// C++ division rounds toward zero, which would put times before 1970 in the wrong day.
// floorDiv(-1, 7) has quotient 0 and remainder -1 with differing signs, so it returns -1.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 quotient = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --quotient;
    }
    return quotient;
}

// Uses that the ceiling of a/b is minus the floor of -a/b: for 7 and 3, floorDiv(-7, 3) is -3 and
// the result is 3.
qint64 ceilDiv(qint64 a, qint64 b)
{
    return -floorDiv(-a, b);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
qint64 daysFromCivil(qint64 year, int month, int day)
{
    // Years are counted from March, so the leap day comes last and January and February belong to
    // the year before. For 1970-01-01 the year becomes 1969, era 4, year of era 369 and day of
    // year 306; that makes day of era 135080, and 4 * 146097 + 135080 - 719468 is 0.
    year -= month <= 2 ? 1 : 0;
    const qint64 era = floorDiv(year, 400);
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate
{
    qint64 year = 1970;
    int month = 1;
    int day = 1;
};

CivilDate civilFromDays(qint64 days)
{
    days += 719468;
    const qint64 era = floorDiv(days, 146097);
    const qint64 dayOfEra = days - era * 146097;
    // Removes the leap days before dividing by 365. Day 0 gives day of era 135080, then (135080 -
    // 92 + 3 - 0) / 365 = 369, the year of era that daysFromCivil used.
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month index 0 is March, so 10 and 11 are January and February, and those two add 1 to the
    // year again below.
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    date.month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

// 0 = Sunday.
int weekdayOf(qint64 days)
{
    // Day 0 was a Thursday, hence the 4. floorDiv keeps the result in 0 to 6 for earlier days too:
    // day -5 gives -1 + 7 = 6, a Saturday.
    return int((days + 4) - floorDiv(days + 4, 7) * 7);
}

bool hasBit(quint64 bits, int value)
{
    return (bits >> value) & 1U;
}

// The lowest allowed value from `from` up to 63, or -1.
int nextBit(quint64 bits, int from)
{
    // Shifting a 64-bit value by 64 or more is undefined, so this must come before the shift. With
    // bits 0 and 30 set and from = 1, the shifted mask has its lowest bit at 29 and the result is
    // 30.
    if (from > 63) {
        return -1;
    }
    const quint64 rest = bits >> from;
    return rest == 0 ? -1 : from + std::countr_zero(rest);
}

struct FieldSpec
{
    QString name;
    int minimum;
    int maximum;
    QStringList names; // names of the values from the minimum up, when the field has any
    QString nameKind;
};

const FieldSpec &specOf(CronSchedule::Field field)
{
    // Indexed by the numeric value of Field, so the rows must keep the order of that enumeration.
    // The day of week allows 7 as a second number for Sunday, though its names cover just 0 to 6.
    static const std::array<FieldSpec, 6> specs{{
        {u"second"_s, 0, 59, {}, {}},
        {u"minute"_s, 0, 59, {}, {}},
        {u"hour"_s, 0, 23, {}, {}},
        {u"day of month"_s, 1, 31, {}, {}},
        {u"month"_s,
         1,
         12,
         {u"JAN"_s, u"FEB"_s, u"MAR"_s, u"APR"_s, u"MAY"_s, u"JUN"_s, u"JUL"_s, u"AUG"_s, u"SEP"_s,
          u"OCT"_s, u"NOV"_s, u"DEC"_s},
         u"month"_s},
        {u"day of week"_s,
         0,
         7,
         {u"SUN"_s, u"MON"_s, u"TUE"_s, u"WED"_s, u"THU"_s, u"FRI"_s, u"SAT"_s},
         u"day"_s},
    }};
    return specs[size_t(field)];
}

QString quoted(QStringView text)
{
    if (text.size() <= kLongestQuote) {
        return u'"' + text.toString() + u'"';
    }
    QStringView shown = text.left(kLongestQuote);
    // The cut may fall inside a surrogate pair; the lone first half is dropped so that the message
    // stays valid UTF-16.
    if (shown.back().isHighSurrogate()) {
        shown.chop(1);
    }
    return u'"' + shown.toString() + u"...\""_s;
}

// Gives messages such as: minute field "75" is out of range 0-59. Being noreturn, it lets callers
// use a value right after the check that would have refused it.
[[noreturn]] void refuse(const FieldSpec &spec, QStringView text, const QString &problem)
{
    throw FormatException(spec.name + u" field "_s + quoted(text) + u' ' + problem);
}

bool isAsciiDigit(QChar c)
{
    // QChar::isDigit would also accept digits of other scripts, which the arithmetic in
    // digitsValue cannot convert.
    return c >= u'0' && c <= u'9';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The value of a run of ASCII digits, saturating far above any field's range; none otherwise.
std::optional<qint64> digitsValue(QStringView text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const QChar c : text) {
        if (!isAsciiDigit(c)) {
            return std::nullopt;
        }
        // Capping at each digit means the next multiplication by ten still fits in 64 bits,
        // however long the text is.
        value = std::min<qint64>(value * 10 + (c.unicode() - u'0'), 1'000'000'000'000);
    }
    return value;
}

int parseValue(const FieldSpec &spec, QStringView token, QStringView item)
{
    if (token.isEmpty()) {
        refuse(spec, item, u"is missing a value"_s);
    }
    if (const std::optional<qint64> number = digitsValue(token)) {
        if (*number < spec.minimum || *number > spec.maximum) {
            refuse(spec, token, u"is out of range %1-%2"_s.arg(spec.minimum).arg(spec.maximum));
        }
        return int(*number);
    }
    if (spec.names.isEmpty()) {
        refuse(spec, token, u"is not a number"_s);
    }
    if (!std::all_of(token.begin(), token.end(), isAsciiLetter)) {
        refuse(spec, token, u"is not a number or a "_s + spec.nameKind + u" name"_s);
    }
    const QString upper = token.toString().toUpper();
    const qsizetype index = spec.names.indexOf(upper);
    if (index < 0) {
        refuse(spec, token, u"is not a "_s + spec.nameKind + u" name"_s);
    }
    // Names count up from the field's minimum: "mar" has index 2 and gives month 3, "sun" has
    // index 0 and gives day 0.
    return spec.minimum + int(index);
}

CronSchedule::Item parseItem(const FieldSpec &spec, QStringView item)
{
    CronSchedule::Item parsed;
    QStringView base = item;
    const qsizetype slash = item.indexOf(u'/');
    if (slash >= 0) {
        base = item.left(slash);
        const QStringView stepText = item.mid(slash + 1);
        if (stepText.isEmpty()) {
            refuse(spec, item, u"is missing its step"_s);
        }
        const std::optional<qint64> step = digitsValue(stepText);
        if (!step) {
            refuse(spec, item, u"has an invalid step"_s);
        }
        if (*step == 0) {
            refuse(spec, item, u"has a zero step"_s);
        }
        // Cut down before the conversion to int. A step of 1000 goes past the end of every field
        // after the first value, just as a larger one would.
        parsed.step = int(std::min(*step, kLargestStep));
    }

    if (base == u"*") {
        parsed.kind = CronSchedule::Item::Kind::any;
        parsed.start = spec.minimum;
        parsed.end = spec.maximum;
        return parsed;
    }
    const qsizetype dash = base.indexOf(u'-');
    if (dash < 0) {
        parsed.kind = CronSchedule::Item::Kind::value;
        parsed.start = parseValue(spec, base, item);
        // With a step, a single value opens a series up to the maximum: minute "5/10" covers 5,
        // 15, 25, 35, 45 and 55. Without one it covers only itself.
        parsed.end = parsed.step != 0 ? spec.maximum : parsed.start;
        return parsed;
    }
    const QStringView first = base.left(dash);
    const QStringView last = base.mid(dash + 1);
    if (first.isEmpty() || last.isEmpty() || last.contains(u'-')) {
        refuse(spec, item, u"is not a valid range"_s);
    }
    parsed.kind = CronSchedule::Item::Kind::range;
    parsed.start = parseValue(spec, first, item);
    parsed.end = parseValue(spec, last, item);
    // Ranges do not wrap around. "FRI-SUN" is 5 to 0 and is refused, while "5-7" covers Friday to
    // Sunday.
    if (parsed.start > parsed.end) {
        refuse(spec, item, u"has its start after its end"_s);
    }
    return parsed;
}

// Splits at runs of white space (any Unicode space).
QList<QStringView> splitFields(const QString &text)
{
    // The views point into text, so the caller must keep it alive while it uses them.
    QList<QStringView> fields;
    qsizetype begin = -1;
    // Runs one position past the end and treats that as a space, which closes a last field with
    // nothing behind it.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text.at(i).isSpace();
        if (space && begin >= 0) {
            fields.append(QStringView(text).mid(begin, i - begin));
            begin = -1;
        } else if (!space && begin < 0) {
            begin = i;
        }
    }
    return fields;
}

} // namespace

// The system zone's offsets and their changes, looked up once per computation.
class CronSchedule::LocalZone final
{
public:
    LocalZone()
        : m_zone(QTimeZone::systemTimeZone())
    {
    }

    qint64 offsetMicros(qint64 utcMicros) const
    {
        // Rounded down, so an instant before 1970 is not moved forward, perhaps across a change of
        // offset.
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(floorDiv(utcMicros, 1000), Qt::UTC);
        return qint64(m_zone.offsetFromUtc(at)) * kMicrosPerSecond;
    }

    // The first instant after utcMicros at which the offset changes.
    std::optional<qint64> nextTransition(qint64 utcMicros) const
    {
        const QDateTime after = QDateTime::fromMSecsSinceEpoch(floorDiv(utcMicros, 1000), Qt::UTC);
        const QTimeZone::OffsetData next = m_zone.nextTransition(after);
        // An invalid date means that no further change is known, as in a zone with a fixed offset.
        if (!next.atUtc.isValid()) {
            return std::nullopt;
        }
        return next.atUtc.toMSecsSinceEpoch() * 1000;
    }

private:
    QTimeZone m_zone;
};

CronSchedule CronSchedule::parse(const QString &text)
{
    const QList<QStringView> fields = splitFields(text);
    if (fields.size() != 5 && fields.size() != 6) {
        throw FormatException(u"expected 5 or 6 fields, found %1"_s.arg(fields.size()));
    }
    CronSchedule schedule;
    schedule.m_hasSeconds = fields.size() == 6;
    qsizetype next = 0;
    for (int index = 0; index < kFieldCount; ++index) {
        const auto field = Field(index);
        const FieldSpec &spec = specOf(field);
        // A missing seconds field is stored as the single value 0, whose mask is 1. next does not
        // advance, so the first text goes to the minutes.
        if (field == Field::second && !schedule.m_hasSeconds) {
            schedule.m_items[index] = {Item{Item::Kind::value, 0, 0, 0}};
            schedule.m_allowed[index] = 1;
            continue;
        }
        const QStringView fieldText = fields.at(next++);
        quint64 allowed = 0;
        for (const QStringView itemText : fieldText.split(u',')) {
            if (itemText.isEmpty()) {
                refuse(spec, fieldText, u"has an empty item"_s);
            }
            const Item item = parseItem(spec, itemText);
            // Step 0 stands for "no step" in the item; taken as it is, it would keep this loop
            // from ending.
            const int step = std::max(item.step, 1);
            for (int value = item.start; value <= item.end; value += step) {
                // Day 7 sets bit 0, so "5-7" allows 5, 6 and 0 and a weekday from weekdayOf finds
                // its bit. Other fields stay at 59 or below and fit the mask.
                allowed |= quint64(1) << (field == Field::dayOfWeek ? value % 7 : value);
            }
            schedule.m_items[index].append(item);
        }
        schedule.m_allowed[index] = allowed;
        if (field == Field::dayOfMonth) {
            schedule.m_dayOfMonthRestricted = !fieldText.startsWith(u'*');
        } else if (field == Field::dayOfWeek) {
            schedule.m_dayOfWeekRestricted = !fieldText.startsWith(u'*');
        }
    }
    return schedule;
}

const QList<CronSchedule::Item> &CronSchedule::items(Field field) const
{
    return m_items[size_t(field)];
}

bool CronSchedule::isRestricted(Field field) const
{
    switch (field) {
    case Field::dayOfMonth:
        return m_dayOfMonthRestricted;
    case Field::dayOfWeek:
        return m_dayOfWeekRestricted;
    default:
        return !(m_items[size_t(field)].size() == 1
                 && m_items[size_t(field)].front().kind == Item::Kind::any);
    }
}

QString CronSchedule::fieldName(Field field)
{
    return specOf(field).name;
}

int CronSchedule::minimum(Field field)
{
    return specOf(field).minimum;
}

int CronSchedule::maximum(Field field)
{
    return specOf(field).maximum;
}

qint64 CronSchedule::stepMicros() const
{
    return m_hasSeconds ? kMicrosPerSecond : kMicrosPerMinute;
}

qint64 CronSchedule::stepLimit() const
{
    return m_hasSeconds ? kSecondStepLimit : kMinuteStepLimit;
}

bool CronSchedule::dayMatches(int dayOfMonth, int weekday) const
{
    const bool byMonthDay = hasBit(m_allowed[size_t(Field::dayOfMonth)], dayOfMonth);
    const bool byWeekday = hasBit(m_allowed[size_t(Field::dayOfWeek)], weekday);
    // Crontab's rule: two restricted day fields widen each other, otherwise both must hold.
    if (m_dayOfMonthRestricted && m_dayOfWeekRestricted) {
        return byMonthDay || byWeekday;
    }
    return byMonthDay && byWeekday;
}

// Fractions of a second are ignored. Without a seconds field the second is not tested either, so
// each moment within a matching minute matches.
bool CronSchedule::matchesLocal(qint64 localMicros) const
{
    const qint64 days = floorDiv(localMicros, kMicrosPerDay);
    const qint64 timeOfDay = localMicros - days * kMicrosPerDay;
    const int hour = int(timeOfDay / kMicrosPerHour);
    const int minute = int(timeOfDay / kMicrosPerMinute % 60);
    const int second = int(timeOfDay / kMicrosPerSecond % 60);
    if (m_hasSeconds && !hasBit(m_allowed[size_t(Field::second)], second)) {
        return false;
    }
    if (!hasBit(m_allowed[size_t(Field::minute)], minute)
        || !hasBit(m_allowed[size_t(Field::hour)], hour)) {
        return false;
    }
    const CivilDate date = civilFromDays(days);
    return hasBit(m_allowed[size_t(Field::month)], date.month)
           && dayMatches(date.day, weekdayOf(days));
}

bool CronSchedule::matches(const Timestamp &moment) const
{
    const LocalZone zone;
    const qint64 micros = moment.microsSinceEpoch();
    return matchesLocal(micros + zone.offsetMicros(micros));
}

// The first local time at or after fromLocal (a whole step) that matches, looking no further
// than boundLocal. Skips whole months, days, hours and minutes that cannot match.
std::optional<qint64> CronSchedule::nextLocalMatch(qint64 fromLocal, qint64 boundLocal) const
{
    const quint64 months = m_allowed[size_t(Field::month)];
    const quint64 hours = m_allowed[size_t(Field::hour)];
    const quint64 minutes = m_allowed[size_t(Field::minute)];
    const quint64 seconds = m_hasSeconds ? m_allowed[size_t(Field::second)] : 1;
    const qint64 boundDays = floorDiv(boundLocal, kMicrosPerDay);

    qint64 days = floorDiv(fromLocal, kMicrosPerDay);
    const qint64 timeOfDay = fromLocal - days * kMicrosPerDay;
    int hour = int(timeOfDay / kMicrosPerHour);
    int minute = int(timeOfDay / kMicrosPerMinute % 60);
    int second = int(timeOfDay / kMicrosPerSecond % 60);
    CivilDate date = civilFromDays(days);

    // days, date and the time of day describe one position and must move together; changing days
    // alone would leave date behind.
    const auto startOfDay = [&](qint64 newDays) {
        days = newDays;
        date = civilFromDays(days);
        hour = minute = second = 0;
    };
    // Each pass checks from the month down to the second and moves the first field that does not
    // fit to its next allowed value, resetting the smaller ones. Moves to another day or past a
    // field's maximum restart the loop, so carries and the bound are checked again. A day that
    // never comes, such as 31 February, ends at the bound.
    for (;;) {
        // Carry over fields pushed past their maximum.
        if (second > 59) {
            second = 0;
            ++minute;
        }
        if (minute > 59) {
            minute = 0;
            ++hour;
        }
        if (hour > 23) {
            startOfDay(days + 1);
        }
        if (days > boundDays) {
            return std::nullopt;
        }
        if (!hasBit(months, date.month)) {
            const int month = nextBit(months, date.month + 1);
            const qint64 year = month < 0 ? date.year + 1 : date.year;
            // With no allowed month left this year, the search goes to the first allowed one of
            // the next: from November, with only March allowed, it lands on 1 March.
            startOfDay(daysFromCivil(year, month < 0 ? nextBit(months, 1) : month, 1));
            continue;
        }
        if (!dayMatches(date.day, weekdayOf(days))) {
            startOfDay(days + 1);
            continue;
        }
        if (!hasBit(hours, hour)) {
            const int next = nextBit(hours, hour + 1);
            if (next < 0) {
                startOfDay(days + 1);
                continue;
            }
            hour = next;
            minute = second = 0;
        }
        if (!hasBit(minutes, minute)) {
            const int next = nextBit(minutes, minute + 1);
            // 60 is no real minute; it makes the carry at the top of the loop move on to the next
            // hour.
            minute = next < 0 ? 60 : next;
            second = 0;
            if (next < 0) {
                continue;
            }
        }
        if (!hasBit(seconds, second)) {
            const int next = nextBit(seconds, second + 1);
            second = next < 0 ? 60 : next;
            if (next < 0) {
                continue;
            }
        }
        const qint64 local = days * kMicrosPerDay + hour * kMicrosPerHour
                             + minute * kMicrosPerMinute + second * kMicrosPerSecond;
        // The test above compares whole days only, so a match later on the bound's own day is
        // caught here.
        if (local > boundLocal) {
            return std::nullopt;
        }
        return local;
    }
}

std::optional<Timestamp> CronSchedule::nextRun(const Timestamp &start) const
{
    // Walks the candidates start + k * step, but jumps over every run of candidates that cannot
    // match. While the zone's offset stays the same, local time runs with the instants, so no
    // candidate before the next matching local time (or the next change of offset, after which
    // local times may repeat or skip) can match.
    const qint64 step = stepMicros();
    const qint64 limit = stepLimit();
    const qint64 origin = start.microsSinceEpoch();
    const qint64 last = origin + limit * step;
    const LocalZone zone;
    // Starts at 1, so the start itself is never returned, even if it matches.
    qint64 k = 1;
    while (k <= limit) {
        const qint64 candidate = origin + k * step;
        const qint64 offset = zone.offsetMicros(candidate);
        const qint64 local = candidate + offset;
        if (matchesLocal(local)) {
            return start.addMicros(k * step);
        }
        const qint64 unitStart = floorDiv(local, step) * step;
        qint64 jumpTo = std::numeric_limits<qint64>::max();
        // The offset may differ by the time of the match, so the bound is widened by the margin. A
        // match that proves to lie beyond last is dropped below.
        if (const auto match = nextLocalMatch(unitStart + step, last + offset + kOffsetMargin)) {
            jumpTo = *match - offset;
        }
        if (const auto transition = zone.nextTransition(candidate)) {
            // The match was converted back with the present offset, which holds only up to the
            // next change, so the jump must not pass that change.
            jumpTo = std::min(jumpTo, *transition);
        }
        // Also covers the case of neither match nor change, where jumpTo is still the maximum.
        if (jumpTo > last) {
            return std::nullopt;
        }
        // Rounds up to the first candidate not before jumpTo. From 10:07:20 to 10:15:00 is 460
        // seconds, which gives step 8. Taking at least k + 1 makes the loop advance even if the
        // jump lands at or before the present candidate.
        k = std::max(k + 1, ceilDiv(jumpTo - origin, step));
    }
    return std::nullopt;
}

// Applies the rule directly, with one offset lookup and one match test per candidate. A search
// that finds nothing takes 525,600 rounds, or 1,209,600 with a seconds field.
std::optional<Timestamp> CronSchedule::nextRunByStepping(const Timestamp &start) const
{
    const qint64 step = stepMicros();
    const LocalZone zone;
    for (qint64 k = 1; k <= stepLimit(); ++k) {
        const qint64 candidate = start.microsSinceEpoch() + k * step;
        if (matchesLocal(candidate + zone.offsetMicros(candidate))) {
            return start.addMicros(k * step);
        }
    }
    return std::nullopt;
}

} // namespace tovrin
