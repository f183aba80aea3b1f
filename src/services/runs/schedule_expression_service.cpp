/*
 * Reads English periodicities by trying anchored patterns in turn on a normalised copy of the
 * text. The first form that matches range-checks its numbers, which the patterns limit only by
 * digit count, and passes cron text to buildResult. An optional time suffix goes through
 * parseTime, whose hour and minute are written minute first, as cron orders its fields. Nothing is
 * kept between calls except the compiled patterns and the weekday table.
 */
#include "services/runs/schedule_expression_service.h"

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "services/runs/cron_describer.h"

#include <QHash>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The grammar's patterns are read as ECMAScript reads them (see EcmaText).
const QString &kEcmaSpace = EcmaText::spaceClass();

QString trimmed(const QString &text)
{
    return EcmaText::trimmed(text);
}

// Captured numbers have one or two ASCII digits.
int numberOf(const QRegularExpressionMatch &match, int group)
{
    return match.capturedView(group).toInt();
}

// Numbers follow cron, with Sunday as 0. An unlisted name would also give 0, the default of
// QHash::value, so every name the day pattern in tryParseEnglish accepts needs an entry here, in
// lower case.
int weekdayByName(const QString &name)
{
    static const QHash<QString, int> weekdays{
        {u"sunday"_s, 0},  {u"sun"_s, 0},      {u"monday"_s, 1}, {u"mon"_s, 1},
        {u"tuesday"_s, 2}, {u"tue"_s, 2},      {u"tues"_s, 2},   {u"wednesday"_s, 3},
        {u"wed"_s, 3},     {u"thursday"_s, 4}, {u"thu"_s, 4},    {u"thur"_s, 4},
        {u"thurs"_s, 4},   {u"friday"_s, 5},   {u"fri"_s, 5},    {u"saturday"_s, 6},
        {u"sat"_s, 6},
    };
    return weekdays.value(name);
}

} // namespace

QString ScheduleExpressionService::normalizeInput(const QString &text)
{
    QString normalized = trimmed(text).toLower();
    static const QRegularExpression separators(u"[,-]+"_s);
    static const QRegularExpression spaces(kEcmaSpace + u'+');
    // Separators go first, since a comma followed by a space becomes two spaces, which the next
    // replacement folds into one: "Monthly, on the-1st" ends as "monthly on the 1st".
    normalized.replace(separators, u" "_s);
    normalized.replace(spaces, u" "_s);
    return normalized;
}

ScheduleExpressionService::ParsedTime ScheduleExpressionService::parseTime(const QString &text)
{
    const QString time = trimmed(text).toLower();
    static const QRegularExpression timePattern(uR"((\d{1,2})(?::(\d{2}))?)"_s + kEcmaSpace
                                                    + uR"(*(am|pm)?)"_s,
                                                QRegularExpression::CaseInsensitiveOption);
    // The pattern has no anchors, so the checks below demand that the match spans the whole text:
    // "123" matches only as "12" and is refused, as is "9:5", because minutes need two digits.
    const QRegularExpressionMatch match = timePattern.match(time);
    if (!match.hasMatch() || match.capturedStart(0) != 0
        || match.capturedLength(0) != time.size()) {
        throw FormatException(u"Unsupported time \""_s + text
                              + u"\". Use formats like 9am or 8:30pm."_s);
    }
    ParsedTime parsed;
    parsed.hour = numberOf(match, 1);
    parsed.minute = match.hasCaptured(2) ? numberOf(match, 2) : 0;
    if (parsed.minute > 59) {
        throw FormatException(u"Minute must be between 0 and 59."_s);
    }
    if (match.hasCaptured(3)) {
        if (parsed.hour < 1 || parsed.hour > 12) {
            throw FormatException(u"12-hour times must use hours from 1 to 12."_s);
        }
        // Noon and midnight are the special cases: 12pm stays 12 and 12am becomes 0, while 8:30pm
        // becomes 20:30.
        const bool pm = match.capturedView(3).compare(u"pm", Qt::CaseInsensitive) == 0;
        if (pm && parsed.hour != 12) {
            parsed.hour += 12;
        } else if (!pm && parsed.hour == 12) {
            parsed.hour = 0;
        }
    } else if (parsed.hour > 23) {
        throw FormatException(u"24-hour times must use hours from 0 to 23."_s);
    }
    return parsed;
}

