#pragma once

#include "models/utf8_stream_decoder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tovrin {

// Turns the body of a streamed reply into text lines as its pieces arrive: strict UTF-8, with a
// character split between two pieces carried over to the next, and lines ending at CR, LF or
// CR LF even when the pair is split. Each piece costs time in its own length only.
class StreamLineReader final
{
public:
    // The lines that the piece completes, without their line breaks. Throws FormatException for
    // bytes that are not UTF-8.
    QStringList feed(const QByteArray &piece);
    // The last line when the body did not end with a line break (none otherwise). Throws
    // FormatException when the body ended inside a character.
    QStringList finish();

    // The same for text that is already decoded (never throws).
    QStringList feedText(const QString &text);
    QStringList finishText();

private:
    QString decode(const QByteArray &piece);

    Utf8StreamDecoder m_decoder;
    QString m_partial;
    bool m_afterCr = false;
};

} // namespace tovrin
