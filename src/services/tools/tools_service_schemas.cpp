#include "services/tools/tools_service.h"

#include "models/clock.h"
#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/singletons.h"
#include "models/tool_schema.h"
#include "services/a2a/incoming_work_notifier.h"
#include "services/config/app_paths.h"
#include "services/tools/incoming_work_path_check.h"
#include "services/workflow/workflow_validation.h"

#include <QLoggingCategory>
#include <QPromise>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcTools, "tovrin.tools")

std::unique_ptr<ToolsService> &holder()
{
    static std::unique_ptr<ToolsService> instance;
    return instance;
}

Json stringList(std::initializer_list<const char *> values)
{
    Json list = Json::array();
    for (const char *value : values) {
        list.push_back(value);
    }
    return list;
}

Json stringProperty(const QString &description)
{
    return ToolSchema::property("string", description);
}

const Json *argumentOf(const Json &arguments, const char *key)
{
    if (!arguments.is_object()) {
        return nullptr;
    }
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &*found;
}

// text (default D): the text form of the argument; the fallback when it is absent or null.
QString textArgument(const Json &arguments, const char *key, const QString &fallback = {})
{
    return optionalTextFormOf(arguments, key).value_or(fallback);
}

// required text: a JSON string, else the call raises before the tool runs.
QString requiredText(const Json &arguments, const char *key, const QString &toolName)
{
    const Json *value = argumentOf(arguments, key);
    if (value == nullptr || !value->is_string()) {
        throw ArgumentError(u"%1 requires \"%2\" as text."_s.arg(toolName, QString::fromUtf8(key)));
    }
    return QString::fromStdString(value->get<std::string>());
}

// optional text: a JSON string or absent (null counts as absent); another type raises.
std::optional<QString> optionalText(const Json &arguments, const char *key, const QString &toolName)
{
    const Json *value = argumentOf(arguments, key);
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw ArgumentError(
            u"%1 requires \"%2\" as text when given."_s.arg(toolName, QString::fromUtf8(key)));
    }
    return QString::fromStdString(value->get<std::string>());
}

// integer: a JSON number with its fraction dropped; anything else counts as absent.
std::optional<qint64> integerArgument(const Json &arguments, const char *key)
{
    const Json *value = argumentOf(arguments, key);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        return qint64(std::min<std::uint64_t>(unsignedValue, std::numeric_limits<qint64>::max()));
    }
    if (value->is_number_integer()) {
        return value->get<qint64>();
    }
    const double number = std::trunc(value->get<double>());
    if (std::isnan(number)) {
        return std::nullopt;
    }
    constexpr double kLimit = 9.2e18;
    return qint64(std::clamp(number, -kLimit, kLimit));
}

qint64 integerArgument(const Json &arguments, const char *key, qint64 fallback)
{
    return integerArgument(arguments, key).value_or(fallback);
}

int toInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

} // namespace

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
    auto &instance = holder();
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
    holder().reset();
}

// ---- Catalogue ----------------------------------------------------------------------------

std::vector<BuiltInCapabilityDefinition> ToolsService::selectableCapabilities()
{
    std::vector<BuiltInCapabilityDefinition> capabilities;
    capabilities.push_back({
        .key = u"files"_s,
        .label = u"Files"_s,
        .description = u"Read, write, append, partially update, list, copy, move, create, and "
                       "search agent workspace files and directories."_s,
        .toolNames = {u"append_file"_s, u"copy_file"_s, u"create_directory"_s, u"grep"_s,
                      u"list_directory_files"_s, u"move_file"_s, u"read_file"_s,
                      u"replace_in_file"_s, u"update_markdown_section"_s, u"write_file"_s},
        .toolSchemas = {FileFunctionsTool::copyDefinition(),
                        FileFunctionsTool::createDirectoryDefinition(),
                        FileFunctionsTool::moveDefinition(), FileFunctionsTool::readDefinition(),
                        FileFunctionsTool::writeDefinition(), FileFunctionsTool::appendDefinition(),
                        FileFunctionsTool::replaceDefinition(),
                        FileFunctionsTool::updateMarkdownSectionDefinition(),
                        FileFunctionsTool::listDirectoryDefinition(),
                        FileFunctionsTool::grepDefinition()},
    });
    capabilities.push_back({
        .key = u"memory"_s,
        .label = u"Memory"_s,
        .description = u"Save, recall, and search agent memory."_s,
        .toolNames = {u"append_memory_freeform"_s, u"get_memory_value"_s, u"read_memory_freeform"_s,
                      u"read_memory_key_value"_s, u"search_memory"_s, u"set_memory_value"_s},
        .toolSchemas = MemoryTool::definitions(),
    });
    capabilities.push_back({
        .key = u"shell"_s,
        .label = u"Shell"_s,
        .description = u"Run local terminal commands during agent execution."_s,
        .toolNames = {u"run_shell_command"_s, u"run_bash_command"_s},
        .toolSchemas = {ShellTool::runCommandDefinition(), BashTool::runCommandDefinition()},
    });
    return capabilities;
}

ToolsService::ToolList ToolsService::schemasForCapabilities(const QStringList &keys)
{
    ToolList schemas;
    for (BuiltInCapabilityDefinition &capability : selectableCapabilities()) {
        if (!keys.contains(capability.key, Qt::CaseSensitive)) {
            continue;
        }
        for (Json &schema : capability.toolSchemas) {
            schemas.push_back(std::move(schema));
        }
    }
    return schemas;
}

ToolsService::ToolList ToolsService::alwaysAvailableToolSchemas()
{
    return {requestUserInputDefinition(),
            requestFileAccessDefinition(),
            readAgentWorkspaceFileDefinition(),
            updateAgentWorkflowDefinition(),
            runAgentWorkflowDefinition(),
            listPagesDefinition(),
            updatePageDefinition(),
            publishScalarDefinition(),
            publishToTableDefinition(),
            queryTableDefinition(),
            publishToKbDefinition(),
            queryKbDefinition(),
            publishIntakeEventDefinition()};
}

Json ToolsService::requestUserInputDefinition()
{
    Json actionProperties = Json::object();
    actionProperties["type"] =
        ToolSchema::enumProperty("string", stringList({"request_file_access"}));
    actionProperties["path"] = ToolSchema::plainString();
    actionProperties["access"] =
        ToolSchema::enumProperty("string", stringList({"read", "write", "read_write"}));
    actionProperties["scope"] =
        ToolSchema::enumProperty("string", stringList({"file", "directory"}));
    actionProperties["reason"] = ToolSchema::plainString();
    actionProperties["mcpServerId"] = ToolSchema::plainString();
    actionProperties["relatedToolName"] = ToolSchema::plainString();
    Json action = Json::object();
    action["type"] = "object";
    action["description"] =
        "Optional Quennel-owned action to run after this option is selected. Omit this field for "
        "ordinary choices. Only include it when the option grants access to a real local file or "
        "directory path after a recent access denial or an explicit user-provided path. Never "
        "attach this to options that confirm, cancel, or approve anything else (trades, "
        "purchases, sending a message, running a tool, etc.) \u2014 those are ordinary choices "
        "with no action.";
    action["properties"] = std::move(actionProperties);
    action["required"] = stringList({"type", "path", "access", "scope", "reason"});

    Json itemProperties = Json::object();
    itemProperties["id"] = ToolSchema::plainString();
    itemProperties["label"] = ToolSchema::plainString();
    itemProperties["description"] = ToolSchema::plainString();
    itemProperties["requiresText"] = Json::object({{"type", "boolean"}});
    itemProperties["action"] = std::move(action);
    Json item = Json::object();
    item["type"] = "object";
    item["properties"] = std::move(itemProperties);
    item["required"] = stringList({"id", "label"});

    Json options = Json::object();
    options["type"] = "array";
    options["description"] = "Structured choices to show when inputKind is choice.";
    options["items"] = std::move(item);

    Json properties = Json::object();
    properties["prompt"] = stringProperty(u"The concise question or instruction shown to user."_s);
    properties["reason"] =
        stringProperty(u"Why this input is required before the run can continue."_s);
    properties["inputKind"] = ToolSchema::enumProperty(
        "string", stringList({"free_text", "choice"}), u"The expected input shape."_s);
    properties["options"] = std::move(options);
    return ToolSchema::function(
        "request_user_input",
        u"Pause the current run and ask the user for required information or a structured "
        "choice before continuing."_s,
        ToolSchema::parameters(std::move(properties), stringList({"prompt"})));
}

