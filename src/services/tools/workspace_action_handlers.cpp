/*
 * Turns a tool name and its JSON arguments into a call on a workspace service and wraps the answer
 * in a ToolExecutionResult. Control enters at execute, which finds the handler in a table and
 * passes it an ActionCall that the handler then owns. A handler checks its required arguments
 * first, awaits its service and builds metadata on top of metadataFor. Refusals go through failed,
 * and the update, publish and query handlers also turn a service exception into such a result. The
 * two request handlers call no service and only describe the request in their result.
 */
#include "services/tools/workspace_action_handlers.h"

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "services/a2a/intake_service.h"
#include "services/tools/tools_service.h"
#include "services/tools/tools_service_arguments.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"
#include "services/workspace/agent_workspace_service.h"
#include "services/workspace/knowledge_base_service.h"

#include <QHash>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using tools_service_arguments::textArgument;

// An argument made only of blanks comes back empty, so the isEmpty checks in the handlers refuse
// it like an empty one.
QString trimmedArgument(const Json &arguments, const char *key)
{
    return EcmaText::trimmed(textFormOf(arguments, key));
}

// The argument when the caller gave it with a value other than null.
const Json *givenArgument(const Json &arguments, const char *key)
{
    // The pointer refers into the arguments object itself and holds only while that object lives
    // unchanged. Handlers can use it across a co_await because their ActionCall is a by-value
    // parameter kept in the coroutine frame.
    const auto found = arguments.find(key);
    return found == arguments.end() || found->is_null() ? nullptr : &*found;
}

} // namespace

// The fan-out may be an empty function, since publishIntakeEvent tests it before calling.
WorkspaceActionHandlers::WorkspaceActionHandlers(AgentWorkspaceService &workspace,
                                                 IntakeFanOut intakeFanOut)
    : m_workspace(workspace)
    , m_intakeFanOut(std::move(intakeFanOut))
{
}

// These names must match the keys of the table in execute. A name listed here without a row there
// would make execute throw, and a row without a name here would be missing from this list.
QStringList WorkspaceActionHandlers::toolNames()
{
    return {u"request_user_input"_s, u"request_file_access"_s, u"read_agent_workspace_file"_s,
            u"list_pages"_s,         u"update_page"_s,         u"publish_scalar"_s,
            u"publish_table"_s,      u"query_table"_s,         u"publish_to_kb"_s,
            u"query_kb"_s,           u"publish_intake_event"_s};
}

// All parameters are taken by value, so the coroutine owns them while it is suspended. An unknown
// tool name is a caller error and throws ArgumentError, which reaches whoever awaits the task,
// whereas a bad argument comes back as a failed result.
QCoro::Task<ToolExecutionResult>
WorkspaceActionHandlers::execute(QString toolName, Json arguments, QString agentId,
                                 std::optional<QString> executionId, qint64 startMicros)
{
    using Handler = QCoro::Task<ToolExecutionResult> (WorkspaceActionHandlers::*)(ActionCall);
    // Built once, on the first call, and shared by all instances. It holds member pointers, so a
    // row is not tied to an object until the call through this below.
    static const QHash<QString, Handler> handlers = {
        {u"request_user_input"_s, &WorkspaceActionHandlers::requestUserInput},
        {u"request_file_access"_s, &WorkspaceActionHandlers::requestFileAccess},
        {u"read_agent_workspace_file"_s, &WorkspaceActionHandlers::readAgentWorkspaceFile},
        {u"list_pages"_s, &WorkspaceActionHandlers::listPages},
        {u"update_page"_s, &WorkspaceActionHandlers::updatePage},
        {u"publish_scalar"_s, &WorkspaceActionHandlers::publishScalar},
        {u"publish_table"_s, &WorkspaceActionHandlers::publishTable},
        {u"query_table"_s, &WorkspaceActionHandlers::queryTable},
        {u"publish_to_kb"_s, &WorkspaceActionHandlers::publishToKb},
        {u"query_kb"_s, &WorkspaceActionHandlers::queryKb},
        {u"publish_intake_event"_s, &WorkspaceActionHandlers::publishIntakeEvent},
    };
    const auto found = handlers.constFind(toolName);
    if (found == handlers.cend()) {
        throw ArgumentError(u"Not a workspace action: "_s + toolName);
    }
    const Handler handler = *found;
    // The name is moved only here, after the lookup and the error text have used it. The fields
    // are filled by position, so their order has to follow the declaration of ActionCall.
    ActionCall call{std::move(toolName), std::move(arguments), std::move(agentId),
                    std::move(executionId), startMicros};
    // Handlers count on an object for their key lookups. With [1] as arguments,
    // request_file_access would otherwise copy an entry under the key "0" into its metadata; after
    // this step it sees an empty object.
    if (!call.arguments.is_object()) {
        call.arguments = Json::object();
    }
    ToolExecutionResult result = co_await (this->*handler)(std::move(call));
    co_return result;
}

