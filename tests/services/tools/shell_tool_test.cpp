#include "services/tools/shell_tool.h"

#include "coro_test.h"
#include "recording_program.h"
#include "test_environment.h"

#include <QDir>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using tovrin::ShellTool;

namespace {

using ShellToolTest = tovrin::test::TestEnvironment;

TEST_F(ShellToolTest, SchemaNamesPwshOnThisSystem)
{
    // Both sides are compared as dumped text, so the order of the keys counts as well as their
    // values.
    const tovrin::Json expected = tovrin::parseJson(QByteArray(R"json({
  "type": "function",
  "function": {
    "name": "run_shell_command",
    "description": "Runs a command with PowerShell (pwsh) in the current agent workspace and returns the command output. Use PowerShell syntax such as `if (...) { ... }`, `Test-Path`, and `Get-Item`; do not use Bash-only syntax such as `set -e`, `test -s`, or `if [ ... ]; then`. For network commands, also set a command-level timeout, such as `curl --connect-timeout 10 --max-time 30 ...`, so retries fail quickly. Always wrap URLs in double quotes when passing them to curl, as in `curl \"https://api.example.invalid/v1/items?page=2&limit=50\"`, because PowerShell treats `?` as a wildcard. Relative working_directory values are resolved from the agent workspace root.",
    "parameters": {
      "type": "object",
      "properties": {
        "command": {"type": "string", "description": "The PowerShell command to run with pwsh -NoProfile -NonInteractive -Command."},
        "working_directory": {"type": "string", "description": "Optional working directory where the command should run."},
        "timeout_seconds": {"type": "integer", "description": "Optional timeout in seconds. Defaults to 60 seconds."}
      },
      "required": ["command"]
    }
  }
})json"));
    EXPECT_EQ(tovrin::dumpPretty(ShellTool::runCommandDefinition()), tovrin::dumpPretty(expected));
}

CORO_TEST_F(ShellToolTest, WithoutPwshTheResultNamesTheMissingProgram)
{
    // PATH is replaced rather than extended, so a pwsh installed on the machine cannot be found.
    setEnv("PATH", tempFolder(u"empty"_s));
    ShellTool tool;
    const QString result = co_await tool.executeRunCommand(u"Get-Date"_s, 30, {});
    EXPECT_EQ(result, u"Error running shell command: Exception: pwsh (PowerShell) was not found on "
                      "the PATH."_s);
}

CORO_TEST_F(ShellToolTest, StartsPwshWithThePartsArgumentsInTheWorkingFolder)
{
    const QString bin = tempFolder(u"bin"_s);
    const tovrin::test::RecordingProgram pwsh(bin, u"pwsh"_s);
    setEnv("PATH", bin + u':' + qEnvironmentVariable("PATH"));
    const QString work = tempFolder(u"work"_s);
    ShellTool tool;

    const QString blank = co_await tool.executeRunCommand(u"   "_s, 30, work);
    EXPECT_EQ(blank, u"Error running shell command: command cannot be empty."_s);
    // A blank command is refused before any process starts. This check must precede the real run,
    // which adds a start.
    EXPECT_TRUE(pwsh.starts().isEmpty());

    const QString result = co_await tool.executeRunCommand(
        u"  Get-ChildItem | Where-Object { $_.Name -like \"*.txt\" }\n"_s, 30, work);
    EXPECT_EQ(result, u"Shell command completed with no output."_s);
    const auto starts = pwsh.starts();
    // Stops here on a wrong count, since starts[0] is read next.
    CO_ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts[0].workingDirectory, QDir(work).canonicalPath());
    // The outer blanks and the line break are trimmed, while the pipe, `$_` and inner quotes
    // arrive untouched as one fifth argument.
    EXPECT_EQ(starts[0].arguments,
              (QStringList{u"-NoLogo"_s, u"-NoProfile"_s, u"-NonInteractive"_s, u"-Command"_s,
                           u"Get-ChildItem | Where-Object { $_.Name -like \"*.txt\" }"_s}));
}

} // namespace
