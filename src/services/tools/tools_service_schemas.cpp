// The schemas of the workspace actions offered to every run and of the agent-to-agent hand-over
// tools, each built fresh.

#include "models/tool_schema.h"
#include "services/tools/tools_service.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Turns a brace list of literals into a JSON array, keeping their order. The schemas use it both
// for the values of an enum and for the names in a "required" list, so stringList({"id", "label"})
// becomes ["id", "label"]. The spelling of each entry is what the model sees and must match the
// property key it refers to.
Json stringList(std::initializer_list<const char *> values)
{
    // Starts as an explicit array because a default-built Json is null: with an empty brace list
    // the loop adds nothing, and the result would then be null instead of [].
    Json list = Json::array();
    for (const char *value : values) {
        list.push_back(value);
    }
    return list;
}

// Shorthand for a text argument that carries a description, with the type fixed to "string".
// Arguments whose name says enough use ToolSchema::plainString instead, and arguments of another
// type call ToolSchema::property or are assembled by hand.
Json stringProperty(const QString &description)
{
    return ToolSchema::property("string", description);
}

} // namespace

// ---- Workspace actions --------------------------------------------------------------------

Json ToolsService::requestUserInputDefinition()
{
    // The schema is nested four deep and is built from the inside out: action, then option item,
    // then the options array, then the top-level properties. Each finished part is moved into its
    // parent, so a new field has to be added before the std::move of the object that holds it.
    // Adding it afterwards would change a moved-from local and not the schema.
    Json actionProperties = Json::object();
    // An enum of one value makes this a fixed tag: the one action an option can carry is a file
    // access request. The fields below repeat the arguments of requestFileAccessDefinition, with
    // the same access and scope values, so a change to one list belongs in the other too.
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
    // This list applies when an action is present, since the option item does not list "action" as
    // required. The MCP server id and the related tool name stay optional because access to a path
    // can be asked for without either.
    action["required"] = stringList({"type", "path", "access", "scope", "reason"});

    Json itemProperties = Json::object();
    itemProperties["id"] = ToolSchema::plainString();
    itemProperties["label"] = ToolSchema::plainString();
    itemProperties["description"] = ToolSchema::plainString();
    // Json::object forces the inner pair to be read as a key and its value, giving {"type":
    // "boolean"}.
    itemProperties["requiresText"] = Json::object({{"type", "boolean"}});
    itemProperties["action"] = std::move(action);
    Json item = Json::object();
    item["type"] = "object";
    item["properties"] = std::move(itemProperties);
    // An ordinary choice needs no more than these two fields: {"id": "yes", "label": "Yes"} is a
    // complete option. Leaving "action" out of this list is what allows the description above to
    // tell the model to omit it.
    item["required"] = stringList({"id", "label"});

    Json options = Json::object();
    options["type"] = "array";
    options["description"] = "Structured choices to show when inputKind is choice.";
    options["items"] = std::move(item);

    Json properties = Json::object();
    properties["prompt"] = stringProperty(u"The concise question or instruction shown to user."_s);
    properties["reason"] =
        stringProperty(u"Why this input is required before the run can continue."_s);
    // The link between inputKind and options is stated in the descriptions, not in the schema's
    // structure. A call that gives "choice" without options, or options without inputKind, still
    // fits the schema.
    properties["inputKind"] = ToolSchema::enumProperty(
        "string", stringList({"free_text", "choice"}), u"The expected input shape."_s);
    properties["options"] = std::move(options);
    // Adjacent literals join into one before the suffix applies, so the u on the first piece and
    // the _s on the last cover the whole text and give a single QString. Since "prompt" alone is
    // required, {"prompt": "Which account?"} is a valid call.
    return ToolSchema::function(
        "request_user_input",
        u"Pause the current run and ask the user for required information or a structured "
        "choice before continuing."_s,
        ToolSchema::parameters(std::move(properties), stringList({"prompt"})));
}

