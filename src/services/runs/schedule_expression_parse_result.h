#pragma once

#include <QString>

namespace tovrin {

// An English periodicity read into cron text.
struct ScheduleExpressionParseResult
{
    QString crontab;     // five fields: minute, hour, day of month, month, day of week
    QString periodicity; // the normalised English input
    QString description; // the English description of the cron text
};

} // namespace tovrin
