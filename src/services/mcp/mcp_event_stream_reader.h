#pragma once

#include "services/stream_line_reader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tovrin {

// Splits an MCP server's event-stream reply into the data of its events as the bytes arrive,
// each piece read once. Lines end at LF, CR or CR LF (a pair split between pieces is one line
// end) and are decoded as strict UTF-8 once whole; trailing white space is dropped. A "data:"
// line adds its value (leading white space removed) to the event, every other field and comment
// is ignored, and an empty line ends the event: its data lines joined by line feeds and trimmed,
// given when not empty.
class McpEventStreamReader final
{
public:
    // The data of the events that the piece completes. Throws FormatException for bytes that are
    // not UTF-8.
    QStringList feed(const QByteArray &piece);
    // The data of the last event when the body ended without its empty line.
    QStringList finish();

private:
    void takeLine(const QString &line, QStringList &events);
    void dispatch(QStringList &events);

    StreamLineReader m_lines;
    QStringList m_data;
};

} // namespace tovrin
