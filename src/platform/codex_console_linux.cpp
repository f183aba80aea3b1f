#include "platform/codex_console.h"

#include "models/file_io.h"
#include "platform/program_path.h"

#include <QDir>

#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

const QString kShell = u"/bin/sh"_s;

// Arguments: the mode ("window" or "windowless"), the working folder (empty: stay) and the
// prompt. They are only ever expanded inside double quotes, so no character of theirs is read
// as a command, and the prompt follows the end-of-options marker, so it is never an option. In a
// window the user talks to codex on the terminal, which then stays open with the user's shell, as a
// console kept open after its script; windowless, codex's output goes to "codex_output.txt".
const char kScript[] = R"sh(#!/bin/sh
here=$(dirname -- "$0")
mode=$1
folder=$2
prompt=$3
echo "$(date '+%Y-%m-%d %H:%M:%S'): Starting Codex..."
if [ "$mode" = window ]; then
    if [ -z "$folder" ] || cd -- "$folder"; then
        codex -- "$prompt"
        code=$?
    else
        code=1
    fi
else
    if [ -z "$folder" ] || cd -- "$folder" 2>"$here/codex_output.txt"; then
        codex -- "$prompt" >"$here/codex_output.txt" 2>&1 </dev/null
        code=$?
    else
        code=1
    fi
fi
printf '%s\n' "$code" >"$here/codex_exit_code.txt.part"
mv -f -- "$here/codex_exit_code.txt.part" "$here/codex_exit_code.txt"
if [ "$mode" = window ]; then
    exec "${SHELL:-/bin/sh}"
fi
)sh";

struct Terminal
{
    QString name;
    // The option after which the terminal takes a program and its arguments, one per argument.
    QString runOption;
};

// Debian's alternative first, then common terminals.
const Terminal kTerminals[] = {
    {u"x-terminal-emulator"_s, u"-e"_s}, {u"gnome-terminal"_s, u"--"_s}, {u"konsole"_s, u"-e"_s},
    {u"xfce4-terminal"_s, u"-x"_s},      {u"xterm"_s, u"-e"_s},
};

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

std::optional<LaunchCommand> terminalCommand(const QStringList &program)
{
    for (const Terminal &terminal : kTerminals) {
        if (const auto path = findProgramOnPath(terminal.name)) {
            return LaunchCommand{*path, QStringList{terminal.runOption} + program};
        }
    }
    return std::nullopt;
}

} // namespace

QString CodexConsole::defaultExecLauncher()
{
    return u"codex"_s;
}

CodexConsoleLaunch CodexConsole::prepare(const QString &folder, const QString &prompt,
                                         const QString &workingDirectory)
{
    CodexConsoleLaunch launch;
    launch.scriptPath = QDir(folder).filePath(u"run_codex.sh"_s);
    FileIo::writeBytesAtomic(launch.scriptPath, QByteArray(kScript));
    launch.detached = true;
    if (hasDisplay()) {
        const QStringList program{kShell, launch.scriptPath, u"window"_s, workingDirectory, prompt};
        if (auto command = terminalCommand(program)) {
            launch.command = *command;
            return launch;
        }
    }
    launch.command = {kShell, {launch.scriptPath, u"windowless"_s, workingDirectory, prompt}};
    launch.endWhenTimedOut = true;
    return launch;
}

} // namespace tovrin::platform
