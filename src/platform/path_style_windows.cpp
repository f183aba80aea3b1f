/*
 * Defines the native path rules for Windows. The methods that inspect or compare a path send it
 * through toNative() first, so both kinds of slash give the same answer. grantFileUri() builds its
 * text by hand from a host and a list of segments, and gives none as soon as a part does not fit.
 */
#include "platform/path_style.h"

#include <QStringList>
#include <QUrl>

using namespace Qt::StringLiterals;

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

std::optional<QString> PathStyle::grantFileUri(const QString &path)
{
    const QString native = toNative(path);
    QString host;
    QString rest;
    if (native.startsWith(QLatin1String("\\\\"))) {
        const qsizetype end = native.indexOf(u'\\', 2);
        host = native.mid(2, end < 0 ? -1 : end - 2);
        rest = end < 0 ? QString() : native.mid(end + 1);
        if (host.isEmpty()) {
            return std::nullopt;
        }
    } else if (native.size() >= 2 && native.at(0).isLetter() && native.at(1) == u':') {
        if (native.size() < 3 || native.at(2) != u'\\') {
            return std::nullopt;
        }
        rest = native.left(2) + native.mid(2);
    } else {
        rest = native;
    }
    QStringList segments = rest.split(u'\\');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString &segment = segments[i];
        const bool drive = i == 0 && host.isEmpty() && segment.size() == 2 && segment.at(1) == u':';
        for (const QChar c : segment) {
            if (c.unicode() < 0x20 || QStringView(u"<>\"|?*").contains(c)
                || (c == u':' && !drive)) {
                return std::nullopt;
            }
        }
        if (!drive) {
            segments[i] = QString::fromLatin1(QUrl::toPercentEncoding(segment));
        }
    }
    return u"file://"_s + host + u'/' + segments.join(u'/');
}

} // namespace tovrin::platform
