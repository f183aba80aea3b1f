#include "platform/process_launcher.h"

#include "models/exceptions.h"

#include <QProcess>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

class WindowsProcessLauncher final : public ProcessLauncher
{
public:
    void startDetached(const LaunchCommand &command, const QString &workingDirectory) override
    {
        // CreateProcess with a detached process; the program gets no console of ours.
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

    void exitNow(int exitCode) override
    {
        // Ends the process without running destructors or library clean-up.
        ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exitCode));
    }
};

} // namespace

std::unique_ptr<ProcessLauncher> ProcessLauncher::create()
{
    return std::make_unique<WindowsProcessLauncher>();
}

} // namespace tovrin::platform
