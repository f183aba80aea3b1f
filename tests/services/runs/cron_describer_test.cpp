/*
 * Pins down the English sentences that CronDescriber::describe produces for cron expressions of
 * five fields, or six when a seconds field comes first. One table compares exact wording, a second
 * test expects a FormatException for malformed text, and a third crosses several item forms with
 * the six fields and checks only the rough shape of the answer. The tests share no state, so they
 * can run in any order.
 */
#include "services/runs/cron_describer.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

TEST(CronDescriberTest, DescribesExpressions)
{
    // Wording depends on how the fields combine. A single minute with single or listed hours
    // becomes clock times, while a stepped minute turns the hours into a window that ends on the
    // last covered minute: hours 9-17 end at 05:59 PM. Two restricted day fields are joined with
    // "or", but a day of month starting with "*" gives "only on", because both must then hold.
    const std::pair<QString, QString> cases[] = {
        // what the English grammar produces
        {u"*/15 * * * *"_s, u"Every 15 minutes"_s},
        {u"*/1 * * * *"_s, u"Every minute"_s},
        {u"30 */2 * * *"_s, u"At minute 30, every 2 hours"_s},
        {u"0 * * * *"_s, u"Every hour at minute 0"_s},
        {u"30 10 * * 0,6"_s, u"At 10:30 AM on Sunday and Saturday"_s},
        {u"0 9 * * 1-5"_s, u"At 09:00 AM on Monday through Friday"_s},
        {u"0 7 * * 1"_s, u"At 07:00 AM on Monday"_s},
        {u"0 0 * * *"_s, u"At 12:00 AM every day"_s},
        {u"0 12 * * *"_s, u"At 12:00 PM every day"_s},
        {u"59 23 * * *"_s, u"At 11:59 PM every day"_s},
        {u"30 8 1 * *"_s, u"At 08:30 AM on day 1 of the month"_s},
        // written by hand: names, ranges, steps, lists, a seconds field
        {u"* * * * *"_s, u"Every minute"_s},
        {u"0 9,17 * * mon-fri"_s, u"At 09:00 AM and 05:00 PM on Monday through Friday"_s},
        {u"*/10 9-17 * * 1-5"_s,
         u"Every 10 minutes, between 09:00 AM and 05:59 PM, on Monday through Friday"_s},
        {u"0,30 * * * *"_s, u"At minutes 0 and 30"_s},
        {u"5-10 * * * *"_s, u"At minutes 5 through 10"_s},
        {u"10/20 * * * *"_s, u"Every 20 minutes from 10"_s},
        {u"0 0 1,15 * *"_s, u"At 12:00 AM on days 1 and 15 of the month"_s},
        {u"0 0 29 2 *"_s, u"At 12:00 AM on day 29 of the month, in February"_s},
        {u"0 6 * JAN-MAR,dec 7"_s,
         u"At 06:00 AM on Sunday, in January through March and December"_s},
        {u"0 0 1 */3 *"_s, u"At 12:00 AM on day 1 of the month, every 3 months"_s},
        {u"0 12 13 * 5"_s, u"At 12:00 PM on day 13 of the month or on Friday"_s},
        {u"0 12 */2 * 1"_s, u"At 12:00 PM, every 2 days of the month, only on Monday"_s},
        {u"* * * * * *"_s, u"Every second"_s},
        {u"*/5 * * * * *"_s, u"Every 5 seconds"_s},
        {u"15 30 8 * * *"_s, u"At 08:30:15 AM every day"_s},
        {u"0 0 12 * * SUN"_s, u"At 12:00:00 PM on Sunday"_s},
        {u"30 */5 * * * *"_s, u"At second 30, every 5 minutes"_s},
        {u"0 * 9 * * *"_s, u"At second 0, every minute, between 09:00 AM and 09:59 AM"_s},
        {u"0 */3 * * *"_s, u"At minute 0, every 3 hours"_s},
        {u"0 9 */3 * *"_s, u"At 09:00 AM, every 3 days of the month"_s},
        {u"0 9 * * 2-5/2"_s,
         u"At 09:00 AM, every 2 days of the week from Tuesday through Friday"_s},
        {u"0 2/4 * * *"_s, u"At minute 0, every 4 hours from 02:00 AM"_s},
        {u"1,3-4,*/6 9 * * *"_s,
         u"At minutes 1 and 3 through 4 and every 6 minutes, between 09:00 AM and 09:59 AM"_s},
    };
    for (const auto &[expression, sentence] : cases) {
        SCOPED_TRACE(expression.toStdString());
        EXPECT_EQ(CronDescriber::describe(expression).toStdString(), sentence.toStdString());
    }
}

TEST(CronDescriberTest, RefusesWhatTheParserRefuses)
{
    // Covers wrong field counts (none, four, and "@daily" as one) and an unknown day name.
    for (const QString &text : {u""_s, u"* * * *"_s, u"0 9 * * FUN"_s, u"@daily"_s}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_THROW(CronDescriber::describe(text), FormatException);
    }
}

TEST(CronDescriberTest, DescribesEveryAcceptedFormOfItem)
{
    // Every kind of item in every field, alone and in lists, with and without a seconds field.
    const QStringList items{u"*"_s,     u"*/3"_s, u"2"_s,        u"2-5"_s,
                            u"2-5/2"_s, u"2/4"_s, u"1,3-4,*/6"_s};
    // The values stay between 1 and 6, so the same item is in range for months, which start at 1,
    // and for weekdays, which end at 7.
    for (const QString &item : items) {
        for (int field = 0; field < 6; ++field) {
            // The base means 09:00:00 every day, with seconds at index 0.
            QStringList fields{u"0"_s, u"0"_s, u"9"_s, u"*"_s, u"*"_s, u"*"_s};
            fields[field] = item;
            // Dropping the first entry gives the five-field form. For field 0 that also drops the
            // item, so the shorter expression is then plain "0 9 * * *".
            for (const QString &expression : {fields.mid(1).join(u' '), fields.join(u' ')}) {
                SCOPED_TRACE(expression.toStdString());
                const QString sentence = CronDescriber::describe(expression);
                EXPECT_FALSE(sentence.isEmpty());
                EXPECT_TRUE(sentence.front().isUpper());
            }
        }
    }
}
