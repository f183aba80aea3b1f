#pragma once

#include <QString>

namespace tovrin::platform {

// Facts about the running program that the system reports for this process.
class RunningProgram final
{
public:
    // The full path of the running program's own file. Throws PlatformException when the system
    // cannot tell (its message names the failed call, its code is the system's error code) and
    // FormatException when the reported path is blank.
    static QString executablePath();
};

} // namespace tovrin::platform
