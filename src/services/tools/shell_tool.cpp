/*
 * Offers PowerShell to the model as a tool. executeRunCommand only describes the program and
 * leaves running, time-out and error texts to runShellCommand, while runCommandDefinition fills
 * the platform's own program words into the schema texts. The class holds no state.
 */
#include "services/tools/shell_tool.h"

#include "platform/shell_programs.h"
#include "services/tools/shell_command_runner.h"

using namespace Qt::StringLiterals;

namespace tovrin {

QCoro::Task<QString> ShellTool::executeRunCommand(QString command, int timeoutSeconds,
                                                  QString workingDirectory)
{
    // -NoProfile keeps the user's profile scripts from changing results, and -NonInteractive makes
    // a prompt fail rather than wait for input. -Command must stay last, because PowerShell takes
    // everything after it as the command, which runShellCommand appends.
    ShellCommandProgram powerShell{
        .title = u"Shell"_s,
        .word = u"shell"_s,
        .locate = [] { return platform::ShellPrograms::locatePowerShell(); },
        .arguments = {u"-NoLogo"_s, u"-NoProfile"_s, u"-NonInteractive"_s, u"-Command"_s},
    };
    const QString result = co_await runShellCommand(std::move(powerShell), std::move(command),
                                                    timeoutSeconds, std::move(workingDirectory));
    co_return result;
}

Json ShellTool::runCommandDefinition()
{
    const platform::ShellProgramWords words = platform::ShellPrograms::words();
    // The two-argument arg() fills %1 and every %2 in one pass, so a percent marker inside the
    // first word would not be replaced again.
    const QString description =
        u"Runs a command with %1 in the current agent workspace and returns the command output. "
        "Use PowerShell syntax such as `if (...) { ... }`, `Test-Path`, and `Get-Item`; do not "
        "use Bash-only syntax such as `set -e`, `test -s`, or `if [ ... ]; then`. For network "
        "commands, also set a command-level timeout, such as `%2 --connect-timeout 10 "
        "--max-time 30 ...`, so retries fail quickly. Always wrap URLs in double quotes when "
        "passing them to %2, as in `%2 "
        "\"https://api.example.invalid/v1/items?page=2&limit=50\"`, because PowerShell treats "
        "`?` as a wildcard. Relative working_directory values are resolved from the agent "
        "workspace root."_s.arg(words.powerShellName, words.powerShellCurl);
    const QString commandDescription =
        u"The PowerShell command to run with %1 -NoProfile -NonInteractive -Command."_s.arg(
            words.powerShellProgram);
    return shellCommandDefinition(u"run_shell_command"_s, description, commandDescription);
}

} // namespace tovrin
