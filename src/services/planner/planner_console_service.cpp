/*
 * Runs a planner conversation turn for an agent and keeps its state on disk. Callers first gather
 * context (capabilities, tables, scalars, pages), pack it into a prompt with buildPrompt() and
 * pass that to completePlannerTurn(). The turn asks the model in a loop, answers its lookup calls
 * from the prompt and the knowledge base folder, then parses the final text into a response. It
 * returns the extended conversation state instead of storing it, so the caller has to save that
 * state and hand it back on the next turn. Conversation state and visible history live in separate
 * files per agent and are loaded, saved and cleared independently.
 */
#include "services/planner/planner_console_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/ids.h"
#include "models/mcp_server_config.h"
#include "models/tool_stream_event.h"
#include "services/config/app_paths.h"
#include "services/knowledge_base_folder.h"
#include "services/llm/llm_service.h"
#include "services/mcp/mcp_service.h"
#include "services/planner/planner_prompt_messages.h"
#include "services/tools/tools_service.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"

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
    // The conversion to std::string makes the search compare contents. Two char pointers would be
    // compared by address.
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

constexpr std::array kDiffKeys = {"added", "changed", "modified", "removed", "deleted"};
// Counted separately for knowledge base loads and tool schema lookups within one turn. Either
// count reaching 5 ends the request loop in completePlannerTurn().
constexpr int kLookupLimit = 5;

const QString kEmptyName = u"Error: name must not be empty."_s;

// Builds the JSON Schema for an object with one required string property, "name". The key must
// stay the same as the one completePlannerTurn() reads from the decoded arguments.
Json nameParameter(const QString &description)
{
    Json name = Json::object();
    name["type"] = "string";
    name["description"] = description;
    Json properties = Json::object();
    properties["name"] = std::move(name);
    Json parameters = Json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    parameters["required"] = Json::array({"name"});
    return parameters;
}

// Wraps a lookup in the function-tool form, with the name under "function". The checks in
// completePlannerTurn() that find out which tools were offered depend on this nesting.
Json lookupTool(const char *name, const QString &description, const QString &nameDescription)
{
    Json function = Json::object();
    function["name"] = name;
    function["description"] = description;
    function["parameters"] = nameParameter(nameDescription);
    Json tool = Json::object();
    tool["type"] = "function";
    tool["function"] = std::move(function);
    return tool;
}

ToolStreamEvent toolEvent(const char *kind, const QString &id, const QString &name,
                          const QString &arguments, const QString &output)
{
    ToolStreamEvent event;
    event.kind = QString::fromLatin1(kind);
    event.id = id;
    event.name = name;
    event.arguments = arguments;
    event.output = output;
    return event;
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
    // A value that is not an object becomes an empty object, here and for scalars and tables
    // below, so later code can look up keys without meeting null or an array.
    prompt.agentPages = options.agentPages.is_object() ? options.agentPages : Json::object();
    prompt.activeScalarId = options.activeScalarId;
    prompt.activeScalarDefinition = options.activeScalarDefinition;
    prompt.agentScalars = options.agentScalars.is_object() ? options.agentScalars : Json::object();
    prompt.activeTableId = options.activeTableId;
    prompt.activeTableDefinition = options.activeTableDefinition;
    prompt.agentTables = options.agentTables.is_object() ? options.agentTables : Json::object();

    if (prompt.isWorkflowMode()) {
        // Skills are extracted from the normalized text, not from the input, so both prompt fields
        // describe the same markdown. Outside workflow mode the text passes through untouched and
        // no skills are extracted.
        prompt.workflowMarkdown = PlannerService::normalizeWorkflowMarkdown(workflowText);
        prompt.skillsUsed = PlannerService::extractSkillsNeeded(prompt.workflowMarkdown);
    } else {
        prompt.workflowMarkdown = workflowText;
    }
    return prompt;
}

