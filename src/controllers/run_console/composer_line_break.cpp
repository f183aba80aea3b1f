/*
 * Normalizes the selection into a range first and applies it to a copy of the text second, so the
 * caller's string is unchanged until it takes the result.
 */
#include "controllers/run_console/composer_line_break.h"

#include <algorithm>

namespace tovrin {

ComposerLineBreak ComposerLineBreak::at(int textLength, int selectionStart, int selectionEnd)
{
    int start = std::min(selectionStart, selectionEnd);
    int end = std::max(selectionStart, selectionEnd);
    // With length 5, a selection from 4 to 2 gives start 2, end 4, caret 3; -1 and -1 give start
    // 5, end 5, caret 6.
    if (start < 0 || end > textLength) {
        start = end = textLength;
    }
    return {start, end, start + 1};
}

QString ComposerLineBreak::applyTo(const QString &text) const
{
    QString changed = text;
    changed.replace(start, end - start, QStringLiteral("\n"));
    return changed;
}

} // namespace tovrin
