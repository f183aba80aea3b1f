/*
 * Checks how CronSchedule parses cron text, matches a moment and searches for the next run.
 * Parsing is tested through exact refusal messages, matching through fixed moments. The next-run
 * tests compare nextRun with nextRunByStepping, first on a table with known answers and then on
 * seeded random expressions. The expected values need a local time zone at UTC+1 in winter and
 * UTC+2 in summer, with clock changes on 29 March and 25 October 2026; under another offset the
 * cases written in UTC fail.
 */
#include "services/runs/cron_schedule.h"

#include "models/exceptions.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Turns the outcome of a parse into text, so accepted and refused input can be compared the same
// way. Only FormatException is caught; another exception type escapes and fails the calling test.
QString refusalOf(const QString &text)
{
    try {
        CronSchedule::parse(text);
    } catch (const FormatException &error) {
        return error.message();
    }
    return u"(accepted)"_s;
}

// Reads the values as wall clock time. A time in the repeated autumn hour is ambiguous in this
// form, so the tests build those moments with Timestamp::fromUtc.
Timestamp local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                int millisecond = 0)
{
    return Timestamp::fromLocal(year, month, day, hour, minute, second, millisecond);
}

// Gives an empty optional the text "none", so a missing run and a found one go through the same
// comparison and stay readable in a failure.
std::string show(const std::optional<Timestamp> &value)
{
    return value ? value->toLocal().toIso8601().toStdString() : std::string("none");
}

} // namespace

TEST(CronScheduleTest, AcceptsTheDialect)
{
    struct Case
    {
        QString text;
        bool hasSeconds;
    };
    // Besides plain forms, the rows hold edge cases: tabs and line breaks separate fields,
    // surrounding blanks are ignored, 0-7 covers Sunday at both ends, and a step too large for a
    // 64-bit integer is still accepted. A sixth field shifts the others right, because the first
    // one then holds seconds.
    const Case cases[] = {
        {u"* * * * *"_s, false},         {u"0 9 * * 1-5"_s, false},
        {u"*/15 * * * *"_s, false},      {u"0,30 8-17/2 1,15 * *"_s, false},
        {u"10/15 * * * *"_s, false},     {u"30 8 * JAN-MAR mon-fri"_s, false},
        {u"0 0 * dec Sun,sat"_s, false}, {u"0 0 * * 0-7"_s, false},
        {u"  0\t9  * *\n * "_s, false},  {u"0 0 0 * * *"_s, true},
        {u"*/5 * * * * SUN"_s, true},    {u"*/99999999999999999999 * * * *"_s, false},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(refusalOf(row.text), u"(accepted)"_s);
        // A refused row would make parse throw and end the whole test, so hasSeconds is asked only
        // after acceptance and the later rows still run.
        if (refusalOf(row.text) == u"(accepted)"_s) {
            EXPECT_EQ(CronSchedule::parse(row.text).hasSeconds(), row.hasSeconds);
        }
    }
}

