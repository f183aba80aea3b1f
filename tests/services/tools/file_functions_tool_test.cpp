/*
 * Exercises FileFunctionsTool, the set of file tools that answer with text, on real files in a
 * temporary folder. Most tests prepare files, run one call to its end through run(), and compare
 * both the exact answer and the bytes left on disk, since a refused call must leave the file as it
 * was. The grep tests share a prepared tree, and the tests for locked folders start a separate
 * probe program under another user. A last group checks the schemas that describe the tools.
 */
#include "services/tools/file_functions_tool.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "test_environment.h"
#include "test_paths.h"
#include "wait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

class FileFunctionsToolTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // The base set-up runs first because tempRoot() belongs to it. A folder below the root
        // lets tests list it completely and find nothing but their own files.
        m_work = tempRoot() + u"/work"_s;
        ASSERT_TRUE(QDir().mkpath(m_work));
    }

    QString path(const QString &name) const { return m_work + u'/' + name; }

    // Missing parent folders are created as well, which the tests rely on when they write names
    // such as "tree/sub/file.txt" directly.
    void write(const QString &name, const QByteArray &bytes) const
    {
        FileIo::writeBytesAtomic(path(name), bytes);
    }

    QByteArray raw(const QString &name) const
    {
        QFile file(path(name));
        // The marker tells a file that cannot be opened from an empty one, which would otherwise
        // both read as no bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Runs the event loop until the task is done, so that a plain test can use the result. A test
    // that has to look at a call half-way is written as a coroutine instead.
    static QString run(QCoro::Task<QString> task) { return QCoro::waitFor(std::move(task)); }

    // The lines of a grep answer after its header, sorted, since a folder walk follows the
    // listing's order.
    static QStringList sortedMatches(const QString &answer)
    {
        QStringList lines = answer.split(u'\n');
        // The header is dropped before sorting, or it would end up among the matches.
        lines.removeFirst();
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    FileFunctionsTool tool;
    QString m_work;
};

// Each line ends with a line feed, the last one too; repeatedLines(2, "a") gives "a1\na2\n".
QString repeatedLines(int count, const QString &prefix)
{
    QString text;
    for (int i = 1; i <= count; ++i) {
        text += prefix + QString::number(i) + u'\n';
    }
    return text;
}

// --- read_file -----------------------------------------------------------------------------

TEST_F(FileFunctionsToolTest, ReadReturnsSmallFilesWholeAndLargeOnesInWindows)
{
    // 20000 characters is the largest text returned whole and without a range in the header. One
    // more character switches to windows, as the next file shows.
    const QString exact = path(u"exact.txt"_s);
    write(u"exact.txt"_s, QByteArray(20000, 'a'));
    EXPECT_EQ(run(tool.executeRead(exact)),
              u"Contents of '"_s + exact + u"':\n"_s + QString(20000, u'a'));

    const QString longer = path(u"longer.txt"_s);
    // The window covers 0 to 20000, the end not included, so one character of 20001 is left and
    // the next offset is 20000.
    write(u"longer.txt"_s, QByteArray(20000, 'a') + 'b');
    EXPECT_EQ(run(tool.executeRead(longer)),
              u"Contents of '"_s + longer + u"' (characters 0-20000 of 20001):\n"_s
                  + QString(20000, u'a')
                  + u"\n\n[1 more characters remain. Call read_file again with offset=20000 to "
                    u"continue.]"_s);
    // The last window has no note about more text.
    EXPECT_EQ(run(tool.executeRead(longer, {}, {}, 20000)),
              u"Contents of '"_s + longer + u"' (characters 20000-20001 of 20001):\nb"_s);
    const QString beyond = u"Error: offset 20001 is at or beyond end of file '"_s + longer
                           + u"' (20001 characters total)."_s;
    // An offset equal to the length is already past the end, since the last character is at 20000.
    EXPECT_EQ(run(tool.executeRead(longer, {}, {}, 20001)), beyond);
    EXPECT_EQ(run(tool.executeRead(longer, {}, {}, 1000000)), beyond);
    // A negative offset counts as 0. With length 3 the next offset is 3 and 20001 - 3 = 19998
    // characters remain.
    EXPECT_EQ(run(tool.executeRead(longer, {}, {}, -5, 3)),
              u"Contents of '"_s + longer
                  + u"' (characters 0-3 of 20001):\naaa\n\n[19998 more characters remain. Call "
                    u"read_file again with offset=3 to continue.]"_s);
    // A length alone asks for a window even of a small file; trailing white space goes.
    write(u"small.txt"_s, "abc  \n\n");
    // The header counts the text before trimming: three letters, two blanks and two line feeds
    // make 7, though only "abc" is shown.
    EXPECT_EQ(run(tool.executeRead(path(u"small.txt"_s), {}, {}, {}, 100)),
              u"Contents of '"_s + path(u"small.txt"_s) + u"' (characters 0-7 of 7):\nabc"_s);
    // A byte-order mark stays part of the text, so offsets count it.
    write(u"bom.txt"_s, "\xEF\xBB\xBF"
                        "abc");
    // The mark is three bytes but one character, so the total is 4 and offset 1 is the "a". The
    // literal is split in the source because the letters abc would otherwise be taken as more
    // digits of the last hex escape.
    EXPECT_EQ(run(tool.executeRead(path(u"bom.txt"_s), {}, {}, 1, 2)),
              u"Contents of '"_s + path(u"bom.txt"_s)
                  + u"' (characters 1-3 of 4):\nab\n\n[1 more "
                    u"characters remain. Call read_file again "
                    u"with offset=3 to continue.]"_s);

    const QString empty = path(u"empty.txt"_s);
    write(u"empty.txt"_s, "");
    EXPECT_EQ(run(tool.executeRead(empty)), u"Contents of '"_s + empty + u"':\n"_s);
    // An empty file takes any offset without an error and shows the range 0-0; here no line feed
    // follows the header, unlike in the whole read above.
    EXPECT_EQ(run(tool.executeRead(empty, {}, {}, 7)),
              u"Contents of '"_s + empty + u"' (characters 0-0 of 0):"_s);
}

TEST_F(FileFunctionsToolTest, ReadRefusesMissingFilesFoldersAndBinaryData)
{
    EXPECT_EQ(run(tool.executeRead(path(u"missing.txt"_s))),
              u"Error: File not found at '"_s + path(u"missing.txt"_s) + u"'."_s);
    // The folder has the name of a text file, so the refusal cannot come from the extension.
    QDir().mkpath(path(u"folder.txt"_s));
    EXPECT_EQ(run(tool.executeRead(path(u"folder.txt"_s))),
              u"Error: File not found at '"_s + path(u"folder.txt"_s) + u"'."_s);
    // The first byte, 0x89, may only continue a UTF-8 character and not begin one, so decoding
    // fails at once. The failure is reported as text and names the file.
    write(u"image.png"_s, QByteArray("\x89PNG\r\n\x1a\n\xff\xfe", 10));
    EXPECT_EQ(run(tool.executeRead(path(u"image.png"_s))),
              u"Error reading file: FormatException: Invalid UTF-8 data in "_s
                  + path(u"image.png"_s));
    // Line mode lets the failure reach the caller.
    EXPECT_EQ(test::errorOf(tool.executeRead(path(u"image.png"_s), 1)),
              u"FormatException: Invalid UTF-8 data in "_s + path(u"image.png"_s));
}

TEST_F(FileFunctionsToolTest, ReadByLines)
{
    const QString ten = path(u"ten.txt"_s);
    // The closing line feed does not count as an eleventh line; the headers below say "of 10".
    write(u"ten.txt"_s, repeatedLines(10, u"line"_s).toUtf8());
    const QString header = u"Contents of '"_s + ten + u"' "_s;
    struct Case
    {
        std::optional<qint64> start;
        std::optional<qint64> end;
        QString expected;
    };
    const Case cases[] = {
        {3,
         {},
         header
             + u"(lines 3-10 of 10):\n3: line3\n4: line4\n5: line5\n6: line6\n7: line7\n"
               u"8: line8\n9: line9\n10: line10"_s},
        {5, 2,
         header
             + u"(lines 5-5 of 10):\n5: line5\n\n[5 more lines remain. Call read_file "
               u"again with start_line=6 to continue.]"_s},
        {1, 3,
         header
             + u"(lines 1-3 of 10):\n1: line1\n2: line2\n3: line3\n\n[7 more lines remain. "
               u"Call read_file again with start_line=4 to continue.]"_s},
        {{},
         2,
         header
             + u"(lines 1-2 of 10):\n1: line1\n2: line2\n\n[8 more lines remain. Call "
               u"read_file again with start_line=3 to continue.]"_s},
        {10, 99, header + u"(lines 10-10 of 10):\n10: line10"_s},
        {11,
         {},
         u"Error: start_line 11 is beyond end of file '"_s + ten + u"' (10 lines total)."_s},
        {0, 4, u"Error: start_line must be 1 or greater."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // Offset and length are ignored in line mode.
        EXPECT_EQ(run(tool.executeRead(ten, c.start, c.end, 5, 1)).toStdString(),
                  c.expected.toStdString());
    }

    const QString many = path(u"many.log"_s);
    // With no end given, at most 2000 lines come back, which leaves 500 of 2500 and makes 2001 the
    // next start.
    write(u"many.log"_s, repeatedLines(2500, u"entry "_s).toUtf8());
    const QString answer = run(tool.executeRead(many, 1));
    EXPECT_TRUE(answer.startsWith(u"Contents of '"_s + many + u"' (lines 1-2000 of 2500):\n1: "_s));
    EXPECT_TRUE(answer.endsWith(u"\n2000: entry 2000\n\n[500 more lines remain. Call read_file "
                                u"again with start_line=2001 to continue.]"_s));

    write(u"empty.txt"_s, "");
    EXPECT_EQ(run(tool.executeRead(path(u"empty.txt"_s), 1)),
              u"Contents of '"_s + path(u"empty.txt"_s) + u"' (0 lines): file is empty."_s);
    write(u"crlf.txt"_s, "a\r\nb\r\n");
    // Carriage returns are left out of the numbered lines.
    EXPECT_EQ(run(tool.executeRead(path(u"crlf.txt"_s), 1)),
              u"Contents of '"_s + path(u"crlf.txt"_s) + u"' (lines 1-2 of 2):\n1: a\n2: b"_s);
}

// --- write_file and append_file ------------------------------------------------------------

TEST_F(FileFunctionsToolTest, WriteReplacesWholeFilesAndRefusesOtherTypes)
{
    const QString notes = path(u"notes.md"_s);
    EXPECT_EQ(run(tool.executeWrite(notes, u"first"_s)),
              u"File '"_s + notes + u"' written successfully."_s);
    // The second write must leave nothing of the first. The last letter is checked as its two
    // UTF-8 bytes.
    EXPECT_EQ(run(tool.executeWrite(notes, u"second ü"_s)),
              u"File '"_s + notes + u"' written successfully."_s);
    EXPECT_EQ(raw(u"notes.md"_s), "second \xC3\xBC");

    // The name is refused in whatever folder it is, in either letter case, and with a line range
    // too, so a range is no way round the rule.
    const QString workflowRefusal =
        u"Error: agent_workflow.md cannot be written with write_file. Use update_agent_workflow "
        u"instead."_s;
    QDir().mkpath(path(u"files/notes"_s));
    EXPECT_EQ(run(tool.executeWrite(path(u"files/notes/agent_workflow.md"_s), u"x"_s)),
              workflowRefusal);
    EXPECT_EQ(run(tool.executeWrite(path(u"Agent_Workflow.MD"_s), u"x"_s, 1)), workflowRefusal);
    // One name has an extension that is not allowed and the other has none. The refusal must come
    // before anything is created.
    for (const QString &name : {u"files/tool.exe"_s, u"Makefile"_s}) {
        EXPECT_EQ(run(tool.executeWrite(path(name), u"x"_s)),
                  u"Error: File type is not supported for text updates at '"_s + path(name)
                      + u"'."_s);
        EXPECT_FALSE(FileIo::exists(path(name)));
    }
    EXPECT_TRUE(FileIo::listEntries(path(u"files/notes"_s)).isEmpty());

    // write_file creates no folder; append_file does.
    const QString nested = path(u"new/folder/out.txt"_s);
    EXPECT_TRUE(run(tool.executeWrite(nested, u"x"_s))
                    .startsWith(u"Error writing to file: FileSystemException: "_s));
    // Not even the first missing folder may appear after the failed write.
    EXPECT_FALSE(FileIo::exists(path(u"new"_s)));
    EXPECT_EQ(run(tool.executeAppend(nested, u"one"_s)),
              u"Text appended to file '"_s + nested + u"' successfully."_s);
    EXPECT_EQ(run(tool.executeAppend(nested, u"two\n"_s)),
              u"Text appended to file '"_s + nested + u"' successfully."_s);
    // The second append follows directly on the first; no line break is put between them.
    EXPECT_EQ(raw(u"new/folder/out.txt"_s), "onetwo\n");
    EXPECT_EQ(run(tool.executeAppend(path(u"tool.exe"_s), u"x"_s)),
              u"Error: File type is not supported for text updates at '"_s + path(u"tool.exe"_s)
                  + u"'."_s);
    // The name passes the check of the extension, so the failure comes from the file system and is
    // still returned as text.
    QDir().mkpath(path(u"box.txt"_s));
    EXPECT_TRUE(run(tool.executeAppend(path(u"box.txt"_s), u"x"_s))
                    .startsWith(u"Error appending to file: FileSystemException: "_s));
}

TEST_F(FileFunctionsToolTest, WriteGoesThroughLinksAndKeepsPermissions)
{
    write(u"target.txt"_s, "old\n");
    // Mode 0640 is set on purpose, so that the check at the end can tell a kept mode from a
    // default one.
    ASSERT_TRUE(QFile::setPermissions(path(u"target.txt"_s),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_TRUE(QFile::link(path(u"target.txt"_s), path(u"link.txt"_s)));
    EXPECT_EQ(run(tool.executeWrite(path(u"link.txt"_s), u"new\n"_s)),
              u"File '"_s + path(u"link.txt"_s) + u"' written successfully."_s);
    // A range write goes another way than a whole write, so it is checked through the link as
    // well. The line feed after the line comes back: "new\n" becomes "newer\n".
    EXPECT_EQ(run(tool.executeWrite(path(u"link.txt"_s), u"newer"_s, 1)),
              u"Replaced lines 1-1 in file '"_s + path(u"link.txt"_s) + u"' successfully."_s);
    // Replacing a file by renaming a new one over it would turn the link into a plain file and
    // leave the target old. Both are checked: the link is still a link and the target has the new
    // text.
    EXPECT_TRUE(QFileInfo(path(u"link.txt"_s)).isSymLink());
    EXPECT_EQ(raw(u"target.txt"_s), "newer\n");
    EXPECT_EQ(test::modeOf(path(u"target.txt"_s)), mode_t(0640));
    // No temporary file is left beside it.
    EXPECT_EQ(FileIo::listEntries(m_work), (QStringList{u"link.txt"_s, u"target.txt"_s}));
}

TEST_F(FileFunctionsToolTest, WriteLineRanges)
{
    struct Case
    {
        QByteArray before;
        std::optional<qint64> start;
        std::optional<qint64> end;
        QString data;
        QString answer;
        QByteArray after;
    };
    const QString file = path(u"lines.txt"_s);
    // The expected range is the one after defaults are filled in: a missing start shows as 1 and a
    // missing end as the start.
    const auto replaced = [&file](const char *range) {
        return u"Replaced lines %1 in file '%2' successfully."_s.arg(QLatin1String(range), file);
    };
    const Case cases[] = {
        {"a\nb\nc\nd", 2, 3, u"x"_s, replaced("2-3"), "a\nx\nd\n"},
        {"a\nb\nc\nd", {}, 2, u"x"_s, replaced("1-2"), "x\nc\nd\n"},
        {"a\nb\nc\nd", 3, {}, u"y\r\nz\n"_s, replaced("3-3"), "a\nb\ny\nz\nd\n"},
        {"a\nb\nc\nd", 4, 4, u""_s, replaced("4-4"), "a\nb\nc\n\n"},
        {"a\r\nb\r\n", 1, 1, u"x"_s, replaced("1-1"), "x\nb\n"},
        {"", 1, {}, u"hello"_s, replaced("1-1"), "hello\n"},
        {"a\nb\nc\nd", 0, 2, u"x"_s, u"Error: start_line must be 1 or greater."_s, "a\nb\nc\nd"},
        {"a\nb\nc\nd",
         5,
         {},
         u"x"_s,
         u"Error: start_line 5 is beyond end of file '"_s + file + u"' (4 lines total)."_s,
         "a\nb\nc\nd"},
        {"a\nb\nc\nd", 3, 2, u"x"_s,
         u"Error: end_line must be greater than or equal to start_line."_s, "a\nb\nc\nd"},
        {"a\nb\nc\nd", 2, 9, u"x"_s,
         u"Error: end_line 9 is beyond end of file '"_s + file + u"' (4 lines total)."_s,
         "a\nb\nc\nd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        // Written anew for each case, so no case depends on the result of the one before.
        write(u"lines.txt"_s, c.before);
        EXPECT_EQ(run(tool.executeWrite(file, c.data, c.start, c.end)), c.answer);
        EXPECT_EQ(raw(u"lines.txt"_s), c.after);
    }
    EXPECT_EQ(run(tool.executeWrite(path(u"absent.txt"_s), u"x"_s, 1, 1)),
              u"Error: File not found at '"_s + path(u"absent.txt"_s)
                  + u"'. start_line/end_line require an existing file -- call write_file without "
                    u"a line range first to create it."_s);
}

// --- replace_in_file -----------------------------------------------------------------------

TEST_F(FileFunctionsToolTest, ReplaceCountsNonOverlappingOccurrences)
{
    const QString file = path(u"a.txt"_s);
    // "aa" fits at positions 0, 1 and 2 of "aaaa", but after a hit the search goes on behind it,
    // so the count is 2 and the result is "bb".
    write(u"a.txt"_s, "aaaa");
    EXPECT_EQ(run(tool.executeReplace(file, u"aa"_s, u"b"_s, false)),
              u"Error replacing text: old_text appears 2 times. Set allow_multiple to true to "
              u"replace all occurrences."_s);
    // The count is taken before anything is written, so a refused call leaves the file alone.
    EXPECT_EQ(raw(u"a.txt"_s), "aaaa");
    EXPECT_EQ(run(tool.executeReplace(file, u"aa"_s, u"b"_s, true)),
              u"Replaced 2 occurrences in file '"_s + file + u"' successfully."_s);
    EXPECT_EQ(raw(u"a.txt"_s), "bb");
    // With a single hit the answer has no number, even though several were allowed. The file now
    // holds "c", on which the next calls build.
    EXPECT_EQ(run(tool.executeReplace(file, u"bb"_s, u"c"_s, true)),
              u"Replaced text in file '"_s + file + u"' successfully."_s);
    // The search minds letter case: the file holds a small "c".
    EXPECT_EQ(run(tool.executeReplace(file, u"C"_s, u"d"_s, false)),
              u"Error replacing text: old_text was not found."_s);
    EXPECT_EQ(run(tool.executeReplace(file, u""_s, u"d"_s, false)),
              u"Error replacing text: old_text must not be empty."_s);
    EXPECT_EQ(run(tool.executeReplace(path(u"none.txt"_s), u"x"_s, u"y"_s, false)),
              u"Error: File not found at '"_s + path(u"none.txt"_s) + u"'."_s);
    // This file does not exist either, yet the answer is about its type, so the type is checked
    // first.
    EXPECT_EQ(run(tool.executeReplace(path(u"a.bin"_s), u"x"_s, u"y"_s, false)),
              u"Error: File type is not supported for text updates at '"_s + path(u"a.bin"_s)
                  + u"'."_s);

    // Line ends and a byte-order mark stay as they were.
    write(u"crlf.txt"_s, "\xEF\xBB\xBFone\r\ntwo\r\n");
    EXPECT_EQ(run(tool.executeReplace(path(u"crlf.txt"_s), u"two"_s, u"2"_s, false)),
              u"Replaced text in file '"_s + path(u"crlf.txt"_s) + u"' successfully."_s);
    EXPECT_EQ(raw(u"crlf.txt"_s), "\xEF\xBB\xBFone\r\n2\r\n");

    write(u"latin1.txt"_s, "caf\xE9");
    // The byte 0xE9 alone is "é" in Latin-1 but broken UTF-8. Although the text to replace comes
    // before it, the call fails and the bytes stay.
    EXPECT_EQ(run(tool.executeReplace(path(u"latin1.txt"_s), u"caf"_s, u"x"_s, false)),
              u"Error replacing text: FormatException: Invalid UTF-8 data in "_s
                  + path(u"latin1.txt"_s));
    EXPECT_EQ(raw(u"latin1.txt"_s), "caf\xE9");
}

// --- update_markdown_section ---------------------------------------------------------------

TEST_F(FileFunctionsToolTest, MarkdownSectionsAreReplacedOrAdded)
{
    // Each case gives the file before and after, with the level that is asked for and the words
    // expected in the answer. The file is compared as bytes, because empty lines around a section
    // are the part that goes wrong most easily.
    struct Case
    {
        QByteArray before;
        QString heading;
        QString content;
        qint64 level;
        QString outcome;
        QByteArray after;
    };
    // A heading may be given with its marks and with extra blanks and still finds its section. A
    // section runs up to the next heading of the same or a higher rank. A new section is set off
    // by one empty line unless the text already ends with one. Level 0 is raised to 1. Seven marks
    // make no heading in Markdown, so that line does not match "A" and a new section is added.
    const Case cases[] = {
        {"# Doc\n\n## Open Decisions\nold\n\n## Next\nx", u"## Open   Decisions"_s, u"new"_s, 2,
         u"updated in"_s, "# Doc\n\n## Open Decisions\nnew\n\n## Next\nx\n"},
        // A deeper heading belongs to the section; one of the same level ends it.
        {"## A\nbody\n### Sub\nsub body\n## B\nb\n", u"A"_s, u"fresh"_s, 2, u"updated in"_s,
         "## A\nfresh\n\n## B\nb\n"},
        // The last section: nothing follows, so no empty line is added.
        {"# T\n## A\nold", u"A"_s, u"new"_s, 2, u"updated in"_s, "# T\n## A\nnew\n"},
        // Content ending with a line feed keeps its empty line; a blank body adds none.
        {"## A\nold\n# B\n", u"A"_s, u"new\n"_s, 2, u"updated in"_s, "## A\nnew\n\n\n# B\n"},
        {"## A\nold\n# B\n", u"A"_s, u"  "_s, 2, u"updated in"_s, "## A\n  \n# B\n"},
        // The existing heading keeps its level.
        {"### Deep\nx\r\n", u"Deep"_s, u"new"_s, 1, u"updated in"_s, "### Deep\nnew\n"},
        {"# T\ntext", u"New"_s, u"c"_s, 3, u"added to"_s, "# T\ntext\n\n### New\nc\n"},
        {"# T\n\n", u"New"_s, u"c"_s, 0, u"added to"_s, "# T\n\n# New\nc\n"},
        {"####### A\n", u"A"_s, u"c"_s, 2, u"added to"_s, "####### A\n\n## A\nc\n"},
    };
    const QString file = path(u"doc.md"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before.toStdString());
        write(u"doc.md"_s, c.before);
        // The answer shows the heading without marks and with single blanks: "## Open   Decisions"
        // is first reduced to "## Open Decisions" and then to "Open Decisions".
        const QString normalized = c.heading.simplified().remove(u"## "_s);
        EXPECT_EQ(run(tool.executeUpdateMarkdownSection(file, c.heading, c.content, c.level)),
                  u"Markdown section \"%1\" %2 file \"%3\" successfully."_s.arg(normalized,
                                                                                c.outcome, file));
        EXPECT_EQ(raw(u"doc.md"_s), c.after);
    }

    const QString fresh = path(u"plans/new.md"_s);
    EXPECT_EQ(
        run(tool.executeUpdateMarkdownSection(fresh, u"Open Decisions"_s, u"new"_s, 9)),
        u"Markdown section \"Open Decisions\" added to file \"%1\" successfully."_s.arg(fresh));
    // The missing folder and file were created, the level 9 was cut to 6, and no empty line comes
    // before the first heading of a new file.
    EXPECT_EQ(raw(u"plans/new.md"_s), "###### Open Decisions\nnew\n");

    // The two headings differ in level, and neither has the level asked for; both count, because
    // the level plays no part in finding a section.
    write(u"doc.md"_s, "# Notes\nx\n### Notes\ny\n");
    EXPECT_EQ(run(tool.executeUpdateMarkdownSection(file, u"Notes"_s, u"z"_s, 2)),
              u"Error updating Markdown section: heading \"Notes\" appears 2 times."_s);
    // Once the marks and blanks are taken off, nothing is left to search for.
    EXPECT_EQ(run(tool.executeUpdateMarkdownSection(file, u"##   "_s, u"z"_s, 2)),
              u"Error updating Markdown section: heading must not be empty."_s);
    EXPECT_EQ(raw(u"doc.md"_s), "# Notes\nx\n### Notes\ny\n");
    EXPECT_EQ(run(tool.executeUpdateMarkdownSection(path(u"doc.pdf"_s), u"A"_s, u"z"_s, 2)),
              u"Error: File type is not supported for text updates at '"_s + path(u"doc.pdf"_s)
                  + u"'."_s);
    // A plain file stands where the folder would have to be, so the folder cannot be made and the
    // file system's error comes back as text.
    write(u"blocker"_s, "");
    EXPECT_TRUE(run(tool.executeUpdateMarkdownSection(path(u"blocker/doc.md"_s), u"A"_s, u"z"_s, 2))
                    .startsWith(u"Error updating Markdown section: FileSystemException: "_s));
}

// --- list_directory_files ------------------------------------------------------------------

TEST_F(FileFunctionsToolTest, ListSortsByCodeUnitsAndListsLinksWithoutFollowing)
{
    const QString folder = path(u"list"_s);
    QDir().mkpath(folder);
    // An empty folder has its own answer in place of a header with no lines.
    EXPECT_EQ(run(tool.executeListDirectoryFiles(folder, true, true)),
              u"No files found in directory '"_s + folder + u"'."_s);

    write(u"list/b.txt"_s, "bb");
    write(u"list/C.txt"_s, "ccc");
    write(u"list/a.txt"_s, "a");
    write(u"list/sub/inner.txt"_s, "inner");
    ASSERT_TRUE(QFile::link(path(u"list/C.txt"_s), path(u"list/link-to-c"_s)));
    ASSERT_TRUE(QFile::link(path(u"list/sub"_s), path(u"list/link-to-sub"_s)));
    ASSERT_TRUE(QFile::link(path(u"list/gone"_s), path(u"list/dangling"_s)));
    // Capital letters come before small ones, so C.txt is ahead of a.txt. The listing does not go
    // down into folders, which keeps sub/inner.txt out, and a link whose target is missing is
    // still listed.
    EXPECT_EQ(run(tool.executeListDirectoryFiles(folder, false, false)),
              u"Files in '"_s + folder
                  + u"':\nC.txt\na.txt\nb.txt\ndangling\nlink-to-c\nlink-to-sub\nsub"_s);

    // Sizes are those of the link targets; a dangling link shows its own.
    const QStringList lines = run(tool.executeListDirectoryFiles(folder, true, false)).split(u'\n');
    // The header and the seven entries. The positions used below depend on the sorted order.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines.at(1), u"C.txt | size_bytes=3"_s);
    EXPECT_EQ(lines.at(2), u"a.txt | size_bytes=1"_s);
    // A link's own size is the length in bytes of the path stored in it.
    EXPECT_EQ(lines.at(4), u"dangling | size_bytes=%1"_s.arg(path(u"list/gone"_s).toUtf8().size()));
    EXPECT_EQ(lines.at(5), u"link-to-c | size_bytes=3"_s);

    // A path that exists but is a file gets the same answer as one that does not exist.
    EXPECT_EQ(run(tool.executeListDirectoryFiles(path(u"list/a.txt"_s), false, false)),
              u"Error: Directory not found at '"_s + path(u"list/a.txt"_s) + u"'."_s);
    EXPECT_EQ(run(tool.executeListDirectoryFiles(path(u"nowhere"_s), false, false)),
              u"Error: Directory not found at '"_s + path(u"nowhere"_s) + u"'."_s);
}

TEST_F(FileFunctionsToolTest, ListTimestampsAreModificationAndChangeTimesInUtc)
{
    write(u"times/precise.txt"_s, "x");
    write(u"times/round.txt"_s, "y");
    // 2024-01-02T03:04:05Z with a fraction of .123456789 s and of .250 s.
    const timespec precise[2] = {{1704164645, 0}, {1704164645, 123456789}};
    const timespec round[2] = {{1704164645, 0}, {1704164645, 250000000}};
    // utimensat is used because it sets fractions down to the nanosecond. In each pair the first
    // value is the access time and the second, the one with the fraction, the modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(u"times/precise.txt"_s)).constData(),
                          precise, 0),
              0);
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, QFile::encodeName(path(u"times/round.txt"_s)).constData(), round, 0),
        0);

    const auto listing = [this] {
        return run(tool.executeListDirectoryFiles(path(u"times"_s), true, true)).split(u'\n');
    };
    // Both files hold one byte, so the size is fixed here. The groups are the name, the
    // modification time and the time listed as created.
    static const QRegularExpression line(
        u"^(\\S+) \\| modified_time=(\\S+) \\| created_time=(\\S+) \\| size_bytes=1$"_s);
    const QStringList before = listing();
    ASSERT_EQ(before.size(), 3);
    const QRegularExpressionMatch first = line.match(before.at(1));
    const QRegularExpressionMatch second = line.match(before.at(2));
    ASSERT_TRUE(first.hasMatch() && second.hasMatch()) << before.join(u'\n').toStdString();
    EXPECT_EQ(first.captured(1), u"precise.txt"_s);
    // The nanoseconds are cut off, not rounded: .123456789 gives .123456. When the microseconds
    // are zero, three digits are enough, as the .250 on the next line shows.
    EXPECT_EQ(first.captured(2), u"2024-01-02T03:04:05.123456Z"_s);
    EXPECT_EQ(second.captured(2), u"2024-01-02T03:04:05.250Z"_s);
    // The test cannot set the change time, so its form alone is checked: three or six digits of
    // fraction, and a Z for UTC.
    static const QRegularExpression iso(
        u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?Z$"_s);
    EXPECT_TRUE(iso.match(first.captured(3)).hasMatch()) << first.captured(3).toStdString();

    // A change of mode alone moves the change time and leaves the modification time. The file
    // system's clock is coarse, so wait until it has surely moved on.
    const qint64 changed =
        QDateTime::fromString(first.captured(3), Qt::ISODateWithMs).toMSecsSinceEpoch();
    // The 50 ms are a margin over the step of the file system's clock. They also make the two
    // times differ within the first three digits of the fraction.
    EXPECT_TRUE(
        test::waitUntil([changed] { return QDateTime::currentMSecsSinceEpoch() > changed + 50; }));
    ASSERT_TRUE(
        QFile::setPermissions(path(u"times/precise.txt"_s), QFile::ReadOwner | QFile::WriteOwner));
    const QRegularExpressionMatch after = line.match(listing().at(1));
    ASSERT_TRUE(after.hasMatch());
    EXPECT_EQ(after.captured(2), u"2024-01-02T03:04:05.123456Z"_s);
    // These are compared as text, which works because the fields have a fixed width and run from
    // the year down.
    EXPECT_GT(after.captured(3), first.captured(3));
}

// --- grep ----------------------------------------------------------------------------------

class FileGrepToolTest : public FileFunctionsToolTest
{
protected:
    // Apart from a.txt, every file in the tree holds the word in some letter case, so a file
    // missing from an answer was left out for a reason: its type, its encoding or being reached
    // through a link. The links lead to a folder outside the tree that has a match of its own,
    // which would show if they were followed.
    void SetUp() override
    {
        FileFunctionsToolTest::SetUp();
        write(u"tree/a.txt"_s, "alpha\nbeta\n");
        write(u"tree/sub/file.txt"_s, "one\ntwo\nneedle here\n");
        write(u"tree/notes.md"_s, "# Needle\n");
        write(u"tree/image.png"_s, "needle");
        write(u"tree/run.exe"_s, "needle");
        write(u"tree/noext"_s, "needle");
        write(u"tree/latin1.txt"_s, "needle caf\xE9");
        write(u"outside/secret.txt"_s, "needle");
        ASSERT_TRUE(QFile::link(path(u"outside"_s), path(u"tree/linked-dir"_s)));
        ASSERT_TRUE(QFile::link(path(u"outside/secret.txt"_s), path(u"tree/linked.txt"_s)));
        m_tree = path(u"tree"_s);
    }

    QString m_tree;
};

TEST_F(FileGrepToolTest, FindsLinesOfTextFilesOnly)
{
    // Not links, not other types, not files that are not UTF-8.
    EXPECT_EQ(run(tool.executeGrep(u"needle"_s, m_tree, false)),
              u"Matches for 'needle' under '"_s + m_tree + u"':\nsub/file.txt:3: needle here"_s);
    // Ignoring case brings in the heading in notes.md. Sorting makes the expected order
    // independent of the walk.
    EXPECT_EQ(sortedMatches(run(tool.executeGrep(u"NEEDLE"_s, m_tree, true))),
              (QStringList{u"notes.md:1: # Needle"_s, u"sub/file.txt:3: needle here"_s}));
    // A trailing slash does not change the display paths.
    EXPECT_EQ(
        run(tool.executeGrep(u"two|beta"_s, m_tree + u'/', false, u"*.TXT"_s)).split(u'\n').size(),
        3);

    // When the path is a file, matches show that path as it was given instead of a name relative
    // to a folder.
    const QString single = path(u"tree/sub/file.txt"_s);
    EXPECT_EQ(run(tool.executeGrep(u"^ne+dle\\s"_s, single, false)),
              u"Matches for '^ne+dle\\s' under '"_s + single + u"':\n"_s + single
                  + u":3: needle here"_s);
    // ECMAScript's \uXXXX escape.
    EXPECT_EQ(run(tool.executeGrep(u"\\u006Eeedle"_s, single, false)).count(u'\n'), 1);
    // The glob applies to a single file as well.
    EXPECT_EQ(run(tool.executeGrep(u"needle"_s, single, false, u"*.md"_s)),
              u"No matches for 'needle' under '"_s + single + u"'."_s);
    // The glob is trimmed and its letter case ignored, so " *.MD " finds notes.md. The pattern
    // itself still minds case.
    EXPECT_EQ(run(tool.executeGrep(u"Needle"_s, m_tree, false, u" *.MD "_s)),
              u"Matches for 'Needle' under '"_s + m_tree + u"':\nnotes.md:1: # Needle"_s);

    write(u"globs/[ab].txt"_s, "x");
    write(u"globs/a.txt"_s, "x");
    // Brackets in the glob stand for themselves: the file named "[ab].txt" is found, while a.txt,
    // which a character set would also match, is not.
    EXPECT_EQ(run(tool.executeGrep(u"x"_s, path(u"globs"_s), false, u"[ab].txt"_s)),
              u"Matches for 'x' under '"_s + path(u"globs"_s) + u"':\n[ab].txt:1: x"_s);

    // A line feed ends the last line; it does not begin an empty one.
    write(u"blank/lines.txt"_s, "a\n\nb\n");
    // "a\n\nb\n" has three lines, and the second is the only empty one. A fourth would show as an
    // extra match.
    EXPECT_EQ(run(tool.executeGrep(u"^$"_s, path(u"blank/lines.txt"_s), false)),
              u"Matches for '^$' under '"_s + path(u"blank/lines.txt"_s) + u"':\n"_s
                  + path(u"blank/lines.txt"_s) + u":2:"_s);
}

TEST_F(FileGrepToolTest, NoMatchesBadPatternsAndMissingPaths)
{
    write(u"binary/image.png"_s, "needle");
    write(u"binary/tool.exe"_s, "needle");
    // Files of unsupported types are passed over in silence, so a folder that holds nothing else
    // gives the ordinary answer for no matches.
    EXPECT_EQ(run(tool.executeGrep(u"needle"_s, path(u"binary"_s), false)),
              u"No matches for 'needle' under '"_s + path(u"binary"_s) + u"'."_s);
    EXPECT_EQ(run(tool.executeGrep(u"("_s, m_tree, false)),
              u"Error: invalid regular expression '(': missing closing parenthesis"_s);
    // In JavaScript "[^]" matches any character; the engine here takes the bracket as the first
    // member of a set that is then never closed, and reports an error.
    EXPECT_TRUE(run(tool.executeGrep(u"[^]"_s, m_tree, false))
                    .startsWith(u"Error: invalid regular expression '[^]': "_s));
    EXPECT_EQ(run(tool.executeGrep(u"x"_s, path(u"nowhere"_s), false)),
              u"Error: path not found: '"_s + path(u"nowhere"_s) + u"'."_s);
}

TEST_F(FileGrepToolTest, CapsTheResults)
{
    write(u"caps/ten.txt"_s, QString(u"match\n"_s).repeated(10).toUtf8());
    const QString ten = path(u"caps/ten.txt"_s);
    // Counting with the colon and blank keeps the header, which also contains the word, out of the
    // number.
    const auto matchCount = [](const QString &answer) { return answer.count(u": match"_s); };
    const auto capNote = [](qint64 maximum) {
        return u"\n\n[Result capped at %1 matches. Narrow the pattern, path, or file_glob for "
               u"more.]"_s.arg(maximum);
    };
    struct Case
    {
        // The maximum asked for, the number of matches expected, and the number in the closing
        // note; no value for the note means that there must be none. Requests of 0 and -3 are
        // raised to 1. Ten matches with a maximum of 10 give no note, as the file ends there,
        // while 9 leave a line unexamined.
        std::optional<qint64> maximum;
        qsizetype matches;
        std::optional<qint64> note;
    };
    // The note only when another line was about to be examined.
    const Case cases[] = {{0, 1, 1}, {-3, 1, 1}, {9, 9, 9}, {10, 10, {}}, {{}, 10, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maximum.value_or(-100));
        const QString answer = run(tool.executeGrep(u"match"_s, ten, false, {}, c.maximum));
        EXPECT_EQ(matchCount(answer), c.matches);
        // Without a note both sides must be false: capNote(0) is a text that no answer ends with,
        // as a maximum of 0 is raised to 1.
        EXPECT_EQ(answer.endsWith(capNote(c.note.value_or(0))), c.note.has_value());
    }

    write(u"caps/big.txt"_s, QString(u"match\n"_s).repeated(6000).toUtf8());
    // 5000 is the upper limit whatever is asked for, and the note names that limit and not the
    // 9000.
    const QString big = run(tool.executeGrep(u"match"_s, path(u"caps/big.txt"_s), false, {}, 9000));
    EXPECT_EQ(matchCount(big), 5000);
    EXPECT_TRUE(big.endsWith(capNote(5000)));
    // Without a maximum the limit is 200.
    EXPECT_EQ(matchCount(run(tool.executeGrep(u"match"_s, path(u"caps/big.txt"_s), false))), 200);

    // The next file of a walk marks the result capped.
    write(u"two/one.txt"_s, "match");
    write(u"two/two.txt"_s, "match");
    // One match fills the maximum in the first file. The other file is still to come, so the note
    // appears even though the first had no further line.
    const QString walk = run(tool.executeGrep(u"match"_s, path(u"two"_s), false, {}, 1));
    EXPECT_EQ(matchCount(walk), 1);
    EXPECT_TRUE(walk.endsWith(capNote(1)));
}

// Lines are picked by a fixed piece of the pattern before the pattern runs; what is found, and on
// which line, stays that of matching every line.
TEST_F(FileGrepToolTest, LinesPickedByTheFixedPieceOfThePattern)
{
    // The byte-order mark stays in the first line and is expected again in the answer.
    QByteArray bytes = "\xEF\xBB\xBFmarker-1-zebra first\n";
    for (int i = 0; i < 120000; ++i) {
        bytes += i % 1000 == 7 ? "marker-x-zebra, no digits\r\n"
                               : "plain line of text \xC3\xA9t\xC3\xA9\n";
    }
    bytes += "two marker-22-zebra and marker-3-zebra on one line\n";
    bytes += "last marker-4-zebra";
    write(u"big/log.txt"_s, bytes);
    const QString file = path(u"big/log.txt"_s);
    // One line before the loop and 120000 in it put the next two at 120002 and 120003. A line with
    // two hits is listed once, and the last line counts although no line feed ends it.
    EXPECT_EQ(run(tool.executeGrep(u"marker-[0-9]+-zebra"_s, file, false)),
              u"Matches for 'marker-[0-9]+-zebra' under '"_s + file + u"':\n"_s + file
                  + u":1: \uFEFFmarker-1-zebra first\n"_s + file
                  + u":120002: two marker-22-zebra and marker-3-zebra on one line\n"_s + file
                  + u":120003: last marker-4-zebra"_s);
    // A line the piece picks keeps its carriage return, as every line does.
    EXPECT_EQ(run(tool.executeGrep(u"marker-x-zebra, no digits\\r$"_s, file, false, {}, 1))
                  .count(u":9: marker-x-zebra"_s),
              1);

    // A file that is not UTF-8 is passed over, wherever the bad byte is.
    write(u"big/bad.txt"_s, bytes + "\n\xE9 marker-5-zebra\n");
    // The bad byte comes after the matches of the first part, and those are dropped too: a file
    // gives its matches only if all of it can be decoded.
    EXPECT_EQ(run(tool.executeGrep(u"marker-[0-9]+-zebra"_s, path(u"big/bad.txt"_s), false)),
              u"No matches for 'marker-[0-9]+-zebra' under '"_s + path(u"big/bad.txt"_s) + u"'."_s);
}

TEST_F(FileGrepToolTest, RunawayPatternEndsTheSearch)
{
    // The nested repeats can divide 40 letters in a vast number of ways, and the missing digit
    // makes the engine try them until it reaches its limit. This is reported as an error, because
    // "no matches" would be an unproven claim.
    write(u"runaway/run.txt"_s, QByteArray(40, 'x') + "\n");
    EXPECT_EQ(run(tool.executeGrep(u"(x+x+)+\\d"_s, path(u"runaway"_s), false)),
              u"Error searching '"_s + path(u"runaway"_s)
                  + u"': Exception: the regular expression engine gave up on line 1 of 'run.txt' "
                    u"(too much backtracking)"_s);
}

CORO_TEST_F(FileGrepToolTest, LongSearchesLetTheEventLoopRun)
{
    for (int i = 0; i < 20; ++i) {
        write(u"many/file%1.txt"_s.arg(i), "needle");
    }
    // With a slice of zero the search hands control back as often as it can, so even twenty tiny
    // files are enough to see it.
    const FileFunctionsTool slicing({.grepSlice = std::chrono::milliseconds(0)});
    bool ticked = false;
    // A timer of zero length fires only when the event loop runs, so the flag records whether the
    // loop got a turn.
    QTimer::singleShot(0, [&ticked] { ticked = true; });
    QCoro::Task<QString> search = slicing.executeGrep(u"needle"_s, path(u"many"_s), false);
    // The call has returned but is not finished. The flag is still false here, since starting the
    // search does not run the event loop by itself.
    EXPECT_FALSE(search.isReady());
    EXPECT_FALSE(ticked);
    const QString answer = co_await search;
    // The timer fired while the search was pending. The twenty line feeds checked next are those
    // between the header and twenty matches, so no file was lost in a pause.
    EXPECT_TRUE(ticked);
    EXPECT_EQ(answer.count(u'\n'), 20);
}

// --- create_directory, copy_file, move_file ------------------------------------------------

TEST_F(FileFunctionsToolTest, CreateDirectory)
{
    const QString nested = path(u"a/b/c"_s);
    // The missing parents a and a/b are made along with it.
    EXPECT_EQ(run(tool.executeCreateDirectory(nested)),
              u"Directory '"_s + nested + u"' created successfully."_s);
    EXPECT_TRUE(FileIo::isDirectory(nested));
    // Asking again is not an error, but the answer says that nothing was created.
    EXPECT_EQ(run(tool.executeCreateDirectory(nested)),
              u"Directory '"_s + nested + u"' already exists."_s);
    write(u"file.txt"_s, "x");
    EXPECT_EQ(run(tool.executeCreateDirectory(path(u"file.txt"_s))),
              u"Error creating directory: FileSystemException: Cannot create directory (A file is "
              u"in the way), path = '"_s
                  + path(u"file.txt"_s) + u"'"_s);
    // Here a file stands in the place of the parent folder.
    EXPECT_TRUE(run(tool.executeCreateDirectory(path(u"file.txt/sub"_s)))
                    .startsWith(u"Error creating directory: FileSystemException: "_s));
}

TEST_F(FileFunctionsToolTest, CopyAndMoveReplaceFilesButNeverFolders)
{
    const QString source = path(u"src.txt"_s);
    const QString folder = path(u"folder"_s);
    write(u"folder/kept.txt"_s, "kept");
    // The same steps run for copying and then for moving, in the same folder. The second round
    // therefore starts with src.txt and dest.txt already there, and the steps have to work in
    // spite of that.
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        const auto call = [&](const QString &from, const QString &to) {
            return run(move ? tool.executeMove(from, to) : tool.executeCopy(from, to));
        };
        const QString done = move ? u"File moved successfully from '%1' to '%2'."_s
                                  : u"File copied successfully from '%1' to '%2'."_s;
        const QString failure = move ? u"Error moving file: "_s : u"Error copying file: "_s;

        EXPECT_EQ(call(path(u"missing.txt"_s), path(u"x.txt"_s)),
                  u"Error: Source file not found at '"_s + path(u"missing.txt"_s) + u"'."_s);
        // A folder as the source counts as a file that was not found.
        EXPECT_EQ(call(folder, path(u"x.txt"_s)),
                  u"Error: Source file not found at '"_s + folder + u"'."_s);

        write(u"src.txt"_s, "new content");
        write(u"dest.txt"_s, "old and longer content");
        // The old destination is longer than the new text, so a copy that only wrote over its
        // beginning would leave a tail.
        EXPECT_EQ(call(source, path(u"dest.txt"_s)), done.arg(source, path(u"dest.txt"_s)));
        EXPECT_EQ(raw(u"dest.txt"_s), "new content");
        // Copying keeps the source and moving removes it, which is why the file is written again
        // below.
        EXPECT_EQ(FileIo::exists(source), !move);

        // A folder at the destination is left alone, and so is the source.
        write(u"src.txt"_s, "new content");
        EXPECT_TRUE(call(source, folder).startsWith(failure + u"FileSystemException: "_s));
        EXPECT_EQ(FileIo::listEntries(folder), QStringList{u"kept.txt"_s});
        EXPECT_EQ(raw(u"src.txt"_s), "new content");

        // Missing folders of the destination are not created, and the failed move must not have
        // removed the source.
        EXPECT_TRUE(call(source, path(u"no/such/dir.txt"_s)).startsWith(failure));
        EXPECT_EQ(raw(u"src.txt"_s), "new content");
        // The complete listing also shows that no temporary or half-written file is left.
        EXPECT_EQ(FileIo::listEntries(m_work),
                  (QStringList{u"dest.txt"_s, u"folder"_s, u"src.txt"_s}));
    }
}

