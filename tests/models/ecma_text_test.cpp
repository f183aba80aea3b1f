/*
 * Checks that trimming and the regular expression classes follow the ECMAScript rules for white
 * space and line ends.
 */
#include "models/ecma_text.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(EcmaTextTest, TrimsEcmaScriptWhiteSpace)
{
    // U+FEFF counts as white space in ECMAScript, unlike in QString::trimmed.
    const QString spaces = u" \t\n\u00A0\u2003\u3000\uFEFF"_s;
    EXPECT_EQ(EcmaText::trimmed(spaces + u"a b"_s + spaces), u"a b"_s);
    EXPECT_EQ(EcmaText::trimmedEnd(spaces + u"a b"_s + spaces), spaces + u"a b"_s);
    EXPECT_EQ(EcmaText::trimmedEnd(spaces), u""_s);
    // A zero-width space is not white space.
    EXPECT_EQ(EcmaText::trimmedEnd(u"a\u200B"_s), u"a\u200B"_s);
}

TEST(EcmaTextTest, ClassesMatchAsEcmaScriptDoes)
{
    const QRegularExpression space(u"^"_s + EcmaText::spaceClass() + u"+$"_s);
    EXPECT_TRUE(space.match(u"\u00A0\u2028\uFEFF \t"_s).hasMatch());
    EXPECT_FALSE(space.match(u"\u200B"_s).hasMatch());
    const QRegularExpression any(u"^"_s + EcmaText::anyCharClass() + u"+$"_s);
    EXPECT_TRUE(any.match(u"ab c"_s).hasMatch());
    // The anchored pattern must cover the whole text, so one carriage return is enough to fail it.
    EXPECT_FALSE(any.match(u"a\rb"_s).hasMatch());
}

} // namespace
