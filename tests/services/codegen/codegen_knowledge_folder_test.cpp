/*
 * Checks the shipped knowledge files against what they describe: the index against the folder, the
 * Python examples against the Python compiler, and the import lines against the real runtime
 * module. The fixture points the app root at the program's own folder, so the tests read the
 * copied files and not test data. The Python checks need a python3 on the path.
 */
#include "knowledge_folder_checks.h"
#include "models/file_io.h"
#include "services/config/app_paths.h"
#include "test_environment.h"
#include "test_paths.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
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
        // The root is set before the instance is reset, and paths are asked for only after both.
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

// Runs python3 on the source and answers its error output, empty when it succeeded.
QString pythonErrors(const QStringList &arguments, const QString &source,
                     const QString &modulePath = QString())
{
    QProcess python;
    if (!modulePath.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PYTHONPATH"_s, modulePath);
        // Keeps Python from writing a bytecode cache beside the shipped module.
        environment.insert(u"PYTHONDONTWRITEBYTECODE"_s, u"1"_s);
        python.setProcessEnvironment(environment);
    }
    python.start(u"python3"_s, arguments);
    if (!python.waitForStarted()) {
        // Any non-empty answer counts as a failure, so a machine without python3 fails the test
        // and does not skip it.
        return u"python3 did not start"_s;
    }
    python.write(source.toUtf8());
    // Python reads its input to the end, so without this it would wait for more.
    python.closeWriteChannel();
    python.waitForFinished();
    const QString errors = QString::fromUtf8(python.readAllStandardError());
    // The exit code in front keeps a failure visible even when Python printed nothing.
    return python.exitCode() == 0 ? QString() : u"exit %1: "_s.arg(python.exitCode()) + errors;
}

TEST_F(CodegenKnowledgeFolderTest, PythonExamplesCompile)
{
    const QStringList files{u"code_structure.md"_s, u"call_tool_contract.md"_s};
    for (const QString &file : files) {
        const QStringList examples = pythonExamples(FileIo::readUtf8Strict(folder() + u'/' + file));
        // Without a minimum, a changed fence style would yield no examples and the loop below
        // would pass without checking anything.
        EXPECT_GE(examples.size(), 2) << file.toStdString();
        for (const QString &example : examples) {
            SCOPED_TRACE(example.left(80).toStdString());
            // Compiling checks only the syntax: nothing runs, so examples may use names that exist
            // only in a real script.
            EXPECT_EQ(pythonErrors({u"-c"_s, u"import sys; compile(sys.stdin.read(), 'example', "
                                             u"'exec')"_s},
                                   example),
                      QString());
        }
    }
}

// What the files tell the model to import is what the shipped module exports.
TEST_F(CodegenKnowledgeFolderTest, ImportLinesNameWhatTheShippedModuleExports)
{
    // The last character must be a letter or underscore, so a trailing comma or space is not
    // captured. The set has no line break, so a match stays on one line.
    static const QRegularExpression importLine(
        u"from tovrinai_codegen_runtime import [A-Za-z_, ]*[A-Za-z_]"_s);
    QStringList imports;
    for (const QString &file : QDir(folder()).entryList(QDir::Files)) {
        const QString text = FileIo::readUtf8Strict(folder() + u'/' + file);
        for (auto match = importLine.globalMatch(text); match.hasNext();) {
            imports.append(match.next().captured());
        }
    }
    EXPECT_TRUE(imports.contains(u"from tovrinai_codegen_runtime import call_tool, McpToolError"_s))
        << imports.join(u'\n').toStdString();
    // The argument "-" makes Python run the joined lines from its input. The imports really
    // happen, and a name the module lacks raises ImportError and gives a non-zero exit.
    EXPECT_EQ(
        pythonErrors({u"-"_s}, imports.join(u'\n'), AppPaths::instance().codegenRuntimePath()),
        QString());
}

} // namespace
