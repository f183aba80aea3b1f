/*
 * Runs real child processes through the runner and checks what the caller gets back: exit code and
 * both streams for an awaited run, an error text when the program cannot start, and an independent
 * process for a detached start. The helper program reads its argument list as a row of actions,
 * such as echo, stderr and exit. Each test makes its own runner, so no runner state passes between
 * tests.
 */
#include "services/process_command_runner.h"

#include "coro_test.h"
#include "process_check.h"
#include "recording_program.h"
#include "test_environment.h"
#include "test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tovrin::CommandResult;
using tovrin::ProcessCommandRunner;

namespace {

QString fakeChildPath()
{
    return QString::fromUtf8(TOVRIN_FAKE_CHILD_PATH);
}

class ProcessCommandRunnerTest : public tovrin::test::TestEnvironment
{
};

CORO_TEST_F(ProcessCommandRunnerTest, RunsToCompletionWithExitCodeAndBothStreams)
{
    // Argument lists are named locals: g++ 12 cannot keep a braced list across a co_await.
    const QStringList talking{u"echo"_s,  u"caf\u00e9"_s, u"stderr"_s, u"warn"_s,
                              u"bytes"_s, u"66ff0a"_s,    u"exit"_s,   u"7"_s};
    ProcessCommandRunner runner;
    const CommandResult result = co_await runner.run(fakeChildPath(), talking);
    EXPECT_EQ(result.exitCode, 7);
    // The bytes 66 ff 0a are an f, a byte that is not valid UTF-8 and a newline. Bad output is
    // thus replaced by U+FFFD and does not fail the run.
    EXPECT_EQ(result.standardOutput, u"caf\u00e9\nf\ufffd\n"_s);
    EXPECT_EQ(result.standardError, u"warn\n"_s);

    // Standard input is closed: a program reading it ends instead of waiting forever.
    const QStringList reading{u"cat"_s, u"echo"_s, u"end"_s};
    const CommandResult reader = co_await runner.run(fakeChildPath(), reading);
    EXPECT_EQ(reader, (CommandResult{0, u"end\n"_s, {}}));

    const QStringList crashing{u"crash"_s};
    const CommandResult crashed = co_await runner.run(fakeChildPath(), crashing);
    // A child killed by a signal has no exit code of its own, so it is reported as 128 plus the
    // signal number, as a shell does: SIGABRT is 6, which gives 134.
    EXPECT_EQ(crashed.exitCode, 128 + SIGABRT);

    const QStringList pulling{u"pull"_s, u"m"_s};
    const QString missing =
        co_await tovrin::test::errorTextOf(runner.run(u"/nonexistent/ollama"_s, pulling));
    EXPECT_EQ(missing, u"Exception: Failed to start /nonexistent/ollama: execvp: No such file or "
                       "directory"_s);
}

CORO_TEST_F(ProcessCommandRunnerTest, TheShellGetsEveryArgumentQuoted)
{
    const QString marker = tempFolder(u"work"_s) + u"/touched"_s;
    const QString hostile = u"it's $(touch %1); `touch %1` \"q\" * \\n"_s.arg(marker);
    const QStringList echoing{u"echo"_s, hostile, u"echo"_s, u""_s};
    ProcessCommandRunner runner;
    const CommandResult result = co_await runner.run(fakeChildPath(), echoing, true);
    EXPECT_EQ(result.exitCode, 0);
    // The second echo prints its empty argument as a bare newline, so an empty argument must
    // survive the quoting too.
    EXPECT_EQ(result.standardOutput, hostile + u"\n\n"_s);
    EXPECT_FALSE(QFileInfo::exists(marker));

    const QStringList exiting{u"exit"_s, u"4"_s};
    const CommandResult failing = co_await runner.run(fakeChildPath(), exiting, true);
    EXPECT_EQ(failing.exitCode, 4);
}

CORO_TEST_F(ProcessCommandRunnerTest, ADetachedProgramLivesOnItsOwnWithoutOurStreams)
{
    const QString folder = tempFolder(u"bin"_s);
    const QString pidFile = folder + u"/pid"_s;
    // The shell writes its own pid and then becomes sleep through exec, which keeps that pid.
    tovrin::test::writeExecutableScript(
        folder + u"/server"_s, u"#!/bin/sh\necho $$ > \"$1\"\necho noise\nexec sleep 600\n"_s);
    qint64 pid = 0;
    {
        // The runner is destroyed with this block, so the checks after it show a child that
        // outlives it.
        ProcessCommandRunner runner;
        const QStringList arguments{pidFile};
        co_await runner.startDetached(folder + u"/server"_s, arguments);
        pid = tovrin::test::pidFromFile(pidFile);
    }
    CO_ASSERT_TRUE(pid > 0);
    EXPECT_FALSE(tovrin::test::processIsGone(pid, std::chrono::milliseconds(200)));
    EXPECT_NE(::getsid(static_cast<pid_t>(pid)), ::getsid(0));
    for (const char *stream : {"0", "1", "2"}) {
        EXPECT_EQ(QFile::symLinkTarget(u"/proc/%1/fd/%2"_s.arg(pid).arg(QLatin1String(stream))),
                  u"/dev/null"_s);
    }
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(tovrin::test::processIsGone(pid));

    ProcessCommandRunner runner;
    const QString failed = co_await tovrin::test::errorTextOf(
        runner.startDetached(u"/nonexistent/ollama"_s, QStringList()));
    EXPECT_TRUE(failed.startsWith(u"Exception: Failed to start /nonexistent/ollama: "_s))
        << failed.toStdString();
}

} // namespace