// Describes the direct form of the file access request; request_user_input offers the same request
// as an action attached to an option. Both require path, access, scope and reason, but here there
// is no "type" tag, because the tool name already says what is asked.
Json ToolsService::requestFileAccessDefinition()
{
    Json properties = Json::object();
    properties["path"] = stringProperty(u"Absolute local file or directory path."_s);
    // Access and scope are separate closed lists, so any pairing fits, such as "read" with
    // "directory" or "read_write" with "file". Both are required, which leaves no default that
    // could make a request wider than the model stated.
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

// The path is the single argument and is typed as plain text. The rule that it must be relative is
// told to the model in the description; the schema holds no pattern for it, so a path that breaks
// the rule still fits the schema and has to be refused when the call runs.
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

// The argument is the whole new document, not a patch, so a model that sends just the changed part
// would be describing a workflow made of that part alone. The word "complete" in the description
// carries that rule. The reason is left out of the required list, so an update without one is
// still a valid call.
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
    // No required list is passed, because both arguments are optional and an empty object is a
    // normal call. The result is kept in a local, unlike in the neighbouring definitions, so that
    // one more keyword can be set on it before it is moved into the function schema.
    Json parameters = ToolSchema::parameters(std::move(properties));
    // In JSON Schema this refuses keys that are not declared above: {"instruction": "run step
    // two"} fits, while {"step": 2} does not. Without it an invented argument would pass
    // validation.
    parameters["additionalProperties"] = false;
    return ToolSchema::function(
        "run_agent_workflow",
        u"Execute the current agent's saved workflow when the user asks to run or follow it from "
        "Run Console. This internal runtime tool runs inside the current userPrompt run and does "
        "not edit agent_workflow.md."_s,
        std::move(parameters));
}

// A tool without arguments still gets a parameters object. Its properties are empty and extra keys
// are refused, so {} is the one call that fits.
Json ToolsService::listPagesDefinition()
{
    Json parameters = ToolSchema::parameters(Json::object());
    parameters["additionalProperties"] = false;
    return ToolSchema::function("list_pages", u"List the pages that exist for this agent."_s,
                                std::move(parameters));
}

// The field names differ from page to page, so "data" is declared as an open object and the schema
// cannot check them. The description makes up for this by telling the model that a rejected call
// lists the required and optional names, which gives it what it needs to retry.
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
    // Built by hand because ToolSchema::property takes a type, and this value may be a number, a
    // string or a boolean. With no "type" keyword, JSON Schema accepts 1250.5, "open" and true
    // alike. It would accept an object or array as well, so the ban on those rests on the
    // description.
    Json value = Json::object();
    value["description"] =
        "The current value. A plain number, string, or boolean \u2014 never a pre-formatted "
        "display string (no commas/currency symbols) and never an object or array.";
    Json properties = Json::object();
    properties["name"] =
        stringProperty(u"The scalar's name, exactly as already defined (e.g. \"net_worth\")."_s);
    properties["value"] = std::move(value);
    // Typed as text with no "format" keyword, since the description promises that several input
    // formats are normalised. It is absent from the required list to match the stated default of
    // the current time.
    properties["as_of"] = stringProperty(
        u"Optional. When this value is true as of, e.g. an upstream report's own generation "
        "timestamp. Defaults to now if omitted. Normalized to canonical ISO-8601 regardless of "
        "input format."_s);
    // The name and value are both required, but no description argument exists. That keeps the
    // split the text explains: the user defines a scalar, and a run can do no more than set its
    // value and time.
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
    // The items are bare objects because the columns, and even the key field's name, belong to the
    // individual table. The schema can check that rows is an array of objects, but not that a row
    // holds its key, so the description has to say so.
    Json rows = Json::object();
    rows["type"] = "array";
    rows["items"] = Json::object({{"type", "object"}});
    rows["description"] = "One or more row objects. Each row must include the table's key field "
                          "and its value; other fields are whatever data the row carries.";
    Json properties = Json::object();
    properties["name"] = stringProperty(
        u"The table's name, exactly as already defined (e.g. \"cash_by_account\")."_s);
    properties["rows"] = std::move(rows);
    // A batch-wide value that gives way to a row's own. With a batch as_of of T1 and two rows, one
    // carrying as_of T2, the description promises T2 for that row and T1 for the other. Unlike
    // publish_scalar, leaving it out everywhere writes no time at all.
    properties["as_of"] = stringProperty(
        u"Optional. When these rows are true as of. Applied to any row that doesn't set its own "
        "\"as_of\". Omitted entirely (no \"as_of\" column written) unless this or a row's own "
        "\"as_of\" is set. Normalized to canonical ISO-8601 regardless of input format."_s);
    // The model calls this tool publish_table, which differs from the wording of the method name.
    // The string here is the one that counts when matching calls to this schema.
    return ToolSchema::function(
        "publish_table",
        u"Batch upsert one or more rows into a named data table for this agent. The table must "
        "already be defined (name, description, key field) by the user via Planner table mode; "
        "if it does not exist yet, this call fails and tells you to ask the user to define it "
        "first. Each row is merged into the existing row with the same key field value, or "
        "inserted if that key isn't present yet."_s,
        ToolSchema::parameters(std::move(properties), stringList({"name", "rows"})));
}

