/*
 * Reports the operating system's name as a fixed text.
 */
#include "platform/platform_name.h"

using namespace Qt::StringLiterals;

namespace tovrin::platform {

QString platformName()
{
    return u"windows"_s;
}

} // namespace tovrin::platform
