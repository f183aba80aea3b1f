/*
 * Holds the path operations that need no system-specific body, built on separator(), isWindows(),
 * toNative() and comparisonKey(), which each platform defines for itself. Everything here works on
 * text, without looking at the disk. The containment test cleans both paths with
 * withoutDotSegments() before turning them into comparison keys, so ".." cannot make an outside
 * path look as if it were inside.
 */
#include "platform/path_style.h"

#include <QStringList>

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
    // On Linux, "/a/" and "/b" become "/a" and "b" and join as "/a/b". A base of "/" shrinks to
    // nothing and gets its separator back below.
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

QString PathStyle::withoutDotSegments(const QString &path)
{
    const QString native = toNative(path);
    qsizetype start = 0;
    // Leading separators are set aside and put back unchanged at the end, which keeps the "\\" of
    // a UNC path.
    while (start < native.size() && isSeparator(native.at(start))) {
        ++start;
    }
    QStringList kept;
    qsizetype segmentStart = start;
    // The loop runs one step past the end so that the last segment is handled like the others. On
    // Linux, "/a/./b/../c" keeps a, adds b, drops b at "..", adds c and gives "/a/c".
    for (qsizetype i = start; i <= native.size(); ++i) {
        if (i < native.size() && !isSeparator(native.at(i))) {
            continue;
        }
        const QString segment = native.mid(segmentStart, i - segmentStart);
        segmentStart = i + 1;
        if (segment.isEmpty() || segment == u".") {
            continue;
        }
        if (segment == u"..") {
            // A Windows drive ("C:") is the root of its path, like a leading separator.
            const bool atDrive = isWindows() && kept.size() == 1 && kept.front().endsWith(u':');
            if (!kept.isEmpty() && !atDrive) {
                kept.removeLast();
            }
            continue;
        }
        kept.append(segment);
    }
    return native.left(start) + kept.join(separator());
}

bool PathStyle::isSameOrInside(const QString &root, const QString &path)
{
    const QString base = comparisonKey(withoutDotSegments(root));
    const QString candidate = comparisonKey(withoutDotSegments(path));
    // An empty root contains nothing, not even an empty path.
    if (base.isEmpty() || candidate == base) {
        return !base.isEmpty();
    }
    // Comparing with a closing separator keeps "/workshop" from counting as inside "/work". The
    // root "/" already ends in one, and a second would match nothing.
    const QString prefix = isSeparator(base.back()) ? base : base + separator();
    return candidate.startsWith(prefix);
}

QUrl PathStyle::fileUri(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

} // namespace tovrin::platform
