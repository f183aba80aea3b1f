#pragma once

#include <QLoggingCategory>

namespace tovrin {

// The log category of the application start, "tovrin.app"; defined in run_tovrin_ai_app.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace tovrin
