#include "platform/path_style.h"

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

} // namespace tovrin::platform
