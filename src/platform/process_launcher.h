#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>

class QProcess;

namespace tovrin::platform {

// A program and its arguments, started directly, never through a shell.
struct LaunchCommand
{
    QString program;
    QStringList arguments;
};

// Where the standard streams of a detached program go: this process's own, or nowhere.
enum class DetachedStreams { inherited, discarded };

// Starts programs that live on their own and ends this process.
class ProcessLauncher
{
public:
    static std::unique_ptr<ProcessLauncher> create();

    virtual ~ProcessLauncher() = default;

    // Starts the command without waiting for it and without tying it to this process; an empty
    // working directory keeps the current one. Returns the program's process id. Throws
    // Exception ("Failed to start <program>: <reason>") when the program cannot be started. The
    // same on every system: Qt detaches the program (a double fork into a session and process
    // group of its own on Linux, a process with no console of ours on Windows), so
    // killProcessTree(pid) ends it with everything it started.
    virtual qint64 startDetached(const LaunchCommand &command, const QString &workingDirectory = {},
                                 DetachedStreams streams = DetachedStreams::inherited);

    // Ends this process at once with the exit code; no clean-up of the program runs.
    virtual void exitNow(int exitCode) = 0;
};

// Waits for the outcome of process->start(): true once the program runs, false when it could
// not be started, with the process's error named (a failed start turns the state back first and
// names the error right after, so that wait is a short one). QCoro's waitForStarted misses a
// failed start and would wait out its whole limit for a missing program.
QCoro::Task<bool> waitForProcessStart(QProcess *process);

} // namespace tovrin::platform