TEST(CronScheduleTest, RefusesWithMessagesNamingFieldAndText)
{
    // Far longer than what a message quotes: the last row expects the first 40 characters followed
    // by "...".
    const QString longField(100000, u'x');
    // The quoted part depends on the error. A bad step or reversed range quotes the item, an
    // out-of-range bound quotes just that bound ("32" from 1-32), and an empty item quotes the
    // entire field. "SAT-SUN" is refused because SUN counts as 0, below SAT at 6, although 5-7 is
    // a valid range. The full-width digit and the long s in "ſep" check that Unicode digits and
    // case mapping let no extra spellings through.
    const std::pair<QString, QString> cases[] = {
        {u""_s, u"expected 5 or 6 fields, found 0"_s},
        {u"   "_s, u"expected 5 or 6 fields, found 0"_s},
        {u"* * * *"_s, u"expected 5 or 6 fields, found 4"_s},
        {u"* * * * * * *"_s, u"expected 5 or 6 fields, found 7"_s},
        {u"@daily"_s, u"expected 5 or 6 fields, found 1"_s},
        {u"60 * * * *"_s, uR"(minute field "60" is out of range 0-59)"_s},
        {u"* 24 * * *"_s, uR"(hour field "24" is out of range 0-23)"_s},
        {u"* * 0 * *"_s, uR"(day of month field "0" is out of range 1-31)"_s},
        {u"* * 1-32 * *"_s, uR"(day of month field "32" is out of range 1-31)"_s},
        {u"* * * 13 *"_s, uR"(month field "13" is out of range 1-12)"_s},
        {u"* * * * 8"_s, uR"(day of week field "8" is out of range 0-7)"_s},
        {u"60 * * * * *"_s, uR"(second field "60" is out of range 0-59)"_s},
        {u"99999999999 * * * *"_s, uR"(minute field "99999999999" is out of range 0-59)"_s},
        {u"5-3 * * * *"_s, uR"(minute field "5-3" has its start after its end)"_s},
        {u"* * * * SAT-SUN"_s, uR"(day of week field "SAT-SUN" has its start after its end)"_s},
        {u"*/0 * * * *"_s, uR"(minute field "*/0" has a zero step)"_s},
        {u"* 1-5/00 * * *"_s, uR"(hour field "1-5/00" has a zero step)"_s},
        {u"*/ * * * *"_s, uR"(minute field "*/" is missing its step)"_s},
        {u"*/x * * * *"_s, uR"(minute field "*/x" has an invalid step)"_s},
        {u"*/2/3 * * * *"_s, uR"(minute field "*/2/3" has an invalid step)"_s},
        {u"/5 * * * *"_s, uR"(minute field "/5" is missing a value)"_s},
        {u"1-2-3 * * * *"_s, uR"(minute field "1-2-3" is not a valid range)"_s},
        {u"-5 * * * *"_s, uR"(minute field "-5" is not a valid range)"_s},
        {u"* * * * MON-"_s, uR"(day of week field "MON-" is not a valid range)"_s},
        {u"* * * FOO *"_s, uR"(month field "FOO" is not a month name)"_s},
        {u"* * * * funday"_s, uR"(day of week field "funday" is not a day name)"_s},
        {u"* * * * MONDAY"_s, uR"(day of week field "MONDAY" is not a day name)"_s},
        {u"* * * ſep *"_s, uR"(month field "ſep" is not a number or a month name)"_s},
        {u"* * * * L"_s, uR"(day of week field "L" is not a day name)"_s},
        {u"JAN * * * *"_s, uR"(minute field "JAN" is not a number)"_s},
        {u"? * * * *"_s, uR"(minute field "?" is not a number)"_s},
        {u"１ * * * *"_s, uR"(minute field "１" is not a number)"_s},
        {u"*-5 * * * *"_s, uR"(minute field "*" is not a number)"_s},
        {u"1,,2 * * * *"_s, uR"(minute field "1,,2" has an empty item)"_s},
        {u", * * * *"_s, uR"(minute field "," has an empty item)"_s},
        {u"* * * * 1,"_s, uR"(day of week field "1," has an empty item)"_s},
        {longField + u" * * * *"_s,
         u"minute field \""_s + QString(40, u'x') + u"...\" is not a number"_s},
    };
    for (const auto &[text, message] : cases) {
        // Cut short so that the 100,000-character row does not flood a failure report.
        SCOPED_TRACE(text.left(60).toStdString());
        EXPECT_EQ(refusalOf(text).toStdString(), message.toStdString());
    }
}

TEST(CronScheduleTest, RefusalIsAFormatErrorInItsTextForm)
{
    try {
        CronSchedule::parse(u"61 * * * *"_s);
        FAIL() << "accepted";
    } catch (const std::exception &error) {
        // The error is held as std::exception here, so errorText has to find the type name from a
        // base reference and put it before the message.
        EXPECT_EQ(errorText(error),
                  uR"(FormatException: minute field "61" is out of range 0-59)"_s);
    }
}