// Blank text gives none, while an unknown phrase, or a known one with a bad number or time,
// throws. The patterns rely on normalised input: they are lower case and expect single spaces.
std::optional<ScheduleExpressionParseResult>
ScheduleExpressionService::tryParseEnglish(const QString &text) const
{
    const QString input = normalizeInput(text);
    if (input.isEmpty()) {
        return std::nullopt;
    }
    // The optional " at <time>" of a form, 9am when absent.
    const auto timeOf = [](const QRegularExpressionMatch &match, int group) {
        return match.hasCaptured(group) ? parseTime(match.captured(group)) : ParsedTime{9, 0};
    };
    // 8:30am gives "30 8", to which the calling form appends the last three fields.
    const auto daily = [](const ParsedTime &time) {
        return u"%1 %2"_s.arg(time.minute).arg(time.hour);
    };

    static const QRegularExpression minutes(uR"(^every (\d{1,2}) minutes?$)"_s);
    static const QRegularExpression hours(
        uR"(^every (\d{1,2}) hours?(?: at minute (\d{1,2}))?$)"_s);
    static const QRegularExpression weekdays(
        uR"(^(?:every )?(weekday|weekdays|weekend|weekends)(?: at (.+))?$)"_s);
    static const QRegularExpression everyDay(uR"(^(?:every day|daily)(?: at (.+))?$)"_s);
    static const QRegularExpression dayOfWeek(
        uR"(^(?:every )?(monday|mon|tuesday|tue|tues|wednesday|wed|thursday|thu|thur|thurs|friday|fri|saturday|sat|sunday|sun)(?: at (.+))?$)"_s);
    static const QRegularExpression monthly(
        uR"(^(?:every month|monthly) on (?:day )?(?:the )?(\d{1,2})(?:st|nd|rd|th)?(?: at (.+))?$)"_s);

    QRegularExpressionMatch match = minutes.match(input);
    if (match.hasMatch()) {
        const int interval = numberOf(match, 1);
        if (interval < 1 || interval > 59) {
            throw FormatException(u"Minute intervals must be between 1 and 59."_s);
        }
        // A cron step restarts with the hour, so 25 gives minutes 0, 25 and 50 and then 0 again.
        return buildResult(u"*/%1 * * * *"_s.arg(interval), input);
    }

    match = hours.match(input);
    if (match.hasMatch()) {
        const int interval = numberOf(match, 1);
        if (interval < 1 || interval > 23) {
            throw FormatException(u"Hour intervals must be between 1 and 23."_s);
        }
        const int minute = match.hasCaptured(2) ? numberOf(match, 2) : 0;
        if (minute > 59) {
            throw FormatException(u"Minute must be between 0 and 59."_s);
        }
        return buildResult(u"%1 */%2 * * *"_s.arg(minute).arg(interval), input);
    }

    // The hours pattern requires a number, so these two phrases are compared as they stand.
    if (input == u"hourly" || input == u"every hour") {
        return buildResult(u"0 * * * *"_s, input);
    }

    match = weekdays.match(input);
    if (match.hasMatch()) {
        const ParsedTime time = timeOf(match, 2);
        const bool weekend = match.capturedView(1).startsWith(u"weekend");
        return buildResult(daily(time) + (weekend ? u" * * 0,6"_s : u" * * 1-5"_s), input);
    }

    match = everyDay.match(input);
    if (match.hasMatch()) {
        return buildResult(daily(timeOf(match, 1)) + u" * * *"_s, input);
    }

    match = dayOfWeek.match(input);
    if (match.hasMatch()) {
        const ParsedTime time = timeOf(match, 2);
        return buildResult(daily(time) + u" * * %1"_s.arg(weekdayByName(match.captured(1))), input);
    }

    match = monthly.match(input);
    if (match.hasMatch()) {
        // Parsed before the day is checked, so a bad time is reported first when both are wrong.
        // "monthly on the 1st at 8:30am" becomes "30 8 1 * *".
        const ParsedTime time = timeOf(match, 2);
        const int day = numberOf(match, 1);
        if (day < 1 || day > 31) {
            throw FormatException(u"Month day must be between 1 and 31."_s);
        }
        return buildResult(daily(time) + u" %1 * *"_s.arg(day), input);
    }

    throw FormatException(
        uR"(Unsupported periodicity. Try "every 15 minutes", "weekdays at 9am", or "monthly on 1 at 8:30am".)"_s);
}

ScheduleExpressionParseResult ScheduleExpressionService::parseEnglish(const QString &text) const
{
    std::optional<ScheduleExpressionParseResult> result = tryParseEnglish(text);
    if (!result) {
        throw FormatException(u"Periodicity is required."_s);
    }
    return *std::move(result);
}

QString ScheduleExpressionService::describeCron(const QString &cron) const
{
    return CronDescriber::describe(cron);
}

ScheduleExpressionParseResult
ScheduleExpressionService::buildResult(const QString &crontab, const QString &periodicity) const
{
    // Described from the cron text alone, so "daily" and "every day at 9am" read the same.
    return {crontab, periodicity, describeCron(crontab)};
}

} // namespace tovrin
