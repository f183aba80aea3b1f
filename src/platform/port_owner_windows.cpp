/*
 * Asks the system's command-line tools about processes: netstat for the ids that hold a listening
 * TCP port, taskkill for ending a process with its children. The port lookup blocks its caller,
 * for up to ten seconds, while the ending is a coroutine that waits up to five.
 */
#include "platform/port_owner.h"

#include <QProcess>
#include <QString>
#include <qcoro/qcoroprocess.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

QList<qint64> processesListeningOn(quint16 port)
{
    QList<qint64> owners;
    QProcess netstat;
    netstat.start(u"netstat"_s, {u"-ano"_s, u"-p"_s, u"tcp"_s});
    // The caller gets the same empty list here as for a port nobody listens on.
    if (!netstat.waitForFinished(10000) || netstat.exitCode() != 0) {
        return owners;
    }
    const QString suffix = u":"_s + QString::number(port);
    const QStringList lines = QString::fromLocal8Bit(netstat.readAllStandardOutput()).split(u'\n');
    for (const QString &line : lines) {
        const QStringList fields = line.simplified().split(u' ', Qt::SkipEmptyParts);
        if (fields.size() < 5 || fields[0].toUpper() != u"TCP"_s
            || fields[3].toUpper() != u"LISTENING"_s || !fields[1].endsWith(suffix)) {
            continue;
        }
        bool ok = false;
        const qint64 pid = fields[4].toLongLong(&ok);
        // A process listening on several addresses has a line for each.
        if (ok && !owners.contains(pid)) {
            owners.append(pid);
        }
    }
    return owners;
}

bool carriesOwnerMarker(qint64)
{
    return false;
}

QCoro::Task<bool> endProcessTree(qint64 pid)
{
    QProcess taskkill;
    taskkill.start(u"taskkill"_s, {u"/PID"_s, QString::number(pid), u"/T"_s, u"/F"_s});
    const bool finished = co_await qCoro(taskkill).waitForFinished(std::chrono::seconds(5));
    co_return finished &&taskkill.exitCode() == 0;
}

} // namespace tovrin::platform