TEST(CronScheduleTest, MatchesLocalWallClockTime)
{
    struct Case
    {
        QString expression;
        Timestamp moment;
        bool matches;
    };
    const Case cases[] = {
        // lists, ranges and steps
        {u"0,30 * * * *"_s, local(2026, 12, 1, 10, 30), true},
        {u"0,30 * * * *"_s, local(2026, 12, 1, 10, 15), false},
        {u"* 9-17 * * *"_s, local(2026, 12, 1, 17, 59), true},
        {u"* 9-17 * * *"_s, local(2026, 12, 1, 18, 0), false},
        {u"*/15 * * * *"_s, local(2026, 12, 1, 10, 45), true},
        {u"*/15 * * * *"_s, local(2026, 12, 1, 10, 50), false},
        {u"5-20/5 * * * *"_s, local(2026, 12, 1, 10, 20), true},
        {u"5-20/5 * * * *"_s, local(2026, 12, 1, 10, 25), false},
        {u"10/20 * * * *"_s, local(2026, 12, 1, 10, 50), true},
        {u"10/20 * * * *"_s, local(2026, 12, 1, 10, 0), false},
        // names, also in ranges and in any letter case
        {u"0 9 * JAN-MAR *"_s, local(2027, 2, 10, 9, 0), true},
        {u"0 9 * JAN-MAR *"_s, local(2027, 4, 10, 9, 0), false},
        {u"0 9 * * mon-FRI"_s, local(2026, 12, 18, 9, 0), true},
        {u"0 9 * * mon-FRI"_s, local(2026, 12, 19, 9, 0), false},
        {u"0 9 * * Sat,sun"_s, local(2026, 12, 20, 9, 0), true},
        // Sunday as 0 and as 7
        {u"0 9 * * 0"_s, local(2026, 12, 20, 9, 0), true},
        {u"0 9 * * 7"_s, local(2026, 12, 20, 9, 0), true},
        {u"0 9 * * 5-7"_s, local(2026, 12, 20, 9, 0), true},
        {u"0 9 * * 5-7"_s, local(2026, 12, 17, 9, 0), false},
        // two restricted day fields: either; a day field beginning with "*" narrows
        {u"0 9 1 * 1"_s, local(2026, 12, 1, 9, 0), true},
        {u"0 9 1 * 1"_s, local(2026, 12, 7, 9, 0), true},
        {u"0 9 1 * 1"_s, local(2026, 12, 8, 9, 0), false},
        {u"0 9 */2 * 1"_s, local(2026, 12, 7, 9, 0), true},
        {u"0 9 */2 * 1"_s, local(2026, 12, 14, 9, 0), false},
        {u"0 9 */2 * 1"_s, local(2026, 12, 1, 9, 0), false},
        {u"0 9 1 * *"_s, local(2026, 12, 1, 9, 0), true},
        {u"0 9 1 * */2"_s, local(2026, 12, 1, 9, 0), true},
        {u"0 9 1 * */2"_s, local(2026, 12, 3, 9, 0), false},
        // 29 February
        {u"0 0 29 2 *"_s, local(2028, 2, 29), true},
        {u"0 0 29 2 *"_s, local(2027, 3, 1), false},
        // seconds count only with a seconds field
        {u"30 * * * * *"_s, local(2026, 12, 1, 10, 0, 30, 999), true},
        {u"30 * * * * *"_s, local(2026, 12, 1, 10, 0, 31), false},
        {u"0 10 * * *"_s, local(2026, 12, 1, 10, 0, 31), true},
        // local time, in summer too
        {u"0 12 * * *"_s, Timestamp::fromUtc(2026, 7, 1, 10, 0), true},
        {u"0 12 * * *"_s, Timestamp::fromUtc(2026, 12, 1, 11, 0), true},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE((row.expression + u" at "_s + row.moment.toLocal().toIso8601()).toStdString());
        EXPECT_EQ(CronSchedule::parse(row.expression).matches(row.moment), row.matches);
    }
}

