/*
 * Starts programs detached from this process, turning a failure into an exception, and separately
 * lets a coroutine wait for an attached QProcess to come up. That wait follows the state signal
 * with no time limit, and the QProcess must stay alive until it completes.
 */
#include "platform/process_launcher.h"

#include "models/exceptions.h"

#include <QProcess>
#include <qcoro/qcorosignal.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

qint64 ProcessLauncher::startDetached(const LaunchCommand &command, const QString &workingDirectory,
                                      DetachedStreams streams)
{
    // An exec failure comes back through Qt's pipe as errorString.
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (!workingDirectory.isEmpty()) {
        process.setWorkingDirectory(workingDirectory);
    }
    if (streams == DetachedStreams::discarded) {
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        throw Exception(u"Failed to start %1: %2"_s.arg(command.program, process.errorString()));
    }
    return pid;
}

QCoro::Task<bool> waitForProcessStart(QProcess *process)
{
    // The state is tested before waiting, as a start that is already decided would send no further
    // signal.
    while (process->state() == QProcess::Starting) {
        co_await qCoro(process, &QProcess::stateChanged);
    }
    if (process->state() == QProcess::Running) {
        co_return true;
    }
    // No wait if the error is already named; otherwise one second at most, so that the caller can
    // read it.
    if (process->error() != QProcess::FailedToStart) {
        co_await qCoro(process, &QProcess::errorOccurred, std::chrono::seconds(1));
    }
    co_return false;
}

} // namespace tovrin::platform
