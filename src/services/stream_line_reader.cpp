#include "services/stream_line_reader.h"

#include "models/exceptions.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kInvalidUtf8 = u"Invalid UTF-8 data in the streamed reply"_s;

// The number of bytes at the end of data that begin a character the data does not complete.
qsizetype incompleteTail(const QByteArray &data)
{
    const qsizetype size = data.size();
    for (qsizetype back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(data.at(size - back));
        if ((byte & 0xC0) == 0x80) {
            continue; // a continuation byte: its lead byte is further back
        }
        qsizetype length = 1;
        if ((byte & 0xE0) == 0xC0) {
            length = 2;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
        }
        return back < length ? back : 0;
    }
    return 0;
}

} // namespace

QString StreamLineReader::decode(const QByteArray &piece)
{
    QByteArray bytes = m_carry + piece;
    const qsizetype tail = incompleteTail(bytes);
    m_carry = bytes.right(tail);
    bytes.chop(tail);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FormatException(kInvalidUtf8);
    }
    return text;
}

QStringList StreamLineReader::feed(const QByteArray &piece)
{
    const QString text = decode(piece);
    QStringList lines;
    if (text.isEmpty()) {
        return lines;
    }
    qsizetype start = 0;
    // The LF of a CR LF pair whose CR ended the previous piece.
    if (m_afterCr && text.at(0) == u'\n') {
        start = 1;
    }
    m_afterCr = false;
    const qsizetype size = text.size();
    for (qsizetype i = start; i < size; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n') {
            continue;
        }
        m_partial.append(QStringView(text).mid(start, i - start));
        lines.append(m_partial);
        m_partial.clear();
        if (c == u'\r') {
            if (i + 1 < size && text.at(i + 1) == u'\n') {
                ++i;
            } else if (i + 1 == size) {
                m_afterCr = true;
            }
        }
        start = i + 1;
    }
    m_partial.append(QStringView(text).mid(start));
    return lines;
}

QStringList StreamLineReader::finish()
{
    if (!m_carry.isEmpty()) {
        m_carry.clear();
        throw FormatException(kInvalidUtf8);
    }
    QStringList lines;
    if (!m_partial.isEmpty()) {
        lines.append(m_partial);
        m_partial.clear();
    }
    return lines;
}

} // namespace tovrin