Json ToolsService::requestFileAccessDefinition()
{
    Json properties = Json::object();
    properties["path"] = stringProperty(u"Absolute local file or directory path."_s);
    properties["access"] =
        ToolSchema::enumProperty("string", stringList({"read", "write", "read_write"}));
    properties["scope"] = ToolSchema::enumProperty("string", stringList({"file", "directory"}));
    properties["reason"] =
        stringProperty(u"Why this run needs access. This is explanatory only."_s);
    properties["mcpServerId"] = ToolSchema::plainString();
    properties["relatedToolName"] = ToolSchema::plainString();
    return ToolSchema::function(
        "request_file_access",
        u"Request user approval for scoped access to a local file or directory needed by this "
        "run. Use this for MCP tool access and for built-in file tool access outside the current "
        "agent workspace. This only asks the user; it never grants access directly."_s,
        ToolSchema::parameters(std::move(properties),
                               stringList({"path", "access", "scope", "reason"})));
}

Json ToolsService::readAgentWorkspaceFileDefinition()
{
    Json properties = Json::object();
    properties["path"] = stringProperty(
        u"Workspace-relative path, such as instructions/agent_workflow.md or files/report.csv. "
        "Absolute paths and .. traversal are rejected."_s);
    return ToolSchema::function(
        "read_agent_workspace_file",
        u"Read a small supported text file from the current agent workspace using a relative "
        "path."_s,
        ToolSchema::parameters(std::move(properties), stringList({"path"})));
}

Json ToolsService::updateAgentWorkflowDefinition()
{
    Json properties = Json::object();
    properties["workflow_markdown"] =
        stringProperty(u"The complete replacement Markdown content for agent_workflow.md."_s);
    properties["reason"] =
        stringProperty(u"A short explanation of why the workflow was updated."_s);
    return ToolSchema::function(
        "update_agent_workflow",
        u"Replace the current agent workflow in agent_workflow.md. Use this instead of generic "
        "file tools when the user asks to revise, rewrite, or update the workflow. The update is "
        "saved for future runs only and does not change the currently running workflow "
        "snapshot. The user must approve the update before it is written; this call pauses the "
        "run for that approval."_s,
        ToolSchema::parameters(std::move(properties), stringList({"workflow_markdown"})));
}

Json ToolsService::runAgentWorkflowDefinition()
{
    Json properties = Json::object();
    properties["instruction"] = stringProperty(
        u"Optional narrow instruction for the workflow execution, such as running one named "
        "step."_s);
    properties["reason"] = stringProperty(u"Optional short reason for invoking the workflow."_s);
    Json parameters = ToolSchema::parameters(std::move(properties));
    parameters["additionalProperties"] = false;
    return ToolSchema::function(
        "run_agent_workflow",
        u"Execute the current agent's saved workflow when the user asks to run or follow it from "
        "Run Console. This internal runtime tool runs inside the current userPrompt run and does "
        "not edit agent_workflow.md."_s,
        std::move(parameters));
}

Json ToolsService::listPagesDefinition()
{
    Json parameters = ToolSchema::parameters(Json::object());
    parameters["additionalProperties"] = false;
    return ToolSchema::function("list_pages", u"List the pages that exist for this agent."_s,
                                std::move(parameters));
}

Json ToolsService::updatePageDefinition()
{
    Json properties = Json::object();
    properties["page"] = stringProperty(u"Page id (e.g. 'daily-briefing')."_s);
    properties["data"] =
        ToolSchema::property("object", u"Key/value pairs to inject into the page."_s);
    return ToolSchema::function(
        "update_page",
        u"Update an agent page with fresh data. The page template is managed by the planner \u2014 "
        "provide only the data values. The call is rejected if \"data\" is missing any of the "
        "page's required fields or includes fields the page does not define; on rejection the "
        "error lists the required and optional field names so you can correct and retry."_s,
        ToolSchema::parameters(std::move(properties), stringList({"page", "data"})));
}

Json ToolsService::publishScalarDefinition()
{
    Json value = Json::object();
    value["description"] =
        "The current value. A plain number, string, or boolean \u2014 never a pre-formatted "
        "display string (no commas/currency symbols) and never an object or array.";
    Json properties = Json::object();
    properties["name"] =
        stringProperty(u"The scalar's name, exactly as already defined (e.g. \"net_worth\")."_s);
    properties["value"] = std::move(value);
    properties["as_of"] = stringProperty(
        u"Optional. When this value is true as of, e.g. an upstream report's own generation "
        "timestamp. Defaults to now if omitted. Normalized to canonical ISO-8601 regardless of "
        "input format."_s);
    return ToolSchema::function(
        "publish_scalar",
        u"Publish a fresh value to a named data scalar for this agent. The scalar must already "
        "be defined (name, description) by the user via Planner scalar mode; if it does not "
        "exist yet, this call fails and tells you to ask the user to define it first. This call "
        "can only set the value and its as_of timestamp \u2014 never the scalar's name or "
        "description. If the scalar has pages subscribed to it, publishing also updates those "
        "pages' displayed data."_s,
        ToolSchema::parameters(std::move(properties), stringList({"name", "value"})));
}

Json ToolsService::publishToTableDefinition()
{
    Json rows = Json::object();
    rows["type"] = "array";
    rows["items"] = Json::object({{"type", "object"}});
    rows["description"] = "One or more row objects. Each row must include the table's key field "
                          "and its value; other fields are whatever data the row carries.";
    Json properties = Json::object();
    properties["name"] = stringProperty(
        u"The table's name, exactly as already defined (e.g. \"cash_by_account\")."_s);
    properties["rows"] = std::move(rows);
    properties["as_of"] = stringProperty(
        u"Optional. When these rows are true as of. Applied to any row that doesn't set its own "
        "\"as_of\". Omitted entirely (no \"as_of\" column written) unless this or a row's own "
        "\"as_of\" is set. Normalized to canonical ISO-8601 regardless of input format."_s);
    return ToolSchema::function(
        "publish_table",
        u"Batch upsert one or more rows into a named data table for this agent. The table must "
        "already be defined (name, description, key field) by the user via Planner table mode; "
        "if it does not exist yet, this call fails and tells you to ask the user to define it "
        "first. Each row is merged into the existing row with the same key field value, or "
        "inserted if that key isn't present yet."_s,
        ToolSchema::parameters(std::move(properties), stringList({"name", "rows"})));
}

Json ToolsService::queryTableDefinition()
{
    Json properties = Json::object();
    properties["name"] = stringProperty(
        u"The table's name, exactly as already defined (e.g. \"cash_by_account\")."_s);
    properties["op"] = ToolSchema::enumProperty(
        "string", stringList({"get", "list", "sum", "avg", "count", "min", "max"}),
        u"\"get\" fetches one row by key (requires \"key\"). \"list\" returns all rows, capped at "
        "100. \"sum\"/\"avg\"/\"min\"/\"max\" aggregate one numeric column across all rows "
        "(requires \"column\"). \"count\" counts rows, or rows with a non-empty value in "
        "\"column\" if given."_s);
    properties["column"] = stringProperty(
        u"Required for sum/avg/min/max; optional for count. The column to aggregate."_s);
    properties["key"] = stringProperty(
        u"Required for \"get\". The key field's value identifying the row to fetch."_s);
    return ToolSchema::function(
        "query_table",
        u"Read from a named data table for this agent using a fixed operation vocabulary \u2014 "
        "never eyeball raw CSV/JSON text to sum or count rows yourself; use this tool instead so "
        "arithmetic is done reliably."_s,
        ToolSchema::parameters(std::move(properties), stringList({"name", "op"})));
}

