/*
 * Applies the local path rules of one system, chosen by the constructor's flag and not by the
 * system it runs on. It works on text alone and does not touch the disk. pathsInText() passes its
 * matches through comparisonKey(), so a key made from a single path can be looked up in its
 * result.
 */
#include "platform/local_path_rules.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

const QRegularExpression &windowsPathPattern()
{
    static const QRegularExpression pattern(uR"([A-Za-z]:[\\/][^\r\n"<>|?*]+)"_s);
    return pattern;
}

const QRegularExpression &linuxPathPattern()
{
    // The "/" must start the text or follow a character that cannot end a word, a number, a
    // relative path or a URL scheme.
    static const QRegularExpression pattern(uR"((?<![\p{L}\p{N}._~/:\-])/[^\r\n"<>|?*]+)"_s);
    return pattern;
}

} // namespace

LocalPathRules::LocalPathRules(bool windows)
    : m_windows(windows)
{
}

QString LocalPathRules::normalize(const QString &path) const
{
    QString normalized = path.trimmed();
    if (m_windows) {
        normalized.replace(u'/', u'\\');
    }
    return normalized;
}

bool LocalPathRules::looksAbsolute(const QString &path) const
{
    if (!m_windows) {
        return path.startsWith(u'/');
    }
    // Only a backslash counts after the drive, so "C:/x" has to go through normalize() first.
    if (path.size() >= 3 && path.at(0).unicode() < 128 && path.at(0).isLetter()
        && path.at(1) == u':' && path.at(2) == u'\\') {
        return true;
    }
    return path.startsWith(u"\\\\"_s) && path.size() >= 3;
}

QString LocalPathRules::comparisonKey(const QString &path) const
{
    return m_windows ? normalize(path).toLower() : path;
}

QSet<QString> LocalPathRules::pathsInText(const QString &text) const
{
    QSet<QString> paths;
    const QRegularExpression &pattern = m_windows ? windowsPathPattern() : linuxPathPattern();
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        // Blanks belong to a path, so a match can end in some that must be trimmed. On Windows,
        // the text see "C:/Data/A.txt" now gives the key c:\data\a.txt, because the match stops at
        // the closing quote.
        const QString path = matches.next().captured(0).trimmed();
        paths.insert(comparisonKey(path));
    }
    return paths;
}

} // namespace tovrin::platform
