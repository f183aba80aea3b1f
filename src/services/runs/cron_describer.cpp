/*
 * Builds an English sentence from the items of a parsed schedule. describe words the time of day,
 * then the days, then the months, and joins the parts. fieldPhrase holds the wording that minutes,
 * seconds, days and months share, steered by a FieldWords value, while hourPhrase words plain
 * hours as spans and hands it only the stepped ones. The text follows the items as written and not
 * the value masks used for matching, and the name helpers rely on the ranges the parser has
 * enforced.
 */
#include "services/runs/cron_describer.h"

#include "services/runs/cron_schedule.h"

#include <QStringList>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using Field = CronSchedule::Field;
using Item = CronSchedule::Item;
using Namer = std::function<QString(int)>;

// "a", "a and b", "a, b and c".
QString joinList(const QStringList &parts)
{
    // value(0) gives an empty string for an empty list, where front() would not be allowed.
    if (parts.size() <= 1) {
        return parts.value(0);
    }
    return parts.mid(0, parts.size() - 1).join(u", "_s) + u" and "_s + parts.back();
}

QString twoDigits(int value)
{
    return u"%1"_s.arg(value, 2, 10, QLatin1Char('0'));
}

// "09:30 AM", or "09:30:15 AM" with seconds.
QString timeOfDay(int hour, int minute, std::optional<int> second = std::nullopt)
{
    // Hours 0 and 12 both show as 12: 0 gives "12:00 AM", 12 gives "12:00 PM" and 13 gives "01:00
    // PM".
    const int twelveHour = hour % 12 == 0 ? 12 : hour % 12;
    QString text = twoDigits(twelveHour) + u':' + twoDigits(minute);
    if (second) {
        text += u':' + twoDigits(*second);
    }
    return text + (hour < 12 ? u" AM"_s : u" PM"_s);
}

QString weekdayName(int value)
{
    static const QStringList names{u"Sunday"_s,   u"Monday"_s, u"Tuesday"_s, u"Wednesday"_s,
                                   u"Thursday"_s, u"Friday"_s, u"Saturday"_s};
    // Both 0 and 7 mean Sunday in a cron expression.
    return names.at(value % 7);
}

QString monthName(int value)
{
    static const QStringList names{u"January"_s,   u"February"_s, u"March"_s,    u"April"_s,
                                   u"May"_s,       u"June"_s,     u"July"_s,     u"August"_s,
                                   u"September"_s, u"October"_s,  u"November"_s, u"December"_s};
    // Months count from 1, so the value must lie in 1 to 12; at() does not accept an index outside
    // the list.
    return names.at(value - 1);
}

QString number(int value)
{
    return QString::number(value);
}

bool isAny(const QList<Item> &items)
{
    return items.size() == 1 && items.front().kind == Item::Kind::any && items.front().step == 0;
}

bool isPlain(const Item &item)
{
    return item.kind != Item::Kind::any && item.step == 0;
}

// One plain value, as written.
std::optional<int> singleValue(const QList<Item> &items)
{
    // "5/10" is also of kind value, but its step makes it a series, so it is not a single value.
    if (items.size() == 1 && items.front().kind == Item::Kind::value && items.front().step == 0) {
        return items.front().start;
    }
    return std::nullopt;
}

// How one field reads: plain values and ranges as one list between a prefix and a suffix,
// stepped items each as "every 2 <units><scope> from <start>[ through <end>]".
struct FieldWords
{
    QString unit;
    QString scope;
    Namer plainName;
    Namer stepName;
    // Called only when the field has a plain item. A caller that passes none may leave it empty;
    // calling an empty std::function throws.
    std::function<QString(bool several)> prefix;
    QString suffix;
};

QString fieldPhrase(const QList<Item> &items, const FieldWords &words)
{
    QStringList plain;
    bool several = false;
    QStringList pieces;
    for (const Item &item : items) {
        if (isPlain(item)) {
            // The plural is used from the second plain item on, and for one range too: "5" gives
            // "at minute 5", "10-20" gives "at minutes 10 through 20".
            several = several || !plain.isEmpty() || item.kind == Item::Kind::range;
            plain.append(item.kind == Item::Kind::range
                             ? words.plainName(item.start) + u" through "_s
                                   + words.plainName(item.end)
                             : words.plainName(item.start));
            continue;
        }
        QString phrase = item.step == 1 ? u"every "_s + words.unit
                                        : u"every %1 %2s"_s.arg(item.step).arg(words.unit);
        phrase += words.scope;
        // For minutes, "5/10" reads "every 10 minutes from 5" and "10-40/10" reads "every 10
        // minutes from 10 through 40". The end of "5/10" is just the field's maximum, so it is not
        // spoken.
        if (item.kind != Item::Kind::any) {
            phrase += u" from "_s + words.stepName(item.start);
        }
        if (item.kind == Item::Kind::range) {
            phrase += u" through "_s + words.stepName(item.end);
        }
        pieces.append(phrase);
    }
    if (!plain.isEmpty()) {
        pieces.prepend(words.prefix(several) + joinList(plain) + words.suffix);
    }
    return joinList(pieces);
}

// "at minute 5", "at minutes 0 and 30", "every 15 minutes", "at minutes 10 through 20".
QString unitPhrase(const QList<Item> &items, const QString &unit)
{
    return fieldPhrase(
        items, {unit,
                {},
                number,
                number,
                [unit](bool several) { return u"at "_s + unit + (several ? u"s "_s : u" "_s); },
                {}});
}

