/*
 * Checks the JSON schema that BashTool publishes and how the tool finds the bash program it runs.
 * The tests put a script named bash in a temporary folder and point PATH at it, so the answer text
 * shows which program ran and what it was given. Two rules come out of this: a bash that was found
 * stays with its tool object, while a failed search is not remembered. The order of setEnv and the
 * first call on a tool therefore decides each result.
 */
#include "services/tools/bash_tool.h"

#include "coro_test.h"
#include "recording_program.h"
#include "test_environment.h"

#include <QDir>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using tovrin::BashTool;

namespace {

using BashToolTest = tovrin::test::TestEnvironment;

TEST_F(BashToolTest, SchemaNamesBashOnThisSystem)
{
    const tovrin::Json expected = tovrin::parseJson(QByteArray(R"json({
  "type": "function",
  "function": {
    "name": "run_bash_command",
    "description": "Runs a command with bash (POSIX/bash syntax) in the current agent workspace and returns the command output. Prefer this over run_shell_command for general scripting, pipes, and text processing; use run_shell_command instead only for PowerShell-specific operations. Use bash syntax such as `&&`, `[ -f file ]`, `$(...)`, and heredocs; this is not PowerShell. For network commands, also set a command-level timeout, such as `curl --connect-timeout 10 --max-time 30 ...`, so retries fail quickly. Wrap URLs in double quotes, as in `curl \"https://api.example.invalid/v1/items?page=2&limit=50\"`, so `?` and `*` aren't expanded as shell globs. Relative working_directory values are resolved from the agent workspace root.",
    "parameters": {
      "type": "object",
      "properties": {
        "command": {"type": "string", "description": "The bash command to run with bash -c."},
        "working_directory": {"type": "string", "description": "Optional working directory where the command should run."},
        "timeout_seconds": {"type": "integer", "description": "Optional timeout in seconds. Defaults to 60 seconds."}
      },
      "required": ["command"]
    }
  }
})json"));
    // Both sides go through the same pretty printer, so the layout of the literal above does not
    // matter and a mismatch is shown as readable JSON.
    EXPECT_EQ(tovrin::dumpPretty(BashTool::runCommandDefinition()), tovrin::dumpPretty(expected));
}

CORO_TEST_F(BashToolTest, ChoosesBashOnceAndKeepsIt)
{
    // Saved before PATH changes, because it is needed twice: behind the fake folder now, and alone
    // for the later calls.
    const QString systemPath = qEnvironmentVariable("PATH");
    const QString fakeBin = tempFolder(u"fake"_s);
    tovrin::test::writeExecutableScript(QDir(fakeBin).filePath(u"bash"_s),
                                        u"#!/bin/sh\necho \"fake bash $1 $2\"\n"_s);

    BashTool tool;
    setEnv("PATH", fakeBin + u':' + systemPath);
    const QString first = co_await tool.executeRunCommand(u"echo one"_s, 30, {});
    // The fake prints its first two arguments, so this text shows that the whole command arrived
    // as one argument after -c.
    EXPECT_EQ(first, u"fake bash -c echo one"_s);
    // The choice stands for the life of the tool, whatever PATH says later.
    setEnv("PATH", systemPath);
    // A new search would find the system's bash here and answer "two".
    const QString second = co_await tool.executeRunCommand(u"echo two"_s, 30, {});
    EXPECT_EQ(second, u"fake bash -c echo two"_s);

    // A new tool searches PATH as it is now. The answer 42 needs a shell that expands the
    // arithmetic; the fake would echo the expression back.
    BashTool fresh;
    const QString real = co_await fresh.executeRunCommand(u"echo $((6 * 7))"_s, 30, {});
    EXPECT_EQ(real, u"42"_s);
}

CORO_TEST_F(BashToolTest, WithoutBashTheBareNameIsTriedOnEveryCall)
{
    const QString fakeBin = tempFolder(u"fake"_s);
    tovrin::test::writeExecutableScript(QDir(fakeBin).filePath(u"bash"_s),
                                        u"#!/bin/sh\necho \"fake bash $2\"\n"_s);
    BashTool tool;
    // The folder is empty and nothing else is on PATH, so neither the fake nor a system bash can
    // be found.
    setEnv("PATH", tempFolder(u"empty"_s));
    const QString missing = co_await tool.executeRunCommand(u"echo hi"_s, 30, {});
    EXPECT_EQ(missing, u"Error running bash command: Exception: Failed to start bash: execvp: No "
                       "such file or directory"_s);

    // The same tool object is used again, so finding bash now shows that the earlier failure was
    // not kept. The fake runs without the rest of PATH because its interpreter is named by full
    // path and echo is built into the shell.
    setEnv("PATH", fakeBin);
    const QString found = co_await tool.executeRunCommand(u"echo hi"_s, 30, {});
    EXPECT_EQ(found, u"fake bash echo hi"_s);
}

} // namespace
