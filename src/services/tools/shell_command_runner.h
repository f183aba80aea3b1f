#pragma once

#include "models/json_support.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tovrin {

// One of the shell programs that the shell tools run commands with.
struct ShellCommandProgram
{
    // The word of the result texts: "Bash" / "bash", "Shell" / "shell".
    QString title;
    QString word;
    // Gives the program to start; may throw when it is not installed.
    std::function<QString()> locate;
    // The arguments before the command, which always passes as one last argument.
    QStringList arguments;
};

// The algorithm both shell tools share: runs the command with the program in the working folder
// (blank: the program's current one) for at most the time-out (below 1 second: 60 seconds) and
// returns the tool's result text, with the exit code and both output streams, or the time-out,
// empty-command or "Error running <word> command: " text. Never throws. At the time-out the
// program's whole process tree is ended and no output is returned.
QCoro::Task<QString> runShellCommand(ShellCommandProgram shell, QString command, int timeoutSeconds,
                                     QString workingDirectory);

// The schema of a shell tool: {"type": "function", "function": {"name", "description",
// "parameters"}} with the properties "command" (required), "working_directory" and
// "timeout_seconds".
Json shellCommandDefinition(const QString &name, const QString &description,
                            const QString &commandDescription);

} // namespace tovrin