namespace {

// Starting point for the metadata of successes and failures alike, so that results carry the
// tool's name.
Json metadataFor(const QString &toolName)
{
    Json metadata = Json::object();
    metadata["tool_name"] = toolName;
    return metadata;
}

// A failed check or service call: the code, the summary, an empty raw output and no artifacts.
ToolExecutionResult failed(const QString &toolName, qint64 startMicros, const QString &code,
                           const QString &summary, Json metadata = Json())
{
    // The extra entries are merged second and win over an equal key. The is_object test is needed
    // because the default argument is a JSON null, which update would reject with an exception.
    Json entries = metadataFor(toolName);
    if (metadata.is_object()) {
        entries.update(metadata);
    }
    return ToolExecutionResult::failure(code, summary, QString(), std::move(entries), {},
                                        ToolsService::durationMsSince(startMicros));
}

// Reads the trimmed "kind" and "section" of a knowledge-base action; the failure of the first
// check they do not pass, else none.
std::optional<ToolExecutionResult> checkKnowledgeBasePlace(const QString &toolName,
                                                           const Json &arguments,
                                                           qint64 startMicros, QString &kind,
                                                           QString &section)
{
    // Kind and section are outputs, and both are set only when no failure is returned; a bad kind
    // returns before section is written. The comparison is exact and case-sensitive, so " curated
    // " passes after trimming while "Curated" is refused.
    kind = trimmedArgument(arguments, "kind");
    if (kind != u"incoming"_s && kind != u"curated"_s) {
        return failed(toolName, startMicros, u"missing_kb_kind"_s,
                      toolName + u" requires \"kind\" to be \"incoming\" or \"curated\"."_s);
    }
    section = trimmedArgument(arguments, "section");
    if (section.isEmpty()) {
        return failed(toolName, startMicros, u"missing_kb_section"_s,
                      toolName + u" requires \"section\"."_s);
    }
    return std::nullopt;
}

// Builds the one-field object that handlers pass to failed. For example, entry("name", "sales") in
// a publish_table failure gives metadata with "tool_name" set to "publish_table" and "name" set to
// "sales".
Json entry(const char *key, const Json &value)
{
    Json object = Json::object();
    object[key] = value;
    return object;
}

} // namespace

// No argument is required. The result is built from the arguments alone, and the question itself
// travels in the metadata.
QCoro::Task<ToolExecutionResult> WorkspaceActionHandlers::requestUserInput(ActionCall call)
{
    const QString prompt = trimmedArgument(call.arguments, "prompt");
    const QString reason = trimmedArgument(call.arguments, "reason");
    // The kind is passed on without being compared to a list of known kinds, with "free_text" as
    // the default.
    const QString inputKind = textArgument(call.arguments, "inputKind", u"free_text"_s);
    const Json *options = givenArgument(call.arguments, "options");

    // The prompt "Which file?" with the reason "two match" gives the lines "Which file?" and
    // "Reason: two match". If both are empty the output is empty, while the summary still falls
    // back to a fixed sentence.
    QStringList pieces;
    if (!prompt.isEmpty()) {
        pieces.append(prompt);
    }
    if (!reason.isEmpty()) {
        pieces.append(u"Reason: "_s + reason);
    }
    Json metadata = metadataFor(call.toolName);
    metadata["type"] = "request_user_input";
    metadata["prompt"] = prompt;
    metadata["reason"] = reason;
    metadata["inputKind"] = inputKind;
    // Options that are not an array are dropped without a failure, and the key is then absent from
    // the metadata.
    if (options != nullptr && options->is_array()) {
        metadata["options"] = *options;
    }
    co_return ToolExecutionResult::success(prompt.isEmpty() ? u"User input requested."_s : prompt,
                                           pieces.join(u'\n'), std::move(metadata),
                                           ToolsService::durationMsSince(call.startMicros));
}