// Which of "column" and "key" is needed depends on "op", and a flat required list cannot express
// that. Just name and op are required; the rest is in the descriptions. For example, "sum" needs a
// column and "get" needs a key, while {"name": "cash_by_account", "op": "count"} needs neither.
Json ToolsService::queryTableDefinition()
{
    Json properties = Json::object();
    properties["name"] = stringProperty(
        u"The table's name, exactly as already defined (e.g. \"cash_by_account\")."_s);
    // A closed list, so the model picks an operation and cannot send an expression of its own. A
    // new operation has to be added to this list and also to the description, which says what each
    // one requires.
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
    // The same two values appear in queryKbDefinition. The lists need to stay equal: a kind that
    // could be written but not queried would leave its events out of reach of the duplicate check
    // the description asks for. It is required and has no default, so the model has to choose the
    // layer itself.
    properties["kind"] = ToolSchema::enumProperty(
        "string", stringList({"incoming", "curated"}),
        u"Which knowledge base layer to write to. \"incoming\" for raw, source-specific data; "
        "\"curated\" for interpreted domain facts derived from incoming events. Always state "
        "this explicitly \u2014 never guessed from the section name."_s);
    properties["section"] = stringProperty(
        u"The knowledge base section name, e.g. \"gmail\" (incoming) or \"bills\" (curated). "
        "Letters, numbers, \"_\", and \"-\" only."_s);
    // An open object, because the fields depend on the section. The two published_ fields are
    // therefore excluded by the description and not by the schema, as is the advice to add
    // "source_ref" to curated events.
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

// The reading half of the pair with publish_to_kb. Kind and section together pick the events file,
// so a duplicate check finds an event when it uses the same two values that the publishing call
// will use.
Json ToolsService::queryKbDefinition()
{
    Json properties = Json::object();
    properties["kind"] = ToolSchema::enumProperty(
        "string", stringList({"incoming", "curated"}),
        u"Which knowledge base layer to read from. \"incoming\" for raw, source-specific data; "
        "\"curated\" for interpreted domain facts."_s);
    properties["section"] = stringProperty(
        u"The knowledge base section name, e.g. \"gmail\" (incoming) or \"bills\" (curated)."_s);
    // Left optional so that a whole section can still be read. The keys are free because event
    // fields are free. With {"message_id": "A"}, an event whose message_id is "B" does not come
    // back, which keeps a duplicate check small however long the section has grown.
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

// All three arguments are required, so a submission without a file cannot be expressed by this
// schema. The attachment is a single string, not an array as in the hand-over tools, so one call
// covers one file.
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

// Compared with request_file_access there is no access or scope argument. The grant is described
// as read-only and for one file, and the model has no field in which to ask for more. The reason
// is required because no one is asked, which makes the run console record the place where the user
// can see why.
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

// ---- Agent-to-agent hand-over tools -------------------------------------------------------

namespace {

// The "attachments" argument of the hand-over tools: explicit file references only.
Json attachmentsProperty()
{
    // Shared by send_message and delegate_work, so both describe attachments in the same way. It
    // returns a new object on every call, which the caller can place in its own schema without
    // affecting the other tool.
    Json itemProperties = Json::object();
    itemProperties["path"] = stringProperty(
        u"Absolute filesystem path to the file, as it already appears in your workspace context "
        "(e.g. from a prior tool result). Do not convert it to a workspace-relative path."_s);
    itemProperties["kind"] =
        ToolSchema::enumProperty("string", stringList({"workspaceFile", "artifact"}));
    Json item = Json::object();
    item["type"] = "object";
    item["properties"] = std::move(itemProperties);
    // The kind is optional, so an entry with just a path fits. The path is required because it is
    // the reference itself; the item has no field for file content.
    item["required"] = stringList({"path"});
    Json attachments = Json::object();
    attachments["type"] = "array";
    attachments["items"] = std::move(item);
    return attachments;
}

} // namespace

// The schema is the same whatever the workflow contains: the [!SEND_MESSAGE] marker is mentioned
// in the text, and nothing here looks for it. Whether the tool should be offered must be decided
// by whoever uses this definition. Attachments are optional, and a message without files is the
// plain case.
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
    // An array of plain strings, assembled by hand because the array needs its own description
    // beside the item type. These are names to report, such as ["summary", "row_count"], and not
    // schemas for the outputs.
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
    // Differs from send_message in that the supervisor waits for a result, which is why the text
    // sets out the rule of one delegation at a time. For three accounts that means call, result,
    // call, result, call, result. The error name is quoted so the model can recognise it, so it
    // must stay equal to the one a second call really fails with.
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

// Takes the same alias and message as the other two hand-over tools but no attachments. The
// description tells the model not to repeat earlier turns, because the transcript is shared for
// it; without that line the recipient could get the same history twice.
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
} // namespace tovrin
