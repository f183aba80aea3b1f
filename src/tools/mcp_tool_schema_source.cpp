/*
 * Answers every request with an empty list, whatever the arguments.
 */
#include "tools/mcp_tool_schema_source.h"

namespace tovrin {

QCoro::Task<std::vector<Json>> McpToolSchemaSource::mcpToolSchemas(QString, QStringList)
{
    co_return std::vector<Json>{};
}

} // namespace tovrin
