/*
 * Checks the translation of English schedule phrases into five-field cron text, along with the
 * refusals and their exact messages. The first test runs a table of phrases through a helper that
 * folds result, refusal and blank input into one string. Others look at the remaining fields of
 * the result and at the difference between the two parse calls. A further test feeds generated
 * phrases through the cron parser, so that translator and parser stay in agreement.
 */
#include "services/runs/schedule_expression_service.h"

#include "models/exceptions.h"
#include "services/runs/cron_schedule.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Used when a phrase does not fit the grammar at all. A phrase that fits but holds a number out of
// range gets a message of its own.
const QString kUnsupported =
    uR"(Unsupported periodicity. Try "every 15 minutes", "weekdays at 9am", or "monthly on 1 at 8:30am".)"_s;

// The cron text, or the refusal's message.
QString outcomeOf(const QString &text)
{
    // Only FormatException counts as a refusal; any other exception escapes and fails the test.
    try {
        const std::optional<ScheduleExpressionParseResult> result =
            ScheduleExpressionService().tryParseEnglish(text);
        return result ? result->crontab : u"(none)"_s;
    } catch (const FormatException &error) {
        return error.message();
    }
}

} // namespace

TEST(ScheduleExpressionServiceTest, TranslatesTheGrammar)
{
    // Numbers take at most two digits, so 60 minutes is a range error while 100 is no phrase at
    // all. Day phrases without a time mean 9:00. A time without am or pm is read on the 24-hour
    // clock; with them 12am is hour 0, 12pm stays 12 and 1pm becomes 13. Leading zeros are
    // dropped, and the hour interval is checked before its minute. Commas and hyphens act as
    // blanks, but only after the ends were trimmed, so "daily," keeps a trailing blank and is
    // refused.
    const std::pair<QString, QString> cases[] = {
        {u"Every 15 Minutes"_s, u"*/15 * * * *"_s},
        {u"every 1 minute"_s, u"*/1 * * * *"_s},
        {u"every 0 minutes"_s, u"Minute intervals must be between 1 and 59."_s},
        {u"every 60 minutes"_s, u"Minute intervals must be between 1 and 59."_s},
        {u"every 100 minutes"_s, kUnsupported},
        {u"every 2 hours at minute 30"_s, u"30 */2 * * *"_s},
        {u"every 05 hours"_s, u"0 */5 * * *"_s},
        {u"every 24 hours"_s, u"Hour intervals must be between 1 and 23."_s},
        {u"every 0 hours at minute 99"_s, u"Hour intervals must be between 1 and 23."_s},
        {u"every 2 hours at minute 60"_s, u"Minute must be between 0 and 59."_s},
        {u"every hour at minute 5"_s, kUnsupported},
        {u"hourly"_s, u"0 * * * *"_s},
        {u"every hour"_s, u"0 * * * *"_s},
        {u"weekends at 10:30am"_s, u"30 10 * * 0,6"_s},
        {u"every weekday"_s, u"0 9 * * 1-5"_s},
        {u"Weekdays, at 9AM"_s, u"0 9 * * 1-5"_s},
        {u"weekend"_s, u"0 9 * * 0,6"_s},
        {u"mon at 7"_s, u"0 7 * * 1"_s},
        {u"every thurs at 17:05"_s, u"5 17 * * 4"_s},
        {u"sunday at 11 pm"_s, u"0 23 * * 0"_s},
        {u"daily at 12am"_s, u"0 0 * * *"_s},
        {u"daily at 12pm"_s, u"0 12 * * *"_s},
        {u"daily at 1pm"_s, u"0 13 * * *"_s},
        {u"daily at 00:00"_s, u"0 0 * * *"_s},
        {u"daily at 13pm"_s, u"12-hour times must use hours from 1 to 12."_s},
        {u"daily at 0am"_s, u"12-hour times must use hours from 1 to 12."_s},
        {u"daily at 24"_s, u"24-hour times must use hours from 0 to 23."_s},
        {u"daily at 9:60"_s, u"Minute must be between 0 and 59."_s},
        {u"daily at 9:5am"_s, uR"(Unsupported time "9:5am". Use formats like 9am or 8:30pm.)"_s},
        {u"daily at noon"_s, uR"(Unsupported time "noon". Use formats like 9am or 8:30pm.)"_s},
        {u"daily at 9am tomorrow"_s,
         uR"(Unsupported time "9am tomorrow". Use formats like 9am or 8:30pm.)"_s},
        {u"daily at ９am"_s, uR"(Unsupported time "９am". Use formats like 9am or 8:30pm.)"_s},
        {u"monthly on the 1st at 8:30am"_s, u"30 8 1 * *"_s},
        {u"every month on day 15"_s, u"0 9 15 * *"_s},
        {u"monthly on 31st at 23:59"_s, u"59 23 31 * *"_s},
        {u"monthly on 32"_s, u"Month day must be between 1 and 31."_s},
        // the time is read before the day is checked
        {u"monthly on 0 at 25"_s, u"24-hour times must use hours from 0 to 23."_s},
        {u"every-day"_s, u"0 9 * * *"_s},
        {u"daily,"_s, kUnsupported},
        {u"every\u00A0day\u3000at\u20039am"_s, u"0 9 * * *"_s},
        {u"daily at 9\u00A0pm"_s, u"0 21 * * *"_s},
        {u"every 99999999999 minutes"_s, kUnsupported},
        {QString(100000, u'x'), kUnsupported},
        {u"every \xD800 minutes"_s, kUnsupported},
        {u""_s, u"(none)"_s},
        {u"\u00A0 \t"_s, u"(none)"_s},
        // nothing is trimmed after the separators became blanks
        {u" ,-\u00A0 "_s, kUnsupported},
    };
    for (const auto &[text, outcome] : cases) {
        // One phrase is 100,000 characters long, so the trace shows just the start.
        SCOPED_TRACE(text.left(60).toStdString());
        EXPECT_EQ(outcomeOf(text).toStdString(), outcome.toStdString());
    }
}

