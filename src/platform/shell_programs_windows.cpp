/*
 * Picks the bash and PowerShell programs for Windows and supplies the matching wording for tool
 * descriptions.
 */
#include "platform/shell_programs.h"

#include <QFileInfo>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

QString ShellPrograms::locateBash()
{
    const QStringList candidates{
        u"C:\\Program Files\\Git\\bin\\bash.exe"_s,
        u"C:\\Program Files\\Git\\usr\\bin\\bash.exe"_s,
        u"C:\\Program Files (x86)\\Git\\bin\\bash.exe"_s,
    };
    // The first existing file wins, so list order is preference: bin\bash.exe is taken even when
    // usr\bin\bash.exe exists too.
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
    return u"bash.exe"_s;
}

QString ShellPrograms::locatePowerShell()
{
    // Returned without checking that it exists, so this version never throws.
    return u"powershell.exe"_s;
}

ShellProgramWords ShellPrograms::words()
{
    return {
        .bashName = u"Git Bash"_s,
        .powerShellOnlyUses = u"Windows-native operations (registry, Get-Process, ACLs)"_s,
        .powerShellName = u"Windows PowerShell"_s,
        .powerShellProgram = u"powershell.exe"_s,
        .powerShellCurl = u"curl.exe"_s,
    };
}

} // namespace tovrin::platform
