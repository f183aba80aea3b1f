/*
 * Checks the path functions as they behave on Linux: joining, absolute paths, equality, file
 * addresses and containment. They work on the text alone, so none of the paths in the tables has
 * to exist. Containment builds on the removal of dot segments, which is why both are checked in
 * one test.
 */
#include "platform/path_style.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

TEST(PathStyleTest, JoinDropsSeparatorsAtTheSeam)
{
    // Each row goes through both joins. The results differ only when the right part is empty: join
    // gives "/data/", joinChild gives "/data".
    struct Case
    {
        QString left;
        QString right;
        QString joined;
        QString joinedChild;
    };
    const Case cases[] = {
        {u"/data"_s, u"agents"_s, u"/data/agents"_s, u"/data/agents"_s},
        {u"/data/"_s, u"/agents"_s, u"/data/agents"_s, u"/data/agents"_s},
        {u"/data///"_s, u"///agents/x"_s, u"/data/agents/x"_s, u"/data/agents/x"_s},
        // An absolute right part never replaces the base.
        {u"/home/u/agents/42"_s, u"/etc/passwd"_s, u"/home/u/agents/42/etc/passwd"_s,
         u"/home/u/agents/42/etc/passwd"_s},
        // Edge rules: empty left gives a separator and the right part; empty right gives the left
        // part and a separator, except for the workspace join, which gives the base.
        {u""_s, u"agents"_s, u"/agents"_s, u"/agents"_s},
        {u"/data"_s, u""_s, u"/data/"_s, u"/data"_s},
        // Backslashes are ordinary characters in Linux names.
        {u"/data"_s, u"a\\b"_s, u"/data/a\\b"_s, u"/data/a\\b"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.left + u" + "_s + c.right).toStdString());
        EXPECT_EQ(PathStyle::join(c.left, c.right), c.joined);
        EXPECT_EQ(PathStyle::joinChild(c.left, c.right), c.joinedChild);
    }
}

TEST(PathStyleTest, NativeRulesOnLinux)
{
    EXPECT_FALSE(PathStyle::isWindows());
    EXPECT_EQ(PathStyle::separator(), u'/');
    // A backslash is an ordinary character here, so nothing is converted.
    EXPECT_EQ(PathStyle::toNative(u"a/b\\c"_s), u"a/b\\c"_s);

    // Windows forms such as "C:\x" and "\\server\share" are relative on Linux, and "~" isn't
    // expanded.
    const std::pair<QString, bool> absolute[] = {
        {u"/etc/passwd"_s, true}, {u"/"_s, true},      {u"relative/x"_s, false},
        {u"./x"_s, false},        {u"C:\\x"_s, false}, {u"\\\\server\\share"_s, false},
        {u""_s, false},           {u"~/x"_s, false},
    };
    for (const auto &[path, expected] : absolute) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(PathStyle::isAbsolute(path), expected);
    }

    EXPECT_TRUE(PathStyle::pathsEqual(u"/a/B"_s, u"/a/B"_s));
    EXPECT_FALSE(PathStyle::pathsEqual(u"/a/B"_s, u"/a/b"_s));
    // "#" has to be encoded as %23, or the rest of the name would be read as a fragment. The space
    // stays readable because toString shows it decoded.
    EXPECT_EQ(PathStyle::fileUri(u"/tmp/a b#c.html"_s).toString(), u"file:///tmp/a b%23c.html"_s);
}

TEST(PathStyleTest, ContainmentIsTextualWithoutDotSegments)
{
    // "." and the empty segment are dropped, ".." takes "c" with it, and the trailing slash goes.
    EXPECT_EQ(PathStyle::withoutDotSegments(u"/a/./b//c/../d/"_s), u"/a/b/d"_s);
    // ".." at the root has nothing to remove and is dropped, so the path can't climb above "/".
    EXPECT_EQ(PathStyle::withoutDotSegments(u"/../../etc"_s), u"/etc"_s);

    // Whole segments are compared, so "/agents/a10" isn't inside "/agents/a1". Dot segments are
    // resolved first: "/agents/a1/../a2/x" becomes "/agents/a2/x" and lies outside. The root "/"
    // holds any absolute path, while an empty root holds nothing.
    const struct
    {
        QString root;
        QString path;
        bool inside;
    } cases[] = {
        {u"/agents/a1"_s, u"/agents/a1"_s, true},
        {u"/agents/a1"_s, u"/agents/a1/files/x.txt"_s, true},
        {u"/agents/a1/"_s, u"/agents/a1/x"_s, true},
        {u"/agents/a1"_s, u"/agents/a10/x"_s, false},
        {u"/agents/a1"_s, u"/agents/a1/../a2/x"_s, false},
        {u"/agents/a1"_s, u"/agents/a2/../a1/x"_s, true},
        {u"/agents/a1"_s, u"/agents/A1/x"_s, false},
        {u"/"_s, u"/etc/passwd"_s, true},
        {u""_s, u"/etc/passwd"_s, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.root + u" | "_s + c.path).toStdString());
        EXPECT_EQ(PathStyle::isSameOrInside(c.root, c.path), c.inside);
    }
}