Json ToolsService::publishToKbDefinition()
{
    Json properties = Json::object();
    properties["kind"] = ToolSchema::enumProperty(
        "string", stringList({"incoming", "curated"}),
        u"Which knowledge base layer to write to. \"incoming\" for raw, source-specific data; "
        "\"curated\" for interpreted domain facts derived from incoming events. Always state "
        "this explicitly \u2014 never guessed from the section name."_s);
    properties["section"] = stringProperty(
        u"The knowledge base section name, e.g. \"gmail\" (incoming) or \"bills\" (curated). "
        "Letters, numbers, \"_\", and \"-\" only."_s);
    properties["event"] = ToolSchema::property(
        "object",
        u"The event fields to record as-is. Do not include published_by or published_at \u2014 "
        "those are added automatically. For a curated event, include \"source_ref\" naming the "
        "incoming event(s) it was derived from."_s);
    return ToolSchema::function(
        "publish_to_kb",
        u"Append one event to a global knowledge base section, either "
        "kb\\incoming\\<section>_events.jsonl or kb\\curated\\<section>_events.jsonl depending "
        "on \"kind\". Incoming sections record raw, uninterpreted source data; curated sections "
        "record interpreted domain facts derived from one or more incoming events (include a "
        "\"source_ref\" field naming which). Use query_kb first to check for an existing event "
        "before publishing, to avoid duplicates."_s,
        ToolSchema::parameters(std::move(properties), stringList({"kind", "section", "event"})));
}

Json ToolsService::queryKbDefinition()
{
    Json properties = Json::object();
    properties["kind"] = ToolSchema::enumProperty(
        "string", stringList({"incoming", "curated"}),
        u"Which knowledge base layer to read from. \"incoming\" for raw, source-specific data; "
        "\"curated\" for interpreted domain facts."_s);
    properties["section"] = stringProperty(
        u"The knowledge base section name, e.g. \"gmail\" (incoming) or \"bills\" (curated)."_s);
    properties["filter"] = ToolSchema::property(
        "object",
        u"Optional. Exact-match key/value pairs an event must have, e.g. {\"message_id\": "
        "\"18d2f...\"}. Only matching events are returned."_s);
    return ToolSchema::function(
        "query_kb",
        u"Read events previously published to a global knowledge base section, either "
        "kb\\incoming\\<section>_events.jsonl or kb\\curated\\<section>_events.jsonl depending "
        "on \"kind\". No folding or aggregation. Pass \"filter\" to check for one "
        "already-recorded event (e.g. {\"message_id\": \"...\"} for an incoming section, or "
        "{\"source_ref\": {...}} for a curated section) before calling publish_to_kb, so only "
        "matches \u2014 not the whole section \u2014 come back to you. Omit \"filter\" only when "
        "you actually need every event in the section; that scales with the section's full "
        "history, so prefer filtering for dedup checks."_s,
        ToolSchema::parameters(std::move(properties), stringList({"kind", "section"})));
}

Json ToolsService::publishIntakeEventDefinition()
{
    Json properties = Json::object();
    properties["namespace"] =
        stringProperty(u"The intake namespace this agent owns, e.g. \"financial-statements\"."_s);
    properties["message"] = stringProperty(u"The user's submitted message text, recorded as-is."_s);
    properties["attachment"] = stringProperty(
        u"Workspace-relative path to the attached file in this agent's own files/ folder, e.g. "
        "files/statement.pdf, as noted in the user's message."_s);
    return ToolSchema::function(
        "publish_intake_event",
        u"Accept an intake submission unconditionally and record it as one event on the given "
        "namespace's hose (intake\\<namespace>_events.jsonl). Copies the attachment into "
        "intake\\<namespace>\\attachments\\<event_id>\\. Only available to this agent when it "
        "owns an intake namespace."_s,
        ToolSchema::parameters(std::move(properties),
                               stringList({"namespace", "message", "attachment"})));
}

Json ToolsService::autoFileAccessDefinition()
{
    Json properties = Json::object();
    properties["path"] = stringProperty(
        u"Absolute file path this agent needs to read, exactly as it appeared in the incoming "
        "task context."_s);
    properties["reason"] = stringProperty(
        u"Short explanation shown in the run console tool-call record, e.g. \"Need to read the "
        "raw statement file passed in this delegated Work.\""_s);
    return ToolSchema::function(
        "auto_file_access",
        u"Request read-only access to a file path this agent needs, seen in its own incoming "
        "task context (a delegated Work message, a chat_message round, or an incoming "
        "send_message). Available only while this run is executing as the recipient side of an "
        "agent-to-agent exchange. Grants automatically; does not pause the run or ask the user. "
        "Does not return file content \u2014 call read_agent_workspace_file with the same path "
        "afterward to actually read it."_s,
        ToolSchema::parameters(std::move(properties), stringList({"path", "reason"})));
}

namespace {

// The "attachments" argument of the hand-over tools: explicit file references only.
Json attachmentsProperty()
{
    Json itemProperties = Json::object();
    itemProperties["path"] = stringProperty(
        u"Absolute filesystem path to the file, as it already appears in your workspace context "
        "(e.g. from a prior tool result). Do not convert it to a workspace-relative path."_s);
    itemProperties["kind"] =
        ToolSchema::enumProperty("string", stringList({"workspaceFile", "artifact"}));
    Json item = Json::object();
    item["type"] = "object";
    item["properties"] = std::move(itemProperties);
    item["required"] = stringList({"path"});
    Json attachments = Json::object();
    attachments["type"] = "array";
    attachments["items"] = std::move(item);
    return attachments;
}

} // namespace

Json ToolsService::sendMessageDefinition()
{
    Json properties = Json::object();
    properties["recipientAlias"] =
        stringProperty(u"Recipient agent alias, such as @statement-importer."_s);
    properties["message"] = stringProperty(u"Non-empty task message for the recipient agent."_s);
    properties["attachments"] = attachmentsProperty();
    return ToolSchema::function(
        "send_message",
        u"Available because this workflow contains [!SEND_MESSAGE]. Use this action only for the "
        "peer Work handoff step authorized by [!SEND_MESSAGE]. Create one durable peer Work item "
        "for one eligible recipient agent. Infer recipientAlias, message, and explicit "
        "attachments from the workflow step and current run context. Do not invent "
        "attachments."_s,
        ToolSchema::parameters(std::move(properties), stringList({"recipientAlias", "message"})));
}

Json ToolsService::delegateWorkDefinition()
{
    Json expectedOutputs = Json::object();
    expectedOutputs["type"] = "array";
    expectedOutputs["items"] = ToolSchema::plainString();
    expectedOutputs["description"] = "Optional lightweight output names the worker should report.";
    Json properties = Json::object();
    properties["recipientAlias"] =
        stringProperty(u"Worker agent alias, such as @statement-importer."_s);
    properties["message"] = stringProperty(u"Non-empty delegated Work message."_s);
    properties["attachments"] = attachmentsProperty();
    properties["expectedOutputs"] = std::move(expectedOutputs);
    return ToolSchema::function(
        "delegate_work",
        u"Available because this workflow contains [!DELEGATE_WORK]. Use this action only for "
        "the supervised delegation step authorized by [!DELEGATE_WORK]. Delegate bounded Work to "
        "one eligible worker agent and wait for the worker result. Only one delegate_work call "
        "may be in flight per supervisor run at a time: after calling it, do not call it again "
        "\u2014 for this or any other recipient \u2014 until the current one resolves. If you need "
        "to process a list of items (e.g. one per account), delegate them one at a time, using "
        "each result before starting the next. A second concurrent call will fail immediately "
        "with active_delegation_wait_exists. Infer recipientAlias, message, explicit "
        "attachments, and expectedOutputs from the workflow step and current run context. Do "
        "not use this for peer handoffs."_s,
        ToolSchema::parameters(std::move(properties), stringList({"recipientAlias", "message"})));
}

