/*
 * Drives CodexTool against shell scripts that stand in for the codex program and record each
 * start. executeExec is checked for turning the program's event lines into one JSON answer with
 * output, thinking and exit code. executeRun is checked for passing the prompt through a script in
 * a temporary folder, either without a window or in a terminal, and for removing that folder
 * afterwards. The fixture has to set PATH, TMPDIR and the display variables before a tool method
 * runs, since they decide which program starts, where the folder is made and which way the run
 * goes.
 */
#include "services/tools/codex_tool.h"

#include "coro_test.h"
#include "models/json_support.h"
#include "platform/build_settings.h"
#include "platform/process_tree.h"
#include "process_check.h"
#include "recording_program.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using tovrin::CodexTool;
using tovrin::Json;
using tovrin::test::processIsGone;
using tovrin::test::RecordingProgram;

namespace {

// Fake "codex" programs first on PATH, the system's temporary folder inside the test's own, and
// no display, so that run_codex takes its windowless start unless a test sets one.
class CodexToolTest : public tovrin::test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_bin = tempFolder(u"bin"_s);
        m_tmp = tempFolder(u"tmp"_s);
        // The space in the name shows whether the folder survives each command line as one
        // argument.
        m_work = tempFolder(u"work space"_s);
        setEnv("TMPDIR", m_tmp);
        unsetEnv("DISPLAY");
        unsetEnv("WAYLAND_DISPLAY");
        // The old PATH stays behind the fakes because their scripts call system programs such as
        // cat, stat, readlink and sleep.
        setEnv("PATH", m_bin + u':' + qEnvironmentVariable("PATH"));
    }

    QString path(const QString &name) const { return QDir(tempRoot()).filePath(name); }

    // A fake codex on PATH that records its start and then runs the shell text.
    std::unique_ptr<RecordingProgram> fakeCodex(const QString &then)
    {
        // The caller may drop the returned object: the script and its records stay on disk, and a
        // second RecordingProgram with the same folder and name can read them. A further call with
        // the same name puts a new script in place of the old one.
        return std::make_unique<RecordingProgram>(m_bin, u"codex"_s, then);
    }

    // What is left of run_codex's folders in the temporary folder.
    QStringList leftoverFolders() const
    {
        // The System flag adds entries that a plain listing skips, such as sockets, so that
        // nothing with this prefix goes unnoticed.
        return QDir(m_tmp).entryList({u"codex_tool_*"_s},
                                     QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    static QString execAnswer(const QString &output, const QString &thinking, int exitCode)
    {
        // Answers are compared as text, so the order of these three keys and the compact form are
        // part of what is checked.
        return tovrin::dumpCompact(
            Json{{"tool_output", output}, {"tool_thinking", thinking}, {"exit_code", exitCode}});
    }

    QString m_bin;
    QString m_tmp;
    QString m_work;
    CodexTool m_tool;
};

// The quoted heredoc keeps the shell from touching the events, so each \n reaches the tool as a
// JSON escape. The list mixes known events with ones that must add nothing: a thread start, a line
// that is no JSON, an array and an empty content part. The mixed-case "Item.Started" shows that
// types are matched without regard to case, and its blank command that a fallback text is used.
CORO_TEST_F(CodexToolTest, ExecReadsTheJsonEventsOfTheCommandLine)
{
    const auto codex = fakeCodex(uR"sh(cat <<'EVENTS'
{"type":"thread.started","thread_id":"t-1"}
{"type":"turn.started"}
{"type":"item.started","item":{"id":"i1","type":"command_execution","command":"bash -lc ls","aggregated_output":"","status":"in_progress"}}
{"type":"item.completed","item":{"id":"i1","type":"command_execution","command":"bash -lc ls","aggregated_output":"a.txt\nb.txt\n","exit_code":0,"status":"completed"}}
{"type":"Item.Started","item":{"type":"command_execution","command":"  ","status":"IN_PROGRESS"}}
{"type":"item.completed","item":{"type":"reasoning","text":"  Looking at files  "}}
{"type":"agent_reasoning","delta":"hmm"}
{"type":"item.completed","item":{"type":"agent_message","content":[{"text":"Done"},{"delta":"twice"},2.0,true,""]}}
{"type":"error","error":{"text":"rate limited"}}
not json at all
[1,2]
{"type":"turn.completed","usage":{"input_tokens":1}}
EVENTS
echo ' warning: slow ' >&2
)sh"_s);
    // A prompt that looks like an option stays the prompt.
    const QString prompt = u"--model other: fix the \"bug\"\nnow"_s;
    // The blanks around the folder must be trimmed; both the recorded folder and the --cd argument
    // below are without them.
    const QString text = co_await m_tool.executeExec(prompt, u"  "_s + m_work + u"  "_s);

    // Traced through: the command's start gives "Running: ...", its end gives the two file names,
    // and the blank command gives "Command started". A completed reasoning item goes to the
    // output, but the agent_reasoning delta goes to the thinking, followed by the error text and
    // then the trimmed standard error. The number 2.0 keeps its fraction.
    EXPECT_EQ(text,
              execAnswer(u"Turn started\nRunning: bash -lc ls\na.txt\nb.txt\nCommand "
                         "started\nLooking at files\nDone\ntwice\n2.0\ntrue\nTurn completed"_s,
                         u"hmm\nrate limited\nwarning: slow"_s, 0));
    const auto starts = codex->starts();
    // A coroutine cannot contain the plain return inside gtest's ASSERT macros, hence the CO_
    // form. It has to stop the test here, because starts[0] is read next.
    CO_ASSERT_EQ(starts.size(), 1);
    // A process sees its working folder with links resolved, so the canonical path is compared,
    // while --cd below carries the path as it was given.
    EXPECT_EQ(starts[0].workingDirectory, QDir(m_work).canonicalPath());
    // The "--" before the prompt ends the options; without it a prompt that begins with "--model"
    // would be read as one.
    EXPECT_EQ(starts[0].arguments,
              (QStringList{u"exec"_s, u"--skip-git-repo-check"_s, u"--model"_s, u"gpt-5.3-codex"_s,
                           u"--cd"_s, m_work, u"--json"_s, u"--"_s, prompt}));
}

CORO_TEST_F(CodexToolTest, ExecFallsBackToPlainLinesAndReportsFailedExits)
{
    struct Case
    {
        QString then;
        QString output;
        int exitCode;
    };
    // Without events the lines are trimmed, blank ones dropped and carriage returns removed:
    // "hello\r\n  world  \n\n" becomes "hello\nworld". A non-zero exit puts its own line in front,
    // which stands alone if there was no output. The last case dies of SIGTERM, signal 15, and is
    // reported the shell's way as 128 + 15 = 143, with its event still read.
    const Case cases[] = {
        {u"printf 'hello\\r\\n  world  \\n\\n'"_s, u"hello\nworld"_s, 0},
        {u"echo oops; exit 3"_s, u"codex exec failed with exit code 3.\noops"_s, 3},
        {u"exit 5"_s, u"codex exec failed with exit code 5."_s, 5},
        {u"echo '{\"type\":\"turn.started\"}'; kill -TERM $$"_s,
         u"codex exec failed with exit code 143.\nTurn started"_s, 143},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.then.toStdString());
        // Replaces the script of the round before; the recorded starts add up over the rounds and
        // are read together after the loop.
        fakeCodex(testCase.then);
        const QString text = co_await m_tool.executeExec(u"go"_s, u"   "_s);
        EXPECT_EQ(text, execAnswer(testCase.output, {}, testCase.exitCode));
    }
    // A blank working folder adds no "--cd", and codex runs in the current folder.
    const auto starts = RecordingProgram(m_bin, u"codex"_s).starts();
    // One start for each of the four cases, so no case ran codex twice or not at all.
    CO_ASSERT_EQ(starts.size(), 4);
    for (const auto &start : starts) {
        EXPECT_EQ(start.arguments,
                  (QStringList{u"exec"_s, u"--skip-git-repo-check"_s, u"--model"_s,
                               u"gpt-5.3-codex"_s, u"--json"_s, u"--"_s, u"go"_s}));
        EXPECT_EQ(start.workingDirectory, QDir::current().canonicalPath());
    }
}

