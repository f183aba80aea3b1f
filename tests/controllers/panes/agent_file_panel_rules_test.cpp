/*
 * Checks the pure text rules behind a file panel: which paths count as HTML, when JSON is
 * re-indented, how titles and subtitles are built, and how a large text is cut into parts. Most
 * tests walk a local table of cases and name the row through SCOPED_TRACE, so a failure points at
 * its input. The functions under test take strings and return strings, so no files, event loop or
 * shared state are involved and the tests can run in any order.
 */
#include "controllers/panes/agent_file_panel_rules.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Blanks and line breaks around the path are ignored, but the dot is required: "html" alone is a
// name without an extension, and "htmlx" is not a match by prefix.
TEST(AgentFilePanelRulesTest, HtmlPathsInAnyCase)
{
    const struct
    {
        QString path;
        bool html;
    } cases[] = {
        {u"report.html"_s, true},   {u"./files/INDEX.HTM"_s, true}, {u"  page.Html \n"_s, true},
        {u"report.htmlx"_s, false}, {u"notes.txt"_s, false},        {u"html"_s, false},
        {QString(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(isHtmlPath(c.path), c.html);
    }
}

TEST(AgentFilePanelRulesTest, OnlyJsonThatKeepsItsValuesIsReindented)
{
    const QString oneLine = uR"({"name":"Ünïcode #1","items":[1,2.5,{}],"empty":[],"ok":true})"_s;
    const QString indented = uR"({
  "name": "Ünïcode #1",
  "items": [
    1,
    2.5,
    {}
  ],
  "empty": [],
  "ok": true
})"_s;
    const struct
    {
        const char *name;
        QString path;
        QString text;
        // Equal to text wherever formatting would lose something. 18446744073709551615 is the
        // largest unsigned 64-bit integer and is reformatted; one more no longer fits, so that
        // text comes back untouched. The same holds for repeated keys, of which a parsed object
        // would keep one.
        QString expected;
    } cases[] = {
        {"one line", u"data.json"_s, oneLine, indented},
        {"capitals and blanks around the path", u" ./data/X.JSON "_s, oneLine, indented},
        {"already indented", u"a.json"_s, indented, indented},
        {"trailing zeros and exponents keep their value", u"a.json"_s,
         uR"({"a":1.50,"b":1e2,"c":-0.0,"d":18446744073709551615,"e":-9223372036854775808})"_s,
         u"{\n  \"a\": 1.5,\n  \"b\": 100.0,\n  \"c\": -0.0,\n  \"d\": 18446744073709551615,\n"
         "  \"e\": -9223372036854775808\n}"_s},
        {"the same key in two objects", u"a.json"_s, uR"([{"a":1},{"a":2}])"_s,
         u"[\n  {\n    \"a\": 1\n  },\n  {\n    \"a\": 2\n  }\n]"_s},
        {"blank", u"a.json"_s, u"  \n "_s, u"  \n "_s},
        {"not JSON", u"a.json"_s, u"{name: 1}"_s, u"{name: 1}"_s},
        {"cut short", u"a.json"_s, u"{\"a\": [1, 2"_s, u"{\"a\": [1, 2"_s},
        {"an integer beyond 64 bits", u"a.json"_s, uR"({"n":18446744073709551616})"_s,
         uR"({"n":18446744073709551616})"_s},
        {"more digits than a double keeps", u"a.json"_s, uR"({"d":0.12345678901234567890})"_s,
         uR"({"d":0.12345678901234567890})"_s},
        {"a repeated key", u"a.json"_s, uR"({"a":1,"b":{"c":1,"c":2}})"_s,
         uR"({"a":1,"b":{"c":1,"c":2}})"_s},
        {"JSON Lines", u"events.jsonl"_s, uR"({"a":1})"_s, uR"({"a":1})"_s},
        {"text", u"notes.txt"_s, uR"({"a":1})"_s, uR"({"a":1})"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatEditorContentForPath(c.path, c.text), c.expected);
    }
}

