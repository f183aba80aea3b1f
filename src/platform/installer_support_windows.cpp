/*
 * Answers with a fixed true, without examining the system.
 */
#include "platform/installer_support.h"

namespace tovrin::platform {

bool canLaunchUpdateInstaller()
{
    return true;
}

} // namespace tovrin::platform