CORO_TEST_F(CodexToolTest, ExecErrorsGiveExitCodeMinusOne)
{
    // The launcher is a setting: here a program that is not there.
    const QString missing = path(u"nowhere/codex.cmd"_s);
    // A full path to a missing file, so the fake codex folder on PATH plays no part.
    tovrin::platform::BuildSettings::current().codexLauncherPath = missing;
    const QString notStartedText = co_await m_tool.executeExec(u"go"_s, {});
    const Json notStarted = tovrin::parseJson(notStartedText);
    // A start that fails still answers with the three usual keys. The answer is parsed, since the
    // text between the path and the final reason is left open here.
    EXPECT_EQ(notStarted["exit_code"], -1);
    EXPECT_EQ(notStarted["tool_thinking"], "");
    const QString output = notStarted["tool_output"].get<QString>();
    EXPECT_TRUE(output.startsWith(u"Error running codex exec: Exception: Failed to start "_s
                                  + missing + u": "_s))
        << output.toStdString();
    EXPECT_TRUE(output.endsWith(u"No such file or directory"_s)) << output.toStdString();

    // Output that is not UTF-8 fails the whole call.
    const auto invalidCodex = fakeCodex(u"printf '{\"type\":\"turn.started\"}\\n\\377\\n'"_s);
    // The fake prints a good event and then the byte 0xFF, which cannot occur in UTF-8. The event
    // is not reported either: the error text takes the place of the whole output.
    tovrin::platform::BuildSettings::current().codexLauncherPath = invalidCodex->path();
    const QString invalid = co_await m_tool.executeExec(u"go"_s, {});
    EXPECT_EQ(
        invalid,
        execAnswer(
            u"Error running codex exec: FormatException: codex exec output is not valid UTF-8"_s,
            {}, -1));
}

