#pragma once

#include <QLoggingCategory>

namespace tovrin {

// The log category of the runner, "tovrin.runner"; defined in single_instance.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcRunner)

} // namespace tovrin
