/*
 * Forms the display texts of a tool event from its fields; a kind other than "result" or "error"
 * is shown as a call still running.
 */
#include "models/tool_stream_event.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr qsizetype kShortOutputLength = 400;

} // namespace

QString ToolStreamEvent::identityKey() const
{
    const QString trimmedId = id.trimmed();
    // An id of blanks alone counts as missing. Name "read" with arguments "{}" then gives
    // "read:{}", so two calls without ids that match in both share one key.
    return trimmedId.isEmpty() ? name + u':' + arguments : trimmedId;
}

QString ToolStreamEvent::callText() const
{
    return u"Tool call: "_s + name + u'(' + arguments + u')';
}

QString ToolStreamEvent::toDisplayText() const
{
    if (kind == u"result") {
        return callText() + u"\nTool result: "_s + name + u" -> "_s + output;
    }
    if (kind == u"error") {
        return callText() + u"\nTool error: "_s + name + u" -> "_s + output;
    }
    return callText() + u"\nTool status: running"_s;
}

QString ToolStreamEvent::toSummaryText() const
{
    if (kind == u"result") {
        return u"Tool result: "_s + name;
    }
    if (kind == u"error") {
        return u"Tool error: "_s + name;
    }
    return u"Tool call: "_s + name;
}

QString ToolStreamEvent::shortOutput(const QString &output)
{
    QString line = output;
    line.replace(u'\n', u' ');
    // Trimming precedes the length check so that outer blanks do not count: 400 characters stay
    // whole, 401 become 403 with the dots.
    line = line.trimmed();
    if (line.size() > kShortOutputLength) {
        line = line.left(kShortOutputLength) + u"..."_s;
    }
    return line;
}

} // namespace tovrin