QString hourPhrase(const QList<Item> &items)
{
    QStringList pieces;
    QList<Item> stepped;
    for (const Item &item : items) {
        if (isPlain(item)) {
            // A plain hour covers all its minutes: 9 reads "between 09:00 AM and 09:59 AM", as the
            // parser sets a single value's end to its start, and 9-17 reads "between 09:00 AM and
            // 05:59 PM".
            pieces.append(u"between "_s + timeOfDay(item.start, 0) + u" and "_s
                          + timeOfDay(item.end, 59));
        } else {
            stepped.append(item);
        }
    }
    if (!stepped.isEmpty()) {
        const auto hourName = [](int hour) { return timeOfDay(hour, 0); };
        // The empty prefix is never called, since the list holds no plain items.
        pieces.append(fieldPhrase(stepped, {u"hour"_s, {}, hourName, hourName, {}, {}}));
    }
    return joinList(pieces);
}

QString dayOfMonthPhrase(const QList<Item> &items)
{
    return fieldPhrase(items, {u"day"_s, u" of the month"_s, number,
                               [](int day) { return u"day "_s + number(day); },
                               [](bool several) { return several ? u"on days "_s : u"on day "_s; },
                               u" of the month"_s});
}

QString dayOfWeekPhrase(const QList<Item> &items)
{
    return fieldPhrase(
        items,
        {u"day"_s, u" of the week"_s, weekdayName, weekdayName, [](bool) { return u"on "_s; }, {}});
}

QString monthPhrase(const QList<Item> &items)
{
    return fieldPhrase(items,
                       {u"month"_s, {}, monthName, monthName, [](bool) { return u"in "_s; }, {}});
}

QString capitalised(QString text)
{
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

} // namespace

QString CronDescriber::describe(const QString &expression)
{
    return describe(CronSchedule::parse(expression));
}

QString CronDescriber::describe(const CronSchedule &schedule)
{
    const QList<Item> &seconds = schedule.items(Field::second);
    const QList<Item> &minutes = schedule.items(Field::minute);
    const QList<Item> &hours = schedule.items(Field::hour);
    // Without a seconds field the second counts as 0, which lets five-field expressions reach the
    // exact-time branch. shownSecond stays empty for them, so no seconds are printed.
    const std::optional<int> second = schedule.hasSeconds() ? singleValue(seconds) : 0;
    const std::optional<int> minute = singleValue(minutes);
    const bool hourValuesOnly = std::all_of(hours.begin(), hours.end(), [](const Item &item) {
        return item.kind == Item::Kind::value && !item.step;
    });

    // The time of day: exact times where the fields allow, otherwise one phrase per field.
    QString time;
    bool exactTime = false;
    const std::optional<int> shownSecond = schedule.hasSeconds() ? second : std::nullopt;
    // With minute 0, hours "9,17" read "at 09:00 AM and 05:00 PM". A range or step among the hours
    // leads to the phrases per field instead.
    if (second && minute && hourValuesOnly) {
        QStringList times;
        for (const Item &item : hours) {
            times.append(timeOfDay(item.start, *minute, shownSecond));
        }
        time = u"at "_s + joinList(times);
        exactTime = true;
    } else if (second && minute && isAny(hours)) {
        time = u"every hour at minute "_s + number(*minute)
               + (shownSecond ? u", second "_s + number(*shownSecond) : QString());
    } else {
        QStringList parts;
        if (schedule.hasSeconds()) {
            parts.append(isAny(seconds) ? u"every second"_s : unitPhrase(seconds, u"second"_s));
        }
        if (!isAny(minutes)) {
            parts.append(unitPhrase(minutes, u"minute"_s));
        } else if (!schedule.hasSeconds() || std::all_of(seconds.begin(), seconds.end(), isPlain)) {
            parts.append(u"every minute"_s);
        }
        if (!isAny(hours)) {
            parts.append(hourPhrase(hours));
        }
        time = parts.join(u", "_s);
    }

    // The days: crontab's rule joins two restricted day fields with "or".
    const QList<Item> &monthDays = schedule.items(Field::dayOfMonth);
    const QList<Item> &weekdays = schedule.items(Field::dayOfWeek);
    QString days;
    // Only an exact time needs "every day"; a phrase such as "every 15 minutes" already implies
    // it.
    if (isAny(monthDays) && isAny(weekdays)) {
        days = exactTime ? u"every day"_s : QString();
    } else if (isAny(weekdays)) {
        days = dayOfMonthPhrase(monthDays);
    } else if (isAny(monthDays)) {
        days = dayOfWeekPhrase(weekdays);
    } else if (schedule.isRestricted(Field::dayOfMonth)
               && schedule.isRestricted(Field::dayOfWeek)) {
        days = dayOfMonthPhrase(monthDays) + u" or "_s + dayOfWeekPhrase(weekdays);
    } else {
        // One day field begins with "*" but steps: both must match.
        days = dayOfMonthPhrase(monthDays) + u", only "_s + dayOfWeekPhrase(weekdays);
    }

    const QList<Item> &months = schedule.items(Field::month);
    QString sentence = time;
    if (!days.isEmpty()) {
        // An exact time runs on into "on ..." or "every day" with a space. Other combinations take
        // a comma, as in "At 09:00 AM, every 2 days of the month, only on Monday".
        const bool onDays = days.startsWith(u"on "_s) || days.startsWith(u"every day"_s);
        sentence += (exactTime && onDays ? u" "_s : u", "_s) + days;
    }
    if (!isAny(months)) {
        sentence += u", "_s + monthPhrase(months);
    }
    return capitalised(sentence);
}

} // namespace tovrin
