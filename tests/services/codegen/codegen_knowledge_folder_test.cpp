#include "models/file_io.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;

// The Python examples of a knowledge file: the text between a "```python" line and the next
// "```" line.
QStringList pythonExamples(const QString &text)
{
    QStringList examples;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] != u"```python"_s) {
            continue;
        }
        qsizetype close = i + 1;
        while (close < lines.size() && lines[close] != u"```"_s) {
            ++close;
        }
        examples.append(lines.mid(i + 1, close - i - 1).join(u'\n'));
        i = close;
    }
    return examples;
}

// The shipped codegen knowledge folder, as the build copies it beside the program.
class CodegenKnowledgeFolderTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        setEnv("TOVRINAI_APP_ROOT", QStringLiteral(TOVRIN_PROGRAM_DIR));
        AppPaths::resetInstance();
    }

    static QString folder() { return AppPaths::instance().codegenKbPath(); }
};

TEST_F(CodegenKnowledgeFolderTest, IndexListsEveryTopicFileAndEveryFileIsNonBlankUtf8)
{
    const QString index = FileIo::readUtf8Strict(AppPaths::instance().codegenKbIndexPath());
    static const QRegularExpression entry(u"^- ([a-z0-9_]+): \\S"_s);
    QStringList listed;
    for (const QString &line : index.split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = entry.match(line);
        EXPECT_TRUE(match.hasMatch())
            << "index line without a name and its use: " << line.toStdString();
        listed.append(match.captured(1));
    }
    // The two files the console's model is told to load first.
    EXPECT_TRUE(listed.contains(u"code_structure"_s));
    EXPECT_TRUE(listed.contains(u"call_tool_contract"_s));

    QStringList files = QDir(folder()).entryList(QDir::Files, QDir::Name);
    files.removeOne(u"index.md"_s);
    QStringList expected;
    for (const QString &name : std::as_const(listed)) {
        expected.append(name + u".md"_s);
    }
    expected.sort();
    EXPECT_EQ(files, expected);

    for (const QString &file : QDir(folder()).entryList(QDir::Files)) {
        SCOPED_TRACE(file.toStdString());
        // Throws on bytes that are not UTF-8.
        const QString text = FileIo::readUtf8Strict(folder() + u'/' + file);
        EXPECT_FALSE(text.trimmed().isEmpty());
    }
}

TEST_F(CodegenKnowledgeFolderTest, PythonExamplesCompile)
{
    const QString text = FileIo::readUtf8Strict(folder() + u"/code_structure.md"_s);
    const QStringList examples = pythonExamples(text);
    EXPECT_GE(examples.size(), 2);
    for (const QString &example : examples) {
        SCOPED_TRACE(example.left(80).toStdString());
        QProcess python;
        python.start(u"python3"_s,
                     {u"-c"_s, u"import sys; compile(sys.stdin.read(), 'example', 'exec')"_s});
        ASSERT_TRUE(python.waitForStarted());
        python.write(example.toUtf8());
        python.closeWriteChannel();
        ASSERT_TRUE(python.waitForFinished());
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    }
}

} // namespace
