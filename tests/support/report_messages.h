#pragma once

#include "models/html_report_message.h"
#include "models/message.h"
#include "models/timestamp.h"

namespace tovrin::test {

inline HtmlReportMessage htmlReport(const QString &html,
                                    const QString &title = QStringLiteral("Report"))
{
    HtmlReportMessage report;
    report.title = title;
    report.html = html;
    report.fallbackText = title;
    return report;
}

// The user's message that asks for a report, at a fixed time so that screenshots stay the same.
inline Message userMessage(const QString &text,
                           const Timestamp &timestamp = Timestamp::fromLocal(2024, 5, 1, 9, 29, 0))
{
    Message message;
    message.text = text;
    message.isUser = true;
    message.timestamp = timestamp;
    return message;
}

// A message of the report kind carrying payload, as a run leaves it in the transcript.
inline Message reportMessage(QStringView kind, const Json &payload)
{
    Message message;
    message.text = QStringLiteral("report fallback");
    message.kind = kind.toString();
    message.payload = payload;
    message.timestamp = Timestamp::fromLocal(2024, 5, 1, 9, 30, 0);
    return message;
}

} // namespace tovrin::test
