#pragma once

#include "platform/process_launcher.h"

#include <QString>

namespace tovrin::platform {

// How one interactive run of the coding agent's command line starts, once prepared in a folder.
struct CodexConsoleLaunch
{
    // The launcher script written into the folder.
    QString scriptPath;
    // What starts it; its working folder is the run's working folder.
    LaunchCommand command;
    // True: the command is started detached and not waited for (Linux). False: the command is a
    // launcher that returns once the console window is open, waited for with the time-out
    // (Windows, "cmd.exe" "/c" "start").
    bool detached = false;
    // The started program is ended with its process tree when the command times out: a
    // windowless start leaves the user no window to close it from.
    bool endWhenTimedOut = false;
};

// The coding agent's command line ("codex") as this system starts it.
class CodexConsole final
{
public:
    // The launcher of headless runs when the build configures none: Linux "codex", which the
    // system looks up on PATH when it is started; Windows "codex.cmd" in the "npm" folder of
    // the user's roaming application data (APPDATA).
    static QString defaultExecLauncher();

    // Writes the launcher script into folder and says how to start it. The script is fixed text:
    // the prompt and the working folder reach it as data (arguments or files), never as script
    // text, and codex receives the prompt unchanged as one argument. When codex ends, the script
    // leaves its exit code as decimal text in "codex_exit_code.txt" (renamed into place, so it
    // is never read half-written) and may leave its output in "codex_output.txt" in folder.
    // Linux: in the desktop's terminal emulator when there is a display (the window stays open
    // afterwards), else windowless with the output captured. Throws FileSystemException when
    // the script cannot be written.
    static CodexConsoleLaunch prepare(const QString &folder, const QString &prompt,
                                      const QString &workingDirectory);
};

} // namespace tovrin::platform
