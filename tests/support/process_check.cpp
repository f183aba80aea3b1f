#include "process_check.h"

#include "wait.h"

#include <QFile>

namespace tovrin::test {

namespace {

bool goneNow(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    // "<pid> (<name>) <state> …": the name may hold spaces and parentheses, so the state follows
    // the last ")".
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) {
        return true; // the process went while the file was read
    }
    return line.mid(close + 1).trimmed().startsWith('Z');
}

} // namespace

bool processIsGone(qint64 pid, std::chrono::milliseconds budget)
{
    return waitUntil([pid] { return goneNow(pid); }, budget);
}

qint64 pidFromFile(const QString &path, std::chrono::milliseconds budget)
{
    qint64 pid = 0;
    waitUntil(
        [&] {
            QFile file(path);
            const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            pid = text.endsWith('\n') ? text.trimmed().toLongLong() : 0;
            return pid > 0;
        },
        budget);
    return pid;
}

} // namespace tovrin::test