// A schema without a function object counts as visible. It does no harm to the summaries, which
// skip such entries later. The name is not trimmed here, so " load_skill" passes this test and is
// caught only by toolSummaryFromFunction().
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
    // The hidden check is repeated on the trimmed name, so padding cannot bring a hidden tool into
    // a summary. A nameless tool is dropped as well, since it could be neither listed nor looked
    // up.
    if (summary.name.isEmpty() || isHiddenName(summary.name)) {
        return std::nullopt;
    }
    summary.description = plannerTextOf(function, "description").value_or(QString()).trimmed();
    // Without an object here the parameters stay unset, and executeGetToolSchema() then reports
    // that no schema is available.
    const auto parameters = function.find("parameters");
    if (parameters != function.end() && parameters->is_object()) {
        summary.parameters = *parameters;
    }
    return summary;
}

// Works in two passes: the visible tools without an MCP server are indexed by name, then the
// selectable capabilities pick theirs from that index. The result therefore follows the order of
// the capability list and of its tool names, not the order in which the tools arrived.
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
        // A capability is left out when none of its tools is available to this agent. With two of
        // three tools present it stays, listing just those two.
        if (!summary.tools.empty()) {
            summaries.push_back(std::move(summary));
        }
    }
    return summaries;
}

// Parameters are taken by value because a coroutine can suspend: a reference could dangle once the
// caller's argument is gone, while a copy lives in the coroutine frame. The same holds for the
// other coroutines here.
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
        // If two configurations share an id, the first one wins. Configurations that were not
        // asked for are ignored.
        if (serverIds.contains(config.serverId) && !selected.contains(config.serverId)) {
            selected.insert(config.serverId, config);
        }
    }

    // Grouped by server name, because that is what a tool schema carries. The requested ids are
    // translated to names through the configurations further down.
    QHash<QString, std::vector<PlannerToolSummary>> mcpTools;
    for (const Json &schema : visible) {
        const QString server = mcpServerNameOf(schema);
        if (server.isEmpty()) {
            continue;
        }
        // The dereference relies on the check above: a non-empty server name can only come from an
        // existing function object.
        if (std::optional<PlannerToolSummary> summary =
                toolSummaryFromFunction(*functionOf(schema))) {
            mcpTools[server].push_back(std::move(*summary));
        }
    }

    // Walks the requested ids rather than the configurations, so a server that was deleted or
    // disabled still shows up, with a reason and no tools. For example, id "s1" configured as
    // "Files" and enabled gets the tools grouped under "Files", while an unknown id "s2" is shown
    // as "s2" and marked unavailable.
    for (const QString &id : serverIds) {
        PlannerMcpServerSummary server;
        server.id = id;
        const auto config = selected.constFind(id);
        const bool configured = config != selected.cend();
        server.displayName = configured && !config->name.trimmed().isEmpty() ? config->name : id;
        server.available = configured && config->enabled;
        if (server.available) {
            // value() gives an empty list when no tool carries this name, so an enabled server
            // without tools remains available.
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

// Differs from tables and scalars in the active definition, which is the text of the page's file
// and not JSON. The entries hold each page's data, with an empty object standing in for data of
// another kind so that the page name is still listed.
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
        // A failed read is only logged: the page entries are already collected and stay usable,
        // and the active definition remains unset.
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

// Missing, blank and unreadable index files all give nullopt, so the prompt is built without an
// index and the turn goes on. The text is returned trimmed.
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
    // The index is read from disk only for workflow prompts. The other kinds are built without it,
    // just as offeredTools() gives them no lookup tools.
    const std::optional<QString> index =
        prompt.isWorkflowMode() ? readKnowledgeBaseIndex() : std::optional<QString>();
    co_return PlannerPromptMessages::build(prompt, index);
}

Json PlannerConsoleService::loadKnowledgebaseTool()
{
    return lookupTool("load_knowledgebase",
                      u"Load a knowledge base file to get curated guidance on a specific topic."_s,
                      u"The KB filename without extension (e.g. \"curl\", \"shell_commands\")."_s);
}

Json PlannerConsoleService::getTableSchemaTool()
{
    return lookupTool("get_table_schema",
                      u"Look up a table's declared key field and columns before writing or fixing "
                      u"a publish_table step. Only works for table names already listed in the "
                      u"agent tables context above."_s,
                      u"The table name, as listed in the agent tables context."_s);
}

Json PlannerConsoleService::getToolSchemaTool()
{
    return lookupTool(
        "get_tool_schema",
        u"Look up a tool's full parameter schema \u2014 including options that do not appear in "
        u"the one-line summary above, such as save_as, which redirects an MCP tool's JSON result "
        u"straight to a workspace file instead of returning it inline \u2014 before writing or "
        u"fixing a workflow step that calls it. Only works for tool names already listed in the "
        u"capabilities context above."_s,
        u"The tool name, as listed in the capabilities context above."_s);
}

// Offers a lookup only when there is something to look up: an index file, at least one table, or a
// non-empty capability context. Outside workflow mode the array is empty. The descriptions speak
// of contexts "above", so these tools fit only prompts that list those contexts.
Json PlannerConsoleService::offeredTools(const PlannerPrompt &prompt)
{
    Json tools = Json::array();
    if (!prompt.isWorkflowMode()) {
        return tools;
    }
    if (FileIo::isFile(AppPaths::instance().plannerKbIndexPath())) {
        tools.push_back(loadKnowledgebaseTool());
    }
    if (prompt.agentTables.is_object() && !prompt.agentTables.empty()) {
        tools.push_back(getTableSchemaTool());
    }
    if (!prompt.capabilityContext.isEmpty()) {
        tools.push_back(getToolSchemaTool());
    }
    return tools;
}

// Sends the prompt, serves lookup calls and repeats until the model answers without tool calls or
// a lookup limit is reached. Throws PlannerTurnCancelledException on cancellation. Other failures,
// including an unusable final answer, propagate, and the caller then gets no new conversation
// state and should keep the one it had.
QCoro::Task<PlannerTurnResult>
PlannerConsoleService::completePlannerTurn(PlannerPrompt prompt, PlannerCancellationToken token,
                                           std::optional<QString> plannerLlmId,
                                           PlannerConversationState conversationState,
                                           std::function<void(const ToolStreamEvent &)> onToolEvent)
{
    if (token.cancelled()) {
        throw PlannerTurnCancelledException();
    }
    const bool workflowMode = prompt.isWorkflowMode();
    // The prompt is copied, not moved, because the table and tool lookups below still read from
    // it.
    std::vector<Json> turnMessages = co_await buildMessages(prompt);
    const Json tools = offeredTools(prompt);
    const auto offered = [&tools](const char *name) {
        // Indexing a const Json needs the key to exist. That holds because the entries of this
        // array were built by lookupTool(), which sets both levels.
        return std::any_of(tools.begin(), tools.end(),
                           [name](const Json &tool) { return tool["function"]["name"] == name; });
    };
    const bool tableSchemaOffered = offered("get_table_schema");
    const bool toolSchemaOffered = offered("get_tool_schema");
    const auto announce = [&onToolEvent](const ToolStreamEvent &event) {
        if (onToolEvent) {
            onToolEvent(event);
        }
    };

    int knowledgeLoads = 0;
    int schemaLookups = 0;
    Json answer = Json::object();
    // Remembers whether the latest reply still asked for tools, which decides after the loop
    // whether the conversation may be chained to it.
    bool answerAskedForTools = false;
    while (knowledgeLoads < kLookupLimit && schemaLookups < kLookupLimit) {
        if (token.cancelled()) {
            throw PlannerTurnCancelledException();
        }
        try {
            PlannerTurnOptions options;
            options.llmId = plannerLlmId;
            options.tools = tools;
            // Each round chains to the same earlier response and resends the whole of
            // turnMessages, which grows with every tool round. The ids of replies inside this turn
            // are deliberately not used as the link, otherwise messages the provider already has
            // would be sent twice.
            options.previousResponseId = conversationState.lastResponseId;
            options.priorMessages = jsonArray(conversationState.rawMessages);
            options.shouldCancel = [token] { return token.cancelled(); };
            Json messages = jsonArray(turnMessages);
            answer = co_await m_llm.completePlannerJson(std::move(messages), std::move(options));
            // Checked again after the wait, so a reply that arrives after cancellation is neither
            // parsed nor allowed to start lookups.
            if (token.cancelled()) {
                throw PlannerTurnCancelledException();
            }
            const Json toolCalls = arrayOr(answer, "tool_calls");
            answerAskedForTools = !toolCalls.empty();
            // Leaves before the reply's items are added to turnMessages. The final text is
            // recorded once, as the assistant message appended at the end.
            if (!answerAskedForTools) {
                break;
            }
            // The model's own items go in before the tool results, because each result refers by
            // "call_id" to a call that must already be in the message list.
            for (const Json &item : objectElements(arrayOr(answer, "turn_items"))) {
                turnMessages.push_back(item);
            }
            for (const Json &call : toolCalls) {
                if (!call.is_object()) {
                    continue;
                }
                const QString id = textFormOf(call, "id");
                const Json function = objectOr(call, "function");
                const QString name = textFormOf(function, "name");
                QString result;
                // Runs one lookup between a "call_started" and a "result" event. The events show
                // rebuilt arguments with the trimmed name alone: arguments of {"name":" curl
                // ","x":1} are shown as {"name":"curl"}. The model receives the full result, while
                // the event carries the summarized one.
                const auto serve = [&](const std::function<QString(const QString &)> &lookup) {
                    const Json arguments = decodeArguments(
                        function.contains("arguments") ? function["arguments"] : Json());
                    const QString argumentName = textFormOf(arguments, "name").trimmed();
                    Json shown = Json::object();
                    shown["name"] = argumentName;
                    const QString shownText = dumpCompact(shown);
                    announce(toolEvent("call_started", id, name, shownText, QString()));
                    result = lookup(argumentName);
                    announce(toolEvent("result", id, name, shownText, summarizeToolResult(result)));
                };
                // The limit is tested per call as well as per round, since one reply may hold
                // several calls. With 3 loads done and 4 more requested together, two are served,
                // which brings the count to 5, and the other two get the limit message.
                if (name == u"load_knowledgebase"_s && knowledgeLoads < kLookupLimit) {
                    serve(&PlannerConsoleService::executeLoadKnowledgebase);
                    ++knowledgeLoads;
                } else if (name == u"get_table_schema"_s && tableSchemaOffered) {
                    serve([&prompt](const QString &table) {
                        return executeGetTableSchema(prompt, table);
                    });
                } else if (name == u"get_tool_schema"_s && toolSchemaOffered
                           && schemaLookups < kLookupLimit) {
                    serve([&prompt](const QString &tool) {
                        return executeGetToolSchema(prompt, tool);
                    });
                    ++schemaLookups;
                } else {
                    // A refused call still produces a result text. It is announced as an error and
                    // also sent to the model, so that the call does not remain unanswered.
                    if (name == u"load_knowledgebase"_s) {
                        result = u"Knowledge base load limit reached."_s;
                    } else if (name == u"get_tool_schema"_s) {
                        result = u"Tool schema lookup limit reached."_s;
                    } else {
                        result = u"Unknown tool: "_s + name;
                    }
                    announce(toolEvent("error", id, name, QString(), result));
                }
                // Added for served and refused calls alike, which gives each call object in the
                // reply one matching result.
                Json toolMessage = Json::object();
                toolMessage["role"] = "tool";
                toolMessage["call_id"] = id;
                toolMessage["content"] = result;
                turnMessages.push_back(std::move(toolMessage));
            }
        } catch (const PlannerTurnCancelledException &) {
            throw;
        } catch (...) {
            // A cancelled request may surface as some other error from the LLM service. It is
            // turned into the cancellation exception here, so callers have one type to handle.
            if (token.cancelled()) {
                throw PlannerTurnCancelledException();
            }
            throw;
        }
    }

    const QString text = textFormOf(answer, "text");
    const QString responseId = textFormOf(answer, "response_id");
    // Parsing comes before the new state is assembled, so a text that cannot be parsed leaves the
    // turn without a result. Modes other than workflow are parsed in data mode.
    PlannerTurnResult result{.response = parseResponse(text, !workflowMode),
                             .conversationState = {}};
    // A reply whose tool calls were never answered cannot be chained to: the provider refuses
    // any request that follows it. The conversation then stays chained to the given reply.
    if (answerAskedForTools) {
        result.conversationState.lastResponseId = conversationState.lastResponseId;
    } else if (!responseId.isEmpty()) {
        // When the final reply has no id, the old id is not carried over, because a chain
        // continued from there would leave this turn out.
        result.conversationState.lastResponseId = responseId;
    }
    std::vector<Json> &raw = result.conversationState.rawMessages;
    // The stored order is earlier messages, then this turn's prompt and tool traffic, then the
    // reply. The next turn passes the list on as prior messages, so the order must remain
    // chronological.
    raw = std::move(conversationState.rawMessages);
    raw.insert(raw.end(), turnMessages.begin(), turnMessages.end());
    Json reply = Json::object();
    reply["role"] = "assistant";
    reply["content"] = text;
    raw.push_back(std::move(reply));
    co_return result;
}

// Accepts arguments either as an object or as a string holding JSON. Anything else, such as null,
// broken JSON or an array, becomes an empty object. The name is then empty, and the table and tool
// lookups answer that with an error text rather than an exception.
Json PlannerConsoleService::decodeArguments(const Json &arguments)
{
    if (arguments.is_object()) {
        return arguments;
    }
    if (arguments.is_string()) {
        std::optional<Json> parsed =
            tryParseJson(QByteArray::fromStdString(arguments.get<std::string>()));
        if (parsed && parsed->is_object()) {
            return *parsed;
        }
    }
    return Json::object();
}

QString PlannerConsoleService::summarizeToolResult(const QString &result)
{
    return ToolStreamEvent::shortOutput(result);
}

QString PlannerConsoleService::executeLoadKnowledgebase(const QString &name)
{
    return KnowledgeBaseFolder::loadFile(AppPaths::instance().plannerKbPath(), name);
}

// Answers from the tables captured in the prompt, without querying the table service, so the model
// sees the same state that the prompt described. Failures come back as text, which lets the model
// correct itself in the next round.
QString PlannerConsoleService::executeGetTableSchema(const PlannerPrompt &prompt,
                                                     const QString &name)
{
    if (name.isEmpty()) {
        return kEmptyName;
    }
    const std::string key = name.toStdString();
    // This check must come before the const index access below, which requires the key to exist.
    if (!prompt.agentTables.is_object() || !prompt.agentTables.contains(key)) {
        return u"Table \"%1\" is not in the agent tables context above. Only inspect names "
               u"already listed there."_s.arg(name);
    }
    const Json &entry = prompt.agentTables[key];
    // A field the table lacks becomes null, so the reply always has the same four keys.
    const auto valueOf = [&entry](const char *field) {
        return entry.is_object() && entry.contains(field) ? entry[field] : Json();
    };
    Json schema = Json::object();
    schema["name"] = name;
    schema["key_field"] = valueOf("key_field");
    schema["columns"] = valueOf("columns");
    schema["description"] = valueOf("description");
    return dumpCompact(schema);
}

// Searches the capability context of the prompt, so hidden tools and those of unavailable servers
// are not found. The name must match exactly, including case.
QString PlannerConsoleService::executeGetToolSchema(const PlannerPrompt &prompt,
                                                    const QString &name)
{
    if (name.isEmpty()) {
        return kEmptyName;
    }
    const PlannerToolSummary *match = nullptr;
    for (const PlannerBuiltInCapabilitySummary &builtIn : prompt.capabilityContext.builtIns) {
        for (const PlannerToolSummary &tool : builtIn.tools) {
            // The first match is kept. As built-in capabilities are searched before MCP servers, a
            // built-in tool wins over an MCP tool of the same name.
            if (match == nullptr && tool.name == name) {
                match = &tool;
            }
        }
    }
    for (const PlannerMcpServerSummary &server : prompt.capabilityContext.mcpServers) {
        for (const PlannerToolSummary &tool : server.tools) {
            if (match == nullptr && tool.name == name) {
                match = &tool;
            }
        }
    }
    if (match == nullptr) {
        return u"Tool \"%1\" is not in the capabilities context above. Only inspect names "
               u"already listed there."_s.arg(name);
    }
    if (!match->parameters) {
        return u"Tool \"%1\" has no parameter schema available."_s.arg(name);
    }
    Json schema = Json::object();
    schema["name"] = name;
    schema["parameters"] = *match->parameters;
    return dumpCompact(schema);
}

// Cuts away prose or code fences around the object by taking the span from the first opening to
// the last closing brace. In 'Sure {"a":1} ok' these are at 5 and 11, so 11 - 5 + 1 = 7 characters
// are kept. Using the last brace preserves nested objects.
QString PlannerConsoleService::extractJsonObject(const QString &text)
{
    if (text.startsWith(u'{') && text.endsWith(u'}')) {
        return text;
    }
    const qsizetype first = text.indexOf(u'{');
    const qsizetype last = text.lastIndexOf(u'}');
    // Without a usable pair, as in "} {" where the closing brace comes first, the text is returned
    // unchanged and the JSON parser rejects it.
    if (first < 0 || last <= first) {
        return text;
    }
    return text.mid(first, last - first + 1);
}

// A "type" key settles the matter: {"added":[]} looks like a diff, {"type":"x","added":[]} does
// not. Only the top level is examined.
bool PlannerConsoleService::looksLikeDiffResponse(const Json &object)
{
    if (object.contains("type")) {
        return false;
    }
    return std::any_of(std::begin(kDiffKeys), std::end(kDiffKeys),
                       [&object](const char *key) { return object.contains(key); });
}

// Blank text, invalid JSON and JSON that is not an object throw FormatException. In workflow mode
// a diff-style object instead yields a normal response of type error, so the turn completes and
// its conversation state, including that reply, still reaches the caller.
PlannerLlmResponse PlannerConsoleService::parseResponse(const QString &text, bool dataMode)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        throw FormatException(u"Planner returned an empty response."_s);
    }
    Json value;
    try {
        value = parseJson(extractJsonObject(trimmed));
    } catch (const FormatException &error) {
        // The reader's position and token mean nothing to the user; they go to the log.
        qCWarning(lcPlanner).noquote() << u"Planner response is not JSON: "_s + error.message();
        throw FormatException(
            u"The model's answer was not the JSON the planner asked for. Please try again."_s);
    }
    if (!value.is_object()) {
        throw FormatException(u"Planner response must be a JSON object."_s);
    }
    if (!dataMode && looksLikeDiffResponse(value)) {
        PlannerLlmResponse error;
        error.type = PlannerLlmResponseType::error;
        error.assistantMessage =
            u"Planner returned a diff-style response instead of a complete workflow. Please ask "
            u"it to retry with a complete replacement workflow."_s;
        return error;
    }
    PlannerLlmResponse response = PlannerLlmResponse::fromJson(value);
    // Data mode stops here, so capability changes are not turned into suggestions for pages,
    // scalars or tables.
    if (dataMode) {
        return response;
    }
    // Each capability change is also offered as a pending suggestion, appended after those the
    // model sent itself. A blank id is replaced by a generated one and a blank label by a fixed
    // title.
    for (const PlannerCapabilityChange &change : response.capabilityChanges) {
        PlannerSuggestion suggestion;
        suggestion.id = change.id.trimmed().isEmpty()
                            ? u"capability-"_s + QString::number(Ids::nextMicros())
                            : change.id;
        suggestion.title = change.label.trimmed().isEmpty() ? u"Capability change"_s : change.label;
        suggestion.description = change.reason;
        suggestion.kind = PlannerSuggestionKind::capability;
        suggestion.severity = PlannerSuggestionSeverity::suggestion;
        suggestion.status = PlannerSuggestionStatus::pending;
        response.suggestions.append(suggestion);
    }
    return response;
}

