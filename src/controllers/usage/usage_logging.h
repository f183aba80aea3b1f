#pragma once

#include <QLoggingCategory>

namespace tovrin {

// The log category of the usage screens, "tovrin.usage"; defined in usage_panel_controller.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcUsage)

} // namespace tovrin
