#pragma once

#include <QString>

namespace tovrin {

// One progress event of one tool call ("call_started", "result" or "error"), as the run's
// console and activity line show it.
struct ToolStreamEvent
{
    QString kind;
    // The model's tool-call id; may be empty.
    QString id;
    QString name;
    // The call's arguments as compact JSON text.
    QString arguments;
    // The text after the arrow: the tool's output, the error or a status; shown unchanged.
    QString output;

    // The trimmed id, or without one "<name>:<arguments>"; the events of one call share it.
    QString identityKey() const;
    // "Tool call: <name>(<arguments>)".
    QString callText() const;
    // The call text and a second line: "Tool result: <name> -> <output>", "Tool error: <name> ->
    // <output>", or for any other kind "Tool status: running".
    QString toDisplayText() const;
    // "Tool result: <name>", "Tool error: <name>", or "Tool call: <name>" for any other kind.
    QString toSummaryText() const;

    // A tool's output as an event shows it: line feeds as blanks, trimmed, and past 400
    // characters its first 400 followed by "...".
    static QString shortOutput(const QString &output);

    friend bool operator==(const ToolStreamEvent &, const ToolStreamEvent &) = default;
};

} // namespace tovrin
