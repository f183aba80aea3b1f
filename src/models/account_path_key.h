#pragma once

#include <QString>

namespace tovrin {

// Names an account's data folder: FNV-1a 32-bit over the trimmed id's UTF-16 code units,
// 8 lower-case hexadecimal digits; an empty id gives an empty key.
class AccountPathKey final
{
public:
    static QString forUid(const QString &uid);
};

} // namespace tovrin