CORO_TEST_F(CodexToolTest, RunHandsThePromptToCodexUnchangedAndNeverAsCommands)
{
    // The fake prints the mode of the folder that holds its captured output.
    const auto codex = fakeCodex(uR"sh(out=$(readlink /proc/$$/fd/1)
stat -c %a "${out%/*}"
echo "codex says hi"
)sh"_s);
    // The text mixes characters that are special to sh with ones that are special to the Windows
    // command line, and begins like an option. Each "touch" would leave an INJECTED file behind if
    // some shell on the way ran the prompt instead of passing it on.
    const QString prompt =
        u"--help say \"hi\" 100% ^caret & echo %PATH% $HOME `id`\ntouch INJECTED\n"
        "'; touch INJECTED2; '\" && touch INJECTED3 \""_s;
    // A timeout of 0 does not end the run at once: the full output still comes back.
    const QString result = co_await m_tool.executeRun(prompt, 0, m_work);

    // The fake finds the run's folder through its own standard output, which is a file in there,
    // and strips the file name. Mode 700 keeps the prompt and the output from other users.
    EXPECT_EQ(result, u"700\ncodex says hi"_s);
    const auto starts = codex->starts();
    CO_ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts[0].arguments, (QStringList{u"--"_s, prompt}));
    EXPECT_EQ(starts[0].workingDirectory, QDir(m_work).canonicalPath());
    // These are the folders where a stray command could have left its file: the one codex ran in,
    // the test program's own, and the temporary ones.
    for (const QString &where : {m_work, QDir::currentPath(), m_tmp, tempRoot()}) {
        EXPECT_TRUE(QDir(where).entryList({u"INJECTED*"_s}).isEmpty()) << where.toStdString();
    }
    EXPECT_TRUE(leftoverFolders().isEmpty());

    // Without a working folder codex runs where the program runs.
    const QString noFolder = co_await m_tool.executeRun(u"again"_s, 30, u"  "_s);
    EXPECT_EQ(noFolder, u"700\ncodex says hi"_s);
    EXPECT_TRUE(leftoverFolders().isEmpty());
}

// Failures come back as answer text. The exit code is followed by what codex printed, standard
// error included, and the private folder has to be gone after a failed run just as after a good
// one.
CORO_TEST_F(CodexToolTest, RunReportsFailuresAndBadExitCodes)
{
    fakeCodex(u"echo 'bad things' >&2; exit 7"_s);
    const QString failed = co_await m_tool.executeRun(u"go"_s, 30, m_work);
    EXPECT_EQ(failed, u"Codex failed with exit code 7: bad things"_s);
    EXPECT_TRUE(leftoverFolders().isEmpty());

    fakeCodex(u"exit 9"_s);
    const QString silent = co_await m_tool.executeRun(u"go"_s, 30, m_work);
    // With nothing printed the message still ends in a colon and a space.
    EXPECT_EQ(silent, u"Codex failed with exit code 9: "_s);

    fakeCodex(u"true"_s);
    const QString quiet = co_await m_tool.executeRun(u"go"_s, 30, m_work);
    EXPECT_EQ(quiet, u"Codex completed with no output."_s);

    // An exit-code file that is not a whole number counts as -1. The fake writes one itself
    // before the script can, and waits there.
    const QString pidFile = path(u"codex.pid"_s);
    fakeCodex(uR"sh(out=$(readlink /proc/$$/fd/1)
echo partial
printf 'abc\n' > "${out%/*}/codex_exit_code.txt"
echo $$ > '%1'
exec sleep 300
)sh"_s.arg(pidFile));
    // The fake is still asleep at this point, so the answer can come only from the exit-code file
    // and not from the end of the process. Text written before that file, here "partial", is part
    // of the answer.
    const QString notANumber = co_await m_tool.executeRun(u"go"_s, 30, m_work);
    EXPECT_EQ(notANumber, u"Codex failed with exit code -1: partial"_s);
    EXPECT_TRUE(leftoverFolders().isEmpty());
    // exec turns the fake's shell into sleep under the same process id, so the id in the file is
    // that of the sleeper. The test ends it itself, so that no 300-second sleep is left behind.
    const qint64 waiting = tovrin::test::pidFromFile(pidFile);
    co_await tovrin::platform::killProcessTree(waiting);
    EXPECT_TRUE(processIsGone(waiting));

    // A working folder that is not there: the start fails.
    const QString missing = co_await m_tool.executeRun(u"go"_s, 30, path(u"missing"_s));
    // The message names /bin/sh and not codex, because the process started directly is the shell
    // that runs the script; changing to the folder fails before that shell begins.
    EXPECT_EQ(missing,
              u"Error running Codex: Exception: Failed to start /bin/sh: chdir: No such file or "
              "directory"_s);
    EXPECT_TRUE(leftoverFolders().isEmpty());
}

