/*
 * Finds bash and pwsh on the PATH and supplies the matching wording for tool descriptions.
 */
#include "platform/shell_programs.h"

#include "models/exceptions.h"
#include "platform/program_path.h"

using namespace Qt::StringLiterals;

namespace tovrin::platform {

QString ShellPrograms::locateBash()
{
    // A failed search is not reported here; the bare name is returned and a missing bash shows up
    // at start.
    return findProgramOnPath(u"bash"_s).value_or(u"bash"_s);
}

QString ShellPrograms::locatePowerShell()
{
    // Debian has no PowerShell package; it is installed on its own as "pwsh".
    if (const auto pwsh = findProgramOnPath(u"pwsh"_s)) {
        return *pwsh;
    }
    // Unlike bash, there is no fallback name, so callers must expect this exception.
    throw Exception(u"pwsh (PowerShell) was not found on the PATH."_s);
}

ShellProgramWords ShellPrograms::words()
{
    return {
        .bashName = u"bash"_s,
        .powerShellOnlyUses = u"PowerShell-specific operations"_s,
        .powerShellName = u"PowerShell (pwsh)"_s,
        .powerShellProgram = u"pwsh"_s,
        .powerShellCurl = u"curl"_s,
    };
}

} // namespace tovrin::platform