TEST(ScheduleExpressionServiceTest, ResultHoldsCronNormalisedInputAndDescription)
{
    const ScheduleExpressionService service;
    const ScheduleExpressionParseResult result = service.parseEnglish(u"  Weekdays,  at 9AM "_s);
    EXPECT_EQ(result.crontab, u"0 9 * * 1-5"_s);
    // The stored phrase is lower-cased, the comma has become a blank, and runs of blanks have
    // shrunk to one.
    EXPECT_EQ(result.periodicity, u"weekdays at 9am"_s);
    EXPECT_EQ(result.description, u"At 09:00 AM on Monday through Friday"_s);
    EXPECT_EQ(service.tryParseEnglish(u"Every-Day"_s)->periodicity, u"every day"_s);
}

TEST(ScheduleExpressionServiceTest, BlankInputIsRequiredOnlyByParseEnglish)
{
    const ScheduleExpressionService service;
    // Blank input is no error here: the optional is just empty. parseEnglish below turns the same
    // input into an exception.
    EXPECT_FALSE(service.tryParseEnglish(u" \t "_s).has_value());
    try {
        service.parseEnglish(u" \t "_s);
        FAIL() << "accepted";
    } catch (const std::exception &error) {
        // errorText puts the type's name before the message, so this checks both at once.
        EXPECT_EQ(errorText(error), u"FormatException: Periodicity is required."_s);
    }
}

TEST(ScheduleExpressionServiceTest, EveryProducedCronParsesAndIsDescribed)
{
    const ScheduleExpressionService service;
    QStringList phrases;
    for (int n = 1; n <= 59; ++n) {
        // Padded to two digits, so 1 becomes "01" and the check for leading zeros below has
        // something to catch.
        phrases << u"every %1 minutes"_s.arg(n, 2, 10, QLatin1Char('0'));
    }
    for (int n = 1; n <= 23; ++n) {
        // The minute runs from 2 to 46, so it stays within 0 to 59 for each hour interval.
        phrases << u"every %1 hours at minute %2"_s.arg(n).arg(n * 2);
    }
    const QStringList days{u"weekdays"_s, u"weekend"_s, u"daily"_s,
                           u"tues"_s,     u"sunday"_s,  u"monthly on the 31st"_s};
    const QStringList times{u"12am"_s, u"09:30am"_s, u"12pm"_s, u"11:59 pm"_s, u"0"_s, u"23:05"_s};
    // Six days with six times give 36 phrases, which cover both ends of the day and both clock
    // styles.
    for (const QString &day : days) {
        for (const QString &time : times) {
            phrases << day + u" at "_s + time;
        }
    }
    phrases << u"hourly"_s;
    for (const QString &phrase : phrases) {
        SCOPED_TRACE(phrase.toStdString());
        const ScheduleExpressionParseResult result = service.parseEnglish(phrase);
        // The translator writes five fields, and parse() would throw if it did not accept them.
        EXPECT_FALSE(CronSchedule::parse(result.crontab).hasSeconds());
        EXPECT_FALSE(result.description.isEmpty());
        static const QRegularExpression leadingZero(uR"((^|[ /,-])0\d)"_s);
        EXPECT_FALSE(result.crontab.contains(leadingZero)) << result.crontab.toStdString();
    }
}

TEST(ScheduleExpressionServiceTest, DescribeCronRaisesTheParsersError)
{
    try {
        ScheduleExpressionService().describeCron(u"61 * * * *"_s);
        FAIL() << "accepted";
    } catch (const FormatException &error) {
        // The parser's message, with field name, value and range, reaches the caller unchanged.
        EXPECT_EQ(error.message(), uR"(minute field "61" is out of range 0-59)"_s);
    }
}
