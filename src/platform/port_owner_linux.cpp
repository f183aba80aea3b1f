#include "platform/port_owner.h"

#include "platform/process_job.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

// The inodes of the listening sockets on the port in one socket table.
void collectListeningInodes(const QString &table, quint16 port, QSet<QByteArray> &inodes)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 10 || fields[3] != "0A") {
            continue;
        }
        const QByteArray &local = fields[1];
        const qsizetype colon = local.lastIndexOf(':');
        bool ok = false;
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
    if (inodes.isEmpty()) {
        return owners;
    }
    const QStringList processes =
        QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : processes) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        if (!isPid) {
            continue;
        }
        const QString fdFolder = u"/proc/"_s + name + u"/fd"_s;
        const QStringList descriptors =
            QDir(fdFolder).entryList(QDir::System | QDir::NoDotAndDotDot);
        for (const QString &descriptor : descriptors) {
            const QByteArray target =
                QFile::symLinkTarget(fdFolder + u'/' + descriptor).section(u'/', -1).toUtf8();
            // A socket descriptor reads "socket:[<inode>]".
            if (target.startsWith("socket:[") && inodes.contains(target.mid(8).chopped(1))) {
                owners.append(pid);
                break;
            }
        }
    }
    return owners;
}

bool carriesOwnerMarker(qint64 pid, qint64 ownerPid)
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
            sameUser = !ids.isEmpty() && ids[0].toLongLong() == qint64(getuid());
            break;
        }
    }
    QFile environ(folder + u"/environ"_s);
    if (!sameUser || !environ.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray marker =
        QByteArray(ProcessJob::kOwnerVariable) + '=' + QByteArray::number(ownerPid);
    const QList<QByteArray> variables = environ.readAll().split('\0');
    return variables.contains(marker);
}

} // namespace tovrin::platform
