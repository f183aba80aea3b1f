/*
 * Finds the newest start marker by walking the chat backwards, then its end marker by walking
 * forwards, and flattens the messages between into lines, cutting each message first and the
 * joined text last.
 */
#include "services/runs/last_run_summarizer.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr qsizetype kMessageLimit = 400;
constexpr qsizetype kSummaryLimit = 6000;

// Markers are the run engine's own messages: neither the user's nor tool events.
bool isMarker(const Message &message)
{
    return !message.isUser && !message.isToolEvent;
}

bool isEndMarker(const Message &message)
{
    return isMarker(message)
           && (message.text == u"[Execution Finished]"_s || message.text == u"[Execution Stopped]"_s
               || message.text == u"[Execution Dropped]"_s);
}

} // namespace

std::optional<QString> LastRunSummarizer::summarize(const QList<Message> &messages)
{
    qsizetype start = -1;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (isMarker(messages[i]) && messages[i].text == u"[Execution Started]"_s) {
            start = i;
            break;
        }
    }
    if (start < 0) {
        return std::nullopt;
    }
    // Stands when no end marker follows the start, as with a run that is still going on.
    qsizetype end = messages.size() - 1;
    for (qsizetype i = start + 1; i < messages.size(); ++i) {
        if (isEndMarker(messages[i])) {
            end = i;
            break;
        }
    }

    QStringList lines;
    for (qsizetype i = start; i <= end; ++i) {
        QString text = messages[i].text.trimmed();
        if (text.isEmpty()) {
            continue;
        }
        // Inner newlines become spaces so that each message stays on one line of the result.
        text.replace(u'\n', u' ');
        if (text.size() > kMessageLimit) {
            text = text.left(kMessageLimit) + u"..."_s;
        }
        lines.append(messages[i].isUser ? u"User: "_s + text : text);
    }
    const QString joined = lines.join(u'\n');
    // The notice comes on top of the limit: 7,000 characters give 31 of notice and the last 6,000,
    // which may begin in the middle of a line.
    if (joined.size() > kSummaryLimit) {
        return u"[earlier run output truncated]\n"_s + joined.right(kSummaryLimit);
    }
    return joined;
}

} // namespace tovrin