// Three generations write down their process ids: the script's shell, the fake codex and a
// background child of it. The final wait keeps the fake alive beyond the one-second limit. Ending
// only the direct child would leave the other two running, so each id is checked.
CORO_TEST_F(CodexToolTest, RunTimesOutAndEndsTheWindowlessStart)
{
    const QString scriptPid = path(u"script.pid"_s);
    const QString codexPid = path(u"codex.pid"_s);
    const QString childPid = path(u"child.pid"_s);
    fakeCodex(u"echo $PPID > '%1'; echo $$ > '%2'; sleep 300 & echo $! > '%3'; wait"_s.arg(
        scriptPid, codexPid, childPid));
    const QString result = co_await m_tool.executeRun(u"go"_s, 1, m_work);
    EXPECT_EQ(result, u"Codex command timed out after 1 seconds."_s);
    EXPECT_TRUE(leftoverFolders().isEmpty());
    for (const QString &file : {scriptPid, codexPid, childPid}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(processIsGone(tovrin::test::pidFromFile(file)));
    }
}

// The test plays the part of the terminal. A fake x-terminal-emulator records its command line and
// ends; the test then runs that command itself, and only after that can the pending executeRun
// finish. Awaiting the run any earlier would leave it waiting for a script that nobody starts.
CORO_TEST_F(CodexToolTest, RunOpensATerminalWhenThereIsADisplay)
{
    setEnv("DISPLAY", u":99"_s);
    // The window's shell, started after codex, ends at once here.
    setEnv("SHELL", u"/bin/true"_s);
    // It gets no shell text, so it records its start and does nothing more.
    const RecordingProgram terminal(m_bin, u"x-terminal-emulator"_s);
    const auto codex = fakeCodex(u"echo 'codex talks to the user'"_s);
    const QString prompt = u"it's \"quoted\"\nand $(more)"_s;

    // Started but not awaited: the task is held while the test waits for the terminal to be
    // opened.
    QCoro::Task<QString> running = m_tool.executeRun(prompt, 30, m_work);
    const bool opened =
        co_await tovrin::test::waitUntilAsync([&terminal] { return !terminal.starts().isEmpty(); });
    CO_ASSERT_TRUE(opened);
    const auto starts = terminal.starts();
    CO_ASSERT_EQ(starts.size(), 1);
    const QStringList arguments = starts[0].arguments;
    // Guards the fixed positions read below: the option -e, the shell, the script, then the mode
    // word "window", the folder and the prompt. The prompt has to stay one argument in spite of
    // its quotes and line feed.
    CO_ASSERT_EQ(arguments.size(), 6);
    EXPECT_EQ(arguments[0], u"-e"_s);
    EXPECT_EQ(arguments[1], u"/bin/sh"_s);
    EXPECT_TRUE(arguments[2].startsWith(QDir(m_tmp).filePath(u"codex_tool_"_s)));
    EXPECT_TRUE(arguments[2].endsWith(u"/run_codex.sh"_s));
    EXPECT_EQ(arguments.mid(3), (QStringList{u"window"_s, m_work, prompt}));
    EXPECT_EQ(starts[0].workingDirectory, QDir(m_work).canonicalPath());

    // Run what the terminal was handed, as it would.
    QProcess window;
    window.setWorkingDirectory(m_work);
    // Index 1 is the shell; mid(2) drops it and the -e, leaving the script and its three
    // arguments.
    window.start(arguments[1], arguments.mid(2));
    const QString result = co_await running;
    // In a window codex talks to the terminal, so its text is not captured and the run reports no
    // output. The text is looked for in the window's own output below.
    EXPECT_EQ(result, u"Codex completed with no output."_s);
    // The state is asked first because waitForFinished returns false for a process that has
    // already ended.
    EXPECT_TRUE(window.state() == QProcess::NotRunning || window.waitForFinished(10000));
    EXPECT_TRUE(window.readAllStandardOutput().contains("codex talks to the user"));
    const auto codexStarts = codex->starts();
    CO_ASSERT_EQ(codexStarts.size(), 1);
    EXPECT_EQ(codexStarts[0].arguments, (QStringList{u"--"_s, prompt}));
    EXPECT_EQ(codexStarts[0].workingDirectory, QDir(m_work).canonicalPath());
    EXPECT_TRUE(leftoverFolders().isEmpty());
}

} // namespace