// Gives a default state when no stored object can be read, which starts a fresh conversation. The
// two keys must match those written by saveConversationState().
QCoro::Task<PlannerConversationState> PlannerConsoleService::loadConversationState(QString agentId)
{
    PlannerConversationState state;
    const std::optional<Json> stored =
        FileIo::readJsonObject(AppPaths::instance().agentPlannerLlmStatePath(agentId));
    if (!stored) {
        co_return state;
    }
    state.lastResponseId = optionalString(*stored, "last_response_id");
    state.rawMessages = objectElements(arrayOr(*stored, "raw_messages"));
    co_return state;
}

QCoro::Task<> PlannerConsoleService::saveConversationState(QString agentId,
                                                           PlannerConversationState state)
{
    Json stored = Json::object();
    stored["last_response_id"] = jsonOrNull(state.lastResponseId);
    stored["raw_messages"] = jsonArray(state.rawMessages);
    // Replaces the file atomically, so an interrupted save does not leave half a state behind.
    FileIo::writeBytesAtomic(AppPaths::instance().agentPlannerLlmStatePath(agentId),
                             dumpCompactUtf8(stored));
    // Nothing is awaited here. The statement is what makes the function a coroutine that returns a
    // task.
    co_return;
}

// With the file gone, the next loadConversationState() starts without a previous response or
// earlier messages. The visible history is a separate file and is not touched.
void PlannerConsoleService::clearConversationState(const QString &agentId)
{
    FileIo::removeFile(AppPaths::instance().agentPlannerLlmStatePath(agentId));
}

