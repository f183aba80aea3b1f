#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace tovrin::platform {

// A program and its arguments, started directly, never through a shell.
struct LaunchCommand
{
    QString program;
    QStringList arguments;
};

// Starts programs that live on their own and ends this process.
class ProcessLauncher
{
public:
    static std::unique_ptr<ProcessLauncher> create();

    virtual ~ProcessLauncher() = default;

    // Starts the command without waiting for it and without tying it to this process; an empty
    // working directory keeps the current one. Throws Exception ("Failed to start <program>:
    // <reason>") when the program cannot be started. The same on every system: Qt detaches the
    // program (a double fork on Linux, a process with no console of ours on Windows).
    virtual void startDetached(const LaunchCommand &command, const QString &workingDirectory = {});

    // Ends this process at once with the exit code; no clean-up of the program runs.
    virtual void exitNow(int exitCode) = 0;
};

} // namespace tovrin::platform
