/*
 * Answers with a fixed false, without examining the system.
 */
#include "platform/installer_support.h"

namespace tovrin::platform {

bool canLaunchUpdateInstaller()
{
    return false;
}

} // namespace tovrin::platform
