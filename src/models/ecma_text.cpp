/*
 * Supplies regular-expression character classes and trimming that follow ECMAScript's white space.
 * The set is held twice, as pattern text in kSpaces and as the switch in isTrimmedSpace, so a
 * change to one needs a matching look at the other. They differ in U+0085, which is trimmed but
 * not part of the classes.
 */
#include "models/ecma_text.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// A literal, not a QString object, so other files' static objects can use it at start-up.
constexpr char16_t kSpaces[] =
    uR"(\t\n\x{0B}\f\r \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})";

bool isTrimmedSpace(QChar c)
{
    switch (c.unicode()) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c.unicode() >= 0x2000 && c.unicode() <= 0x200A;
    }
}

} // namespace

const QString &EcmaText::spaceClass()
{
    // The raw literal keeps its backslashes, so the regex engine is what reads the \x{...}
    // escapes.
    static const QString pattern = u'[' + QString::fromUtf16(kSpaces) + u']';
    return pattern;
}

const QString &EcmaText::nonSpaceClass()
{
    static const QString pattern = u"[^"_s + QString::fromUtf16(kSpaces) + u']';
    return pattern;
}

const QString &EcmaText::anyCharClass()
{
    static const QString pattern = uR"([^\n\r\x{2028}\x{2029}])"_s;
    return pattern;
}

QString EcmaText::trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedSpace(text.at(begin))) {
        ++begin;
    }
    // Stopping at begin matters for a text of spaces only: begin has already reached end, and the
    // result is empty.
    while (end > begin && isTrimmedSpace(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString EcmaText::trimmedEnd(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && isTrimmedSpace(text.at(end - 1))) {
        --end;
    }
    return text.left(end);
}

} // namespace tovrin
