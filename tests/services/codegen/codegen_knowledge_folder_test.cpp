#include "knowledge_folder_checks.h"
#include "models/file_io.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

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
    const QStringList listed =
        test::checkKnowledgeFolder(folder(), AppPaths::instance().codegenKbIndexPath());
    // The two files the console's model is told to load first.
    EXPECT_TRUE(listed.contains(u"code_structure"_s));
    EXPECT_TRUE(listed.contains(u"call_tool_contract"_s));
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