// Grants nothing itself. The arguments are copied to the metadata and also returned as the raw
// output, with no check that a path is among them.
QCoro::Task<ToolExecutionResult> WorkspaceActionHandlers::requestFileAccess(ActionCall call)
{
    Json metadata = metadataFor(call.toolName);
    metadata["type"] = "request_file_access";
    // An argument named "tool_name" or "type" replaces that entry where it stands.
    for (const auto &[key, value] : call.arguments.items()) {
        metadata[key] = value;
    }
    co_return ToolExecutionResult::success(u"File access approval requested."_s,
                                           dumpCompact(call.arguments), std::move(metadata),
                                           ToolsService::durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> WorkspaceActionHandlers::readAgentWorkspaceFile(ActionCall call)
{
    // Untrimmed and unresolved: the file service checks and resolves the path itself.
    const QString path = textArgument(call.arguments, "path");
    const WorkspaceReadResult read =
        co_await m_workspace.readWorkspaceFile(call.agentId, path, call.executionId);
    // This service reports a refusal in its return value, so its code and message are passed on
    // unchanged. The failure names the path as requested, whereas a success names read.path.
    if (!read.ok) {
        co_return failed(call.toolName, call.startMicros, read.code, read.message,
                         entry("path", path));
    }
    Json metadata = metadataFor(call.toolName);
    metadata["path"] = read.path;
    // An unknown size or time is stored as JSON null, so both keys are present after every
    // successful read. The explicit Json on each side gives the two branches of the conditional
    // one common type.
    metadata["sizeBytes"] = read.sizeBytes ? Json(*read.sizeBytes) : Json();
    metadata["modifiedAt"] =
        read.modifiedAt ? Json(read.modifiedAt->toLocal().toIso8601()) : Json();
    co_return ToolExecutionResult::success(u"Read %1."_s.arg(read.path), read.content,
                                           std::move(metadata),
                                           ToolsService::durationMsSince(call.startMicros),
                                           {ToolExecutionResult::fileArtifact(read.path)});
}

// Pages named Home and Stats give the summary "2 page(s): Home, Stats" and an output with "- Home"
// and "- Stats" on separate lines.
QCoro::Task<ToolExecutionResult> WorkspaceActionHandlers::listPages(ActionCall call)
{
    const QList<AgentPage> pages = co_await AgentPageService::instance().listPages(call.agentId);
    QStringList names;
    QStringList lines;
    for (const AgentPage &page : pages) {
        names.append(page.name);
        lines.append(u"- "_s + page.name);
    }
    // The names are appended after arg has run, so a page name that contains "%1" is left as it
    // is.
    const QString summary = pages.isEmpty()
                                ? u"No pages found."_s
                                : u"%1 page(s): "_s.arg(pages.size()) + names.join(u", "_s);
    const QString output = pages.isEmpty() ? summary : lines.join(u'\n');
    co_return ToolExecutionResult::success(summary, output, metadataFor(call.toolName),
                                           ToolsService::durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> WorkspaceActionHandlers::updatePage(ActionCall call)
{
    const QString page = trimmedArgument(call.arguments, "page");
    if (page.isEmpty()) {
        co_return failed(call.toolName, call.startMicros, u"missing_page_id"_s,
                         u"update_page requires \"page\"."_s);
    }
    const Json *given = givenArgument(call.arguments, "data");
    // Missing, null or non-object data becomes an empty object, and the update still goes ahead.
    // For example, "data": 5 reaches the service as {}.
    Json data = given != nullptr && given->is_object() ? *given : Json::object();
    // Set only when the service throws, so an empty optional after the try block means the update
    // went through. The publish and query handlers below follow the same pattern.
    std::optional<QString> error;
    try {
        co_await AgentPageService::instance().updateData(call.agentId, page, std::move(data));
    } catch (const std::exception &caught) {
        error = errorText(caught);
    }
    if (error) {
        co_return failed(call.toolName, call.startMicros, u"page_update_failed"_s, *error,
                         entry("pageId", page));
    }
    Json metadata = metadataFor(call.toolName);
    metadata["type"] = "page_update";
    metadata["pageId"] = page;
    co_return ToolExecutionResult::success(u"Page \"%1\" data updated."_s.arg(page),
                                           u"Page \"%1\" data updated successfully."_s.arg(page),
                                           std::move(metadata),
                                           ToolsService::durationMsSince(call.startMicros));
}

// The service may publish the value and still return notes. These change the wording and the
// metadata of the result but do not make it a failure.
QCoro::Task<ToolExecutionResult> WorkspaceActionHandlers::publishScalar(ActionCall call)
{
    const QString name = trimmedArgument(call.arguments, "name");
    if (name.isEmpty()) {
        co_return failed(call.toolName, call.startMicros, u"missing_scalar_name"_s,
                         u"publish_scalar requires \"name\"."_s);
    }
    // A null value counts as given: it publishes null.
    const auto value = call.arguments.find("value");
    // The lookup avoids givenArgument because that helper treats null as absent. The iterator
    // points into call.arguments, which must stay unmodified until the value has been passed to
    // the service.
    if (value == call.arguments.end()) {
        co_return failed(call.toolName, call.startMicros, u"missing_scalar_value"_s,
                         u"publish_scalar requires \"value\"."_s, entry("name", name));
    }
    const std::optional<QString> asOf = optionalTextFormOf(call.arguments, "as_of");
    QStringList notes;
    std::optional<QString> error;
    try {
        notes =
            co_await AgentScalarService::instance().publishScalar(call.agentId, name, *value, asOf);
    } catch (const std::exception &caught) {
        error = errorText(caught);
    }
    if (error) {
        co_return failed(call.toolName, call.startMicros, u"scalar_publish_failed"_s, *error,
                         entry("name", name));
    }
    const QString published = u"Scalar \"%1\" published successfully."_s.arg(name);
    Json metadata = metadataFor(call.toolName);
    metadata["type"] = "scalar_publish";
    metadata["name"] = name;
    // Without notes the "subscription_mismatches" key is left out altogether, so its presence
    // tells a reader that some subscriptions were skipped.
    if (notes.isEmpty()) {
        co_return ToolExecutionResult::success(u"Scalar \"%1\" published."_s.arg(name), published,
                                               std::move(metadata),
                                               ToolsService::durationMsSince(call.startMicros));
    }
    metadata["subscription_mismatches"] = jsonArray(notes);
    // One note "A" for the scalar price gives a summary ending in "1 subscription(s) were skipped:
    // A". The output puts each note on its own line. Name and count go into a single arg call, so
    // a name containing "%2" is not expanded a second time.
    co_return ToolExecutionResult::success(
        u"Scalar \"%1\" published, but %2 subscription(s) were skipped: "_s.arg(
            name, QString::number(notes.size()))
            + notes.join(u' '),
        published + u'\n' + notes.join(u'\n'), std::move(metadata),
        ToolsService::durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> WorkspaceActionHandlers::publishTable(ActionCall call)
{
    const QString name = trimmedArgument(call.arguments, "name");
    if (name.isEmpty()) {
        co_return failed(call.toolName, call.startMicros, u"missing_table_name"_s,
                         u"publish_table requires \"name\"."_s);
    }
    const Json *given = givenArgument(call.arguments, "rows");
    std::vector<Json> rows = given != nullptr ? objectElements(*given) : std::vector<Json>();
    // A missing or null argument and a value from which objectElements yields nothing end in the
    // same failure, so the service is not called with an empty list.
    if (rows.empty()) {
        co_return failed(call.toolName, call.startMicros, u"missing_table_rows"_s,
                         u"publish_table requires a non-empty \"rows\" array."_s,
                         entry("name", name));
    }
    // The count is taken before the rows are moved into the service call, because the vector's
    // contents can't be relied on afterwards.
    const qsizetype rowCount = qsizetype(rows.size());
    const std::optional<QString> asOf = optionalTextFormOf(call.arguments, "as_of");
    std::optional<QString> error;
    try {
        co_await AgentTableService::instance().publishToTable(call.agentId, name, std::move(rows),
                                                              asOf);
    } catch (const std::exception &caught) {
        error = errorText(caught);
    }
    if (error) {
        co_return failed(call.toolName, call.startMicros, u"table_publish_failed"_s, *error,
                         entry("name", name));
    }
    Json metadata = metadataFor(call.toolName);
    metadata["type"] = "table_publish";
    metadata["name"] = name;
    metadata["row_count"] = rowCount;
    // The count is turned into text first because the arg overload that fills several places in
    // one pass takes strings. Three rows for the table sales give "Table "sales": 3 row(s)
    // published."
    co_return ToolExecutionResult::success(
        u"Table \"%1\": %2 row(s) published."_s.arg(name, QString::number(rowCount)),
        u"Table \"%1\": %2 row(s) published successfully."_s.arg(name, QString::number(rowCount)),
        std::move(metadata), ToolsService::durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> WorkspaceActionHandlers::queryTable(ActionCall call)
{
    const QString name = trimmedArgument(call.arguments, "name");
    if (name.isEmpty()) {
        co_return failed(call.toolName, call.startMicros, u"missing_table_name"_s,
                         u"query_table requires \"name\"."_s);
    }
    // The operation's value is the table service's to check.
    const QString op = trimmedArgument(call.arguments, "op");
    if (op.isEmpty()) {
        co_return failed(call.toolName, call.startMicros, u"missing_table_op"_s,
                         u"query_table requires \"op\"."_s, entry("name", name));
    }
    // Neither column nor key is demanded here. They are handed over as optionals, so it is up to
    // the service to decide what an operation needs.
    const std::optional<QString> column = optionalTextFormOf(call.arguments, "column");
    const std::optional<QString> key = optionalTextFormOf(call.arguments, "key");
    Json answer;
    std::optional<QString> error;
    try {
        answer =
            co_await AgentTableService::instance().queryTable(call.agentId, name, op, column, key);
    } catch (const std::exception &caught) {
        error = errorText(caught);
    }
    if (error) {
        co_return failed(call.toolName, call.startMicros, u"table_query_failed"_s, *error,
                         entry("name", name));
    }
    // The summary says only that the query finished; the answer itself is returned as compact JSON
    // in the raw output.
    Json metadata = metadataFor(call.toolName);
    metadata["type"] = "table_query";
    metadata["name"] = name;
    metadata["op"] = op;
    co_return ToolExecutionResult::success(u"Table \"%1\" query \"%2\" complete."_s.arg(name, op),
                                           dumpCompact(answer), std::move(metadata),
                                           ToolsService::durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> WorkspaceActionHandlers::publishToKb(ActionCall call)
{
    QString kind;
    QString section;
    // The check also fills kind and section, so they may be used only once it has returned
    // nothing. Running it before the event check lets the later failures name the section.
    if (std::optional<ToolExecutionResult> refused = checkKnowledgeBasePlace(
            call.toolName, call.arguments, call.startMicros, kind, section)) {
        co_return *refused;
    }
    const Json *event = givenArgument(call.arguments, "event");
    // A string, an array or null is refused, while an empty object passes. The test for a null
    // pointer has to come first, since the second half dereferences it.
    if (event == nullptr || !event->is_object()) {
        co_return failed(call.toolName, call.startMicros, u"missing_kb_event"_s,
                         u"publish_to_kb requires \"event\" to be an object."_s,
                         entry("section", section));
    }
    std::optional<QString> error;
    try {
        // The event is read in place through the pointer into call.arguments, which stays alive
        // until the awaited publish has finished.
        co_await KnowledgeBaseService::instance().publishToKb(call.agentId, kind, section, *event);
    } catch (const std::exception &caught) {
        error = errorText(caught);
    }
    if (error) {
        co_return failed(call.toolName, call.startMicros, u"kb_publish_failed"_s, *error,
                         entry("section", section));
    }
    const QString published =
        u"Event published to %1 knowledge base section \"%2\"."_s.arg(kind, section);
    Json metadata = metadataFor(call.toolName);
    metadata["type"] = "kb_publish";
    metadata["kind"] = kind;
    metadata["section"] = section;
    co_return ToolExecutionResult::success(published, published, std::move(metadata),
                                           ToolsService::durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> WorkspaceActionHandlers::queryKb(ActionCall call)
{
    QString kind;
    QString section;
    if (std::optional<ToolExecutionResult> refused = checkKnowledgeBasePlace(
            call.toolName, call.arguments, call.startMicros, kind, section)) {
        co_return *refused;
    }
    // Anything but an object asks for every event of the section.
    const Json *given = givenArgument(call.arguments, "filter");
    // An unset filter and an empty object are different inputs to the service: "filter": {}
    // arrives as a set value, "filter": [] as no filter.
    std::optional<Json> filter;
    if (given != nullptr && given->is_object()) {
        filter = *given;
    }
    // The knowledge base is shared by every agent, so the agent id plays no part here.
    std::vector<Json> events;
    std::optional<QString> error;
    try {
        events = co_await KnowledgeBaseService::instance().queryKb(kind, section, filter);
    } catch (const std::exception &caught) {
        error = errorText(caught);
    }
    if (error) {
        co_return failed(call.toolName, call.startMicros, u"kb_query_failed"_s, *error,
                         entry("section", section));
    }
    // Finding no events is still a success, with a count of 0 in both the summary and the
    // metadata.
    const qsizetype count = qsizetype(events.size());
    Json metadata = metadataFor(call.toolName);
    metadata["type"] = "kb_query";
    metadata["kind"] = kind;
    metadata["section"] = section;
    metadata["count"] = count;
    co_return ToolExecutionResult::success(
        u"%1 event(s) in %2 knowledge base section \"%3\"."_s.arg(QString::number(count), kind,
                                                                  section),
        dumpCompact(jsonArray(events)), std::move(metadata),
        ToolsService::durationMsSince(call.startMicros));
}

// Namespace, message and attachment are all required and are checked in that order. The later
// failures can therefore name the namespace.
QCoro::Task<ToolExecutionResult> WorkspaceActionHandlers::publishIntakeEvent(ActionCall call)
{
    const QString intakeNamespace = trimmedArgument(call.arguments, "namespace");
    if (intakeNamespace.isEmpty()) {
        co_return failed(call.toolName, call.startMicros, u"missing_intake_namespace"_s,
                         u"publish_intake_event requires \"namespace\"."_s);
    }
    // The feed records the message as the caller wrote it, surrounding blanks included.
    const QString message = textArgument(call.arguments, "message");
    // Trimming serves the test only: "  " is refused, while " hi " passes and goes on with its
    // blanks.
    if (EcmaText::trimmed(message).isEmpty()) {
        co_return failed(call.toolName, call.startMicros, u"missing_intake_message"_s,
                         u"publish_intake_event requires \"message\"."_s,
                         entry("namespace", intakeNamespace));
    }
    const QString attachment = trimmedArgument(call.arguments, "attachment");
    if (attachment.isEmpty()) {
        co_return failed(call.toolName, call.startMicros, u"missing_intake_attachment"_s,
                         u"publish_intake_event requires \"attachment\"."_s,
                         entry("namespace", intakeNamespace));
    }
    // The execution id lets a file outside the agent's folder pass under the run's read grants.
    Json event;
    std::optional<QString> error;
    try {
        event = co_await IntakeService::instance().publishIntakeEvent(
            call.agentId, attachment, message, intakeNamespace, call.executionId);
    } catch (const std::exception &caught) {
        error = errorText(caught);
    }
    // Returning here keeps the fan-out from running for an event that could not be published.
    if (error) {
        co_return failed(call.toolName, call.startMicros, u"intake_publish_failed"_s, *error,
                         entry("namespace", intakeNamespace));
    }
    // An empty fan-out is skipped and the result stays the same. When there is one it is awaited,
    // so the success is returned only after it has finished. The event is moved because nothing
    // below reads it.
    if (m_intakeFanOut) {
        co_await m_intakeFanOut(std::move(event), intakeNamespace, call.agentId);
    }
    const QString published = u"Event published to intake namespace \"%1\"."_s.arg(intakeNamespace);
    Json metadata = metadataFor(call.toolName);
    metadata["type"] = "intake_publish";
    metadata["namespace"] = intakeNamespace;
    co_return ToolExecutionResult::success(published, published, std::move(metadata),
                                           ToolsService::durationMsSince(call.startMicros));
}

} // namespace tovrin
