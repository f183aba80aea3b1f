// ToolsService's construction, its process-wide instance and the hand-over of MCP tool calls to
// McpToolExecutor. The other members are defined in the tools_service_*.cpp units beside this
// one, each named after what it holds.

#include "services/tools/tools_service.h"

#include "models/singletons.h"
#include "services/config/app_paths.h"
#include "services/instance_holder.h"
#include "services/tools/incoming_work_path_check.h"

#include <nlohmann/json.hpp>

namespace tovrin {

ToolsService::ToolsService(AppPaths &paths)
    : m_memory(paths)
    , m_planner(paths)
    , m_skills(paths)
    , m_workspace(paths)
    , m_accessGrants(paths)
    , m_memoryTool(m_memory)
    , m_skillTool(m_skills)
    , m_iim(paths)
    , m_agents(paths)
    , m_workspaceActions(m_workspace,
                         [this](Json event, QString intakeNamespace, QString publisherAgentId) {
                             return fanOutIntakeEventToSubscribers(std::move(event),
                                                                   std::move(intakeNamespace),
                                                                   std::move(publisherAgentId));
                         })
    , m_mcpTools(*this, m_workspace, m_planner, m_mcpToolModificationParser)
    , m_incomingWorkPaths(std::make_unique<IncomingWorkPathCheck>(paths))
    , m_mcpToolSchemaSource(std::make_unique<McpToolSchemaSource>())
{
    registerLocalTools();
}

ToolsService::~ToolsService() = default;

ToolsService &ToolsService::instance()
{
    auto &instance = instanceHolder<ToolsService>();
    if (!instance) {
        // The services built here hold the paths, so the paths exist first and are reset after.
        AppPaths &paths = AppPaths::instance();
        instance.reset(new ToolsService(paths));
        Singletons::registerReset(&ToolsService::resetInstance);
    }
    return *instance;
}

void ToolsService::resetInstance()
{
    instanceHolder<ToolsService>().reset();
}

QCoro::Task<ToolExecutionResult> ToolsService::executeMcpTool(QString toolName, Json arguments,
                                                              QString agentId,
                                                              QStringList serverIds,
                                                              QString executionId, QString callId)
{
    ToolExecutionResult result = co_await m_mcpTools.executeMcpTool(
        std::move(toolName), std::move(arguments), std::move(agentId), std::move(serverIds),
        std::move(executionId), std::move(callId));
    co_return result;
}

} // namespace tovrin
