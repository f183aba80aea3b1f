#include "platform/process_launcher.h"

#include <windows.h>

namespace tovrin::platform {

namespace {

class WindowsProcessLauncher final : public ProcessLauncher
{
public:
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
