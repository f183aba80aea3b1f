#pragma once

#include "platform/process_launcher.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

// Starts a fresh copy of the running program and ends this process.
class AppRestartService final
{
public:
    using ProgramPathResolver = std::function<QString()>;

    // The program's single-instance claim: given up before the new copy starts, so that the new
    // copy becomes the first one instead of handing over to this one, and taken back when it
    // cannot start. Each returns true on success.
    struct InstanceClaimControl
    {
        std::function<bool()> release;
        std::function<bool()> retake;
    };

    // Set by start-up for the running program; empty controls (tests, no program) skip the step.
    static void setInstanceClaimControl(InstanceClaimControl control);

    AppRestartService();
    AppRestartService(std::unique_ptr<platform::ProcessLauncher> launcher,
                      ProgramPathResolver programPath);
    ~AppRestartService();
    Q_DISABLE_COPY_MOVE(AppRestartService)

    // Starts the program detached, with no arguments and its own folder as working folder, then
    // ends this process with exit code 0, so on success it never completes. Throws StateError
    // "<call> failed with error <code>" when the program path cannot be resolved and
    // "Executable not found at <path>" when no file is there; when the new process cannot be
    // started the failure propagates and this process keeps running.
    QCoro::Task<> restartApplication();

private:
    std::unique_ptr<platform::ProcessLauncher> m_launcher;
    ProgramPathResolver m_programPath;
};

} // namespace tovrin