// The result lies strictly after the start, by whole minutes for five fields and whole seconds for
// six, so smaller parts carry over: from 08:59:30 the 09:00 run is 09:00:30. A start that itself
// matches is skipped, which takes Friday 18 December 09:00 to Monday the 21st.
TEST(CronScheduleTest, NextRunEqualsTheStepByStepDefinition)
{
    struct Case
    {
        QString expression;
        Timestamp start;
        // Empty when no match lies within the search limit.
        std::optional<Timestamp> expected;
    };
    // Clocks go back at 01:00 UTC on this day, so the two moments are a real hour apart yet show
    // the same wall clock time.
    const Timestamp autumnFirstHalf = Timestamp::fromUtc(2026, 10, 25, 0, 30);  // 02:30 summer
    const Timestamp autumnSecondHalf = Timestamp::fromUtc(2026, 10, 25, 1, 30); // 02:30 winter
    // Both limits include their last step. 10 December 2026 to 10 December 2027 is exactly 365
    // days, or 525,600 minutes, and is found; 1 March 2027 to 1 March 2028 is 366 days because of
    // the leap day and gives none. With seconds, noon on the 24th is 1,209,600 steps after noon on
    // the 10th and is found, while a start at 11:59:59.999 would need 1,209,601.
    const Case cases[] = {
        // the minute keeps the start's seconds and fraction
        {u"0 9 * * *"_s, local(2026, 12, 1, 8, 59, 30), local(2026, 12, 1, 9, 0, 30)},
        {u"*/15 * * * *"_s, local(2026, 12, 1, 8, 59, 30, 250), local(2026, 12, 1, 9, 0, 30, 250)},
        {u"0 9 * * 1-5"_s, local(2026, 12, 18, 9, 0), local(2026, 12, 21, 9, 0)},
        // spring: 02:30 does not exist on 29 March
        {u"30 2 * * *"_s, local(2026, 3, 29), local(2026, 3, 30, 2, 30)},
        {u"* 2 * * *"_s, local(2026, 3, 29, 1, 59), local(2026, 3, 30, 2, 0)},
        {u"0 3 * * *"_s, local(2026, 3, 29, 1, 59), local(2026, 3, 29, 3, 0)},
        {u"15 30 2 * * *"_s, local(2026, 3, 29, 1, 0), local(2026, 3, 30, 2, 30, 15)},
        // autumn: 02:30 comes twice and matches both times
        {u"30 2 * * *"_s, local(2026, 10, 25), autumnFirstHalf},
        {u"30 2 * * *"_s, autumnFirstHalf, autumnSecondHalf},
        {u"30 2 * * *"_s, autumnSecondHalf, local(2026, 10, 26, 2, 30)},
        {u"0 2 * * *"_s, Timestamp::fromUtc(2026, 10, 25, 0, 59),
         Timestamp::fromUtc(2026, 10, 25, 1, 0)},
        {u"0 0 2 * * *"_s, Timestamp::fromUtc(2026, 10, 25, 0, 30),
         Timestamp::fromUtc(2026, 10, 25, 1, 0)},
        {u"0 3 * * *"_s, autumnFirstHalf, Timestamp::fromUtc(2026, 10, 25, 2, 0)},
        // month ends and leap days
        {u"0 0 31 * *"_s, local(2026, 4, 1), local(2026, 5, 31)},
        {u"0 0 29 2 *"_s, local(2027, 6, 1), local(2028, 2, 29)},
        {u"0 0 29 2 *"_s, local(2027, 2, 1), std::nullopt},
        {u"59 23 28-31 2 *"_s, local(2028, 2, 28, 23, 59), local(2028, 2, 29, 23, 59)},
        {u"0 0 1 * *"_s, local(2026, 12, 31, 23, 59, 59), local(2027, 1, 1, 0, 0, 59)},
        // never matching: the whole limit
        {u"0 0 30 2 *"_s, local(2026, 12, 1), std::nullopt},
        {u"0 0 0 30 2 *"_s, local(2027, 2, 20), std::nullopt},
        // the one-year limit (525,600 minutes)
        {u"0 12 10 12 *"_s, local(2026, 12, 10, 12, 0), local(2027, 12, 10, 12, 0)},
        {u"0 12 28 2 *"_s, local(2027, 2, 28, 12, 0, 30), local(2028, 2, 28, 12, 0, 30)},
        {u"0 12 1 3 *"_s, local(2027, 3, 1, 12, 0, 30), std::nullopt},
        // the fourteen-day limit (1,209,600 seconds)
        {u"0 0 12 24 12 *"_s, local(2026, 12, 10, 12, 0, 0, 500),
         local(2026, 12, 24, 12, 0, 0, 500)},
        {u"0 0 12 24 12 *"_s, local(2026, 12, 10, 11, 59, 59, 999), std::nullopt},
        {u"0 0 0 1 * *"_s, local(2026, 12, 10), std::nullopt},
        {u"*/7 * * * * *"_s, local(2026, 12, 1, 10, 0, 57, 1), local(2026, 12, 1, 10, 1, 0, 1)},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(
            (row.expression + u" from "_s + row.start.toLocal().toIso8601()).toStdString());
        const CronSchedule schedule = CronSchedule::parse(row.expression);
        const std::optional<Timestamp> fast = schedule.nextRun(row.start);
        // The known answer comes first, because comparing only the two searches would miss an
        // error they share.
        EXPECT_EQ(show(fast), show(row.expected));
        EXPECT_EQ(show(fast), show(schedule.nextRunByStepping(row.start)));
    }
}

