#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tovrin {

// Decodes a byte stream as UTF-8 piece by piece as it arrives: a character split between two
// pieces is carried over to the next. Invalid bytes become U+FFFD and are remembered, so a
// strict reader can refuse the stream. A byte-order mark is kept as a character.
class Utf8StreamDecoder final
{
public:
    // The text of the complete characters received so far that was not returned before.
    QString decode(QByteArrayView bytes);
    // The end of the stream: a character left incomplete becomes U+FFFD (and counts as invalid).
    QString finish();

    // Whether any byte so far was not valid UTF-8.
    bool hasError() const { return m_error; }

private:
    QString decodeComplete(QByteArrayView bytes);

    QByteArray m_pending;
    bool m_error = false;
};

} // namespace tovrin
