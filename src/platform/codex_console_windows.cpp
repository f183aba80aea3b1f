#include "platform/codex_console.h"

#include "models/file_io.h"

#include <QDir>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

// cmd expands "%" and re-reads quotes in a script's text and in its arguments, so the prompt
// and the working folder never pass through cmd: the script hands over to PowerShell, which
// reads both from files beside it and calls codex with the prompt as one argument.
const QStringList kCmdScriptLines{
    u"@echo on"_s,
    u"echo %date% %time%: Starting Codex..."_s,
    u"powershell.exe -NoLogo -NoProfile -ExecutionPolicy Bypass -File \"%~dp0run_codex.ps1\""_s,
};

const QStringList kPowerShellScriptLines{
    u"$here = $PSScriptRoot"_s,
    u"$prompt = [System.IO.File]::ReadAllText((Join-Path $here 'codex_prompt.txt'))"_s,
    u"$folderFile = Join-Path $here 'codex_folder.txt'"_s,
    u"$code = 0"_s,
    u"if (Test-Path -LiteralPath $folderFile) {"_s,
    u"    $folder = [System.IO.File]::ReadAllText($folderFile)"_s,
    u"    try { Set-Location -LiteralPath $folder -ErrorAction Stop } catch { $code = 1 }"_s,
    u"}"_s,
    u"if ($code -eq 0) { & codex '--' $prompt; $code = $LASTEXITCODE }"_s,
    u"$part = Join-Path $here 'codex_exit_code.txt.part'"_s,
    u"[System.IO.File]::WriteAllText($part, \"$code\")"_s,
    u"Move-Item -Force -LiteralPath $part -Destination (Join-Path $here 'codex_exit_code.txt')"_s,
};

QByteArray crlfLines(const QStringList &lines)
{
    return lines.join(u"\r\n"_s).toUtf8() + "\r\n";
}

} // namespace

QString CodexConsole::defaultExecLauncher()
{
    return QDir::toNativeSeparators(
        QDir(qEnvironmentVariable("APPDATA")).filePath(u"npm/codex.cmd"_s));
}

CodexConsoleLaunch CodexConsole::prepare(const QString &folder, const QString &prompt,
                                         const QString &workingDirectory)
{
    const QDir dir(folder);
    FileIo::writeBytesAtomic(dir.filePath(u"run_codex.ps1"_s), crlfLines(kPowerShellScriptLines));
    FileIo::writeBytesAtomic(dir.filePath(u"codex_prompt.txt"_s), prompt.toUtf8());
    if (!workingDirectory.isEmpty()) {
        FileIo::writeBytesAtomic(dir.filePath(u"codex_folder.txt"_s), workingDirectory.toUtf8());
    }
    CodexConsoleLaunch launch;
    launch.scriptPath = QDir::toNativeSeparators(dir.filePath(u"run_codex.cmd"_s));
    FileIo::writeBytesAtomic(launch.scriptPath, crlfLines(kCmdScriptLines));
    // An empty argument is the empty window title of "start"; "/k" keeps the window open.
    launch.command = {u"cmd.exe"_s,
                      {u"/c"_s, u"start"_s, QString(), u"cmd.exe"_s, u"/k"_s, launch.scriptPath}};
    return launch;
}

} // namespace tovrin::platform