TEST(CronScheduleTest, NextRunEqualsStepsForRandomSchedulesAroundClockChanges)
{
    // Seeded, so a failure repeats. Dense schedules keep the step-by-step reference quick.
    QRandomGenerator random(20261025);
    // bounded excludes its upper limit, so high + 1 makes both ends reachable.
    const auto pick = [&](int low, int high) { return int(random.bounded(low, high + 1)); };
    // Picks one of five forms: wildcard, single value, range, step or pair. The draws come from
    // one shared generator, so adding or reordering a pick changes the expressions that follow.
    const auto field = [&](int low, int high) {
        switch (pick(0, 4)) {
        case 0:
            return u"*"_s;
        case 1:
            return u"%1"_s.arg(pick(low, high));
        case 2: {
            const int a = pick(low, high);
            // The end is drawn from a upwards, since parse refuses a range that starts after its
            // end.
            return u"%1-%2"_s.arg(a).arg(pick(a, high));
        }
        case 3:
            return u"*/%1"_s.arg(pick(1, 7));
        default:
            return u"%1,%2"_s.arg(pick(low, high)).arg(pick(low, high));
        }
    };
    // The starts sit close to where calendar arithmetic turns: two minutes before the spring gap,
    // 30 seconds before the clocks go back, the first moment of winter time, the evening before a
    // leap day and the end of a year. Uneven seconds and milliseconds show whether they are
    // carried over.
    const Timestamp starts[] = {local(2026, 3, 28, 22, 0, 17, 5),
                                local(2026, 3, 29, 1, 58),
                                local(2026, 10, 24, 23, 0),
                                Timestamp::fromUtc(2026, 10, 25, 0, 59, 30),
                                Timestamp::fromUtc(2026, 10, 25, 1, 0),
                                local(2028, 2, 28, 23, 30),
                                local(2026, 12, 31, 23, 58, 59, 999)};
    for (int i = 0; i < 300; ++i) {
        // Fixed hours are drawn from 0 to 4, so many runs fall near the clock change between 02:00
        // and 03:00. Date and month stay open, which keeps the next run days away rather than
        // months; about one expression in four also restricts the weekday.
        QString expression = field(0, 59) + u' ' + field(0, 4) + u' ' + u"* * "_s
                             + (pick(0, 3) == 0 ? field(0, 7) : u"*"_s);
        // About one expression in three gets a seconds field, which brings in one-second steps and
        // the fourteen-day limit.
        if (pick(0, 2) == 0) {
            expression.prepend(field(0, 59) + u' ');
        }
        const Timestamp start = starts[pick(0, int(std::size(starts)) - 1)];
        SCOPED_TRACE((expression + u" from "_s + start.toIso8601()).toStdString());
        const CronSchedule schedule = CronSchedule::parse(expression);
        EXPECT_EQ(show(schedule.nextRun(start)), show(schedule.nextRunByStepping(start)));
    }
}
