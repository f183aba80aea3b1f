/*
 * Decides how a message is shown in the console and writes the captions for it. bodyKindOf runs
 * through an ordered list of tests on kind, payload, flags and text, and the first match wins. The
 * lifecycle tests it uses rest on fixed text openings, so those constants must match the notes'
 * wording exactly. consoleMessages and RunConsoleModel both build merged messages through
 * mergedToolEventMessage, which keeps their results alike.
 */
#include "controllers/run_console/run_console_rules.h"

#include "controllers/run_console/stock_chart_series.h"
#include "controllers/run_console/tool_event_grouping.h"
#include "models/token_usage.h"
#include "services/llm/usage_pricing.h"

#include <nlohmann/json.hpp>

#include <array>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Must stay above kLifecyclePrefixes, which copies it during initialization.
const QString kDelegatedWorkPrefix = u"[Delegated Work "_s;

// Compared with the whole text: "[Execution Started] again" is no lifecycle note.
const std::array<QString, 3> kLifecycleTexts = {
    u"[Execution Started]"_s,
    u"[Execution Finished]"_s,
    u"[Execution Stopped]"_s,
};

// Compared with the start of the text only, as an id or other detail follows.
const std::array<QString, 6> kLifecyclePrefixes = {
    u"[Trigger: incoming Work "_s,     u"[Trigger: delegated Work "_s, u"[Trigger: chat message "_s,
    u"[Waiting for delegated Work "_s, u"[Waiting for chat reply "_s,  kDelegatedWorkPrefix,
};

// A card kind without a payload has nothing to fill the card, so it falls through to the later
// rules.
bool hasPayloadOfKind(const Message &message, QStringView kind)
{
    return message.kind == kind && message.payload.has_value();
}

} // namespace

QList<Message> RunConsoleRules::consoleMessages(const QList<Message> &messages)
{
    return groupToolEventTexts<Message>(
        messages, [](const Message &message) { return message.isToolEvent; },
        [](const Message &message) { return message.text; },
        &RunConsoleRules::mergedToolEventMessage);
}

// usage stays unset in the merged message, so a group does not show the first event's tokens as
// its own.
Message RunConsoleRules::mergedToolEventMessage(const Message &first, const QString &text)
{
    Message merged;
    merged.text = text;
    merged.isUser = first.isUser;
    merged.isToolEvent = first.isToolEvent;
    merged.kind = first.kind;
    merged.payload = first.payload;
    merged.timestamp = first.timestamp;
    return merged;
}

// The order is the rule. A lifecycle note is found before the plain-text fallback, and a chart
// kind is tested before the tool-event flag.
ConsoleBodyKind RunConsoleRules::bodyKindOf(const Message &message)
{
    if (message.htmlReport()) {
        return ConsoleBodyKind::htmlReport;
    }
    if (message.markdownReport()) {
        return ConsoleBodyKind::markdownReport;
    }
    if (message.svgReport()) {
        return ConsoleBodyKind::svgReport;
    }
    if (hasPayloadOfKind(message, MessageKind::compiledRun)) {
        return ConsoleBodyKind::compiledRun;
    }
    if (hasPayloadOfKind(message, MessageKind::mcpAccessRequest)) {
        return ConsoleBodyKind::fileAccessCard;
    }
    if (hasPayloadOfKind(message, MessageKind::runtimeUserInputRequest)) {
        return ConsoleBodyKind::inputCard;
    }
    if (isExecutionLifecycleMessage(message)) {
        return isDetailedDelegatedResultMessage(message) ? ConsoleBodyKind::detailedDelegatedResult
                                                         : ConsoleBodyKind::lifecycleNote;
    }
    // With fewer than two points the message goes on to the rules below and can still end as a
    // tool event or plain text.
    if (hasPayloadOfKind(message, MessageKind::stockChart)
        && StockChartSeries::fromPayload(*message.payload).points.size() >= 2) {
        return ConsoleBodyKind::stockChart;
    }
    if (message.isToolEvent) {
        return ConsoleBodyKind::toolEvent;
    }
    // Blanks around the dots are ignored. A user who types "..." gets plain text.
    if (!message.isUser && QStringView(message.text).trimmed() == u"...") {
        return ConsoleBodyKind::waitingDots;
    }
    return ConsoleBodyKind::plainText;
}

bool RunConsoleRules::isCardBody(ConsoleBodyKind kind)
{
    switch (kind) {
    case ConsoleBodyKind::htmlReport:
    case ConsoleBodyKind::markdownReport:
    case ConsoleBodyKind::svgReport:
    case ConsoleBodyKind::compiledRun:
    case ConsoleBodyKind::fileAccessCard:
    case ConsoleBodyKind::inputCard:
    case ConsoleBodyKind::stockChart:
        return true;
    // A kind added to the enum counts as no card until it is listed above.
    default:
        return false;
    }
}

bool RunConsoleRules::isExecutionLifecycleMessage(const Message &message)
{
    // Text typed by the user or written by a tool may open with the same words, so both are ruled
    // out first.
    if (message.isUser || message.isToolEvent) {
        return false;
    }
    for (const QString &text : kLifecycleTexts) {
        if (message.text == text) {
            return true;
        }
    }
    for (const QString &prefix : kLifecyclePrefixes) {
        if (message.text.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

// "[Delegated Work 7] done" stays a short note; the same text followed by a line break and a
// result is detailed.
bool RunConsoleRules::isDetailedDelegatedResultMessage(const Message &message)
{
    return isExecutionLifecycleMessage(message) && message.text.startsWith(kDelegatedWorkPrefix)
           && (message.text.contains(u'\n') || message.text.contains(u'\r'));
}

QString RunConsoleRules::formatUsageCaption(const Json &usage)
{
    const TokenUsage tokens = TokenUsage::fromJson(usage);
    QStringList parts{formatTokenCount(tokens.inputTokens) + u" in"_s,
                      formatTokenCount(tokens.outputTokens) + u" out"_s};
    if (const std::optional<double> cost = estimatedCostUsd(tokens)) {
        // Small costs get a fourth decimal so they do not shrink to zero: 0.0042 gives "~$0.0042",
        // 0.0123 gives "~$0.012".
        parts.append(u"~$"_s + QString::number(*cost, 'f', *cost < 0.01 ? 4 : 3));
    }
    return parts.join(u" · "_s);
}

// 999 gives "999", 1234 gives "1.2K". There is no step above K: 1500000 gives "1500.0K".
QString RunConsoleRules::formatTokenCount(qint64 count)
{
    if (count < 1000) {
        return QString::number(count);
    }
    return QString::number(double(count) / 1000.0, 'f', 1) + u'K';
}

QString RunConsoleRules::formatTimestampCaption(const Timestamp &timestamp)
{
    QString text = timestamp.toLocal().toIso8601();
    // Replaces the ISO separator between date and time; a text without one is returned as it is.
    const qsizetype separator = text.indexOf(u'T');
    if (separator >= 0) {
        text[separator] = u' ';
    }
    return text;
}

} // namespace tovrin