TEST(AgentFilePanelRulesTest, TitlesAndSubtitles)
{
    EXPECT_EQ(agentFileTitle(u"report #2.md"_s, QString()), u"./files/report #2.md"_s);
    EXPECT_EQ(agentFileTitle(u"ignored.md"_s, u"./memory/memory_freeform.md"_s),
              u"./memory/memory_freeform.md"_s);
    // A workspace path of blanks counts as missing, so the title falls back to ./files/ plus the
    // name.
    EXPECT_EQ(agentFileTitle(u"x.md"_s, u"  "_s), u"./files/x.md"_s);

    const struct
    {
        // The leading "./" is optional, and the subtitle names the whole parent folder, as in
        // ./data/scalars. An empty path is described as if it lay under ./files.
        QString workspacePath;
        QString subtitle;
    } cases[] = {
        {QString(), u"Workspace file under ./files"_s},
        {u"./memory/memory_freeform.md"_s, u"Memory file under ./memory"_s},
        {u"./logs/run.log"_s, u"Workspace log under ./logs"_s},
        {u"agent.json"_s, u"Workspace root file"_s},
        {u"./agent.json"_s, u"Workspace root file"_s},
        {u"./data/scalars/price.json"_s, u"Workspace file under ./data/scalars"_s},
        {u"./files/report.html"_s, u"Workspace file under ./files"_s},
        {u"memory/notes.md"_s, u"Workspace file under ./memory"_s},
        {u"./codegen/run.py"_s, u"Workspace file under ./codegen"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.workspacePath.toStdString());
        EXPECT_EQ(agentFileSubtitle(c.workspacePath), c.subtitle);
    }
}

// Part limits count UTF-8 bytes while QString::size counts UTF-16 units: "é" is one unit but two
// bytes, an emoji two units and four bytes.
qint64 utf8Size(const QString &text)
{
    return text.toUtf8().size();
}

TEST(AgentFilePanelRulesTest, PartsEndAtLineBreaksOrWholeCharacters)
{
    const struct
    {
        const char *name;
        QString text;
        // In bytes. With 10, "abc\ndefg\n" takes 9 and adding "hi\n" would make 12, so the cut
        // falls after the second line break.
        qint64 limit;
        QStringList parts;
        // Rows that leave this out use the default. In the last row all 14 bytes fit the limit of
        // 100, yet the 8-byte line exceeds 4, so it starts its own part and is cut after "cdef".
        // The rest of the line may share a part with the lines after it.
        qint64 lineLimit = kLongLinePartBytes;
    } cases[] = {
        {"at the last line break that fits",
         u"abc\ndefg\nhi\nj"_s,
         10,
         {u"abc\ndefg\n"_s, u"hi\nj"_s}},
        {"a line longer than a part", u"abcdefghij\nk"_s, 4, {u"abcd"_s, u"efgh"_s, u"ij\nk"_s}},
        {"two-byte characters", u"ééééé"_s, 3, {u"é"_s, u"é"_s, u"é"_s, u"é"_s, u"é"_s}},
        {"surrogate pairs stay whole", u"a😀😀"_s, 5, {u"a😀"_s, u"😀"_s}},
        {"a CRLF is not split", u"ab\r\ncd\r\n"_s, 5, {u"ab\r\n"_s, u"cd\r\n"_s}},
        {"empty", QString(), 4, {}},
        {"a long line starts a part and is cut into pieces",
         u"ab\ncdefghij\nk\n"_s,
         100,
         {u"ab\n"_s, u"cdef"_s, u"ghij\nk\n"_s},
         4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList parts = splitIntoParts(c.text, c.limit, c.lineLimit);
        EXPECT_EQ(parts, c.parts);
        for (const QString &part : parts) {
            EXPECT_LE(utf8Size(part), c.limit);
        }
    }

    // A large text of lines: every part but the last ends with a line break, and they join up.
    QString text;
    for (int i = 0; i < 20000; ++i) {
        text += QString(99, QChar(u'a' + i % 26)) + u'\n';
    }
    const QStringList parts = splitIntoParts(text);
    EXPECT_EQ(parts.size(), 8);
    EXPECT_EQ(parts.join(QString()), text);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // This holds for the last part too, because the text itself ends with a line break.
        EXPECT_TRUE(parts.at(i).endsWith(u'\n'));
        EXPECT_LE(utf8Size(parts.at(i)), kLargeFilePartBytes);
        if (i + 1 < parts.size()) {
            // Each line is 100 bytes, so a part with 100 or more bytes to spare could have taken
            // another line.
            EXPECT_GT(utf8Size(parts.at(i)), kLargeFilePartBytes - 100);
        }
    }
    // The part index is zero-based and shown one higher; 10485760 bytes divided by 1048576 gives
    // 10.0 MB.
    EXPECT_EQ(largeFileNotice(10 * 1024 * 1024, 0, 40),
              u"Large file (10.0 MB): read-only, part 1 of 40."_s);
}

} // namespace
} // namespace tovrin
