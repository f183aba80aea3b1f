#pragma once

#include <QString>

namespace tovrin::platform {

// The name of the running operating system as the program reports it ("linux", "windows").
QString platformName();

} // namespace tovrin::platform
