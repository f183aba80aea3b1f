#pragma once

#include <QString>

#include <optional>

namespace tovrin::platform {

// The full path of the first executable file named exactly `name` in the folders of PATH, or
// none. A name holding a path separator is not a program name and gives none. Windows also
// tries the extensions of PATHEXT when the name has none, as the system's own lookup does.
std::optional<QString> findProgramOnPath(const QString &name);

} // namespace tovrin::platform
