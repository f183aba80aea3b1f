/*
 * Supplies the Windows lookup command, install locations and winget command for Ollama; nothing is
 * started here.
 */
#include "platform/ollama_programs.h"

using namespace Qt::StringLiterals;

namespace tovrin::platform {

std::optional<LaunchCommand> OllamaPrograms::pathLookupCommand()
{
    return LaunchCommand{u"where.exe"_s, {u"ollama"_s}};
}

QStringList OllamaPrograms::installCandidates()
{
    QStringList candidates;
    for (const char *variable : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"}) {
        const QString root = qEnvironmentVariable(variable).trimmed();
        // An unset variable reads as empty too; skipping it avoids candidates without a drive.
        if (root.isEmpty()) {
            continue;
        }
        candidates.append(root + u"\\Programs\\Ollama\\ollama.exe"_s);
        candidates.append(root + u"\\Ollama\\ollama.exe"_s);
    }
    return candidates;
}

LaunchCommand OllamaPrograms::installCommand(const QString &)
{
    // Accepting both agreements in advance keeps winget from stopping to ask about them.
    return {u"winget"_s,
            {u"install"_s, u"--id"_s, u"Ollama.Ollama"_s, u"-e"_s, u"--accept-package-agreements"_s,
             u"--accept-source-agreements"_s}};
}

} // namespace tovrin::platform
