#pragma once

#include <QString>

namespace tovrin {

// Text rules of the ECMAScript reading of regular expressions and trimming, for patterns that
// must match exactly as written there. QRegularExpression without Unicode properties reads \d as
// ASCII digits as ECMAScript does, but its \s misses the no-break space and the other Unicode
// spaces and its "." also matches a lone carriage return; these classes are spelt out instead.
class EcmaText final
{
public:
    EcmaText() = delete;

    // ECMAScript's \s as a character class.
    static const QString &spaceClass();
    // ECMAScript's \S.
    static const QString &nonSpaceClass();
    // ECMAScript's "." (anything but a line terminator).
    static const QString &anyCharClass();

    // The text without leading and trailing ECMAScript white space and next-line controls.
    static QString trimmed(const QString &text);
    // The text without trailing ECMAScript white space and next-line controls.
    static QString trimmedEnd(const QString &text);
};

} // namespace tovrin
