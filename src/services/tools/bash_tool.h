#pragma once

#include "models/json_support.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The run_bash_command tool: runs a model's command with bash ("-c" and the command).
class BashTool final
{
public:
    BashTool() = default;
    Q_DISABLE_COPY_MOVE(BashTool)

    // The command's result text (runShellCommand, with "Bash" / "bash"); never throws.
    QCoro::Task<QString> executeRunCommand(QString command, int timeoutSeconds,
                                           QString workingDirectory);

    // The run_bash_command schema, built fresh on every call.
    static Json runCommandDefinition();

private:
    // The bash program, chosen on the first call and kept for the life of the tool; a bash that
    // was missing then is tried by its bare name on every later call.
    QString bashExecutable();

    std::optional<QString> m_bashExecutable;
};

} // namespace tovrin
