#include "ui/widgets/text_wrap.h"

namespace tovrin::ui {

namespace {

// Word wrapping measures a whole word before it falls back to breaking anywhere, which costs
// time by the square of a word's length; paragraphs holding very long words break anywhere at
// once.
constexpr qsizetype kLongWord = 500;

bool hasLongWord(QStringView text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongWord) {
            return true;
        }
    }
    return false;
}

} // namespace

QTextOption::WrapMode wrapModeFor(QStringView paragraph)
{
    return hasLongWord(paragraph) ? QTextOption::WrapAnywhere
                                  : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

} // namespace tovrin::ui