QCoro::Task<QList<PlannerConsoleMessage>> PlannerConsoleService::loadHistory(QString agentId)
{
    co_return readHistory(AppPaths::instance().agentPlannerHistoryPath(agentId))
        .value_or(QList<PlannerConsoleMessage>());
}

// Returns nullopt for a history that cannot be read, as opposed to an empty list for a valid one
// without messages. loadHistory() treats both as empty, but saveHistory() needs the difference.
std::optional<QList<PlannerConsoleMessage>> PlannerConsoleService::readHistory(const QString &path)
{
    const std::optional<Json> stored = FileIo::readJsonObject(path);
    if (!stored) {
        return std::nullopt;
    }
    const auto messages = stored->find("messages");
    if (messages == stored->end() || !messages->is_array()) {
        return std::nullopt;
    }
    QList<PlannerConsoleMessage> history;
    try {
        for (const Json &message : *messages) {
            // Elements that are not objects are skipped, whereas one object that fails to convert
            // makes the whole history count as unreadable.
            if (message.is_object()) {
                history.append(PlannerConsoleMessage::fromJson(message));
            }
        }
    } catch (const std::exception &error) {
        qCDebug(lcPlanner).noquote() << u"Planner history not read: "_s + errorText(error);
        return std::nullopt;
    }
    return history;
}

