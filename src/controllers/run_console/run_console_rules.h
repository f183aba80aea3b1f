#pragma once

#include "models/message.h"

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

namespace tovrin {

// What the Run Console draws as the body of one console item.
enum class ConsoleBodyKind {
    htmlReport,
    markdownReport,
    svgReport,
    compiledRun,
    fileAccessCard,
    inputCard,
    lifecycleNote,
    detailedDelegatedResult,
    stockChart,
    toolEvent,
    waitingDots,
    plainText,
};

// The Run Console's reading of an agent's messages: which console items they make, what each
// item's body is, and the captions under a bubble. Pure functions; none of them throws.
class RunConsoleRules final
{
public:
    RunConsoleRules() = delete;

    // Neighbouring tool events of one call merged into one message carrying the first one's
    // flags, kind, payload and time, without usage; every other message as it is.
    static QList<Message> consoleMessages(const QList<Message> &messages);

    // The first body rule that applies: a report that reads, a card kind with a payload, a
    // lifecycle note, a stock chart with at least two points, a tool event, the waiting dots of
    // a reply in progress, else plain text.
    static ConsoleBodyKind bodyKindOf(const Message &message);
    // The message that stands for a group of tool events: the merged text with the first
    // event's flags, kind, payload and time, and no usage.
    static Message mergedToolEventMessage(const Message &first, const QString &text);

    // Reports, request cards, compiled runs and charts, which keep selection to themselves.
    static bool isCardBody(ConsoleBodyKind kind);

    // A note of the run engine about a run starting, ending, waiting or being triggered.
    static bool isExecutionLifecycleMessage(const Message &message);
    // A lifecycle note that starts "[Delegated Work " and holds a line break.
    static bool isDetailedDelegatedResultMessage(const Message &message);

    // "<in> in · <out> out" and, for a priced model, " · ~$<cost>".
    static QString formatUsageCaption(const Json &usage);
    // Below 1000 the integer, else thousands with one decimal and "K".
    static QString formatTokenCount(qint64 count);
    // Local "YYYY-MM-DD HH:MM:SS.mmm", three more digits when the microseconds are not zero.
    static QString formatTimestampCaption(const Timestamp &timestamp);
};

} // namespace tovrin
