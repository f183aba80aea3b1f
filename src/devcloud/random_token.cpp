/*
 * Draws each byte from the system generator and returns it as two hex digits, so 16 bytes give 32
 * characters.
 */
#include "devcloud/random_token.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace tovrin::devcloud {

QString randomToken(int byteCount)
{
    QByteArray bytes(byteCount, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::system();
    for (char &byte : bytes) {
        // bounded(256) excludes its limit, so values run from 0 to 255.
        byte = char(random->bounded(256));
    }
    return QString::fromLatin1(bytes.toHex());
}

} // namespace tovrin::devcloud
