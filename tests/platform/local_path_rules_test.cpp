/*
 * Checks the path rules of Windows and Linux in a single run, which works because the
 * constructor's flag, not the running system, picks the rules. A path is first normalised and then
 * tested for being absolute; comparison keys and the search for paths in free text are checked on
 * top. Nothing here needs the paths to exist.
 */
#include "platform/local_path_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using tovrin::platform::LocalPathRules;

// True selects the Windows rules. The case tables keep pointers to these two objects.
const LocalPathRules kWindows(true);
const LocalPathRules kLinux(false);

// A QSet has no fixed order, so its content is sorted before it is compared with a list.
QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

TEST(LocalPathRules, AbsolutePathsAndNormalisationPerSystem)
{
    struct Case
    {
        const LocalPathRules *rules;
        QString path;
        QString normalized;
        bool absolute;
    };
    // On Windows a path needs a drive with a separator, or "\\" with something after it: "C:", a
    // bare "\\" and "\etc\passwd" are not absolute. On Linux "~" is left as it stands and isn't
    // absolute either.
    const Case cases[] = {
        {&kWindows, u"  C:/Data/Book.xlsx "_s, uR"(C:\Data\Book.xlsx)"_s, true},
        {&kWindows, uR"(\\x)"_s, uR"(\\x)"_s, true},
        {&kWindows, uR"(\\)"_s, uR"(\\)"_s, false},
        {&kWindows, u"/etc/passwd"_s, uR"(\etc\passwd)"_s, false},
        {&kWindows, u"docs\\a.txt"_s, u"docs\\a.txt"_s, false},
        {&kWindows, u"C:"_s, u"C:"_s, false},
        {&kLinux, u" /home/u/My Book.xlsx "_s, u"/home/u/My Book.xlsx"_s, true},
        {&kLinux, u"C:/Data/x"_s, u"C:/Data/x"_s, false},
        {&kLinux, u"~/notes.txt"_s, u"~/notes.txt"_s, false},
        {&kLinux, u"docs/a.txt"_s, u"docs/a.txt"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString normalized = c.rules->normalize(c.path);
        EXPECT_EQ(normalized, c.normalized);
        // The test takes the normalised form, so the blank before "/home" is already gone.
        EXPECT_EQ(c.rules->looksAbsolute(normalized), c.absolute);
    }
    // Keys ignore case on Windows and keep it on Linux.
    EXPECT_EQ(kWindows.comparisonKey(u"C:/Data/BOOK.xlsx"_s), uR"(c:\data\book.xlsx)"_s);
    EXPECT_EQ(kLinux.comparisonKey(u"/Data/BOOK.xlsx"_s), u"/Data/BOOK.xlsx"_s);
}

TEST(LocalPathRules, PathsWrittenInText)
{
    struct Case
    {
        const LocalPathRules *rules;
        QString text;
        QStringList paths;
    };
    // A space may belong to a file name, so a path runs on through "please" or "now" and ends at a
    // quote, line break, "?", "*" or "|". A closing bracket stays: "(/srv/b)|x" gives "/srv/b)".
    // On Linux a slash after a letter, digit, colon, dot or tilde starts no path. Windows results
    // are comparison keys, hence the lower case.
    const Case cases[] = {
        {&kWindows, u"Open C:/Reports/Q1.xlsx please"_s, {uR"(c:\reports\q1.xlsx please)"_s}},
        {&kWindows,
         u"use \"D:\\a.txt\" and\ne:/B.txt? yes"_s,
         {uR"(d:\a.txt)"_s, uR"(e:\b.txt)"_s}},
        {&kWindows, u"no paths /here"_s, {}},
        {&kLinux, u"/home/u/Q1.xlsx"_s, {u"/home/u/Q1.xlsx"_s}},
        {&kLinux, u"read /home/u/My File.txt now\nthen"_s, {u"/home/u/My File.txt now"_s}},
        {&kLinux, u"see \"/srv/a\" or (/srv/b)|x"_s, {u"/srv/a"_s, u"/srv/b)"_s}},
        {&kLinux, u"this and/or that, https://example.com/x, ./rel/a, ~/b, 1/2"_s, {}},
        {&kLinux, u"Is it /tmp/x? Or /tmp/y*"_s, {u"/tmp/x"_s, u"/tmp/y"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QStringList expected = c.paths;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted(c.rules->pathsInText(c.text)), expected);
    }
}

} // namespace
