/*
 * Wraps a command for cmd.exe: its program follows "/c" and its arguments keep their order.
 */
#include "platform/command_shell.h"

using namespace Qt::StringLiterals;

namespace tovrin::platform {

LaunchCommand throughCommandShell(const LaunchCommand &command)
{
    QStringList arguments{u"/c"_s, command.program};
    arguments.append(command.arguments);
    return {u"cmd.exe"_s, arguments};
}

} // namespace tovrin::platform
