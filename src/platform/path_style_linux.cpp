/*
 * Defines the native path rules for Linux, where paths pass through unchanged because a backslash
 * is an ordinary character in a file name.
 */
#include "platform/path_style.h"

#include <QUrl>

namespace tovrin::platform {

QChar PathStyle::separator()
{
    return u'/';
}

bool PathStyle::isWindows()
{
    return false;
}

QString PathStyle::toNative(const QString &path)
{
    return path;
}

bool PathStyle::isAbsolute(const QString &path)
{
    return path.startsWith(u'/');
}

QString PathStyle::comparisonKey(const QString &path)
{
    return path;
}

std::optional<QString> PathStyle::grantFileUri(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0))) {
        return std::nullopt;
    }
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace tovrin::platform
