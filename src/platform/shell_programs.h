#pragma once

#include <QString>

namespace tovrin::platform {

// How the shell tools name the programs that run their commands in the texts models read.
struct ShellProgramWords
{
    // "Runs a command with <bashName> (POSIX/bash syntax) …"
    QString bashName;
    // "… use run_shell_command instead only for <powerShellOnlyUses>."
    QString powerShellOnlyUses;
    // "Runs a command with <powerShellName> in the current agent workspace …"
    QString powerShellName;
    // "The PowerShell command to run with <powerShellProgram> -NoProfile -NonInteractive …"
    QString powerShellProgram;
    // The curl program named in the PowerShell examples.
    QString powerShellCurl;
};

// The programs behind the shell tools.
class ShellPrograms final
{
public:
    // The bash program to start: Linux the "bash" found on PATH, else the bare name "bash";
    // Windows the first Git Bash of its usual places, else "bash.exe". A bare name is looked up
    // again by the system when it is started, and fails there when it is missing.
    static QString locateBash();

    // The PowerShell program to start: Linux the "pwsh" found on PATH; Windows "powershell.exe".
    // Throws Exception naming the program when it is not installed.
    static QString locatePowerShell();

    static ShellProgramWords words();
};

} // namespace tovrin::platform
