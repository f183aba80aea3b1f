#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace tovrin {

// One grep run: scans text files line by line for a pattern, collecting
// "<display path>:<line>: <text>" up to a maximum, and lets the event loop run after every slice
// of work so that a long search never freezes the window. Files that are not text files (by
// extension), that the glob does not match, or that cannot be read or decoded are passed over.
class FileGrepSearch final
{
public:
    FileGrepSearch(QRegularExpression pattern, std::optional<QRegularExpression> glob,
                   qint64 maxResults, std::chrono::milliseconds slice);
    Q_DISABLE_COPY_MOVE(FileGrepSearch)

    // The pattern as compiled: ECMAScript's "\uXXXX" escapes (and surrogate pairs of them)
    // become "\x{...}", which the engine reads; everything else is left as written.
    static QString translatePattern(const QString &pattern);
    // "*" and "?" are wildcards, every other character matches itself; case-insensitive.
    static QRegularExpression globToRegExp(const QString &glob);
    // The file's path after the folder's path without one leading separator; the whole path when
    // it does not start with the folder's path or is not longer than it.
    static QString relativeDisplayPath(const QString &filePath, const QString &folderPath);
    // Text that every match of the pattern contains, read from its start: the plain characters
    // before the first one with a meaning of its own (a character made optional by what follows
    // is left out). Empty when there is none or the options or an alternative make it unsure.
    static QString requiredLiteral(const QString &pattern,
                                   QRegularExpression::PatternOptions options);

    // Scans one file, shown under display. Throws when the pattern cannot be matched against a
    // line (the engine's match limit), naming the file and the line.
    QCoro::Task<> searchFile(QString path, QString display);
    // Walks the folder recursively without following links, in listing order. A folder of the
    // walk that cannot be listed throws.
    QCoro::Task<> searchFolder(QString folder);

    const QStringList &matches() const { return m_matches; }
    bool capped() const { return m_capped; }

private:
    QCoro::Task<> yieldWhenDue();
    QCoro::Task<> scanFile(QString path, QString display);
    // The lines of the file that hold m_literal, each matched against the pattern.
    QCoro::Task<> scanCandidateLines(QString path, QString display);
    // The result line for line when the pattern matches it. Throws when the engine gives up.
    std::optional<QString> matchedLine(QStringView line, qint64 lineNumber,
                                       const QString &display) const;

    QRegularExpression m_pattern;
    // UTF-8 of requiredLiteral; only lines holding it can match.
    QByteArray m_literal;
    // The block of a file being searched for m_literal.
    QByteArray m_buffer;
    std::optional<QRegularExpression> m_glob;
    qint64 m_maxResults;
    std::chrono::milliseconds m_slice;
    QElapsedTimer m_sinceYield;
    QStringList m_matches;
    bool m_capped = false;
};

} // namespace tovrin
