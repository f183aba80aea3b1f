#pragma once

#include <QString>

namespace tovrin {

class CronSchedule;

// Renders a cron expression as one short English sentence, times of day written like
// "09:30 AM": "At 09:00 AM on Monday through Friday", "Every 15 minutes".
class CronDescriber final
{
public:
    // Throws the parser's FormatException for text it refuses.
    static QString describe(const QString &expression);
    static QString describe(const CronSchedule &schedule);
};

} // namespace tovrin
