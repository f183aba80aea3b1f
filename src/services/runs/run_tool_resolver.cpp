/*
 * Builds the tool list of a model call in layers, all added to one SchemaMap. Since the first
 * schema of a name wins there, the order of the layers decides which definition is offered:
 * capabilities, then the always available tools that pass the filter, then tools declared by
 * required skills, then MCP tools. Skill names are first turned into tool names by
 * toolNamesDeclaredBySkills and then looked up in the available tools. Hand-over definitions go
 * straight into a vector, outside the map and its duplicate check.
 */
#include "services/runs/run_tool_resolver.h"

#include "models/ecma_text.h"
#include "services/agents/skill_service.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"

#include <QSet>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kLoadSkill = u"load_skill"_s;

// The "function"."name" of a schema as text; "" when either is missing.
QString nameOf(const Json &schema)
{
    if (!schema.is_object()) {
        return {};
    }
    const auto function = schema.find("function");
    return function == schema.end() ? QString() : textFormOf(*function, "name");
}

// Both sides of a lookup go through this, so a skill that declares " Query_Table " still finds the
// schema named "query_table".
QString keyOfName(const QString &name)
{
    return EcmaText::trimmed(name).toLower();
}

// The first schema of the list whose name has this key.
const Json *findByKey(const ToolsService::ToolList &tools, const QString &key)
{
    // The key must already be normalised and not empty: keyOf() gives "" for a schema without a
    // usable name, so an empty key would match such a schema.
    for (const Json &schema : tools) {
        if (RunToolResolver::SchemaMap::keyOf(schema) == key) {
            return &schema;
        }
    }
    return nullptr;
}

} // namespace

QString RunToolResolver::SchemaMap::keyOf(const Json &schema)
{
    if (!schema.is_object()) {
        return {};
    }
    const auto function = schema.find("function");
    if (function == schema.end() || !function->is_object()) {
        return {};
    }
    return keyOfName(textFormOf(*function, "name"));
}

bool RunToolResolver::SchemaMap::add(const Json &schema)
{
    const QString key = keyOf(schema);
    if (key.isEmpty() || contains(key)) {
        return false;
    }
    // The size is read before the push, so it is the position the new schema is about to take.
    // Keys, schemas and index grow together, which keeps position i the same tool in both lists.
    m_indexByKey.insert(key, qsizetype(m_schemas.size()));
    m_keys.append(key);
    m_schemas.push_back(schema);
    return true;
}

RunToolResolver::RunToolResolver(ToolsService &toolsService, SkillService &skillService)
    : m_toolsService(toolsService)
    , m_skillService(skillService)
{
}

// The agent pointer and the request are taken by value because the coroutine still uses them after
// it has been suspended.
QCoro::Task<std::vector<Json>> RunToolResolver::resolveToolsForLlmCall(std::shared_ptr<Agent> agent,
                                                                       Request request)
{
    const QString agentId = agent->id;
    SchemaMap tools;
    for (const Json &schema : ToolsService::schemasForCapabilities(agent->selectedCapabilityKeys)) {
        tools.add(schema);
    }

    // The three questions run side by side: each task starts when it is made.
    QCoro::Task<bool> pagesAsked = AgentPageService::instance().hasAnyPages(agentId);
    QCoro::Task<bool> scalarsAsked = AgentScalarService::instance().hasAnyScalars(agentId);
    QCoro::Task<bool> tablesAsked = AgentTableService::instance().hasAnyTables(agentId);
    const bool hasPages = co_await std::move(pagesAsked);
    const bool hasScalars = co_await std::move(scalarsAsked);
    const bool hasTables = co_await std::move(tablesAsked);

    const bool isIntake = agent->role == u"intake"_s;
    for (const Json &schema : ToolsService::alwaysAvailableToolSchemas()) {
        const QString name = nameOf(schema);
        // Names are compared as written here, not by key. An intake agent without pages, for
        // example, keeps publish_intake_event but loses list_pages and update_page.
        const bool excluded =
            (name == u"run_agent_workflow"_s && !request.allowRunAgentWorkflowTool)
            || (name == u"request_user_input"_s && !request.allowUserInputTool)
            || (name == u"publish_intake_event"_s && !isIntake)
            || ((name == u"list_pages"_s || name == u"update_page"_s) && !hasPages)
            || (name == u"publish_scalar"_s && !hasScalars)
            || ((name == u"publish_table"_s || name == u"query_table"_s) && !hasTables);
        if (!excluded) {
            tools.add(schema);
        }
    }

    if (!request.requiredSkills.isEmpty()) {
        const QStringList declared =
            co_await toolNamesDeclaredBySkills(agentId, request.requiredSkills);
        // A list handed in by the caller saves the query; only a null pointer leads to one, while
        // an empty list is used as it is.
        ToolsService::SharedToolList available = request.availableTools;
        if (!available) {
            available = co_await m_toolsService.getAvailableTools(agentId, agent->mcpServers);
        }
        for (const QString &name : declared) {
            const QString key = keyOfName(name);
            if (key.isEmpty() || tools.contains(key)) {
                continue;
            }
            // A declared name that no available schema carries is passed over without an error.
            if (const Json *schema = findByKey(*available, key)) {
                tools.add(*schema);
            }
        }
        // The instructions of such a run tell the model to load every listed skill, which it can
        // do only when it is offered the loading tool.
        if (!tools.contains(kLoadSkill)) {
            // The constant is already trimmed and lower-case, so it can serve as a key directly.
            if (const Json *schema = findByKey(*available, kLoadSkill)) {
                tools.add(*schema);
            }
        }
    }

    // MCP tools come last, so one whose name is already taken is dropped in favour of the earlier
    // schema.
    const ToolsService::ToolList mcpTools =
        co_await m_toolsService.mcpToolSchemas(agent->mcpServers, agentId);
    for (const Json &schema : mcpTools) {
        tools.add(schema);
    }
    co_return tools.takeSchemas();
}

QCoro::Task<std::vector<Json>> RunToolResolver::resolveToolsForLlmCall(std::shared_ptr<Agent> agent)
{
    // No coroutine of its own: it passes on the task of the other overload, whose frame then owns
    // the agent pointer and the request.
    return resolveToolsForLlmCall(std::move(agent), Request{});
}

QCoro::Task<QStringList> RunToolResolver::toolNamesDeclaredBySkills(QString agentId,
                                                                    QStringList requiredSkills)
{
    QStringList names;
    QSet<QString> seen;
    for (const QString &skill : requiredSkills) {
        ParsedSkillFile parsed;
        try {
            parsed = co_await m_skillService.readParsedSkill(agentId, skill);
        } catch (const std::exception &) {
            // A skill that cannot be read declares nothing; its instructions say so instead.
            continue;
        }
        for (const QString &tool : parsed.tools) {
            const QString name = EcmaText::trimmed(tool);
            // This check respects case, so "Search" and "search" both stay in the result; the
            // resolver later merges them by key.
            if (!name.isEmpty() && !seen.contains(name)) {
                seen.insert(name);
                names.append(name);
            }
        }
    }
    co_return names;
}

void RunToolResolver::appendHandoffDefinitions(std::vector<Json> &tools,
                                               const WorkflowHandoffSteps &steps)
{
    if (steps.sendMessage) {
        tools.push_back(ToolsService::sendMessageDefinition());
    }
    if (steps.delegateWork) {
        tools.push_back(ToolsService::delegateWorkDefinition());
    }
    if (steps.chatMessage) {
        tools.push_back(ToolsService::chatMessageDefinition());
    }
}

} // namespace tovrin