Json ToolsService::chatMessageDefinition()
{
    Json properties = Json::object();
    properties["recipientAlias"] =
        stringProperty(u"Recipient agent alias, such as @ledger-reviewer."_s);
    properties["message"] = stringProperty(u"Non-empty new message for the recipient agent."_s);
    return ToolSchema::function(
        "chat_message",
        u"Available because this workflow contains [!CHAT_MESSAGE]. Use this action only for the "
        "multi-round chat exchange step authorized by [!CHAT_MESSAGE]. Send one message to one "
        "recipient agent and wait for its reply. The platform automatically shares this run's "
        "chain transcript with whichever recipient is messaged, including every prior reply in "
        "this run \u2014 do not retype any prior turn into the message. Infer recipientAlias and "
        "message from the workflow step and current run context."_s,
        ToolSchema::parameters(std::move(properties), stringList({"recipientAlias", "message"})));
}

// ---- Available tools and their cache ------------------------------------------------------

QString ToolsService::cacheKey(const QString &agentId, const QStringList &serverIds)
{
    QStringList sorted = serverIds;
    // QString's operator< compares UTF-16 code units.
    std::sort(sorted.begin(), sorted.end());
    return agentId + u"::"_s + sorted.join(u',');
}

QCoro::Task<ToolsService::SharedToolList> ToolsService::getAvailableTools(QString agentId,
                                                                          QStringList serverIds)
{
    // Each caller awaits its own copy of the shared future.
    QFuture<SharedToolList> pending = availableToolsFuture(agentId, serverIds);
    SharedToolList tools = co_await pending;
    co_return tools;
}

QFuture<ToolsService::SharedToolList>
ToolsService::availableToolsFuture(const QString &agentId, const QStringList &serverIds)
{
    const QString key = cacheKey(agentId, serverIds);
    if (const auto cached = m_toolListCache.constFind(key); cached != m_toolListCache.cend()) {
        return QtFuture::makeReadyFuture(*cached);
    }
    if (const auto pending = m_inFlight.constFind(key); pending != m_inFlight.cend()) {
        return pending->future;
    }
    auto promise = std::make_shared<QPromise<SharedToolList>>();
    promise->start();
    const InFlightBuild build{++m_lastBuildId, promise->future()};
    // Registered before the build starts: a build that needs no wait finishes inside start().
    m_inFlight.insert(key, build);
    m_builds.start(u"Tool list build for "_s + key,
                   completeBuild(key, m_cacheGeneration, build.id, promise, serverIds, agentId));
    return build.future;
}

QCoro::Task<> ToolsService::completeBuild(QString key, quint64 generation, quint64 buildId,
                                          std::shared_ptr<QPromise<SharedToolList>> promise,
                                          QStringList serverIds, QString agentId)
{
    try {
        ToolList built = co_await buildAvailableTools(std::move(serverIds), std::move(agentId));
        auto shared = std::make_shared<const ToolList>(std::move(built));
        if (generation == m_cacheGeneration) {
            m_toolListCache.insert(key, shared);
        }
        promise->addResult(shared);
    } catch (...) {
        promise->setException(std::current_exception());
    }
    const auto pending = m_inFlight.constFind(key);
    if (pending != m_inFlight.cend() && pending->id == buildId) {
        m_inFlight.erase(pending);
    }
    promise->finish();
}

QCoro::Task<ToolsService::ToolList> ToolsService::buildAvailableTools(QStringList serverIds,
                                                                      QString agentId)
{
    ToolList tools = schemasForCapabilities({u"files"_s, u"memory"_s, u"shell"_s});
    tools.push_back(SkillTool::loadDefinition());
    for (Json &schema : m_iim.tools()) {
        tools.push_back(std::move(schema));
    }
    tools.push_back(updateAgentWorkflowDefinition());
    tools.push_back(runAgentWorkflowDefinition());
    ToolList mcpTools = co_await mcpToolSchemas(std::move(serverIds), std::move(agentId));
    for (Json &schema : mcpTools) {
        tools.push_back(std::move(schema));
    }
    co_return tools;
}

void ToolsService::invalidateCache()
{
    ++m_cacheGeneration;
    m_toolListCache.clear();
    m_inFlight.clear();
}

void ToolsService::setSendMessageExecutionContext(const QString &agentId,
                                                  SendMessageExecutionContext context)
{
    m_sendMessageContexts.insert(agentId, std::move(context));
}

void ToolsService::setDelegateWorkExecutionContext(const QString &agentId,
                                                   DelegateWorkExecutionContext context)
{
    m_delegateWorkContexts.insert(agentId, std::move(context));
}

void ToolsService::setChatMessageExecutionContext(const QString &agentId,
                                                  ChatMessageExecutionContext context)
{
    m_chatMessageContexts.insert(agentId, std::move(context));
}

void ToolsService::clearSendMessageExecutionContext(const QString &agentId)
{
    m_sendMessageContexts.remove(agentId);
}

void ToolsService::clearDelegateWorkExecutionContext(const QString &agentId)
{
    m_delegateWorkContexts.remove(agentId);
}

void ToolsService::clearChatMessageExecutionContext(const QString &agentId)
{
    m_chatMessageContexts.remove(agentId);
}

