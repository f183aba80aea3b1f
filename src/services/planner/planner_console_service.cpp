#include "services/planner/planner_console_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/mcp_server_config.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_service.h"
#include "services/planner/planner_prompt_messages.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"
#include "tools/tools_service.h"

#include <QHash>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcPlanner, "tovrin.planner")

constexpr std::array kHiddenTools = {"load_skill", "iim_init",      "iim_observe",
                                     "iim_qa",     "iim_get_state", "iim_get_information_needs"};

bool isHiddenName(const QString &name)
{
    const std::string lowered = name.toLower().toStdString();
    return std::find(kHiddenTools.begin(), kHiddenTools.end(), lowered) != kHiddenTools.end();
}

// The function object of a tool schema, or null when it has none.
const Json *functionOf(const Json &schema)
{
    if (!schema.is_object()) {
        return nullptr;
    }
    const auto found = schema.find("function");
    return found != schema.end() && found->is_object() ? &*found : nullptr;
}

// The trimmed "mcpServerName" of a schema's function; empty for a built-in tool.
QString mcpServerNameOf(const Json &schema)
{
    const Json *function = functionOf(schema);
    if (function == nullptr) {
        return {};
    }
    return plannerTextOf(*function, "mcpServerName").value_or(QString()).trimmed();
}

// Every definition by name, and the compact JSON of the one named exactly as the active name.
template <typename Definition>
PlannerDataContext definitionContext(const QList<Definition> &definitions,
                                     const std::optional<QString> &activeName)
{
    PlannerDataContext context;
    for (const Definition &entry : definitions) {
        const Json definition = entry.toJson();
        context.entries[entry.name.toStdString()] = definition;
        if (activeName && entry.name == *activeName && !context.activeDefinition) {
            context.activeDefinition = dumpCompact(definition);
        }
    }
    return context;
}

} // namespace

PlannerConsoleService::PlannerConsoleService(LlmService &llm, PlannerService &planner)
    : m_llm(llm)
    , m_planner(planner)
{
}

PlannerPrompt PlannerConsoleService::buildPrompt(const QString &agentName,
                                                 const PlannerCapabilityContext &context,
                                                 PlannerPromptKind kind,
                                                 const std::optional<QString> &userText,
                                                 const QString &workflowText,
                                                 const PlannerPromptOptions &options) const
{
    PlannerPrompt prompt;
    prompt.kind = kind;
    prompt.agentName = agentName;
    prompt.enabledMcpServerNames = options.enabledMcpServerNames;
    prompt.capabilityContext = context;
    prompt.userText = userText;
    prompt.selectedSuggestion = options.selectedSuggestion;
    prompt.lastRunSummary = options.lastRunSummary;
    prompt.candidateTargetText = options.candidateTargetText;
    prompt.candidateReplacementText = options.candidateReplacementText;
    prompt.activePageId = options.activePageId;
    prompt.activePageHtml = options.activePageHtml;
    prompt.agentPages = options.agentPages.is_object() ? options.agentPages : Json::object();
    prompt.activeScalarId = options.activeScalarId;
    prompt.activeScalarDefinition = options.activeScalarDefinition;
    prompt.agentScalars = options.agentScalars.is_object() ? options.agentScalars : Json::object();
    prompt.activeTableId = options.activeTableId;
    prompt.activeTableDefinition = options.activeTableDefinition;
    prompt.agentTables = options.agentTables.is_object() ? options.agentTables : Json::object();

    if (prompt.isWorkflowMode()) {
        prompt.workflowMarkdown = PlannerService::normalizeWorkflowMarkdown(workflowText);
        prompt.skillsUsed = PlannerService::extractSkillsNeeded(prompt.workflowMarkdown);
    } else {
        prompt.workflowMarkdown = workflowText;
    }
    return prompt;
}

bool PlannerConsoleService::isVisibleTool(const Json &schema)
{
    const Json *function = functionOf(schema);
    if (function == nullptr) {
        return true;
    }
    return !isHiddenName(plannerTextOf(*function, "name").value_or(QString()));
}

std::optional<PlannerToolSummary>
PlannerConsoleService::toolSummaryFromFunction(const Json &function)
{
    PlannerToolSummary summary;
    summary.name = plannerTextOf(function, "name").value_or(QString()).trimmed();
    if (summary.name.isEmpty() || isHiddenName(summary.name)) {
        return std::nullopt;
    }
    summary.description = plannerTextOf(function, "description").value_or(QString()).trimmed();
    const auto parameters = function.find("parameters");
    if (parameters != function.end() && parameters->is_object()) {
        summary.parameters = *parameters;
    }
    return summary;
}

