#include "platform/process_launcher.h"

#include "models/exceptions.h"

#include <QProcess>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

void ProcessLauncher::startDetached(const LaunchCommand &command, const QString &workingDirectory)
{
    // An exec failure comes back through Qt's pipe as errorString.
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (!workingDirectory.isEmpty()) {
        process.setWorkingDirectory(workingDirectory);
    }
    if (!process.startDetached()) {
        throw Exception(u"Failed to start %1: %2"_s.arg(command.program, process.errorString()));
    }
}

} // namespace tovrin::platform
