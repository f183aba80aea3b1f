/*
 * Finds the processes listening on a port, tells whether one carries the owner marker, and ends a
 * process tree, mostly by reading /proc. Port lookup takes two steps: the socket tables give the
 * inodes of matching sockets, then the descriptors of each process are searched for those inodes.
 * Processes may vanish at any moment, so an entry that cannot be read is passed over and not
 * treated as an error.
 */
#include "platform/port_owner.h"

#include "platform/process_job.h"
#include "platform/process_tree.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

// The inodes of the listening sockets on the port in one socket table.
void collectListeningInodes(const QString &table, quint16 port, QSet<QByteArray> &inodes)
{
    QFile file(table);
    // A table that cannot be opened adds nothing, so the other one still counts.
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // State "0A" is a listening socket; the length check keeps the inode column in range and
        // drops the empty last line.
        if (fields.size() < 10 || fields[3] != "0A") {
            continue;
        }
        const QByteArray &local = fields[1];
        const qsizetype colon = local.lastIndexOf(':');
        bool ok = false;
        // The port is written in hexadecimal after the last colon: "0100007F:1F90" means port
        // 8080.
        const uint localPort = local.mid(colon + 1).toUInt(&ok, 16);
        if (colon > 0 && ok && localPort == port) {
            inodes.insert(fields[9]);
        }
    }
}

} // namespace

QList<qint64> processesListeningOn(quint16 port)
{
    QSet<QByteArray> inodes;
    collectListeningInodes(u"/proc/net/tcp"_s, port, inodes);
    collectListeningInodes(u"/proc/net/tcp6"_s, port, inodes);
    QList<qint64> owners;
    // Without a listening socket there is no need to walk through every process.
    if (inodes.isEmpty()) {
        return owners;
    }
    const QStringList processes =
        QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : processes) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        // Only the numeric folders in /proc are processes.
        if (!isPid) {
            continue;
        }
        const QString fdFolder = u"/proc/"_s + name + u"/fd"_s;
        // The System filter is needed because socket links point to no real file and Qt would
        // leave them out. A folder this user may not read lists as empty.
        const QStringList descriptors =
            QDir(fdFolder).entryList(QDir::System | QDir::NoDotAndDotDot);
        for (const QString &descriptor : descriptors) {
            // Qt returns the target as an absolute path, so only the part after the last slash is
            // kept. From "socket:[12345]" the test below cuts 8 characters in front and 1 behind,
            // leaving "12345".
            const QByteArray target =
                QFile::symLinkTarget(fdFolder + u'/' + descriptor).section(u'/', -1).toUtf8();
            // A socket descriptor reads "socket:[<inode>]".
            if (target.startsWith("socket:[") && inodes.contains(target.mid(8).chopped(1))) {
                owners.append(pid);
                // One match is enough, and stopping here lists a process once even if it holds
                // several such sockets.
                break;
            }
        }
    }
    return owners;
}

bool carriesOwnerMarker(qint64 pid)
{
    const QString folder = u"/proc/"_s + QString::number(pid);
    QFile status(folder + u"/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool sameUser = false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:")) {
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            // The first number is the real user id, the same kind that getuid() returns.
            sameUser = !ids.isEmpty() && ids[0].toLongLong() == qint64(getuid());
            break;
        }
    }
    QFile environ(folder + u"/environ"_s);
    if (!sameUser || !environ.open(QIODevice::ReadOnly)) {
        return false;
    }
    // The "=" makes the whole name match, so a variable whose name merely begins the same way does
    // not count.
    const QByteArray marker = QByteArray(ProcessJob::kOwnerVariable) + '=';
    for (const QByteArray &variable : environ.readAll().split('\0')) {
        if (variable.startsWith(marker)) {
            return true;
        }
    }
    return false;
}

QCoro::Task<bool> endProcessTree(qint64 pid)
{
    const auto ended = [pid] {
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return true;
        }
        // "<pid> (<name>) <state> …": the state follows the last parenthesis.
        const QByteArray line = stat.readAll();
        // The name may itself contain parentheses, so the search runs from the end. Two characters
        // on, past the blank, stands the state; "Z" is a process that has exited but is not
        // reaped.
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && line.mid(close + 2, 1) == "Z";
    };
    co_await killProcessTree(pid);
    // The steady clock keeps the limit right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The process is checked before the deadline, so one that has already ended gives true without
    // a wait.
    while (!ended()) {
        if (std::chrono::steady_clock::now() > deadline) {
            co_return false;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
    co_return true;
}

} // namespace tovrin::platform
