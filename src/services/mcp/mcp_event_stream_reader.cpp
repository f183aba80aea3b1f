/*
 * Turns the bytes of an event stream into the data texts of its events. Pieces are split into
 * lines, "data:" lines collect in m_data, and a blank line releases them as one text. Both buffers
 * outlive a call, so an event may span several pieces.
 */
#include "services/mcp/mcp_event_stream_reader.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

QStringView withoutTrailingSpace(QStringView line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace()) {
        --end;
    }
    return line.first(end);
}

QStringView withoutLeadingSpace(QStringView text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace()) {
        ++start;
    }
    return text.mid(start);
}

} // namespace

QStringList McpEventStreamReader::feed(const QByteArray &piece)
{
    QStringList events;
    for (const QString &line : m_lines.feed(piece)) {
        takeLine(line, events);
    }
    return events;
}

QStringList McpEventStreamReader::finish()
{
    QStringList events;
    for (const QString &line : m_lines.finish()) {
        takeLine(line, events);
    }
    // The stream may end without a closing blank line, so the pending data is released here.
    dispatch(events);
    return events;
}

void McpEventStreamReader::takeLine(const QString &line, QStringList &events)
{
    const QStringView trimmed = withoutTrailingSpace(line);
    if (trimmed.isEmpty()) {
        dispatch(events);
    } else if (trimmed.startsWith(u"data:"_s)) {
        // The prefix has five characters, so "data:  abc" gives "abc". Other fields are ignored.
        m_data.append(withoutLeadingSpace(trimmed.mid(5)).toString());
    }
}

void McpEventStreamReader::dispatch(QStringList &events)
{
    if (m_data.isEmpty()) {
        return;
    }
    const QString data = m_data.join(u'\n').trimmed();
    m_data.clear();
    if (!data.isEmpty()) {
        events.append(data);
    }
}

} // namespace tovrin
