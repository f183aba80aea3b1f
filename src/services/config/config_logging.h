#pragma once

#include <QLoggingCategory>

namespace tovrin {

// The log category of the configuration services, "tovrin.config"; defined in app_paths.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcConfig)

} // namespace tovrin
