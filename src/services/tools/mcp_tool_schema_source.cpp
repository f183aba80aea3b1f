/*
 * Starts each enabled server the caller selected and turns its tool list into enriched function
 * schemas, in config order. The servers are handled one after another, and each either contributes
 * its whole list or is logged and left out.
 */
#include "services/tools/mcp_tool_schema_source.h"

#include "models/exceptions.h"
#include "models/mcp_server_config.h"
#include "services/mcp/mcp_service.h"
#include "services/tools/mcp_tool_executor.h"
#include "services/tools/tools_logging.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

QCoro::Task<std::vector<Json>> McpToolSchemaSource::mcpToolSchemas(QString agentId,
                                                                   QStringList serverIds)
{
    std::vector<Json> schemas;
    // No ids means no tools, not every server's, and nothing is loaded or started.
    if (serverIds.isEmpty()) {
        co_return schemas;
    }
    const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
    for (const McpServerConfig &config : configs) {
        if (!config.enabled || !serverIds.contains(config.serverId)) {
            continue;
        }
        // The try sits inside the loop so that one server failing to start or list does not hide
        // the tools of the others.
        try {
            co_await McpService::instance().startServer(config, agentId);
            const std::vector<Json> listed =
                co_await McpService::instance().listTools(config, agentId);
            // Filled completely before anything reaches schemas, so an error halfway leaves no
            // partial list behind.
            std::vector<Json> serverSchemas;
            for (const Json &tool : listed) {
                const auto listedFunction = tool.find("function");
                // A copy, so enrichment leaves the listed tool untouched.
                Json function = listedFunction != tool.end() && listedFunction->is_object()
                                    ? *listedFunction
                                    : Json::object();
                McpToolExecutor::enrichMcpToolDefinition(function, config);
                Json schema = Json::object();
                schema["type"] = "function";
                schema["function"] = std::move(function);
                serverSchemas.push_back(std::move(schema));
            }
            for (Json &schema : serverSchemas) {
                schemas.push_back(std::move(schema));
            }
        } catch (const std::exception &error) {
            qCWarning(lcTools).noquote()
                << u"Failed to list tools for %1: %2"_s.arg(config.serverId, errorText(error));
        }
    }
    co_return schemas;
}

} // namespace tovrin
