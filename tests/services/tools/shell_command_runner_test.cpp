#include "services/tools/shell_command_runner.h"

#include "coro_test.h"
#include "process_check.h"
#include "recording_program.h"
#include "services/tools/bash_tool.h"
#include "services/tools/shell_tool.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;
using tovrin::test::processIsGone;

namespace {

// Both shell tools run the same algorithm; every case runs through each of them, the PowerShell
// one through a stand-in "pwsh" that hands the command after "-Command" to sh.
class ShellCommandTest : public tovrin::test::TestEnvironment
{
protected:
    struct Tool
    {
        bool bash;
        QString title;
        QString word;
    };
    const Tool m_tools[2] = {{true, u"Bash"_s, u"bash"_s}, {false, u"Shell"_s, u"shell"_s}};

    void SetUp() override
    {
        TestEnvironment::SetUp();
        const QString bin = tempFolder(u"bin"_s);
        tovrin::test::writeExecutableScript(QDir(bin).filePath(u"pwsh"_s), uR"sh(#!/bin/sh
[ "$1 $2 $3 $4" = "-NoLogo -NoProfile -NonInteractive -Command" ] || exit 90
exec /bin/sh -c "$5"
)sh"_s);
        setEnv("PATH", bin + u':' + qEnvironmentVariable("PATH"));
    }

    QCoro::Task<QString> run(Tool tool, QString command, int timeoutSeconds = 30,
                             QString workingDirectory = {})
    {
        if (tool.bash) {
            const QString result = co_await m_bash.executeRunCommand(
                std::move(command), timeoutSeconds, std::move(workingDirectory));
            co_return result;
        }
        const QString result = co_await m_shell.executeRunCommand(
            std::move(command), timeoutSeconds, std::move(workingDirectory));
        co_return result;
    }

    QString path(const QString &name) const { return QDir(tempRoot()).filePath(name); }

    tovrin::BashTool m_bash;
    tovrin::ShellTool m_shell;
};

CORO_TEST_F(ShellCommandTest, ReportsExitCodesAndBothStreamsAsThePartSays)
{
    setEnv("TOVRIN_SHELL_TEST", u"x  y"_s);
    struct Case
    {
        QString command;
        QString expected; // %1: "Bash" / "Shell", %2: "bash" / "shell"
    };
    const Case cases[] = {
        {u"  \n\t "_s, u"Error running %2 command: command cannot be empty."_s},
        {u"echo hi; echo err >&2; exit 2"_s,
         u"%1 command failed with exit code 2.\nstdout:\nhi\n\nstderr:\nerr"_s},
        {u"echo hi; exit 4"_s, u"%1 command failed with exit code 4.\nstdout:\nhi"_s},
        {u"echo '  err  ' >&2; exit 5"_s, u"%1 command failed with exit code 5.\nstderr:\nerr"_s},
        {u"exit 3"_s, u"%1 command failed with exit code 3 and no output."_s},
        {u"echo only-err >&2"_s, u"only-err"_s},
        {u"printf '  a  '"_s, u"a"_s},
        {u"echo out; echo err >&2"_s, u"out\nerr"_s},
        {u" true "_s, u"%1 command completed with no output."_s},
        // Ended by a signal: a failure with 128 + the signal number, as shells report it.
        {u"kill -TERM $$"_s, u"%1 command failed with exit code 143 and no output."_s},
        // The command passes as one argument, line breaks and quotes included.
        {u"echo first\necho \"second  line\""_s, u"first\nsecond  line"_s},
        // The program's environment is handed on unchanged.
        {u"printf %s \"$TOVRIN_SHELL_TEST\""_s, u"x  y"_s},
        // Bytes that are not UTF-8 become U+FFFD; a character split between reads stays whole.
        {u"printf 'a\\377b'"_s, u"a\ufffdb"_s},
        {u"printf '\\342\\202'; sleep 0.2; printf '\\254'"_s, u"\u20ac"_s},
        // Output that arrives after the exit is not waited for.
        {u"(sleep 2; echo late) & echo early"_s, u"early"_s},
    };
    for (const Tool &tool : m_tools) {
        for (const Case &testCase : cases) {
            SCOPED_TRACE((tool.word + u": "_s + testCase.command).toStdString());
            const QString result = co_await run(tool, testCase.command);
            EXPECT_EQ(result, QString(testCase.expected)
                                  .replace(u"%1"_s, tool.title)
                                  .replace(u"%2"_s, tool.word));
        }
    }
}

CORO_TEST_F(ShellCommandTest, RunsInTheGivenWorkingFolder)
{
    const QString folder = tempFolder(u"work dir"_s);
    for (const Tool &tool : m_tools) {
        SCOPED_TRACE(tool.word.toStdString());
        const QString inFolder = co_await run(tool, u"pwd -P"_s, 30, u"  "_s + folder + u" "_s);
        EXPECT_EQ(inFolder, QDir(folder).canonicalPath());
        // A blank folder means none: the program's own current folder.
        const QString inCurrent = co_await run(tool, u"pwd -P"_s, 30, u"   "_s);
        EXPECT_EQ(inCurrent, QDir::current().canonicalPath());

        const QString missing = co_await run(tool, u"true"_s, 30, path(u"missing"_s));
        EXPECT_TRUE(missing.startsWith(
            u"Error running %1 command: Exception: Failed to start "_s.arg(tool.word)))
            << missing.toStdString();
        EXPECT_TRUE(missing.endsWith(u": chdir: No such file or directory"_s))
            << missing.toStdString();
    }
}

CORO_TEST_F(ShellCommandTest, ATimeOutEndsTheWholeTreeAndReturnsNoOutput)
{
    for (const Tool &tool : m_tools) {
        SCOPED_TRACE(tool.word.toStdString());
        const QString shellPid = path(tool.word + u".pid"_s);
        const QString childPid = path(tool.word + u"-child.pid"_s);
        const QString result =
            co_await run(tool,
                         u"echo partial; echo $$ > '%1'; sleep 300 & echo $! > '%2'; wait"_s.arg(
                             shellPid, childPid),
                         1);
        EXPECT_EQ(result, u"%1 command timed out after 1 seconds."_s.arg(tool.title));
        EXPECT_TRUE(processIsGone(tovrin::test::pidFromFile(shellPid)));
        EXPECT_TRUE(processIsGone(tovrin::test::pidFromFile(childPid)));
    }
}

CORO_TEST_F(ShellCommandTest, StandardInputStaysOpenAndShortTimeOutsMeanSixtySeconds)
{
    const Tool bash = m_tools[0];
    // Nothing is written and the stream is never closed, so a read waits until the time-out.
    const QString reading = co_await run(bash, u"read line; echo got"_s, 1);
    EXPECT_EQ(reading, u"Bash command timed out after 1 seconds."_s);

    for (const int timeout : {0, -5}) {
        SCOPED_TRACE(timeout);
        const QString result = co_await run(bash, u"sleep 1.2; echo done"_s, timeout);
        EXPECT_EQ(result, u"done"_s);
    }
}

} // namespace
