/*
 * Supplies the Linux places to look for the Ollama program, and refuses to install it.
 */
#include "platform/ollama_programs.h"

#include "models/exceptions.h"

using namespace Qt::StringLiterals;

namespace tovrin::platform {

std::optional<LaunchCommand> OllamaPrograms::pathLookupCommand()
{
    // No command tells the caller that there is no lookup process to start.
    return std::nullopt;
}

QStringList OllamaPrograms::installCandidates()
{
    QStringList candidates;
    const QString home = qEnvironmentVariable("HOME").trimmed();
    // Without this check a blank HOME would yield "/.local/bin/ollama", a path under the root
    // folder.
    if (!home.isEmpty()) {
        candidates.append(home + u"/.local/bin/ollama"_s);
    }
    // Where the project's own Linux installer and the distributions' packages put it.
    candidates.append(u"/usr/local/bin/ollama"_s);
    candidates.append(u"/usr/bin/ollama"_s);
    return candidates;
}

LaunchCommand OllamaPrograms::installCommand(const QString &downloadPage)
{
    throw Exception(u"Ollama cannot be installed automatically on this system. Install it from "
                    u"%1 and try again."_s.arg(downloadPage));
}

} // namespace tovrin::platform
