#include "platform/process_launcher.h"

#include "models/exceptions.h"

#include <QProcess>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

class LinuxProcessLauncher final : public ProcessLauncher
{
public:
    void startDetached(const LaunchCommand &command, const QString &workingDirectory) override
    {
        // QProcess forks twice, so the program is not our child and outlives us; an exec
        // failure comes back through its pipe as errorString.
        QProcess process;
        process.setProgram(command.program);
        process.setArguments(command.arguments);
        if (!workingDirectory.isEmpty()) {
            process.setWorkingDirectory(workingDirectory);
        }
        if (!process.startDetached()) {
            throw Exception(
                u"Failed to start %1: %2"_s.arg(command.program, process.errorString()));
        }
    }

    void exitNow(int exitCode) override { ::_exit(exitCode); }
};

} // namespace

std::unique_ptr<ProcessLauncher> ProcessLauncher::create()
{
    return std::make_unique<LinuxProcessLauncher>();
}

} // namespace tovrin::platform
