#pragma once

#include <QList>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

namespace tovrin::platform {

// The processes that hold a listening TCP socket, IPv4 or IPv6, on exactly this local port, on
// any local address. Linux: the kernel's socket tables (/proc/net/tcp and tcp6) and the open
// socket descriptors of the processes that this user may read. Windows: the listening lines of
// "netstat" "-ano" "-p" "tcp". Empty when nothing can be read.
QList<qint64> processesListeningOn(quint16 port);

// Whether the process runs as this program's user and its environment carries the process job's
// owner marker (any value: a crashed earlier run's leftovers carry that run's id). An environment
// that cannot be read counts as unmarked. Windows: always false (no supported way to read another
// process's environment).
bool carriesOwnerMarker(qint64 pid);

// Ends the process with its process tree and waits at most 5 seconds for it: true once it has
// ended (a process that has exited but is not yet reaped counts as ended). Never throws.
QCoro::Task<bool> endProcessTree(qint64 pid);

} // namespace tovrin::platform
