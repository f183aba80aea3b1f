#pragma once

#include <QString>

namespace tovrin {

// Where Shift+Enter puts a line break in a conversation composer: it replaces the selection, or
// goes to the end of the text when there is no valid selection, and the caret lands after it.
struct ComposerLineBreak
{
    // The range the break replaces (start == end: a plain insertion) and the caret after it.
    int start = 0;
    int end = 0;
    int caret = 0;

    // A selection is valid when both ends lie inside the text (0 to its length); a negative
    // end stands for "no selection". The ends may come in either order.
    static ComposerLineBreak at(int textLength, int selectionStart, int selectionEnd);
    QString applyTo(const QString &text) const;
};

} // namespace tovrin
