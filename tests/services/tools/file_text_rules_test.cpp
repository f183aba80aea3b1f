/*
 * Pins the rules that decide, from a path alone, whether a file counts as text, whether it is the
 * agent workflow document, and how text is cut into lines. The paths are plain strings with either
 * kind of separator, and no such files need to exist.
 */
#include "services/tools/file_text_rules.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(FileTextRulesTest, BaseNamesExtensionsAndTextTypes)
{
    struct Case
    {
        QString path;
        QString baseName;
        QString extension;
        bool text;
    };
    // The extension runs from the last dot of the base name and is lower-cased, while the base
    // name keeps its case. ".env" is therefore its own extension, "archive.tar.gz" yields ".gz",
    // and the dot in "dir.d/README" does not count because it belongs to a folder.
    const Case cases[] = {
        {u"/w/files/spec.md"_s, u"spec.md"_s, u".md"_s, true},
        {u"C:\\w\\Notes.TXT"_s, u"Notes.TXT"_s, u".txt"_s, true},
        {u"/w/.env"_s, u".env"_s, u".env"_s, true},
        {u"/w/archive.tar.gz"_s, u"archive.tar.gz"_s, u".gz"_s, false},
        {u"/w/Makefile"_s, u"Makefile"_s, u""_s, false},
        {u"/w/tool.exe"_s, u"tool.exe"_s, u".exe"_s, false},
        {u"/w/trailing."_s, u"trailing."_s, u"."_s, false},
        {u"/w/dir.d/README"_s, u"README"_s, u""_s, false},
        {u"/w/main.cpp"_s, u"main.cpp"_s, u".cpp"_s, true},
        {u"/w/setup.conf"_s, u"setup.conf"_s, u".conf"_s, true},
        {u"/w/folder/"_s, u""_s, u""_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(FileTextRules::getBaseName(c.path), c.baseName);
        EXPECT_EQ(FileTextRules::extension(c.path), c.extension);
        EXPECT_EQ(FileTextRules::isTextFile(c.path), c.text);
        // The message and isTextFile must agree: a message exists exactly when the path is not
        // text.
        EXPECT_EQ(FileTextRules::unsupportedTextPathMessage(c.path).has_value(), !c.text);
    }
    EXPECT_EQ(FileTextRules::unsupportedTextPathMessage(u"/w/tool.exe"_s),
              u"Error: File type is not supported for text updates at '/w/tool.exe'."_s);
}

TEST(FileTextRulesTest, WorkflowDocumentInAnyFolder)
{
    EXPECT_TRUE(FileTextRules::isAgentWorkflowPath(u"agent_workflow.md"_s));
    EXPECT_TRUE(FileTextRules::isAgentWorkflowPath(u"/w/files/notes/agent_workflow.md"_s));
    EXPECT_TRUE(FileTextRules::isAgentWorkflowPath(u"C:\\w\\Agent_Workflow.MD"_s));
    // The whole base name is compared, so a prefix or a further extension is enough to fail.
    EXPECT_FALSE(FileTextRules::isAgentWorkflowPath(u"/w/my_agent_workflow.md"_s));
    EXPECT_FALSE(FileTextRules::isAgentWorkflowPath(u"/w/agent_workflow.md.bak"_s));
}

TEST(FileTextRulesTest, SplitLines)
{
    struct Case
    {
        QString text;
        QStringList lines;
    };
    // A newline ends a line and does not open another, so "a\n\n" gives "a" and one empty line.
    // Empty text still counts as one line. A carriage return is dropped before a newline but kept
    // elsewhere.
    const Case cases[] = {
        {u""_s, {u""_s}},
        {u"\n"_s, {u""_s}},
        {u"a"_s, {u"a"_s}},
        {u"a\n"_s, {u"a"_s}},
        {u"a\n\n"_s, {u"a"_s, u""_s}},
        {u"a\r\nb\r\n"_s, {u"a"_s, u"b"_s}},
        {u"a\rb\nc"_s, {u"a\rb"_s, u"c"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(FileTextRules::splitLines(c.text), c.lines);
    }
}

} // namespace
