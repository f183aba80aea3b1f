#pragma once

namespace tovrin::platform {

// Whether this system can run the program's update installer (a Windows installer): true on
// Windows, false elsewhere, where an update can be checked for and downloaded but not installed.
bool canLaunchUpdateInstaller();

} // namespace tovrin::platform
