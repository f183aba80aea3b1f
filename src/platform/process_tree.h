#pragma once

#include <QtGlobal>
#include <qcoro/qcorotask.h>

class QProcess;

namespace tovrin::platform {

// Makes the child that the process will start the first of a process tree of its own, so that
// killProcessTree ends it with everything it starts. Linux: a new process group. Windows:
// nothing to do, the tree follows the parent links of the processes. Call before start().
void startInOwnProcessGroup(QProcess &process);

// The exit code of a program that has ended, as the system's shells report it. Linux: a program
// ended by a signal gives 128 + the signal number. Windows: the process's exit code.
int exitCodeOf(const QProcess &process);

// Ends the process and every process it started, at once. Linux: SIGKILL to the process group
// of the process (a group of its own, from startInOwnProcessGroup or a detached start), falling
// back to the one process; the group of this program is never signalled. Windows: "taskkill"
// "/PID" <pid> "/T" "/F" run to completion, falling back to ending the one process. Completes
// when the attempt is over and never throws; a process already gone is fine.
QCoro::Task<> killProcessTree(qint64 pid);

} // namespace tovrin::platform
