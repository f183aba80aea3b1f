#include "platform/process_tree.h"

#include <windows.h>

#include <QProcess>
#include <QStringList>
#include <qcoro/qcoroprocess.h>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

void terminateOneProcess(qint64 pid)
{
    HANDLE handle = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (handle != nullptr) {
        ::TerminateProcess(handle, 1);
        ::CloseHandle(handle);
    }
}

} // namespace

void startInOwnProcessGroup(QProcess &)
{
    // taskkill "/T" follows the parent links of the processes; no group is needed.
}

int exitCodeOf(const QProcess &process)
{
    return process.exitCode();
}

QCoro::Task<> killProcessTree(qint64 pid)
{
    if (pid <= 0) {
        co_return;
    }
    QProcess taskkill;
    taskkill.setProgram(u"taskkill.exe"_s);
    taskkill.setArguments({u"/PID"_s, QString::number(pid), u"/T"_s, u"/F"_s});
    const bool started = co_await qCoro(taskkill).start();
    if (!started) {
        terminateOneProcess(pid);
        co_return;
    }
    // Its exit code and output are not examined.
    const bool finished = co_await qCoro(taskkill).waitForFinished(-1);
    Q_UNUSED(finished)
}

} // namespace tovrin::platform
