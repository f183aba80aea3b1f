#include "platform/path_style.h"

namespace tovrin::platform {

QChar PathStyle::separator()
{
    return u'\\';
}

bool PathStyle::isWindows()
{
    return true;
}

QString PathStyle::toNative(const QString &path)
{
    QString native = path;
    native.replace(u'/', u'\\');
    return native;
}

bool PathStyle::isAbsolute(const QString &path)
{
    const QString native = toNative(path);
    if (native.startsWith(QLatin1String("\\\\"))) {
        return true;
    }
    return native.size() >= 3 && native.at(0).isLetter() && native.at(1) == u':'
           && native.at(2) == u'\\';
}

QString PathStyle::comparisonKey(const QString &path)
{
    return toNative(path).toLower();
}

} // namespace tovrin::platform
