/*
 * Pins down how SkillService parses, creates, lists, reads, saves and renames the skill files of
 * an agent. The parser tests work on text held in memory, while the fixture tests run the
 * coroutines for agent a1 and then look at the skills folder themselves, so both the answer and
 * the file are checked. Failures are compared as text: parseError gives the bare message, errorOf
 * puts the exception's type in front of it. Later steps of a test often rely on files that earlier
 * steps left, so their order matters.
 */
#include "services/agents/skill_service.h"

#include "coro_test.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "service_test.h"

#include <QFile>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using test::errorOf;

class SkillServiceTest : public test::ServiceTest<SkillService>
{
protected:
    SkillService &skills() { return service(); }

    // The name is appended as it stands. Unlike the service, this adds no ".md" and replaces no
    // characters, so callers must give the real file name.
    QString skillPath(const QString &name) const { return agentPath(u"skills/"_s + name); }

    QString text(const QString &name) const
    {
        // Opened without the text flag, so "\r\n" comes back unchanged and line endings can be
        // compared. A file that cannot be opened gives "<missing>", which keeps it apart from an
        // empty one.
        QFile file(skillPath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : u"<missing>"_s;
    }
};

// The message of the SkillFormatException that parsing text throws, or "" when it parses.
QString parseError(const QString &text)
{
    // Just the format exception is caught; another type would escape and fail the test instead of
    // passing as a message.
    try {
        SkillService::parseSkillContent(text, u"s"_s);
    } catch (const SkillFormatException &error) {
        return error.message();
    }
    return {};
}

// Holds the four required fields and an empty body. It ends right after the closing delimiter's
// line feed, so a test can append a body directly. The tools line has to be there even with no
// tools, since a missing key is refused.
const QString kValid = u"---\nname: Weekly report\ndescription: Sums up the week\nversion: 1.0.0\n"
                       "tools: []\n---\n"_s;

TEST(SkillParserTest, ReadsFieldsToolsAndBody)
{
    // One text mixes several tolerances: CRLF line ends, a comment line, an unknown key, both
    // kinds of quotes and spaces around values. The name is given twice and the later one counts,
    // so "Weekly report" gives way to "Weekly".
    const ParsedSkillFile parsed = SkillService::parseSkillContent(
        u"---\r\n# a comment\r\nname:  \"Weekly report\" \r\ndescription: 'Sums up'\r\n"
        "version: 2\r\nextra: ignored\r\nname: Weekly\r\ntools: [read_file, 'grep', \"x y\"]\r\n"
        "---\r\n# Instructions\r\n\r\n- step\r\n"_s,
        u"  weekly "_s);
    // The file name argument is trimmed and completed: "  weekly " becomes "weekly.md".
    EXPECT_EQ(parsed.filename, u"weekly.md"_s);
    EXPECT_EQ(parsed.name, u"Weekly"_s);
    EXPECT_EQ(parsed.description, u"Sums up"_s);
    EXPECT_EQ(parsed.version, u"2"_s);
    EXPECT_EQ(parsed.tools, (QStringList{u"read_file"_s, u"grep"_s, u"x y"_s}));
    // The body comes out with plain line feeds although the input had CRLF.
    EXPECT_EQ(parsed.instructionsAndExamples, u"# Instructions\n\n- step\n"_s);

    // A blank file name stays empty rather than turning into ".md".
    EXPECT_EQ(SkillService::parseSkillContent(kValid, u" "_s).filename, QString());
}

TEST(SkillParserTest, ToolsInEveryForm)
{
    // In the block form, items may be indented or not, and blank or comment lines between them are
    // skipped. With nothing after the colon the list is empty, and the next key ends the block: in
    // the last case it also replaces the name "n".
    const struct
    {
        QString toolsLines;
        QStringList tools;
    } cases[] = {
        {u"tools: [read_file, 'grep']"_s, {u"read_file"_s, u"grep"_s}},
        {u"tools:\n  - read_file\n\n  # note\n- \"grep\""_s, {u"read_file"_s, u"grep"_s}},
        {u"tools: []"_s, {}},
        {u"tools: [  ]"_s, {}},
        {u"tools:"_s, {}},
        {u"tools:\nname: later key ends the block"_s, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.toolsLines.toStdString());
        const ParsedSkillFile parsed = SkillService::parseSkillContent(
            u"---\nname: n\ndescription: d\nversion: 1\n"_s + c.toolsLines + u"\n---\n"_s, {});
        EXPECT_EQ(parsed.tools, c.tools);
    }
}

TEST(SkillParserTest, EachFaultHasItsMessageInTheOrderOfChecks)
{
    const QString fields = u"name: n\ndescription: d\nversion: 1\n"_s;
    // Texts with several faults show which check comes first. The indented "  name: x" between
    // delimiters also lacks the other fields, yet the bad line is reported, so line syntax
    // precedes required fields. Blank lines before the front matter are tolerated until the last
    // check, which is why only an otherwise valid text gets the "top of the file" message. A
    // quoted '  ' counts as missing.
    const struct
    {
        QString text;
        QString message;
    } cases[] = {
        {u""_s, u"Skill must start with YAML front matter delimited by ---"_s},
        {u"\n  \n"_s, u"Skill must start with YAML front matter delimited by ---"_s},
        {u"# Skill\n---\n"_s, u"Skill must start with YAML front matter delimited by ---"_s},
        {u"---\nname: n\n"_s, u"YAML front matter is missing closing --- delimiter."_s},
        // The closing delimiter is looked for before the lines are read.
        {u"---\n  name: x\n"_s, u"YAML front matter is missing closing --- delimiter."_s},
        {u"---\n  name: x\n---\n"_s, u"Invalid YAML line: \"  name: x\""_s},
        {u"---\nname x\n---\n"_s, u"Invalid YAML line: \"name x\""_s},
        {u"---\n"_s + fields + u"tools: read_file\n---\n"_s,
         u"Invalid tools format. Use tools: [] or a YAML list."_s},
        {u"---\n"_s + fields + u"tools: [read_file\n---\n"_s,
         u"Invalid tools format. Use tools: [] or a YAML list."_s},
        {u"---\n"_s + fields + u"tools:\n  read_file\n---\n"_s,
         u"Invalid tools entry: \"  read_file\". Expected \"- <tool_name>\"."_s},
        {u"---\n"_s + fields + u"tools:\n-\n---\n"_s,
         u"Invalid tools entry: \"-\". Expected \"- <tool_name>\"."_s},
        {u"---\ndescription: d\nversion: 1\ntools: []\n---\n"_s, u"Missing required field: name"_s},
        {u"---\nname: \"\"\ndescription: d\nversion: 1\ntools: []\n---\n"_s,
         u"Missing required field: name"_s},
        {u"---\nname: n\ndescription:\nversion: 1\ntools: []\n---\n"_s,
         u"Missing required field: description"_s},
        {u"---\nname: n\ndescription: d\nversion: '  '\ntools: []\n---\n"_s,
         u"Missing required field: version"_s},
        {u"---\n"_s + fields + u"---\n"_s, u"Missing required field: tools"_s},
        {u"---\n"_s + fields + u"tools: [a, , b]\n---\n"_s,
         u"Invalid field \"tools\": empty tool name is not allowed."_s},
        {u"---\n"_s + fields + u"tools: [a, \"\"]\n---\n"_s,
         u"Invalid field \"tools\": empty tool name is not allowed."_s},
        {u"\n"_s + kValid, u"YAML front matter must be at the top of the file."_s},
        // A blank name is reported before the place of the front matter.
        {u"\n---\nname:\ndescription: d\nversion: 1\ntools: []\n---\n"_s,
         u"Missing required field: name"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parseError(c.text), c.message);
    }
    EXPECT_EQ(parseError(kValid), QString());
}

TEST(SkillParserTest, SkeletonParses)
{
    const QString skeleton = SkillService::skeleton(u"Weekly report"_s);
    // The exact text is fixed here once, so the create and rename tests can compare files with
    // skeleton() itself.
    EXPECT_EQ(skeleton, u"---\nname: Weekly report\ndescription: Basic skill description\n"
                        "version: 1.0.0\ntools: []\n---\n\n# Instructions\n- Add instructions "
                        "here.\n\n# Examples\n- Add examples here.\n"_s);
    const ParsedSkillFile parsed = SkillService::parseSkillContent(skeleton, u"Weekly report"_s);
    EXPECT_EQ(parsed.name, u"Weekly report"_s);
    EXPECT_TRUE(parsed.tools.isEmpty());
}

TEST_F(SkillServiceTest, CreateNormalisesTheFileName)
{
    // The name is trimmed, and each path separator, reserved or control character becomes one
    // underscore: in the fourth case the three characters between x and y give three, the four
    // between y and z give four. An ".md" ending in any case is kept and not doubled. The display
    // name is the file name without that ending, and ".." becomes the ordinary file "...md".
    const struct
    {
        QString name;
        QString file;
        QString displayName;
    } cases[] = {
        {u"Weekly report"_s, u"Weekly report.md"_s, u"Weekly report"_s},
        {u"  a/b:c  "_s, u"a_b_c.md"_s, u"a_b_c"_s},
        {u"notes.MD"_s, u"notes.MD"_s, u"notes"_s},
        {u"<x>|\"y\"?*\\z"_s, u"_x___y____z.md"_s, u"_x___y____z"_s},
        {u"tab\there\x01"_s, u"tab_here_.md"_s, u"tab_here_"_s},
        {u".."_s, u"...md"_s, u".."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(errorOf(skills().createSkill(u"a1"_s, c.name)), QString());
        EXPECT_EQ(text(c.file), SkillService::skeleton(c.displayName));
    }
    // Relies on the file made by the first case above. With and without the extension, the name
    // leads to the same file, and creating never overwrites it.
    EXPECT_EQ(errorOf(skills().createSkill(u"a1"_s, u"Weekly report"_s)),
              u"Exception: Skill \"Weekly report.md\" already exists."_s);
    EXPECT_EQ(errorOf(skills().createSkill(u"a1"_s, u"Weekly report.md"_s)),
              u"Exception: Skill \"Weekly report.md\" already exists."_s);
    EXPECT_EQ(errorOf(skills().createSkill(u"a1"_s, u"  "_s)),
              u"Exception: Skill name is required."_s);
}

TEST_F(SkillServiceTest, ListsMarkdownFilesByLowerCasedName)
{
    // Listing an agent that has no skills folder yet creates the folder and gives an empty list.
    EXPECT_TRUE(QCoro::waitFor(skills().listSkills(u"a1"_s)).isEmpty());
    EXPECT_TRUE(FileIo::isDirectory(agentPath(u"skills"_s)));

    // The underscore sorts after "A" but before "a", so "_z.md" coming first shows that
    // lower-cased names are compared. The names returned keep their own case, and "C.Md" counts as
    // Markdown while "c.txt" does not.
    for (const QString &name : {u"b.md"_s, u"A.md"_s, u"c.txt"_s, u"C.Md"_s, u"_z.md"_s}) {
        FileIo::writeTextAtomic(skillPath(name), kValid);
    }
    // A folder is left out even when its name ends in ".md".
    FileIo::ensureDirectory(skillPath(u"d.md"_s));
    EXPECT_EQ(QCoro::waitFor(skills().listSkills(u"a1"_s)),
              (QStringList{u"_z.md"_s, u"A.md"_s, u"b.md"_s, u"C.Md"_s}));
}

TEST_F(SkillServiceTest, ListingFailureIsLoggedAndEmpty)
{
    // A plain file at the folder's path makes listing fail. The caller sees just an empty list, so
    // the log line is the one sign of the failure.
    FileIo::writeTextAtomic(agentPath(u"skills"_s), u"a file where the folder belongs"_s);
    test::LogCapture logs;
    EXPECT_TRUE(QCoro::waitFor(skills().listSkills(u"a1"_s)).isEmpty());
    EXPECT_EQ(logs.startingWith(u"Error listing skills for agent a1: "_s).size(), 1);
}

TEST_F(SkillServiceTest, ReadingMissingBlankOrBrokenSkills)
{
    // The two readers differ on a missing skill: readSkill gives an empty text, whereas
    // readParsedSkill throws. The latter reports a missing file in the same words as a blank one.
    EXPECT_EQ(QCoro::waitFor(skills().readSkill(u"a1"_s, u"x"_s)), QString());
    EXPECT_EQ(QCoro::waitFor(skills().readSkill(u"a1"_s, u" "_s)), QString());
    EXPECT_EQ(errorOf(skills().readParsedSkill(u"a1"_s, u"x"_s)),
              u"SkillFormatException: Skill \"x.md\" is empty."_s);
    EXPECT_EQ(errorOf(skills().readParsedSkill(u"a1"_s, u""_s)),
              u"SkillFormatException: Skill filename is required."_s);

    FileIo::writeTextAtomic(skillPath(u"blank.md"_s), u" \n\n"_s);
    EXPECT_EQ(errorOf(skills().readParsedSkill(u"a1"_s, u"blank.md"_s)),
              u"SkillFormatException: Skill \"blank.md\" is empty."_s);

    // The byte 0xFF cannot occur in UTF-8, so reading the text fails. The log quotes the name as
    // the caller gave it, leading space included, while the exceptions quote the completed file
    // name.
    FileIo::writeBytesAtomic(skillPath(u"bad.md"_s), "---\nname: \xff\n---\n");
    test::LogCapture logs;
    EXPECT_EQ(QCoro::waitFor(skills().readSkill(u"a1"_s, u" bad"_s)), QString());
    EXPECT_EQ(logs.startingWith(u"Error reading skill \" bad\" for agent a1: "_s).size(), 1);

    FileIo::writeTextAtomic(skillPath(u"ok.md"_s), kValid + u"Body"_s);
    // readSkill returns the whole file with its front matter; the parsed form below separates the
    // body.
    EXPECT_EQ(QCoro::waitFor(skills().readSkill(u"a1"_s, u"ok"_s)), kValid + u"Body"_s);
    const ParsedSkillFile parsed = QCoro::waitFor(skills().readParsedSkill(u"a1"_s, u"ok"_s));
    EXPECT_EQ(parsed.filename, u"ok.md"_s);
    EXPECT_EQ(parsed.instructionsAndExamples, u"Body"_s);
}

TEST_F(SkillServiceTest, SaveChecksBeforeWriting)
{
    EXPECT_EQ(errorOf(skills().saveSkill(u"a1"_s, u"s"_s, u"no front matter"_s)),
              u"SkillFormatException: Skill must start with YAML front matter delimited by ---"_s);
    // The refused text left nothing behind, not even the folder.
    EXPECT_FALSE(FileIo::exists(agentPath(u"skills"_s)));
    EXPECT_EQ(errorOf(skills().saveSkill(u"a1"_s, u"\t"_s, kValid)),
              u"Exception: Skill filename is required."_s);

    // The copy is needed because replace changes its string in place. Saving keeps the CRLF ends,
    // although parsing the same text would give a body with plain line feeds.
    const QString crlf = QString(kValid).replace(u"\n"_s, u"\r\n"_s);
    EXPECT_EQ(errorOf(skills().saveSkill(u"a1"_s, u"s"_s, crlf)), QString());
    EXPECT_EQ(text(u"s.md"_s), crlf);

    EXPECT_EQ(errorOf(skills().saveSkill(u"a1"_s, u"s"_s, u"---\nname: x\n---\n"_s)),
              u"SkillFormatException: Missing required field: description"_s);
    // The refused text had front matter but too few fields; the earlier contents survive because
    // the check comes before the write.
    EXPECT_EQ(text(u"s.md"_s), crlf);
}

TEST_F(SkillServiceTest, Rename)
{
    EXPECT_EQ(errorOf(skills().renameSkill(u"a1"_s, u"plan"_s, u"next"_s)),
              u"Exception: Skill \"plan.md\" does not exist."_s);
    EXPECT_EQ(errorOf(skills().renameSkill(u"a1"_s, u""_s, u"next"_s)),
              u"Exception: Skill filename is required."_s);
    // "plan" does not exist at this point, yet the blank target is what gets reported, so both
    // names are checked before the disk is.
    EXPECT_EQ(errorOf(skills().renameSkill(u"a1"_s, u"plan"_s, u" "_s)),
              u"Exception: Skill filename is required."_s);

    QCoro::waitFor(skills().createSkill(u"a1"_s, u"plan"_s));
    QCoro::waitFor(skills().createSkill(u"a1"_s, u"other"_s));
    // Both names mean "plan.md". Renaming a skill to itself succeeds instead of reporting that the
    // target exists.
    EXPECT_EQ(errorOf(skills().renameSkill(u"a1"_s, u"plan"_s, u"plan.md"_s)), QString());
    EXPECT_EQ(errorOf(skills().renameSkill(u"a1"_s, u"plan"_s, u"other"_s)),
              u"Exception: Skill \"other.md\" already exists."_s);

    // The target goes through the same clean-up as a new skill's name, so "a/b" becomes "a_b.md"
    // and not a file in a subfolder.
    EXPECT_EQ(errorOf(skills().renameSkill(u"a1"_s, u"plan.md"_s, u"a/b"_s)), QString());
    EXPECT_EQ(text(u"plan.md"_s), u"<missing>"_s);
    // The front matter keeps its name.
    EXPECT_EQ(text(u"a_b.md"_s), SkillService::skeleton(u"plan"_s));
}

} // namespace
