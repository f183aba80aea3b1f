#pragma once

#include "services/runs/schedule_expression_parse_result.h"

#include <QString>

#include <optional>

namespace tovrin {

// Translates a fixed English grammar of periodicities ("every 15 minutes", "weekdays at 9am",
// "monthly on the 1st at 8:30am") into five-field cron text, and describes cron text in English.
// Stateless. Every refusal is a FormatException whose message the panes show.
class ScheduleExpressionService final
{
public:
    // None when the normalised text is empty.
    std::optional<ScheduleExpressionParseResult> tryParseEnglish(const QString &text) const;
    // Empty text raises "Periodicity is required.".
    ScheduleExpressionParseResult parseEnglish(const QString &text) const;
    // Raises the cron parser's error for text it refuses.
    QString describeCron(const QString &cron) const;

private:
    struct ParsedTime
    {
        int hour = 0;
        int minute = 0;
    };

    static QString normalizeInput(const QString &text);
    static ParsedTime parseTime(const QString &text);
    ScheduleExpressionParseResult buildResult(const QString &crontab,
                                              const QString &periodicity) const;
};

} // namespace tovrin
