#pragma once

#include "platform/process_launcher.h"

namespace tovrin::platform {

// The command that runs `command` through the system's command shell. Linux: "/bin/sh" "-c" with
// the program and every argument quoted for the shell, so the shell never reads an argument as
// shell text. Windows: "cmd.exe" "/c" followed by the program and its arguments.
LaunchCommand throughCommandShell(const LaunchCommand &command);

} // namespace tovrin::platform
