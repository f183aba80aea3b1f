/*
 * Replaces the running process with a fresh copy of itself: it resolves and checks the program
 * path, gives up the instance claim, starts the copy and exits. The path is checked before the
 * claim is released, so a bad path leaves the claim held. The claim controls are shared by the
 * whole process, while the launcher and the path resolver belong to each service object.
 */
#include "services/system/app_restart_service.h"

#include "models/exceptions.h"
#include "platform/running_program.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

AppRestartService::InstanceClaimControl &instanceClaimControl()
{
    static AppRestartService::InstanceClaimControl control;
    return control;
}

} // namespace

void AppRestartService::setInstanceClaimControl(InstanceClaimControl control)
{
    instanceClaimControl() = std::move(control);
}

AppRestartService::AppRestartService()
    : AppRestartService(platform::ProcessLauncher::create(),
                        &platform::RunningProgram::executablePath)
{
}

AppRestartService::AppRestartService(std::unique_ptr<platform::ProcessLauncher> launcher,
                                     ProgramPathResolver programPath)
    : m_launcher(std::move(launcher))
    , m_programPath(std::move(programPath))
{
}

AppRestartService::~AppRestartService() = default;

QCoro::Task<> AppRestartService::restartApplication()
{
    QString programPath;
    try {
        programPath = m_programPath();
    } catch (const PlatformException &error) {
        throw StateError(u"%1 with error %2"_s.arg(error.message()).arg(error.errorCode()));
    }
    const QFileInfo program(programPath);
    if (!program.isFile()) {
        throw StateError(u"Executable not found at %1"_s.arg(programPath));
    }
    // A copy, so release and retake come from the same set of controls even if they are replaced
    // in between.
    const InstanceClaimControl claim = instanceClaimControl();
    if (claim.release) {
        claim.release();
    }
    try {
        m_launcher->startDetached({programPath, {}}, program.absolutePath());
    } catch (...) {
        // This process stays the running instance when the copy did not start, so it takes the
        // claim back before passing the original exception on.
        if (claim.retake) {
            claim.retake();
        }
        throw;
    }
    // The new instance's single-instance check relies on this process being gone already.
    m_launcher->exitNow(0);
    // With no co_await in the body, this statement is what makes the function a coroutine.
    co_return;
}

} // namespace tovrin
