/*
 * Runs a model's command by handing runShellCommand a description of bash, and builds the schema
 * that offers the tool to the model. The program's location is looked up once and shared by later
 * runs.
 */
#include "services/tools/bash_tool.h"

#include "platform/shell_programs.h"
#include "services/tools/shell_command_runner.h"

using namespace Qt::StringLiterals;

namespace tovrin {

QCoro::Task<QString> BashTool::executeRunCommand(QString command, int timeoutSeconds,
                                                 QString workingDirectory)
{
    // The lookup callback captures this, so the tool must outlive the awaited run. "-c" makes bash
    // take the command as one script text, pipes and all.
    ShellCommandProgram bash{
        .title = u"Bash"_s,
        .word = u"bash"_s,
        .locate = [this] { return bashExecutable(); },
        .arguments = {u"-c"_s},
    };
    const QString result = co_await runShellCommand(std::move(bash), std::move(command),
                                                    timeoutSeconds, std::move(workingDirectory));
    co_return result;
}

QString BashTool::bashExecutable()
{
    // The empty optional marks "not looked up yet", so whatever locateBash() returns is kept.
    if (!m_bashExecutable) {
        m_bashExecutable = platform::ShellPrograms::locateBash();
    }
    return *m_bashExecutable;
}

Json BashTool::runCommandDefinition()
{
    const platform::ShellProgramWords words = platform::ShellPrograms::words();
    // Both markers are filled in a single arg call, so percent signs in the inserted words are not
    // taken as markers. A percent sign followed by a digit added to this text would be.
    const QString description =
        u"Runs a command with %1 (POSIX/bash syntax) in the current agent workspace and returns "
        "the command output. Prefer this over run_shell_command for general scripting, pipes, "
        "and text processing; use run_shell_command instead only for %2. Use bash syntax such "
        "as `&&`, `[ -f file ]`, `$(...)`, and heredocs; this is not PowerShell. For network "
        "commands, also set a command-level timeout, such as `curl --connect-timeout 10 "
        "--max-time 30 ...`, so retries fail quickly. Wrap URLs in double quotes, as in `curl "
        "\"https://api.example.invalid/v1/items?page=2&limit=50\"`, so `?` and `*` aren't "
        "expanded as shell globs. Relative working_directory values are resolved from the "
        "agent workspace root."_s.arg(words.bashName, words.powerShellOnlyUses);
    return shellCommandDefinition(u"run_bash_command"_s, description,
                                  u"The bash command to run with bash -c."_s);
}

} // namespace tovrin