std::vector<PlannerBuiltInCapabilitySummary>
PlannerConsoleService::buildBuiltInSummaries(const std::vector<Json> &visibleTools)
{
    QHash<QString, PlannerToolSummary> byName;
    for (const Json &schema : visibleTools) {
        const Json *function = functionOf(schema);
        if (function == nullptr || !mcpServerNameOf(schema).isEmpty()) {
            continue;
        }
        if (std::optional<PlannerToolSummary> summary = toolSummaryFromFunction(*function)) {
            byName.insert(summary->name, std::move(*summary));
        }
    }
    std::vector<PlannerBuiltInCapabilitySummary> summaries;
    for (const BuiltInCapabilityDefinition &capability : ToolsService::selectableCapabilities()) {
        PlannerBuiltInCapabilitySummary summary{capability.label, capability.description, {}};
        for (const QString &name : capability.toolNames) {
            const auto found = byName.constFind(name);
            if (found != byName.cend()) {
                summary.tools.push_back(*found);
            }
        }
        if (!summary.tools.empty()) {
            summaries.push_back(std::move(summary));
        }
    }
    return summaries;
}

QCoro::Task<PlannerCapabilityContext>
PlannerConsoleService::buildCapabilityContext(QString agentId, QStringList serverIds)
{
    const ToolsService::SharedToolList available =
        co_await ToolsService::instance().getAvailableTools(agentId, serverIds);
    std::vector<Json> visible;
    for (const Json &schema : *available) {
        if (isVisibleTool(schema)) {
            visible.push_back(schema);
        }
    }

    PlannerCapabilityContext context;
    context.builtIns = buildBuiltInSummaries(visible);

    const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
    QHash<QString, McpServerConfig> selected;
    for (const McpServerConfig &config : configs) {
        if (serverIds.contains(config.serverId) && !selected.contains(config.serverId)) {
            selected.insert(config.serverId, config);
        }
    }

    QHash<QString, std::vector<PlannerToolSummary>> mcpTools;
    for (const Json &schema : visible) {
        const QString server = mcpServerNameOf(schema);
        if (server.isEmpty()) {
            continue;
        }
        if (std::optional<PlannerToolSummary> summary =
                toolSummaryFromFunction(*functionOf(schema))) {
            mcpTools[server].push_back(std::move(*summary));
        }
    }

    for (const QString &id : serverIds) {
        PlannerMcpServerSummary server;
        server.id = id;
        const auto config = selected.constFind(id);
        const bool configured = config != selected.cend();
        server.displayName = configured && !config->name.trimmed().isEmpty() ? config->name : id;
        server.available = configured && config->enabled;
        if (server.available) {
            server.tools = mcpTools.value(server.displayName);
        } else {
            server.unavailableReason =
                configured ? u"Disabled MCP server"_s : u"Deleted or unavailable MCP server"_s;
        }
        context.mcpServers.push_back(std::move(server));
    }
    co_return context;
}

QCoro::Task<PlannerDataContext>
PlannerConsoleService::loadTableContext(QString agentId, std::optional<QString> activeTableName)
{
    const QList<AgentTableDefinition> tables =
        co_await AgentTableService::instance().listTables(agentId);
    co_return definitionContext(tables, activeTableName);
}

QCoro::Task<PlannerDataContext>
PlannerConsoleService::loadScalarContext(QString agentId, std::optional<QString> activeScalarName)
{
    const QList<AgentScalar> scalars = co_await AgentScalarService::instance().listScalars(agentId);
    co_return definitionContext(scalars, activeScalarName);
}

QCoro::Task<PlannerDataContext>
PlannerConsoleService::loadPageContext(QString agentId, std::optional<QString> activePageName)
{
    const QList<AgentPage> pages = co_await AgentPageService::instance().listPages(agentId);
    PlannerDataContext context;
    std::optional<QString> activePath;
    for (const AgentPage &page : pages) {
        context.entries[page.name.toStdString()] =
            page.data.is_object() ? page.data : Json::object();
        if (activePageName && page.name == *activePageName && !activePath) {
            activePath = page.path;
        }
    }
    if (activePath) {
        try {
            context.activeDefinition = FileIo::readUtf8Strict(*activePath);
        } catch (const std::exception &error) {
            // The planner then offers to create the template afresh.
            qCWarning(lcPlanner).noquote()
                << u"Could not read page %1: %2"_s.arg(*activePath, errorText(error));
        }
    }
    co_return context;
}

std::optional<QString> PlannerConsoleService::readKnowledgeBaseIndex()
{
    try {
        const std::optional<QString> index =
            FileIo::readUtf8IfExists(AppPaths::instance().plannerKbIndexPath());
        if (index && !index->trimmed().isEmpty()) {
            return index->trimmed();
        }
    } catch (const std::exception &error) {
        qCDebug(lcPlanner).noquote()
            << u"Planner knowledge base index not read: "_s + errorText(error);
    }
    return std::nullopt;
}

QCoro::Task<std::vector<Json>> PlannerConsoleService::buildMessages(PlannerPrompt prompt)
{
    const std::optional<QString> index =
        prompt.isWorkflowMode() ? readKnowledgeBaseIndex() : std::optional<QString>();
    co_return PlannerPromptMessages::build(prompt, index);
}

} // namespace tovrin
