#pragma once

#include "models/command_result.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class CommandRunner;

// Installs the local model server with the system's package manager.
class OllamaInstaller
{
public:
    // The system's installer: the package manager of platform::OllamaPrograms run through the
    // command shell by runner, which must outlive it.
    static std::unique_ptr<OllamaInstaller> create(CommandRunner &runner);

    virtual ~OllamaInstaller() = default;

    // Runs the installation to completion, without a time limit, and returns how it ended
    // whatever its exit code. Throws when it cannot run, or where the system has no package
    // manager that can install the server (Linux).
    virtual QCoro::Task<CommandResult> install() = 0;
};

} // namespace tovrin
