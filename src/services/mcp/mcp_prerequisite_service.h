#pragma once

#include "models/mcp_prerequisite_status.h"
#include "models/mcp_server_config.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tovrin {

// Checks that the package runner behind registry servers ("uv" and "uvx") can be found before
// such a server is launched. Servers configured by hand are never checked.
class McpPrerequisiteService final
{
public:
    // Whether a program of exactly this name can be found; a failed lookup counts as not found.
    using ProgramFinder = std::function<bool(const QString &program)>;

    // The finder of the platform layer, the PATH lookup the shell tools use.
    static ProgramFinder pathFinder();

    explicit McpPrerequisiteService(ProgramFinder finder = pathFinder());

    // Never throws. Not ok with a message such as "uvx was not found on PATH." when a program is
    // missing.
    QCoro::Task<McpPrerequisiteStatus> statusForServer(McpServerConfig config);

private:
    ProgramFinder m_isOnPath;
};

} // namespace tovrin