namespace {

template <typename Context>
std::optional<Context> contextOf(const QHash<QString, Context> &contexts, const QString &agentId)
{
    const auto found = contexts.constFind(agentId);
    if (found == contexts.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

} // namespace

std::optional<SendMessageExecutionContext>
ToolsService::sendMessageExecutionContext(const QString &agentId) const
{
    return contextOf(m_sendMessageContexts, agentId);
}

std::optional<DelegateWorkExecutionContext>
ToolsService::delegateWorkExecutionContext(const QString &agentId) const
{
    return contextOf(m_delegateWorkContexts, agentId);
}

std::optional<ChatMessageExecutionContext>
ToolsService::chatMessageExecutionContext(const QString &agentId) const
{
    return contextOf(m_chatMessageContexts, agentId);
}

QCoro::Task<ToolsService::ToolList>
ToolsService::mcpToolSchemas(QStringList serverIds, QString agentId, bool saveToFileVariants)
{
    if (serverIds.isEmpty()) {
        co_return ToolList{};
    }
    ToolList schemas = co_await m_mcpToolSchemaSource->mcpToolSchemas(agentId, serverIds);
    if (!saveToFileVariants) {
        co_return schemas;
    }
    ToolList withVariants =
        co_await m_mcpTools.appendSaveToFileVariants(std::move(schemas), std::move(agentId));
    co_return withVariants;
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

void ToolsService::setWorkflowValidation(WorkflowValidation validation)
{
    m_workflowValidation = std::move(validation);
}

void ToolsService::setMcpToolSchemaSource(std::unique_ptr<McpToolSchemaSource> source)
{
    m_mcpToolSchemaSource = source ? std::move(source) : std::make_unique<McpToolSchemaSource>();
}

// ---- Local tool dispatch ------------------------------------------------------------------

void ToolsService::registerLocalTool(const QString &toolName, LocalToolHandler handler)
{
    m_localTools.insert(toolName, handler);
}

void ToolsService::registerLocalTools()
{
    registerLocalTool(u"read_memory_key_value"_s, &ToolsService::executeReadMemoryKeyValue);
    registerLocalTool(u"get_memory_value"_s, &ToolsService::executeGetMemoryValue);
    registerLocalTool(u"set_memory_value"_s, &ToolsService::executeSetMemoryValue);
    registerLocalTool(u"read_memory_freeform"_s, &ToolsService::executeReadMemoryFreeform);
    registerLocalTool(u"append_memory_freeform"_s, &ToolsService::executeAppendMemoryFreeform);
    registerLocalTool(u"search_memory"_s, &ToolsService::executeSearchMemory);
    registerLocalTool(u"load_skill"_s, &ToolsService::executeLoadSkill);
    registerLocalTool(u"run_codex"_s, &ToolsService::executeRunCodex);
    registerLocalTool(u"codex_exec"_s, &ToolsService::executeCodexExec);
    registerLocalTool(u"run_shell_command"_s, &ToolsService::executeShellCommand);
    registerLocalTool(u"run_bash_command"_s, &ToolsService::executeShellCommand);
    registerLocalTool(u"copy_file"_s, &ToolsService::executeCopyOrMove);
    registerLocalTool(u"move_file"_s, &ToolsService::executeCopyOrMove);
    registerLocalTool(u"create_directory"_s, &ToolsService::executeCreateDirectory);
    registerLocalTool(u"read_file"_s, &ToolsService::executeReadFile);
    registerLocalTool(u"write_file"_s, &ToolsService::executeWriteFile);
    registerLocalTool(u"grep"_s, &ToolsService::executeGrep);
    registerLocalTool(u"append_file"_s, &ToolsService::executeAppendFile);
    registerLocalTool(u"replace_in_file"_s, &ToolsService::executeReplaceInFile);
    registerLocalTool(u"update_markdown_section"_s, &ToolsService::executeUpdateMarkdownSection);
    registerLocalTool(u"list_directory_files"_s, &ToolsService::executeListDirectoryFiles);
    for (const Json &schema : iim::IimTool::definitions()) {
        registerLocalTool(schema["function"]["name"].get<QString>(), &ToolsService::executeIimTool);
    }
    for (const QString &name : WorkspaceActionHandlers::toolNames()) {
        registerLocalTool(name, &ToolsService::executeWorkspaceAction);
    }
    registerLocalTool(u"send_message"_s, &ToolsService::executeSendMessage);
    registerLocalTool(u"delegate_work"_s, &ToolsService::executeDelegateWork);
    registerLocalTool(u"chat_message"_s, &ToolsService::executeChatMessage);
    registerLocalTool(u"run_agent_workflow"_s, &ToolsService::executeRunAgentWorkflow);
    registerLocalTool(u"update_agent_workflow"_s, &ToolsService::executeUpdateAgentWorkflow);
    registerLocalTool(u"auto_file_access"_s, &ToolsService::executeAutoFileAccess);
}

QCoro::Task<ToolExecutionResult> ToolsService::executeLocalTool(QString toolName, Json arguments,
                                                                QString agentId,
                                                                std::optional<QString> executionId)
{
    LocalToolCall call;
    call.startMicros = Clock::nowMicros();
    if (!arguments.is_object()) {
        arguments = Json::object();
    }
    // Normalisation comes first, so a path escape raises even for a name no row matches.
    call.normalized = m_workspace.normalizeToolArgs(agentId, arguments, toolName);
    const auto handler = m_localTools.constFind(toolName);
    if (handler == m_localTools.cend()) {
        throw Exception(u"Unknown local tool: "_s + toolName);
    }
    call.toolName = std::move(toolName);
    call.arguments = std::move(arguments);
    call.agentId = std::move(agentId);
    call.executionId = std::move(executionId);
    const LocalToolHandler execute = *handler;
    ToolExecutionResult result = co_await (this->*execute)(std::move(call));
    co_return result;
}

Json ToolsService::toolMetadata(const LocalToolCall &call)
{
    Json metadata = Json::object();
    metadata["tool_name"] = utf8ForJson(call.toolName);
    return metadata;
}

QCoro::Task<ToolExecutionResult> ToolsService::executeReadMemoryKeyValue(LocalToolCall call)
{
    const QString output = co_await m_memoryTool.executeReadKeyValue(call.agentId);
    // The tool's text is the object itself, so an empty store is exactly "{}".
    const bool empty = EcmaText::trimmed(output) == u"{}"_s;
    co_return ToolExecutionResult::success(
        empty ? u"Key-value memory is empty."_s : u"Key-value memory read successfully."_s, output,
        toolMetadata(call), durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> ToolsService::executeGetMemoryValue(LocalToolCall call)
{
    const QString key = textArgument(call.arguments, "key");
    const QString output = co_await m_memoryTool.executeGetValue(call.agentId, key);
    Json metadata = toolMetadata(call);
    metadata["key"] = utf8ForJson(key);
    co_return ToolExecutionResult::success(
        key.isEmpty() ? u"Memory key was not provided."_s : u"Memory value read successfully."_s,
        output, std::move(metadata), durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> ToolsService::executeSetMemoryValue(LocalToolCall call)
{
    const QString key = textArgument(call.arguments, "key");
    const Json *given = argumentOf(call.arguments, "value");
    Json value = given == nullptr ? Json() : *given;
    const QString output =
        co_await m_memoryTool.executeSetValue(call.agentId, key, std::move(value));
    Json metadata = toolMetadata(call);
    metadata["key"] = utf8ForJson(key);
    co_return ToolExecutionResult::success(
        key.isEmpty() ? u"Memory key was not provided."_s : u"Memory value updated successfully."_s,
        output, std::move(metadata), durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> ToolsService::executeReadMemoryFreeform(LocalToolCall call)
{
    const QString output = co_await m_memoryTool.executeReadFreeform(call.agentId);
    const bool empty = EcmaText::trimmed(output).isEmpty();
    co_return ToolExecutionResult::success(
        empty ? u"Freeform memory is empty."_s : u"Freeform memory read successfully."_s, output,
        toolMetadata(call), durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> ToolsService::executeAppendMemoryFreeform(LocalToolCall call)
{
    const QString content = textArgument(call.arguments, "content");
    const QString output = co_await m_memoryTool.executeAppendFreeform(call.agentId, content);
    co_return ToolExecutionResult::success(u"Freeform memory updated successfully."_s, output,
                                           toolMetadata(call), durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> ToolsService::executeSearchMemory(LocalToolCall call)
{
    const QString query = textArgument(call.arguments, "query");
    const int limit = toInt(integerArgument(call.arguments, "limit", 10));
    const QString output = co_await m_memoryTool.executeSearch(call.agentId, query, limit);
    Json metadata = toolMetadata(call);
    metadata["query"] = utf8ForJson(query);
    metadata["limit"] = limit;
    co_return ToolExecutionResult::success(u"Memory search completed successfully."_s, output,
                                           std::move(metadata), durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> ToolsService::executeLoadSkill(LocalToolCall call)
{
    const std::optional<QString> skillName = optionalTextFormOf(call.arguments, "skill_name");
    if (!skillName || EcmaText::trimmed(*skillName).isEmpty()) {
        throw Exception(u"load_skill requires \"skill_name\"."_s);
    }
    const QString output = co_await m_skillTool.executeLoad(call.agentId, *skillName);
    Json metadata = toolMetadata(call);
    metadata["skill_name"] = call.arguments.at("skill_name");
    co_return ToolExecutionResult::success(u"Skill loaded successfully."_s, output,
                                           std::move(metadata), durationMsSince(call.startMicros),
                                           {ToolExecutionResult::skillArtifact(*skillName)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeRunCodex(LocalToolCall call)
{
    const QString prompt = requiredText(call.arguments, "prompt", call.toolName);
    const int timeoutSeconds = toInt(integerArgument(call.arguments, "timeout_seconds", 120));
    const std::optional<QString> workingDirectory =
        optionalText(call.normalized, "working_directory", call.toolName);
    const QString output = co_await m_codexTool.executeRun(prompt, timeoutSeconds,
                                                           workingDirectory.value_or(QString()));
    Json metadata = toolMetadata(call);
    metadata["working_directory"] = jsonOrNull(workingDirectory);
    metadata["timeout_seconds"] = timeoutSeconds;
    co_return legacyResult(durationMsSince(call.startMicros), std::move(metadata), output);
}

QCoro::Task<ToolExecutionResult> ToolsService::executeCodexExec(LocalToolCall call)
{
    const QString prompt = requiredText(call.arguments, "prompt", call.toolName);
    const std::optional<QString> workingDirectory =
        optionalText(call.normalized, "working_directory", call.toolName);
    const QString output =
        co_await m_codexTool.executeExec(prompt, workingDirectory.value_or(QString()));
    Json metadata = toolMetadata(call);
    metadata["working_directory"] = jsonOrNull(workingDirectory);
    co_return legacyResult(durationMsSince(call.startMicros), std::move(metadata), output);
}

QCoro::Task<ToolExecutionResult> ToolsService::executeShellCommand(LocalToolCall call)
{
    const QString command = requiredText(call.arguments, "command", call.toolName);
    const int timeoutSeconds = toInt(integerArgument(call.arguments, "timeout_seconds", 60));
    QString workingDirectory =
        EcmaText::trimmed(textArgument(call.normalized, "working_directory"));
    if (workingDirectory.isEmpty()) {
        workingDirectory = m_workspace.resolveWorkingDirectory(call.agentId);
    }
    QString output;
    if (call.toolName == u"run_bash_command"_s) {
        output = co_await m_bashTool.executeRunCommand(command, timeoutSeconds, workingDirectory);
    } else {
        output = co_await m_shellTool.executeRunCommand(command, timeoutSeconds, workingDirectory);
    }
    Json metadata = toolMetadata(call);
    metadata["command"] = call.arguments.at("command");
    metadata["working_directory"] = utf8ForJson(workingDirectory);
    metadata["timeout_seconds"] = timeoutSeconds;
    co_return legacyResult(durationMsSince(call.startMicros), std::move(metadata), output);
}

QCoro::Task<ToolExecutionResult> ToolsService::executeCopyOrMove(LocalToolCall call)
{
    const QString source = requiredText(call.normalized, "source_path", call.toolName);
    const QString destination = requiredText(call.normalized, "destination_path", call.toolName);
    QString output;
    if (call.toolName == u"move_file"_s) {
        output = co_await m_fileFunctionsTool.executeMove(source, destination);
    } else {
        output = co_await m_fileFunctionsTool.executeCopy(source, destination);
    }
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::fileArtifact(destination)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeCreateDirectory(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "directory_path", call.toolName);
    const QString output = co_await m_fileFunctionsTool.executeCreateDirectory(path);
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::directoryArtifact(path)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeReadFile(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "filename", call.toolName);
    const QString output = co_await m_fileFunctionsTool.executeRead(
        path, integerArgument(call.arguments, "start_line"),
        integerArgument(call.arguments, "end_line"), integerArgument(call.normalized, "offset"),
        integerArgument(call.normalized, "length"));
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::fileArtifact(path)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeWriteFile(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "filename", call.toolName);
    const QString data = requiredText(call.arguments, "data", call.toolName);
    const QString output = co_await m_fileFunctionsTool.executeWrite(
        path, data, integerArgument(call.arguments, "start_line"),
        integerArgument(call.arguments, "end_line"));
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::fileArtifact(path)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeGrep(LocalToolCall call)
{
    const QString pattern = textArgument(call.arguments, "pattern");
    const QString path = optionalTextFormOf(call.normalized, "path")
                             .value_or(m_workspace.resolveWorkingDirectory(call.agentId));
    const std::optional<QString> fileGlob = optionalTextFormOf(call.arguments, "file_glob");
    const QString output = co_await m_fileFunctionsTool.executeGrep(
        pattern, path, optionalBool(call.arguments.value("case_insensitive", Json())), fileGlob,
        integerArgument(call.arguments, "max_results"));
    Json metadata = toolMetadata(call);
    metadata["pattern"] = utf8ForJson(pattern);
    metadata["path"] = utf8ForJson(path);
    co_return legacyResult(durationMsSince(call.startMicros), std::move(metadata), output);
}

QCoro::Task<ToolExecutionResult> ToolsService::executeAppendFile(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "filename", call.toolName);
    const QString data = requiredText(call.arguments, "data", call.toolName);
    const QString output = co_await m_fileFunctionsTool.executeAppend(path, data);
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::fileArtifact(path)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeReplaceInFile(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "filename", call.toolName);
    const QString output = co_await m_fileFunctionsTool.executeReplace(
        path, textArgument(call.arguments, "old_text"), textArgument(call.arguments, "new_text"),
        optionalBool(call.arguments.value("allow_multiple", Json())));
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::fileArtifact(path)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeUpdateMarkdownSection(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "filename", call.toolName);
    const QString output = co_await m_fileFunctionsTool.executeUpdateMarkdownSection(
        path, textArgument(call.arguments, "heading"), textArgument(call.arguments, "content"),
        integerArgument(call.arguments, "level", 2));
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::fileArtifact(path)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeListDirectoryFiles(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "directory_path", call.toolName);
    const QString output = co_await m_fileFunctionsTool.executeListDirectoryFiles(
        path, optionalBool(call.arguments.value("include_size_bytes", Json())),
        optionalBool(call.arguments.value("include_timestamps", Json())));
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::directoryArtifact(path)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeIimTool(LocalToolCall call)
{
    // The module reads the normalised copy and answers with its own result, unchanged.
    ToolExecutionResult result = co_await m_iim.tool().execute(
        call.agentId, std::move(call.normalized), durationMsSince(call.startMicros), call.toolName);
    co_return result;
}

QCoro::Task<ToolExecutionResult> ToolsService::executeWorkspaceAction(LocalToolCall call)
{
    ToolExecutionResult result = co_await m_workspaceActions.execute(
        call.toolName, std::move(call.arguments), call.agentId, call.executionId, call.startMicros);
    co_return result;
}

// ---- Agent-to-agent tools -----------------------------------------------------------------

namespace {

// The recipient as the model wrote it: "recipientAlias", else "recipient", untrimmed.
QString recipientArgument(const Json &arguments)
{
    return textOf(arguments, {"recipientAlias", "recipient"}).value_or(QString());
}

// Objects give their "path" and "kind" (default a workspace file), texts a workspace file path;
// other elements and a value that is no list give nothing. The kind is checked by the sender.
std::vector<WorkAttachmentRef> attachmentArguments(const Json &arguments)
{
    std::vector<WorkAttachmentRef> attachments;
    const Json *list = argumentOf(arguments, "attachments");
    if (list == nullptr || !list->is_array()) {
        return attachments;
    }
    for (const Json &element : *list) {
        if (element.is_object()) {
            attachments.push_back(
                {textFormOf(element, "path"),
                 optionalTextFormOf(element, "kind").value_or(WorkAttachment::kWorkspaceFile)});
        } else if (element.is_string()) {
            attachments.push_back({element.get<QString>(), WorkAttachment::kWorkspaceFile});
        }
    }
    return attachments;
}

// "expectedOutputs", else "expected_outputs", every element as text; none unless a list.
QStringList expectedOutputArguments(const Json &arguments)
{
    QStringList names;
    const Json *list = firstPresent(arguments, {"expectedOutputs", "expected_outputs"});
    if (list != nullptr && list->is_array()) {
        for (const Json &element : *list) {
            names.append(textForm(element));
        }
    }
    return names;
}

// Adds the entry only when the value is there.
void putPresent(Json &object, const char *key, const std::optional<QString> &value)
{
    if (value) {
        object[key] = utf8ForJson(*value);
    }
}

// How a supervised tool names its side of the exchange in its answer.
struct SupervisedTool
{
    const char *toolName;
    const char *peerIdKey;
    const char *peerAliasKey;
    const char *fallbackCode;
};

constexpr SupervisedTool kDelegateWorkTool{"delegate_work", "workerAgentId", "workerAlias",
                                           "delegate_work_failed"};
constexpr SupervisedTool kChatMessageTool{"chat_message", "recipientAgentId", "recipientAlias",
                                          "chat_message_failed"};

// The answer to a supervised start: a pause on a created item, the failed result of a refusal
// for the model to read at once, or a failure. The peer is the worker or the chat recipient.
template <typename Start>
ToolExecutionResult supervisedResult(const SupervisedTool &tool, const Start &start,
                                     const std::optional<QString> &peerId,
                                     const std::optional<QString> &peerAlias, qint64 startMicros)
{
    Json metadata = Json::object();
    metadata["tool_name"] = tool.toolName;
    if (!start.ok && start.resumeReady && start.immediateResult) {
        putPresent(metadata, "supervisorRunId", start.supervisorRunId);
        metadata["resumeReady"] = true;
        putPresent(metadata, "errorCode", start.errorCode);
        return ToolExecutionResult::success(
            start.message, dumpCompact(start.immediateResult->toJson()), std::move(metadata),
            ToolsService::durationMsSince(startMicros));
    }
    putPresent(metadata, "agent2AgentItemId", start.agent2AgentItemId);
    putPresent(metadata, tool.peerIdKey, peerId);
    putPresent(metadata, tool.peerAliasKey, peerAlias);
    putPresent(metadata, "chainId", start.chainId);
    putPresent(metadata, "supervisorRunId", start.supervisorRunId);
    if (!start.ok) {
        return ToolExecutionResult::failure(
            start.errorCode.value_or(QString::fromLatin1(tool.fallbackCode)), start.message,
            QString(), std::move(metadata), {}, ToolsService::durationMsSince(startMicros));
    }
    metadata["resumeReady"] = start.resumeReady;
    Json action = Json::object();
    action["type"] = tool.toolName;
    putPresent(action, "agent2AgentItemId", start.agent2AgentItemId);
    putPresent(action, "workerAgentId", peerId);
    putPresent(action, "workerAlias", peerAlias);
    putPresent(action, "chainId", start.chainId);
    putPresent(action, "supervisorRunId", start.supervisorRunId);
    action["resumeReady"] = start.resumeReady;
    metadata["runtime_action"] = std::move(action);
    return ToolExecutionResult::success(start.message, start.message, std::move(metadata),
                                        ToolsService::durationMsSince(startMicros));
}

ToolExecutionResult contextMissing(const char *toolName, const QString &code,
                                   const QString &message, qint64 startMicros)
{
    Json metadata = Json::object();
    metadata["tool_name"] = toolName;
    return ToolExecutionResult::failure(code, message, QString(), std::move(metadata), {},
                                        ToolsService::durationMsSince(startMicros));
}

} // namespace

void ToolsService::clearIncomingWorkNotifier(const IncomingWorkNotifier *notifier)
{
    if (m_incomingWorkNotifier == notifier) {
        m_incomingWorkNotifier = nullptr;
    }
}

QCoro::Task<> ToolsService::announceIncomingWork(QString agentId)
{
    if (m_incomingWorkNotifier != nullptr && !agentId.isEmpty()) {
        co_await m_incomingWorkNotifier->notifyIncomingWorkAvailable(agentId);
    }
}

QCoro::Task<ToolExecutionResult> ToolsService::executeSendMessage(LocalToolCall call)
{
    SendMessageRequest request;
    request.senderAgentId = call.agentId;
    request.recipientAlias = recipientArgument(call.arguments);
    request.message = textArgument(call.arguments, "message");
    request.attachments = attachmentArguments(call.arguments);
    // Outside a prepared run the message still goes, starting a chain of its own.
    request.executionContext =
        sendMessageExecutionContext(call.agentId).value_or(SendMessageExecutionContext{});
    const SendMessageResult sent = co_await m_agent2Agent.sendMessage(std::move(request));
    if (sent.ok && sent.recipientAgentId) {
        co_await announceIncomingWork(*sent.recipientAgentId);
    }

    Json metadata = toolMetadata(call);
    putPresent(metadata, "agent2AgentItemId", sent.agent2AgentItemId);
    putPresent(metadata, "recipientAgentId", sent.recipientAgentId);
    putPresent(metadata, "recipientAlias", sent.recipientAlias);
    putPresent(metadata, "chainId", sent.chainId);
    if (!sent.ok) {
        co_return ToolExecutionResult::failure(sent.errorCode.value_or(u"send_message_failed"_s),
                                               sent.message, QString(), std::move(metadata), {},
                                               durationMsSince(call.startMicros));
    }
    co_return ToolExecutionResult::success(sent.message, sent.message, std::move(metadata),
                                           durationMsSince(call.startMicros));
}

namespace {

// An agent that gets the namespace's events from another agent: active, subscribed in exactly
// this spelling and reachable by an alias.
bool receivesIntakeEvents(const Agent &agent, const QString &intakeNamespace,
                          const QString &publisherAgentId)
{
    return !agent.archived && agent.id != publisherAgentId
           && agent.subscribedNamespaces.contains(intakeNamespace, Qt::CaseSensitive) && agent.alias
           && !EcmaText::trimmed(*agent.alias).isEmpty();
}

} // namespace

QCoro::Task<> ToolsService::fanOutIntakeEventToSubscribers(Json event, QString intakeNamespace,
                                                           QString publisherAgentId)
{
    const QString eventId = optionalTextFormOf(event, "event_id").value_or(QString());
    const QString text = u"New intake event on \"%1\" (%2): %3"_s.arg(intakeNamespace, eventId,
                                                                      textFormOf(event, "message"));
    std::vector<WorkAttachmentRef> attachments;
    if (const std::optional<QString> copy = optionalTextFormOf(event, "attachment_absolute_path")) {
        attachments.push_back({*copy, WorkAttachment::kWorkspaceFile});
    }

    QList<std::shared_ptr<Agent>> agents;
    std::optional<QString> listError;
    try {
        agents = co_await m_agents.loadAgents();
    } catch (const std::exception &caught) {
        listError = errorText(caught);
    }
    if (listError) {
        qCWarning(lcTools).noquote()
            << u"Intake fan-out on \"%1\" failed: %2"_s.arg(intakeNamespace, *listError);
        co_return;
    }

    // One after the other, each delivery and its announcement awaited. The event is recorded
    // already, so a subscriber that fails is passed by and the others still get it.
    for (const std::shared_ptr<Agent> &agent : agents) {
        if (!agent || !receivesIntakeEvents(*agent, intakeNamespace, publisherAgentId)) {
            continue;
        }
        const QString alias = EcmaText::trimmed(*agent->alias);
        SendMessageRequest request;
        request.senderAgentId = publisherAgentId;
        request.recipientAlias = alias;
        request.message = text;
        request.attachments = attachments;
        std::optional<QString> error;
        try {
            // A refused send is passed by: the recipient got nothing to announce.
            const SendMessageResult sent = co_await m_agent2Agent.sendMessage(std::move(request));
            if (sent.ok && sent.recipientAgentId) {
                co_await announceIncomingWork(*sent.recipientAgentId);
            }
        } catch (const std::exception &caught) {
            error = errorText(caught);
        }
        if (error) {
            qCWarning(lcTools).noquote() << u"Intake fan-out to %1 failed: %2"_s.arg(alias, *error);
        }
    }
}

QCoro::Task<ToolExecutionResult> ToolsService::executeDelegateWork(LocalToolCall call)
{
    std::optional<DelegateWorkExecutionContext> context =
        delegateWorkExecutionContext(call.agentId);
    if (!context) {
        co_return contextMissing(kDelegateWorkTool.toolName, u"delegate_work_context_missing"_s,
                                 u"delegate_work is not available for this run."_s,
                                 call.startMicros);
    }
    DelegateWorkRequest request;
    request.senderAgentId = call.agentId;
    request.recipientAlias = recipientArgument(call.arguments);
    request.message = textArgument(call.arguments, "message");
    request.attachments = attachmentArguments(call.arguments);
    request.expectedOutputs = expectedOutputArguments(call.arguments);
    request.executionContext = std::move(*context);
    const DelegateWorkStartResult start = co_await m_agent2Agent.delegateWork(std::move(request));
    if (start.ok && start.workerAgentId) {
        co_await announceIncomingWork(*start.workerAgentId);
    }
    co_return supervisedResult(kDelegateWorkTool, start, start.workerAgentId, start.workerAlias,
                               call.startMicros);
}

QCoro::Task<ToolExecutionResult> ToolsService::executeChatMessage(LocalToolCall call)
{
    std::optional<ChatMessageExecutionContext> context = chatMessageExecutionContext(call.agentId);
    if (!context) {
        co_return contextMissing(kChatMessageTool.toolName, u"chat_message_context_missing"_s,
                                 u"chat_message is not available for this run."_s,
                                 call.startMicros);
    }
    ChatMessageRequest request;
    request.senderAgentId = call.agentId;
    request.recipientAlias = recipientArgument(call.arguments);
    request.message = textArgument(call.arguments, "message");
    request.executionContext = std::move(*context);
    const ChatMessageStartResult chat = co_await m_agent2Agent.chatMessage(std::move(request));
    if (chat.ok && chat.recipientAgentId) {
        co_await announceIncomingWork(*chat.recipientAgentId);
    }
    co_return supervisedResult(kChatMessageTool, chat, chat.recipientAgentId, chat.recipientAlias,
                               call.startMicros);
}

// ---- Workflow and file-access tools ------------------------------------------------------

namespace {

const QString kWorkflowFile = u"agent_workflow.md"_s;

} // namespace

QCoro::Task<ToolExecutionResult> ToolsService::executeRunAgentWorkflow(LocalToolCall call)
{
    const QString instruction = EcmaText::trimmed(textArgument(call.arguments, "instruction"));
    const QString reason = EcmaText::trimmed(textArgument(call.arguments, "reason"));
    // The run engine sees the action, ends the turn and runs the saved workflow itself.
    Json action = Json::object();
    action["type"] = "run_agent_workflow";
    action["toolName"] = "run_agent_workflow";
    action["sourceTriggerType"] = "llmRouted";
    action["workflowPath"] = kWorkflowFile;
    if (!instruction.isEmpty()) {
        action["instruction"] = instruction;
    }
    if (!reason.isEmpty()) {
        action["reason"] = reason;
    }
    Json metadata = toolMetadata(call);
    metadata["type"] = "workflow_execution";
    metadata["sourceTriggerType"] = "llmRouted";
    metadata["workflowPath"] = kWorkflowFile;
    metadata["runtime_action"] = std::move(action);
    const QString text = u"Starting saved workflow execution."_s;
    co_return ToolExecutionResult::success(text, text, std::move(metadata),
                                           durationMsSince(call.startMicros),
                                           {ToolExecutionResult::fileArtifact(kWorkflowFile)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeUpdateAgentWorkflow(LocalToolCall call)
{
    const QString proposal = textArgument(call.arguments, "workflow_markdown");
    const QString reason = EcmaText::trimmed(textArgument(call.arguments, "reason"));
    const QString current = co_await m_planner.readPlan(call.agentId);
    const PlannerWorkflowValidationResult verdict =
        m_workflowValidation ? m_workflowValidation(current, proposal)
                             : validateProposedWorkflow(current, proposal);
    if (!verdict.ok) {
        co_return ToolExecutionResult::failure(
            u"invalid_workflow_update"_s,
            verdict.error.isEmpty() ? u"Workflow update was not valid."_s : verdict.error,
            QString(), toolMetadata(call), {}, durationMsSince(call.startMicros));
    }

    // Nothing is written here: the run pauses, and the document is saved only when the user
    // picks "Apply update".
    QString prompt = u"This run wants to update agent_workflow.md for future runs."_s;
    if (!reason.isEmpty()) {
        prompt += u" Reason given: "_s + reason;
    }
    prompt += u" Apply this update?"_s;
    Json confirm = Json::object();
    confirm["type"] = "confirm_workflow_update";
    confirm["workflow_markdown"] = verdict.markdown.isEmpty() ? proposal : verdict.markdown;
    Json apply = Json::object();
    apply["id"] = "apply_workflow_update";
    apply["label"] = "Apply update";
    apply["action"] = std::move(confirm);
    Json discard = Json::object();
    discard["id"] = "discard_workflow_update";
    discard["label"] = "Discard";
    Json action = Json::object();
    action["type"] = "request_user_input";
    action["prompt"] = prompt;
    action["reason"] = reason;
    action["inputKind"] = "choice";
    action["options"] = Json::array({std::move(apply), std::move(discard)});
    Json metadata = toolMetadata(call);
    metadata["type"] = "workflow_update_confirmation";
    metadata["runtime_action"] = std::move(action);
    co_return ToolExecutionResult::success(
        u"Workflow update requires user approval before it is saved."_s,
        u"Waiting for user approval before writing agent_workflow.md."_s, std::move(metadata),
        durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> ToolsService::executeAutoFileAccess(LocalToolCall call)
{
    const QString path = EcmaText::trimmed(textArgument(call.arguments, "path"));
    const QString reason = EcmaText::trimmed(textArgument(call.arguments, "reason"));
    if (path.isEmpty()) {
        co_return ToolExecutionResult::failure(
            u"invalid_path"_s, u"auto_file_access requires a non-empty path."_s, QString(),
            toolMetadata(call), {}, durationMsSince(call.startMicros));
    }
    const QString executionId = call.executionId.value_or(QString());
    if (EcmaText::trimmed(executionId).isEmpty()) {
        co_return ToolExecutionResult::failure(
            u"execution_context_missing"_s, u"auto_file_access is not available outside a run."_s,
            QString(), toolMetadata(call), {}, durationMsSince(call.startMicros));
    }

    // Only a path that the incoming Work of this run names is granted, so another agent's text
    // cannot open any file of the user to this agent.
    const std::optional<QString> task = co_await m_incomingWorkPaths->incomingTaskText(
        call.agentId, executionId, sendMessageExecutionContext(call.agentId));
    if (!task || !IncomingWorkPathCheck::namesPath(*task, path)) {
        Json metadata = toolMetadata(call);
        metadata["path"] = path;
        co_return ToolExecutionResult::failure(
            u"path_not_in_incoming_work"_s,
            u"auto_file_access can only grant paths named in the incoming Work of this run."_s,
            QString(), std::move(metadata), {}, durationMsSince(call.startMicros));
    }

    const McpAccessGrant grant =
        co_await m_accessGrants.grantAgentFileAccess(call.agentId, executionId, path);
    Json output = Json::object();
    output["status"] = "granted";
    output["path"] = grant.path;
    output["expiresWith"] = "current Work item";
    Json metadata = toolMetadata(call);
    metadata["path"] = grant.path;
    metadata["reason"] = reason;
    co_return ToolExecutionResult::success(u"Granted read access to %1."_s.arg(grant.path),
                                           dumpCompact(output), std::move(metadata),
                                           durationMsSince(call.startMicros));
}

// ---- Text results -------------------------------------------------------------------------

ToolExecutionResult ToolsService::legacyResult(qint64 durationMs, Json metadata,
                                               const QString &output, std::vector<Json> artifacts)
{
    const QString trimmed = EcmaText::trimmed(output);
    if (looksLikeFailure(trimmed)) {
        return ToolExecutionResult::failure(trimmed, trimmed, output, std::move(metadata),
                                            std::move(artifacts), durationMs);
    }
    return ToolExecutionResult::success(
        trimmed.isEmpty() ? u"Tool completed successfully."_s : trimmed, output,
        std::move(metadata), durationMs, std::move(artifacts));
}

bool ToolsService::looksLikeFailure(const QString &text)
{
    const QString lower = text.toLower();
    return lower.startsWith(u"error"_s) || lower.startsWith(u"shell command failed"_s)
           || lower.startsWith(u"bash command failed"_s) || lower.startsWith(u"codex failed"_s)
           || (lower.startsWith(u"tool "_s) && lower.endsWith(u" not found."_s))
           || lower.contains(u"timed out"_s);
}

bool ToolsService::optionalBool(const Json &value)
{
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    return value.is_string()
           && QString::fromStdString(value.get<std::string>())
                      .compare(u"true"_s, Qt::CaseInsensitive)
                  == 0;
}

qint64 ToolsService::durationMsSince(qint64 startMicros)
{
    return (Clock::nowMicros() - startMicros) / 1000;
}

} // namespace tovrin
