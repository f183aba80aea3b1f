#pragma once

#include <QString>

namespace tovrin::devcloud {

// byteCount bytes from the system's random source, in lower-case hexadecimal.
QString randomToken(int byteCount);

} // namespace tovrin::devcloud
