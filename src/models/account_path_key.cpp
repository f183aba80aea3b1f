/*
 * Turns an account id into a short, fixed-length folder name; spaces around the id do not change
 * the result.
 */
#include "models/account_path_key.h"

namespace tovrin {

QString AccountPathKey::forUid(const QString &uid)
{
    const QString trimmed = uid.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    quint32 hash = 0x811c9dc5u;
    // The unsigned product wraps at 32 bits, as the hash requires. Example: "a" (0x61) gives
    // "e40c292c".
    for (const QChar unit : trimmed) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

} // namespace tovrin
