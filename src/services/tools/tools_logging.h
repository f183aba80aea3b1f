#pragma once

#include <QLoggingCategory>

namespace tovrin {

// The log category of the tool services, "tovrin.tools"; defined in mcp_tool_executor.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcTools)

} // namespace tovrin