TEST_F(FileFunctionsToolTest, MoveFallsBackToCopyAndDelete)
{
    // A rename that fails as one across file systems does.
    const FileFunctionsTool acrossDrives({.rename = [](const QString &from, const QString &to) {
        // 18 is the number of EXDEV, the error a rename gives when source and target are on
        // different file systems.
        throw FileSystemException(u"Cannot rename file to '%1'"_s.arg(to), from,
                                  u"Invalid cross-device link"_s, 18);
    }});
    write(u"src.txt"_s, "payload");
    // The rename always throws here, so success means that the content was copied and the source
    // then deleted; the two checks below look at each half.
    EXPECT_EQ(run(acrossDrives.executeMove(path(u"src.txt"_s), path(u"other.txt"_s))),
              u"File moved successfully from '%1' to '%2'."_s.arg(path(u"src.txt"_s),
                                                                  path(u"other.txt"_s)));
    EXPECT_FALSE(FileIo::exists(path(u"src.txt"_s)));
    EXPECT_EQ(raw(u"other.txt"_s), "payload");
}

// --- folders that cannot be read ------------------------------------------------------------

// Runs the probe program as a user without rights to the locked folders: as root, which every
// permission lets in, the probe runs as "nobody" from a copy that user can reach.
QString runProbe(const QString &probe, const QStringList &arguments)
{
    QProcess process;
    if (::geteuid() == 0) {
        // Looked up before the start, because between fork and exec a child should call only
        // simple system functions, and this lookup is not one of them.
        const passwd *nobody = ::getpwnam("nobody");
        const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
        const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
        // Runs in the child just before the probe begins, so the test program itself keeps its
        // rights. The ids are captured by value.
        process.setChildProcessModifier([uid, gid] {
            // The order matters: once the user id is given up, the process may no longer change
            // its groups. If a step fails, _exit ends the child without the clean-up that belongs
            // to the test program, so the probe never runs with root's rights.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
                ::_exit(126);
            }
        });
    }
    process.start(probe, arguments);
    // A probe that cannot start, takes over 30 seconds or fails gives a text that no test expects,
    // so its error output shows up in the failed comparison.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        return u"probe failed: "_s + QString::fromUtf8(process.readAllStandardError());
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A folder that another user (the probe's) can enter, with a copy of the probe in it.
class OtherUserFileToolTest : public FileFunctionsToolTest
{
protected:
    // Mode 0755 in the usual terms: the owner may change the entry, others may read and enter it.
    static constexpr QFile::Permissions kOpen =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::ExeOther;

    void SetUp() override
    {
        FileFunctionsToolTest::SetUp();
        m_shared = tempRoot() + u"/shared"_s;
        m_probe = m_shared + u"/file_tools_probe"_s;
        FileIo::ensureDirectory(m_shared);
        // The build folder may be closed to the other user, so the probe is copied to where that
        // user can reach it.
        ASSERT_TRUE(QFile::copy(QStringLiteral(TOVRIN_FILE_TOOLS_PROBE_PATH), m_probe));
        // The temporary root is opened too, since reaching a file needs the right to enter each
        // folder above it.
        for (const QString &entry : {tempRoot(), m_shared, m_probe}) {
            ASSERT_TRUE(QFile::setPermissions(entry, kOpen));
        }
    }

    void TearDown() override
    {
        // Give the folders back, so that the temporary folder can go.
        for (const QString &folder : std::as_const(m_restricted)) {
            // This has to come before the base clean-up, which could not empty a folder that is
            // still locked. A failed change is passed over, so that the remaining folders get
            // their turn.
            QFile::setPermissions(folder, kOpen);
        }
        FileFunctionsToolTest::TearDown();
    }

    void restrict(const QString &folder, QFile::Permissions permissions)
    {
        // Locks the folder and notes it for TearDown. The assertion leaves this helper only, not
        // the test that called it.
        ASSERT_TRUE(QFile::setPermissions(folder, permissions));
        m_restricted.append(folder);
    }

    QString m_shared;
    QString m_probe;
    QStringList m_restricted;
};

TEST_F(OtherUserFileToolTest, UnreadableFoldersAreFailuresNotEmptyListings)
{
    FileIo::ensureDirectory(m_shared + u"/tree/locked"_s);
    FileIo::ensureDirectory(m_shared + u"/locked"_s);
    FileIo::writeBytesAtomic(m_shared + u"/tree/a.txt"_s, "needle");
    // Opened explicitly, so that the probe's user fails at the inner locked folder and not already
    // at the tree.
    ASSERT_TRUE(QFile::setPermissions(m_shared + u"/tree"_s, kOpen));
    // An empty set takes away every right, the owner's included. The locks are set last, after the
    // files are in place.
    restrict(m_shared + u"/locked"_s, {});
    restrict(m_shared + u"/tree/locked"_s, {});

    EXPECT_EQ(
        runProbe(m_probe, {u"list"_s, m_shared + u"/locked"_s}),
        u"Error listing directory files: FileSystemException: Cannot list directory, path = '"_s
            + m_shared + u"/locked' (OS Error: Permission denied, errno = 13)"_s);
    // The tree has a matching file, but one folder that cannot be read fails the whole search. A
    // partial answer would look like a complete one.
    EXPECT_EQ(runProbe(m_probe, {u"grep"_s, u"needle"_s, m_shared + u"/tree"_s}),
              u"Error searching '"_s + m_shared
                  + u"/tree': FileSystemException: Cannot list directory, path = '"_s + m_shared
                  + u"/tree/locked' (OS Error: Permission denied, errno = 13)"_s);
}

TEST_F(OtherUserFileToolTest, FilesInFoldersWithoutRoomForATemporaryFileAreWrittenInPlace)
{
    const QString note = m_shared + u"/fixed/note.txt"_s;
    FileIo::writeBytesAtomic(note, "old");
    // Mode 0666 lets the probe's user write to the file itself, though not to the folder around
    // it.
    ASSERT_TRUE(QFile::setPermissions(note, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                | QFile::WriteGroup | QFile::ReadOther
                                                | QFile::WriteOther));
    // Without the owner's write right the folder is 0555, so no new file can be made in it by an
    // ordinary user. A write that relies on a temporary file beside the target cannot work there.
    restrict(m_shared + u"/fixed"_s, kOpen & ~QFile::WriteOwner);

    EXPECT_EQ(runProbe(m_probe, {u"write"_s, note, u"new"_s}),
              u"File '"_s + note + u"' written successfully."_s);
    EXPECT_EQ(FileIo::readBytes(note), "new");
    // The file was changed where it stands, with nothing left beside it.
    EXPECT_EQ(FileIo::listEntries(m_shared + u"/fixed"_s), QStringList{u"note.txt"_s});
}

// --- schemas -------------------------------------------------------------------------------

TEST(FileFunctionsToolSchemaTest, TenSchemasWithTheirPropertiesInOrder)
{
    struct Case
    {
        Json schema;
        const char *name;
        // Names and types in the order in which the schema must list them; the required names have
        // a list of their own.
        std::vector<std::pair<const char *, const char *>> properties;
        std::vector<const char *> required;
    };
    const Case cases[] = {
        {FileFunctionsTool::readDefinition(),
         "read_file",
         {{"filename", "string"},
          {"start_line", "integer"},
          {"end_line", "integer"},
          {"offset", "integer"},
          {"length", "integer"}},
         {"filename"}},
        {FileFunctionsTool::writeDefinition(),
         "write_file",
         {{"filename", "string"},
          {"data", "string"},
          {"start_line", "integer"},
          {"end_line", "integer"}},
         {"filename", "data"}},
        {FileFunctionsTool::appendDefinition(),
         "append_file",
         {{"filename", "string"}, {"data", "string"}},
         {"filename", "data"}},
        {FileFunctionsTool::replaceDefinition(),
         "replace_in_file",
         {{"filename", "string"},
          {"old_text", "string"},
          {"new_text", "string"},
          {"allow_multiple", "boolean"}},
         {"filename", "old_text", "new_text"}},
        {FileFunctionsTool::updateMarkdownSectionDefinition(),
         "update_markdown_section",
         {{"filename", "string"},
          {"heading", "string"},
          {"content", "string"},
          {"level", "integer"}},
         {"filename", "heading", "content"}},
        {FileFunctionsTool::listDirectoryDefinition(),
         "list_directory_files",
         {{"directory_path", "string"},
          {"include_timestamps", "boolean"},
          {"include_size_bytes", "boolean"}},
         {"directory_path"}},
        {FileFunctionsTool::grepDefinition(),
         "grep",
         {{"pattern", "string"},
          {"path", "string"},
          {"case_insensitive", "boolean"},
          {"file_glob", "string"},
          {"max_results", "integer"}},
         {"pattern", "path"}},
        {FileFunctionsTool::createDirectoryDefinition(),
         "create_directory",
         {{"directory_path", "string"}},
         {"directory_path"}},
        {FileFunctionsTool::copyDefinition(),
         "copy_file",
         {{"source_path", "string"}, {"destination_path", "string"}},
         {"source_path", "destination_path"}},
        {FileFunctionsTool::moveDefinition(),
         "move_file",
         {{"source_path", "string"}, {"destination_path", "string"}},
         {"source_path", "destination_path"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.schema["type"], "function");
        const Json &function = c.schema["function"];
        EXPECT_EQ(function["name"], c.name);
        EXPECT_TRUE(function["description"].is_string());
        EXPECT_EQ(function["parameters"]["type"], "object");
        const Json &properties = function["parameters"]["properties"];
        // Stops a case whose count differs, so that the index below stays within the expected
        // list.
        ASSERT_EQ(properties.size(), c.properties.size());
        size_t index = 0;
        // The properties come out in the order they are stored, so position is checked along with
        // name and type; start_line stands before end_line, for example, which an alphabetical
        // order would turn round.
        for (const auto &[key, value] : properties.items()) {
            EXPECT_EQ(key, c.properties[index].first);
            EXPECT_EQ(value["type"], c.properties[index].second);
            EXPECT_TRUE(value["description"].is_string());
            // A property has its type and description and nothing else, so an added key such as a
            // default would fail here.
            EXPECT_EQ(value.size(), 2U);
            ++index;
        }
        Json required = Json::array();
        for (const char *key : c.required) {
            required.push_back(key);
        }
        EXPECT_EQ(function["parameters"]["required"], required);
    }
    // This description is pinned word for word because created_time depends on the platform and
    // its name alone would mislead a caller.
    EXPECT_EQ(FileFunctionsTool::listDirectoryDefinition()["function"]["parameters"]["properties"]
                                                          ["include_timestamps"]["description"],
              "When true, include modified_time and created_time for each entry as UTC ISO-8601 "
              "strings. created_time is taken from the file status's change time, which on "
              "Windows is the creation time and on other systems the time of the last metadata "
              "change.");
}

} // namespace
