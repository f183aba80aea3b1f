/*
 * Feeds tables of strings to four static helpers of FileGrepSearch: the one that rewrites a
 * pattern for the regex engine, the glob converter, the finder of text that a match must contain,
 * and the path shortener for display. The tests create no files and share no state, so a row can
 * be added or moved freely. Near misses stand beside the accepted forms, because input that does
 * not qualify has to come back unchanged or give an empty result.
 */
#include "services/tools/file_grep_search.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(FileGrepSearchTest, UnicodeEscapesBecomeEngineEscapes)
{
    struct Case
    {
        QString pattern;
        QString compiled;
    };
    const Case cases[] = {
        {u"\\u0041b"_s, u"\\x{41}b"_s},
        {u"[\\u00e0-\\u00FF]"_s, u"[\\x{e0}-\\x{ff}]"_s},
        {u"\\ud83d\\ude00"_s, u"\\x{1f600}"_s},
        // An escaped backslash before "u" is a backslash and a letter.
        {u"\\\\u0041"_s, u"\\\\u0041"_s},
        {u"\\u00G1"_s, u"\\u00G1"_s},
        {u"\\u12"_s, u"\\u12"_s},
        {u"a\\"_s, u"a\\"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        EXPECT_EQ(FileGrepSearch::translatePattern(c.pattern), c.compiled);
    }
}

TEST(FileGrepSearchTest, GlobsKnowOnlyStarAndQuestionMark)
{
    struct Case
    {
        QString glob;
        QString name;
        bool matches;
    };
    // The glob has to cover the whole name, so "*.md" misses "notes.md.txt", and letter case is
    // ignored. Brackets and plus signs stand for themselves.
    const Case cases[] = {
        {u"*.MD"_s, u"notes.md"_s, true},       {u"*.md"_s, u"notes.md.txt"_s, false},
        {u"[ab].txt"_s, u"[ab].txt"_s, true},   {u"[ab].txt"_s, u"a.txt"_s, false},
        {u"file?.txt"_s, u"file1.txt"_s, true}, {u"file?.txt"_s, u"file10.txt"_s, false},
        {u"a+b.txt"_s, u"a+b.txt"_s, true},     {u"a+b.txt"_s, u"aab.txt"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.glob + u' ' + c.name).toStdString());
        EXPECT_EQ(FileGrepSearch::globToRegExp(c.glob).match(c.name).hasMatch(), c.matches);
    }
}

TEST(FileGrepSearchTest, RequiredLiteralIsWhatEveryMatchHolds)
{
    using Options = QRegularExpression::PatternOptions;
    struct Case
    {
        QString pattern;
        Options options;
        QString literal;
    };
    // The literal is the sure run at the start of the pattern. It ends before a character whose
    // quantifier allows zero repeats: "needles?" gives "needle", while "ne+dle" keeps its "e"
    // because at least one must occur.
    const Case cases[] = {
        {u"marker-[0-9]+-zebra"_s, {}, u"marker-"_s},
        {u"^needle here"_s, {}, u"needle here"_s},
        {u"ne+dle"_s, {}, u"ne"_s},
        {u"needles?"_s, {}, u"needle"_s},
        {u"ab*c"_s, {}, u"a"_s},
        {u"ab{0,2}"_s, {}, u"a"_s},
        {u"a.b"_s, {}, u"a"_s},
        {u"x(?i)y"_s, {}, u"x"_s},
        // Nothing sure: an alternative, a class, a group, an escape, options.
        {u"two|beta"_s, {}, QString()},
        {u"(?i)needle"_s, {}, QString()},
        {u"[n]eedle"_s, {}, QString()},
        {u"\\Qa.b\\E"_s, {}, QString()},
        {u"a?"_s, {}, QString()},
        {u"needle"_s, QRegularExpression::CaseInsensitiveOption, QString()},
        {u"need le"_s, QRegularExpression::ExtendedPatternSyntaxOption, QString()},
        {u"caf\u00e9"_s, {}, u"caf"_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FileGrepSearch::requiredLiteral(c.pattern, c.options), c.literal)
            << c.pattern.toStdString();
    }
}

TEST(FileGrepSearchTest, RelativeDisplayPaths)
{
    EXPECT_EQ(FileGrepSearch::relativeDisplayPath(u"/w/sub/file.txt"_s, u"/w"_s),
              u"sub/file.txt"_s);
    EXPECT_EQ(FileGrepSearch::relativeDisplayPath(u"/w/sub/file.txt"_s, u"/w/"_s),
              u"sub/file.txt"_s);
    EXPECT_EQ(FileGrepSearch::relativeDisplayPath(u"C:\\w\\sub\\file.txt"_s, u"C:\\w"_s),
              u"sub\\file.txt"_s);
    EXPECT_EQ(FileGrepSearch::relativeDisplayPath(u"/other/file.txt"_s, u"/w"_s),
              u"/other/file.txt"_s);
    // A path equal to the root is shown whole, since stripping the root would leave nothing to
    // display.
    EXPECT_EQ(FileGrepSearch::relativeDisplayPath(u"/w"_s, u"/w"_s), u"/w"_s);
}

} // namespace
