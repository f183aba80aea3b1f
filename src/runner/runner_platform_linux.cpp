#include "runner/runner_platform.h"

#include "runner/program_arguments.h"

#include <QByteArray>

namespace tovrin {

void RunnerPlatform::prepareProcess() {}

void RunnerPlatform::finishProcess() {}

std::vector<std::string> RunnerPlatform::arguments(int argc, char **argv)
{
    return ProgramArguments::fromArgv(argc, argv);
}

std::string RunnerPlatform::activationToken()
{
    for (const char *name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const QByteArray token = qgetenv(name);
        if (!token.isEmpty()) {
            return token.toStdString();
        }
    }
    return {};
}

void RunnerPlatform::useActivationToken(const std::string &token)
{
    // The Wayland platform plugin reads the token from the environment when it activates.
    if (!token.empty()) {
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    }
}

void RunnerPlatform::raiseRunningCopy() {}

void RunnerPlatform::prepareHostWindow(QWidget &) {}

} // namespace tovrin
