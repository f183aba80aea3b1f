#include "platform/path_style.h"

namespace tovrin::platform {

namespace {

bool isSeparator(QChar c)
{
    return c == PathStyle::separator() || (PathStyle::isWindows() && c == u'/');
}

} // namespace

QString PathStyle::join(const QString &left, const QString &right)
{
    QString base = toNative(left);
    QString child = toNative(right);
    while (!base.isEmpty() && isSeparator(base.back())) {
        base.chop(1);
    }
    qsizetype skip = 0;
    while (skip < child.size() && isSeparator(child.at(skip))) {
        ++skip;
    }
    return base + separator() + child.mid(skip);
}

QString PathStyle::joinChild(const QString &base, const QString &child)
{
    if (child.isEmpty()) {
        return base;
    }
    return join(base, child);
}

bool PathStyle::pathsEqual(const QString &a, const QString &b)
{
    return comparisonKey(a) == comparisonKey(b);
}

LocalPathRules PathStyle::localPathRules()
{
    return LocalPathRules(isWindows());
}

QUrl PathStyle::fileUri(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

} // namespace tovrin::platform
