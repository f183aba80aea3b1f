#pragma once

#include <QLoggingCategory>

namespace tovrin {

// The log category of the run services, "tovrin.runs"; defined in agent_execution_service.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcRuns)

} // namespace tovrin
