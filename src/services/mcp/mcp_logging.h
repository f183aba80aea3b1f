#pragma once

#include <QLoggingCategory>

namespace tovrin {

// The log category of the MCP services, "tovrin.mcp"; defined in mcp_service_json_rpc.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcMcp)

} // namespace tovrin
