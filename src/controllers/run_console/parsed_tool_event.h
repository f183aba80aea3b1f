#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// What the detail lines of a tool-event text report.
enum class ToolEventDetailKind {
    none,
    status,
    result,
    error,
};

// A tool-event text taken apart: the "Tool call: " line that names the call and the detail block
// ("Tool status: ", "Tool result: " or "Tool error: " up to the end of the text).
struct ParsedToolEvent
{
    QString groupKey;
    QString callLine;
    QString detailText;
    ToolEventDetailKind detailKind = ToolEventDetailKind::none;

    // None when the text holds no "Tool call: " line (after blank lines are dropped). Never
    // throws; any text is accepted.
    static std::optional<ParsedToolEvent> tryParse(const QString &text);

    // The lines of a text, split at "\n", "\r\n" and "\r", nothing trimmed or dropped.
    static QStringList splitLines(const QString &text);

    bool operator==(const ParsedToolEvent &other) const = default;
};

} // namespace tovrin