QCoro::Task<> PlannerConsoleService::saveHistory(QString agentId,
                                                 QList<PlannerConsoleMessage> messages)
{
    const QString path = AppPaths::instance().agentPlannerHistoryPath(agentId);
    // Must run before the write below, which replaces the file. An existing file that
    // readHistory() rejects is copied first. A file holding {"messages":[]} is readable, so it is
    // overwritten without a copy.
    if (FileIo::isFile(path) && !readHistory(path)) {
        const QString copy = FileIo::keepCorruptCopy(path, FileIo::readBytes(path));
        qCWarning(lcPlanner).noquote()
            << u"Kept unreadable planner history of agent %1 as %2"_s.arg(agentId, copy);
    }
    Json list = Json::array();
    for (const PlannerConsoleMessage &message : messages) {
        list.push_back(message.toJson());
    }
    Json stored = Json::object();
    stored["version"] = 1;
    stored["messages"] = std::move(list);
    FileIo::writeBytesAtomic(path, dumpPrettyUtf8(stored));
    co_return;
}

void PlannerConsoleService::clearHistory(const QString &agentId)
{
    FileIo::removeFile(AppPaths::instance().agentPlannerHistoryPath(agentId));
}

QList<EnabledLlmConfig> PlannerConsoleService::availablePlannerLlms() const
{
    QList<EnabledLlmConfig> llms;
    for (const EnabledLlmConfig &llm : m_llm.enabledLlms()) {
        // A model needs to be enabled and permitted for planning, and one provider is left out by
        // its id whatever its flags say.
        if (llm.enabled && llm.allowPlanner && llm.providerId != u"ollama"_s) {
            llms.append(llm);
        }
    }
    return llms;
}

// Turns an empty id into nullopt, the form completePlannerTurn() takes for its model id. The id is
// not checked against availablePlannerLlms().
std::optional<QString> PlannerConsoleService::defaultPlannerLlmId() const
{
    const QString &id = m_llm.defaultPlannerLlmId();
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

} // namespace tovrin
