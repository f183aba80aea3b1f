/*
 * Filters workflow text line by line once its line ends are "\n". A backward pass first notes for
 * each line where the next closer stands. A forward pass then copies the lines to keep, drops
 * comment lines and jumps over whole blocks with the help of that table, without searching ahead.
 */
#include "services/workflow/workflow_comment_stripper.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Text after the marker is required here, so a bare marker does not match and is left to be read
// as a block opener.
const QRegularExpression &singleLineComment()
{
    static const QRegularExpression pattern(uR"(^\s*\[!COMMENT\]\s+\S.*$)"_s);
    return pattern;
}

} // namespace

QString WorkflowCommentStripper::strip(const QString &text, bool preserveLineCount)
{
    const QString opener = u"[!COMMENT]"_s;
    const QString closer = u"[/!COMMENT]"_s;
    const QStringList lines = QString(text).replace(u"\r\n"_s, u"\n"_s).split(u'\n');
    const qsizetype count = lines.size();

    // Index of the next closer line at or after each line, found in one pass from the end, so
    // that many openers without closers stay linear.
    QList<qsizetype> nextCloser(count + 1, -1);
    for (qsizetype i = count - 1; i >= 0; --i) {
        nextCloser[i] = lines[i].trimmed() == closer ? i : nextCloser[i + 1];
    }

    QStringList kept;
    kept.reserve(count);
    const auto drop = [&](qsizetype lineCount) {
        if (preserveLineCount) {
            for (qsizetype n = 0; n < lineCount; ++n) {
                kept.append(QString());
            }
        }
    };
    for (qsizetype i = 0; i < count;) {
        const QString &line = lines[i];
        const QString trimmed = line.trimmed();
        if (singleLineComment().match(line).hasMatch() || trimmed == closer) {
            drop(1);
            ++i;
        } else if (trimmed == opener) {
            // The table has count + 1 entries, so i + 1 is valid even on the last line. An opener
            // at index 2 with its closer at index 5 drops 4 lines and goes on at index 6.
            const qsizetype end = nextCloser[i + 1];
            if (end < 0) {
                drop(1);
                ++i;
            } else {
                drop(end - i + 1);
                i = end + 1;
            }
        } else {
            kept.append(line);
            ++i;
        }
    }
    return kept.join(u'\n');
}

} // namespace tovrin
