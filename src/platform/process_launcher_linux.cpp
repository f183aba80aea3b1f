/*
 * Supplies the Linux launcher, whose exit goes through _exit and so skips atexit handlers, static
 * destructors and stdio flushing.
 */
#include "platform/process_launcher.h"

#include <unistd.h>

namespace tovrin::platform {

namespace {

class LinuxProcessLauncher final : public ProcessLauncher
{
public:
    void exitNow(int exitCode) override { ::_exit(exitCode); }
};

} // namespace

std::unique_ptr<ProcessLauncher> ProcessLauncher::create()
{
    return std::make_unique<LinuxProcessLauncher>();
}

} // namespace tovrin::platform
