#pragma once

#include "models/json_support.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// The run_shell_command tool: runs a model's command with PowerShell ("-NoLogo", "-NoProfile",
// "-NonInteractive", "-Command" and the command).
class ShellTool final
{
public:
    ShellTool() = default;
    Q_DISABLE_COPY_MOVE(ShellTool)

    // The command's result text (runShellCommand, with "Shell" / "shell"); never throws. Without
    // PowerShell it is "Error running shell command: " and an error naming the missing program.
    QCoro::Task<QString> executeRunCommand(QString command, int timeoutSeconds,
                                           QString workingDirectory);

    // The run_shell_command schema, built fresh on every call.
    static Json runCommandDefinition();
};

} // namespace tovrin
