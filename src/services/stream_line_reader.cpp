/*
 * Splits streamed reply text into lines, carrying two things from piece to piece: the unfinished
 * line in m_partial and, in m_afterCr, whether the previous piece ended in CR. Byte pieces pass
 * through the stateful decoder before the splitter, while decoded text enters the splitter
 * directly. The matching finish call must follow the last piece, or a final line without a break
 * stays in m_partial.
 */
#include "services/stream_line_reader.h"

#include "models/exceptions.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kInvalidUtf8 = u"Invalid UTF-8 data in the streamed reply"_s;

} // namespace

QString StreamLineReader::decode(const QByteArray &piece)
{
    QString text = m_decoder.decode(piece);
    if (m_decoder.hasError()) {
        throw FormatException(kInvalidUtf8);
    }
    return text;
}

QStringList StreamLineReader::feed(const QByteArray &piece)
{
    return feedText(decode(piece));
}

QStringList StreamLineReader::feedText(const QString &text)
{
    QStringList lines;
    // Returning before m_afterCr is cleared matters: a piece that decodes to nothing must not make
    // the LF of a split pair count as a second, empty line.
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
        // In "a\r\nb" the CR at 1 moves i on to the LF at 2, so start becomes 3 and the pair ends
        // one line.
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
    m_partial.append(m_decoder.finish());
    if (m_decoder.hasError()) {
        throw FormatException(kInvalidUtf8);
    }
    return finishText();
}

QStringList StreamLineReader::finishText()
{
    QStringList lines;
    if (!m_partial.isEmpty()) {
        lines.append(m_partial);
        m_partial.clear();
    }
    return lines;
}

} // namespace tovrin
