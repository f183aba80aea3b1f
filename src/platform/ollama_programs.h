#pragma once

#include "platform/process_launcher.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin::platform {

// Where the local model server's program ("ollama") is looked for and how it is installed.
class OllamaPrograms final
{
public:
    // The command whose output names the program found on the PATH, one path a line (Windows:
    // "where.exe" "ollama", run without a shell); none where the PATH is searched in this process
    // (Linux: findProgramOnPath("ollama"), which starts nothing).
    static std::optional<LaunchCommand> pathLookupCommand();

    // The places a standard installation puts the program, in the order they are tried. Linux:
    // "<HOME>/.local/bin/ollama" (when HOME is not blank), "/usr/local/bin/ollama",
    // "/usr/bin/ollama". Windows: "\Programs\Ollama\ollama.exe" and "\Ollama\ollama.exe" under
    // each of LOCALAPPDATA, ProgramFiles and ProgramFiles(x86) that is not blank.
    static QStringList installCandidates();

    // The package manager's installation of the server, run through the command shell without a
    // time limit (Windows: "winget" "install" "--id" "Ollama.Ollama" "-e" with both agreements
    // accepted). Linux has no such installer: throws Exception "Ollama cannot be installed
    // automatically on this system. Install it from <downloadPage> and try again.".
    static LaunchCommand installCommand(const QString &downloadPage);
};

} // namespace tovrin::platform
