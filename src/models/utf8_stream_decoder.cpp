#include "models/utf8_stream_decoder.h"

#include <QStringDecoder>

namespace tovrin {

namespace {

// The length of the longest prefix of bytes that does not end inside a character: a lead byte
// among the last three whose sequence runs past the end is kept back with what follows it.
qsizetype completeLength(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype i = size - 1; i >= 0 && i >= size - 3; --i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if ((byte & 0xC0) == 0x80) {
            continue; // a continuation byte: look further back for its lead
        }
        const qsizetype needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return (byte < 0xF8 && size - i < needed) ? i : size;
    }
    return size;
}

} // namespace

QString Utf8StreamDecoder::decode(QByteArrayView bytes)
{
    if (m_pending.isEmpty()) {
        const qsizetype complete = completeLength(bytes);
        m_pending = bytes.sliced(complete).toByteArray();
        return decodeComplete(bytes.first(complete));
    }
    const QByteArray joined = m_pending + bytes.toByteArray();
    const qsizetype complete = completeLength(joined);
    m_pending = joined.mid(complete);
    return decodeComplete(QByteArrayView(joined).first(complete));
}

QString Utf8StreamDecoder::finish()
{
    const QByteArray rest = std::exchange(m_pending, {});
    return decodeComplete(rest);
}

QString Utf8StreamDecoder::decodeComplete(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless
                                                     | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        m_error = true;
    }
    return text;
}

} // namespace tovrin
