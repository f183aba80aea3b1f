#pragma once

#include <QList>
#include <QtGlobal>

namespace tovrin::platform {

// The processes that hold a listening TCP socket, IPv4 or IPv6, on exactly this local port, on
// any local address. Linux: the kernel's socket tables (/proc/net/tcp and tcp6) and the open
// socket descriptors of the processes that this user may read. Windows: the listening lines of
// "netstat" "-ano" "-p" "tcp". Empty when nothing can be read.
QList<qint64> processesListeningOn(quint16 port);

// Whether the process runs as this program's user and its environment carries the process
// job's owner marker with this program's process id (what a crashed earlier run's leftovers
// carry is another run's id, so the caller passes the id it looks for). An environment that
// cannot be read counts as unmarked. Windows: always false (no supported way to read another
// process's environment).
bool carriesOwnerMarker(qint64 pid, qint64 ownerPid);

} // namespace tovrin::platform
