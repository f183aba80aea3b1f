#include "platform/process_tree.h"

#include <QProcess>

#include <csignal>
#include <unistd.h>

namespace tovrin::platform {

void startInOwnProcessGroup(QProcess &process)
{
    // Runs in the child between fork and exec: setpgid is async-signal-safe.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

int exitCodeOf(const QProcess &process)
{
    if (process.exitStatus() == QProcess::CrashExit) {
        return 128 + process.exitCode(); // Qt gives the signal number here
    }
    return process.exitCode();
}

QCoro::Task<> killProcessTree(qint64 pid)
{
    if (pid <= 0) {
        co_return;
    }
    const pid_t group = ::getpgid(static_cast<pid_t>(pid));
    if (group > 0 && group != ::getpgrp() && ::kill(-group, SIGKILL) == 0) {
        co_return;
    }
    // No group of its own (or it is already gone): the one process; a failure is ignored.
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    co_return;
}

} // namespace tovrin::platform
