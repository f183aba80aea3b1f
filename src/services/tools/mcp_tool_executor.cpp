/*
 * Shapes MCP tool schemas for the model and carries one MCP call through to a result. Enrichment
 * writes the server's name into each function object, and the save-to-file variants copy it, so
 * executeMcpTool can later find the server from the schema alone. A call then passes through
 * catalogue lookup, server config, argument preparation, server start and the call itself, and its
 * text ends up inline, offloaded or saved. The object holds only references to its collaborators,
 * so they must outlive it and any coroutine still running on it.
 */
#include "services/tools/mcp_tool_executor.h"

#include "models/clock.h"
#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/mcp_server_config.h"
#include "models/tool_schema.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/mcp_tool_modification_parser.h"
#include "services/tools/tools_logging.h"
#include "services/tools/tools_service.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_workspace_service.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

Q_LOGGING_CATEGORY(lcTools, "tovrin.tools")

namespace {

constexpr qsizetype kOffloadStemLength = 40;

// Both texts become parameter descriptions in the variant's schema, so they are the model's
// instructions for what saveMcpOutputAs does. Change the wording and the saving behaviour
// together.
const QString kSaveAsDescription =
    u"Required. The workspace file path this call's result is saved to, e.g. "
    "'./files/statements/tmp/positions.json'. Returns only the absolute saved file path, never "
    "the content inline."_s;
const QString kResultKeyDescription =
    u"Optional. When set, the saved file's content is wrapped as {\"<result_key>\": <the "
    "result>} instead of being written as-is \u2014 e.g. 'positions', 'activities'. Pick a label "
    "describing what the data actually is so the file has one clean, distinct top-level key "
    "that will not collide with other saved files when merged. If omitted, the result is "
    "written unwrapped."_s;

QString functionName(const Json &function)
{
    return textFormOf(function, "name");
}

// The trimmed listed description, a blank line and the text; only the text without one.
QString withListedDescription(const Json &function, const QString &text)
{
    // A blank description counts as none, so the result never starts with an empty paragraph.
    const QString listed = EcmaText::trimmed(textFormOf(function, "description"));
    return listed.isEmpty() ? text : listed + u"\n\n"_s + text;
}

// The first schema of the list whose function is called name.
const Json *schemaNamed(const std::vector<Json> &schemas, const QString &name)
{
    // Entries without a function object are skipped rather than rejected. When two entries share a
    // name, the earlier one wins. The returned pointer leads into the list and is valid only while
    // that list lives unchanged.
    for (const Json &schema : schemas) {
        const Json *function =
            schema.is_object() && schema.contains("function") ? &schema["function"] : nullptr;
        if (function && function->is_object() && functionName(*function) == name) {
            return &schema;
        }
    }
    return nullptr;
}

// A save-to-file argument: a text that is not blank, trimmed.
std::optional<QString> saveArgument(const Json &arguments, const char *key)
{
    const auto found = arguments.find(key);
    // A value of another type, such as a number, counts as absent, and so does a text of only
    // white space. On arguments that are not an object, find gives end, so the result is also
    // none.
    if (found == arguments.end() || !found->is_string()) {
        return std::nullopt;
    }
    const QString text = EcmaText::trimmed(found->get<QString>());
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

// "<tool>'s stem": characters outside A-Z, a-z, 0-9, "_" and "-" become "_", cut to 40.
QString offloadStem(const QString &toolName)
{
    QString stem = toolName;
    // Works on UTF-16 code units, so a character outside the basic plane becomes two underscores.
    // Example: "mail.search/list" becomes "mail_search_list". Different names can therefore share
    // a stem, and the hash in offloadPathFor is what keeps their files apart.
    for (QChar &unit : stem) {
        const char16_t c = unit.unicode();
        const bool kept = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')
                          || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        if (!kept) {
            unit = u'_';
        }
    }
    return stem.left(kOffloadStemLength);
}

} // namespace

McpToolExecutor::McpToolExecutor(ToolsService &tools, AgentWorkspaceService &workspace,
                                 PlannerService &planner, const McpToolModificationParser &parser)
    : m_tools(tools)
    , m_workspace(workspace)
    , m_planner(planner)
    , m_parser(parser)
{
}

// ---- Schemas --------------------------------------------------------------------------------

void McpToolExecutor::enrichMcpToolDefinition(Json &function, const McpServerConfig &config)
{
    // executeMcpTool reads this key to choose the server and refuses a tool that lacks it.
    function["mcpServerName"] = config.name;
    const QString cwd = EcmaText::trimmed(config.cwd.value_or(QString()));
    if (cwd.isEmpty()) {
        return;
    }
    // The note is put after whatever description the object already has, so calling this twice on
    // the same object would repeat it. Pass a freshly listed function.
    function["mcpServerCwd"] = cwd;
    function["description"] = withListedDescription(
        function,
        u"MCP server cwd: %1. Relative file inputs and output links for this tool are relative "
        "to that MCP server cwd, not the current agent workspace. Do not use "
        "read_agent_workspace_file for those relative output links unless the file has been "
        "copied into the agent workspace."_s.arg(cwd));
}

Json McpToolExecutor::buildSaveToFileVariantDefinition(const Json &function)
{
    // Starting from a full copy keeps the other keys, among them "mcpServerName", so a variant
    // found in the catalogue leads to the same server as its base tool.
    Json variant = function;
    const QString name = functionName(function);
    variant["name"] = name + kSaveToFileSuffix.toString();
    variant["description"] = withListedDescription(
        function,
        u"Per this workflow's \"MCP Tool Modifications\" section, this is a save-to-file variant "
        "of %1: the result is saved directly to the workspace file named by save_as instead of "
        "returned inline (no preview, absolute path only). Use this variant only when a step "
        "instructs you to save this call's output to disk; call %1 otherwise."_s.arg(name));

    const auto listedParameters = function.find("parameters");
    // A missing or malformed parameter schema is replaced by an empty object schema. The variant
    // thus has somewhere to declare save_as even when the base tool takes no arguments.
    Json parameters = listedParameters != function.end() && listedParameters->is_object()
                          ? *listedParameters
                          : Json::object({{"type", "object"}});
    const auto listedProperties = parameters.find("properties");
    Json properties = listedProperties != parameters.end() && listedProperties->is_object()
                          ? *listedProperties
                          : Json::object();
    properties["save_as"] = ToolSchema::property("string", kSaveAsDescription);
    properties["result_key"] = ToolSchema::property("string", kResultKeyDescription);
    parameters["properties"] = std::move(properties);
    const auto listedRequired = parameters.find("required");
    Json required = listedRequired != parameters.end() && listedRequired->is_array()
                        ? *listedRequired
                        : Json::array();
    // Added only when absent, so the list gets no duplicate: ["id"] becomes ["id", "save_as"],
    // while a list that already holds "save_as" stays as it is. result_key is left out because it
    // is optional.
    if (std::find(required.begin(), required.end(), Json("save_as")) == required.end()) {
        required.push_back("save_as");
    }
    parameters["required"] = std::move(required);
    variant["parameters"] = std::move(parameters);
    return variant;
}

QCoro::Task<std::vector<Json>> McpToolExecutor::appendSaveToFileVariants(std::vector<Json> schemas,
                                                                         QString agentId)
{
    const QSet<QString> declared = co_await declaredSaveToFileToolNames(std::move(agentId));
    if (declared.isEmpty()) {
        co_return schemas;
    }
    // Collected apart from schemas, because appending to the vector while the loop walks it could
    // reallocate it and invalidate the reference in use. Example: for a, b, c with b and c
    // declared, the result is a, b, c, b_save_to_file, c_save_to_file.
    std::vector<Json> variants;
    for (const Json &schema : schemas) {
        // For an entry that is not an object this takes the entry's own end, so the test below
        // covers both that case and a missing function. A declared name with no listed tool adds
        // nothing.
        const auto function = schema.is_object() ? schema.find("function") : schema.end();
        if (function == schema.end() || !function->is_object()
            || !declared.contains(functionName(*function))) {
            continue;
        }
        Json variant = Json::object();
        variant["type"] = "function";
        variant["function"] = buildSaveToFileVariantDefinition(*function);
        variants.push_back(std::move(variant));
    }
    for (Json &variant : variants) {
        schemas.push_back(std::move(variant));
    }
    co_return schemas;
}

QCoro::Task<QSet<QString>> McpToolExecutor::declaredSaveToFileToolNames(QString agentId)
{
    QSet<QString> names;
    if (EcmaText::trimmed(agentId).isEmpty()) {
        co_return names;
    }
    // An unreadable plan costs the agent its save-to-file variants but not its tools: the error is
    // logged and the caller gets an empty set.
    try {
        const QString document = co_await m_planner.readPlan(agentId);
        if (EcmaText::trimmed(document).isEmpty()) {
            co_return names;
        }
        for (const QString &name : m_parser.findDeclaredToolNames(document)) {
            names.insert(name);
        }
    } catch (const std::exception &error) {
        qCWarning(lcTools).noquote()
            << u"Failed to read the save-to-file tools of %1: %2"_s.arg(agentId, errorText(error));
        // Drops names inserted before the error, so callers see either the full set or none.
        names.clear();
    }
    co_return names;
}

// ---- One call -------------------------------------------------------------------------------

QCoro::Task<ToolExecutionResult>
McpToolExecutor::executeMcpTool(QString toolName, Json arguments, QString agentId,
                                QStringList serverIds, QString executionId, QString callId)
{
    // Taken before the first wait, so the reported duration covers the catalogue lookup and the
    // server start as well as the tool call.
    const qint64 startMicros = Clock::nowMicros();
    const bool saveToFile = toolName.endsWith(kSaveToFileSuffix);
    // Example: "get_positions_save_to_file" gives the base name "get_positions". The server is
    // called by the base name, while results, metadata and offload file names carry the name the
    // model used.
    const QString baseName = saveToFile ? toolName.chopped(kSaveToFileSuffix.size()) : toolName;
    Json failureMetadata = Json::object();
    failureMetadata["tool_name"] = toolName;

    // Held until the end of the coroutine, because schema and function below point into this list
    // across later waits.
    const ToolsService::SharedToolList available =
        co_await m_tools.getAvailableTools(agentId, std::move(serverIds));
    const Json *schema = schemaNamed(*available, toolName);
    // The full name is tried first. The fallback lets a save-to-file call work when the catalogue
    // lists only the base tool.
    if (!schema && saveToFile) {
        schema = schemaNamed(*available, baseName);
    }
    if (!schema) {
        co_return ToolExecutionResult::failure(
            u"tool_not_found"_s, u"Tool %1 not found."_s.arg(toolName), QString(),
            std::move(failureMetadata), {}, ToolsService::durationMsSince(startMicros));
    }
    const Json &function = (*schema)["function"];
    const auto serverNameValue = function.find("mcpServerName");
    // Without a text server name there is nowhere to send the call, so a catalogue entry that
    // never went through enrichMcpToolDefinition is refused here.
    if (serverNameValue == function.end() || !serverNameValue->is_string()) {
        co_return ToolExecutionResult::failure(
            u"invalid_mcp_tool"_s, u"Tool %1 is not a valid MCP tool."_s.arg(toolName), QString(),
            std::move(failureMetadata), {}, ToolsService::durationMsSince(startMicros));
    }
    const QString serverName = serverNameValue->get<QString>();

    // The configs are loaded again for this call, so a server disabled or removed after the
    // catalogue was built is noticed and answered as unavailable.
    const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
    std::optional<McpServerConfig> config;
    for (const McpServerConfig &candidate : configs) {
        // Matching goes by name, not by id, since the schema carries only the name. With two
        // enabled servers of one name, the first in the list is used.
        if (candidate.enabled && candidate.name == serverName) {
            config = candidate;
            break;
        }
    }
    if (!config) {
        failureMetadata["mcp_server_name"] = serverName;
        co_return ToolExecutionResult::failure(
            u"mcp_server_unavailable"_s,
            u"Tool %1's server '%2' is not available or enabled."_s.arg(toolName, serverName),
            QString(), std::move(failureMetadata), {}, ToolsService::durationMsSince(startMicros));
    }

    // erase with a key throws on a JSON value that is not an object, so a null or a list is
    // replaced before the save arguments are removed.
    if (!arguments.is_object()) {
        arguments = Json::object();
    }
    // A save-to-file call with a missing or blank save_as still runs. It has no save path, so its
    // output follows the inline limit like that of a plain call.
    const std::optional<QString> savePath =
        saveToFile ? saveArgument(arguments, "save_as") : std::nullopt;
    const std::optional<QString> resultKey =
        saveToFile ? saveArgument(arguments, "result_key") : std::nullopt;
    // Read first and removed afterwards, for plain calls too, so that neither the workspace path
    // policy nor the server receives these two keys.
    arguments.erase("save_as");
    arguments.erase("result_key");

    const Json prepared = prepareMcpToolArgs(agentId, arguments, *config, serverName, baseName);
    // Skipped for a server with a working folder: its arguments were passed on unnormalised, and
    // their relative paths belong to that folder, not to the workspace.
    if (!hasConfiguredCwd(*config)) {
        ensureParentDirectoriesForToolArgs(prepared, serverName, baseName);
    }

    const std::optional<QString> runId =
        executionId.isEmpty() ? std::nullopt : std::optional(executionId);
    // The context is handed over before the server is started and the tool called, and it names
    // the same agent and run as the call below.
    McpService::instance().setRootsContext(agentId, runId, config->serverId);
    co_await McpService::instance().startServer(*config, agentId);
    const McpService::ToolCallOutcome called = co_await McpService::instance().callToolWithOutcome(
        *config, baseName, prepared, agentId, runId);

    // The client's own failure text goes back as it is: saving or offloading it would report a
    // failed call as a saved result.
    McpOffloadOutcome outcome;
    if (called.failed) {
        outcome.output = called.text;
    } else {
        outcome = offloadLargeMcpOutputIfNeeded(agentId, called.text, resultKey, savePath, callId,
                                                toolName);
    }

    Json metadata = Json::object();
    metadata["tool_name"] = toolName;
    metadata["mcp_server_name"] = serverName;
    metadata["mcp_server_id"] = config->serverId;
    // Looks at the server's raw text, not at the outcome, because a saved or offloaded output has
    // been replaced by a notice that no longer parses as the denial. It also runs for failed
    // calls.
    metadata.update(mcpAccessDeniedMetadata(toolName, called.text, config->serverId));
    // update overwrites equal keys, so entries from the offload or save step, merged last, win
    // over the ones set above.
    metadata.update(outcome.metadata);
    co_return ToolsService::legacyResult(ToolsService::durationMsSince(startMicros),
                                         std::move(metadata), outcome.output,
                                         std::move(outcome.artifacts));
}

Json McpToolExecutor::prepareMcpToolArgs(const QString &agentId, const Json &arguments,
                                         const McpServerConfig &config, const QString &serverName,
                                         const QString &baseToolName) const
{
    // Relative paths are resolved by the server against its own folder, so rewriting them to
    // workspace paths would point them elsewhere.
    if (hasConfiguredCwd(config)) {
        return arguments;
    }
    return m_workspace.normalizeToolArgs(agentId, arguments, baseToolName, serverName);
}

bool McpToolExecutor::hasConfiguredCwd(const McpServerConfig &config)
{
    // A working folder of only white space counts as none, the same test enrichMcpToolDefinition
    // applies. The two must agree, or the description would promise the model a path base that the
    // call does not use.
    return !EcmaText::trimmed(config.cwd.value_or(QString())).isEmpty();
}

void McpToolExecutor::ensureParentDirectoriesForToolArgs(const Json &arguments,
                                                         const QString &serverName,
                                                         const QString &baseToolName)
{
    for (const QString &name :
         AgentWorkspaceService::parentDirectoryArgsForTool(serverName, baseToolName)) {
        const auto value = arguments.find(name.toStdString());
        if (value == arguments.end() || !value->is_string()) {
            continue;
        }
        const QString path = value->get<QString>();
        if (EcmaText::trimmed(path).isEmpty()) {
            continue;
        }
        // Only the text of the path is split, so the target need not exist yet:
        // "out/tmp/report.xlsx" gives "out/tmp". The last part is never created here.
        const QString parent = QFileInfo(path).path();
        if (!FileIo::isDirectory(parent)) {
            FileIo::ensureDirectory(parent);
        }
    }
}

Json McpToolExecutor::mcpAccessDeniedMetadata(const QString &toolName, const QString &rawOutput,
                                              const QString &serverId)
{
    const std::optional<Json> decoded = tryParseJson(EcmaText::trimmed(rawOutput).toUtf8());
    // Ordinary output, whether plain text, a JSON list or an object with another code, ends here
    // with an empty object, which adds nothing when merged into the metadata.
    if (!decoded || !decoded->is_object()
        || optionalTextFormOf(*decoded, "code") != u"excel_access_denied"_s) {
        return Json::object();
    }
    const QString path = EcmaText::trimmed(textFormOf(*decoded, "path"));
    // A denial that names no path gives no record, since there would be nothing to grant access
    // to.
    if (path.isEmpty()) {
        return Json::object();
    }
    Json record = Json::object();
    record["code"] = "excel_access_denied";
    record["path"] = path;
    record["operation"] = textFormOf(*decoded, "operation");
    // Example: a denial with just the code and a path, from a call to "read_sheet", is recorded
    // with the grant "file", the tool name "read_sheet" and an empty operation.
    record["recommendedGrant"] =
        optionalTextFormOf(*decoded, "recommendedGrant").value_or(u"file"_s);
    record["toolName"] = optionalTextFormOf(*decoded, "toolName").value_or(toolName);
    record["mcpServerId"] = serverId;
    Json metadata = Json::object();
    metadata["mcp_access_denied"] = std::move(record);
    return metadata;
}

// ---- Offloading and saving ------------------------------------------------------------------

QString McpToolExecutor::offloadPathFor(const QString &toolName, const QString &seed)
{
    // Eight hex digits are the first four bytes of the digest. The same tool name and seed always
    // give the same path, so a second offload under one call id replaces the first file instead of
    // adding another.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
    return u"./files/_raw/%1_%2.json"_s.arg(offloadStem(toolName), hash);
}

McpToolExecutor::McpOffloadOutcome McpToolExecutor::offloadLargeMcpOutputIfNeeded(
    const QString &agentId, const QString &rawOutput, const std::optional<QString> &resultKey,
    const std::optional<QString> &savePath, const QString &callId, const QString &toolName) const
{
    // An explicit save path wins whatever the size, so even a ten-character output is written to
    // the file. The result key matters only on this branch.
    if (savePath) {
        return saveMcpOutputAs(agentId, rawOutput, resultKey, *savePath);
    }
    // The limit itself is still inline: 6000 code units are returned whole, 6001 are offloaded.
    if (rawOutput.size() <= kInlineOutputLimit) {
        return {rawOutput};
    }
    QString seed = EcmaText::trimmed(callId);
    // Without a call id the current time in microseconds stands in, so that separate calls of one
    // tool do not all hash to the same file name.
    if (seed.isEmpty()) {
        seed = QString::number(Clock::nowMicros());
    }
    const QString relativePath = offloadPathFor(toolName, seed);
    try {
        FileIo::writeTextAtomic(m_workspace.resolvePath(agentId, relativePath), rawOutput);
    } catch (const std::exception &error) {
        qCWarning(lcTools).noquote() << u"Could not offload the output of %1 to %2: %3"_s.arg(
            toolName, relativePath, errorText(error));
        // The tool has already run and may have had effects, so its full text is returned despite
        // its length rather than lost. Resolving the path is inside the try as well, so a path
        // error ends the same way.
        return {rawOutput};
    }
    McpOffloadOutcome outcome;
    // arg with several texts fills all markers in one pass, so a percent sign and digit inside an
    // inserted value is not taken for a marker. The preview is appended afterwards and never goes
    // through arg, so tool output containing "%1" stays intact.
    outcome.output =
        u"NOTICE: Tool result was too large to inline (%1 bytes). Full exact payload already "
        "saved to workspace file %2 \u2014 this is already the persisted artifact for this call; "
        "nothing further needs to be written or retyped. Only read it if you need to inspect "
        "specific fields \u2014 read_file returns files this size in chunks automatically; pass "
        "offset (from the next_offset it reports) to page through instead of expecting the "
        "whole file in one call.\n\n--- truncated preview of tool output (first %3 characters) "
        "---\n"_s.arg(QString::number(rawOutput.size()), relativePath,
                      QString::number(kInlineOutputLimit))
        + rawOutput.left(kInlineOutputLimit);
    outcome.metadata["truncated"] = true;
    // The relative path is reported here, while saveMcpOutputAs reports an absolute one under the
    // same key. Readers of the metadata must accept both.
    outcome.metadata["full_output_path"] = relativePath;
    outcome.metadata["full_output_bytes"] = rawOutput.size();
    outcome.artifacts.push_back(ToolExecutionResult::fileArtifact(relativePath));
    return outcome;
}

McpToolExecutor::McpOffloadOutcome
McpToolExecutor::saveMcpOutputAs(const QString &agentId, const QString &rawOutput,
                                 const std::optional<QString> &resultKey,
                                 const QString &savePath) const
{
    // Output that is not JSON is still saved. With the key "positions", the text [1,2] becomes
    // {"positions": [1,2]} and the text done becomes {"positions": "done"}. Without a key, JSON is
    // reformatted and other text is written exactly as received.
    const std::optional<Json> parsed = tryParseJson(rawOutput.toUtf8());
    QString content;
    if (resultKey) {
        Json wrapped = Json::object();
        wrapped[resultKey->toStdString()] = parsed ? *parsed : Json(rawOutput);
        content = dumpPretty(wrapped);
    } else {
        content = parsed ? dumpPretty(*parsed) : rawOutput;
    }
    QString absolutePath;
    try {
        absolutePath = m_workspace.resolvePathAllowingAbsolute(agentId, savePath, u"."_s);
        FileIo::writeTextAtomic(absolutePath, content);
    } catch (const std::exception &error) {
        qCWarning(lcTools).noquote()
            << u"Could not save the tool output to %1: %2"_s.arg(savePath, errorText(error));
        // Reached both when the path is refused and when the write fails. The caller gets the
        // original text, not the wrapped form, with no metadata or artifact that would claim a
        // saved file.
        return {rawOutput};
    }
    const QString keyPart = resultKey ? u" as {\"%1\": <the result>}"_s.arg(*resultKey) : QString();
    McpOffloadOutcome outcome;
    // All markers are filled in one pass, so a save path or result key that contains "%2" or "%3"
    // cannot disturb the text. The size is that of the content written, which differs from the raw
    // output after reformatting or wrapping.
    outcome.output = u"NOTICE: Result saved to workspace file %1%2 (%3 bytes). No preview is "
                     "shown \u2014 you asked for this to be saved, not inlined. Use this absolute "
                     "path directly in later steps without re-reading it into context; use "
                     "read_file only if you need to inspect specific fields."_s.arg(
                         absolutePath, keyPart, QString::number(content.size()));
    outcome.metadata["saved_to"] = absolutePath;
    if (resultKey) {
        outcome.metadata["saved_as_key"] = *resultKey;
    }
    outcome.metadata["full_output_path"] = absolutePath;
    outcome.metadata["full_output_bytes"] = content.size();
    outcome.artifacts.push_back(ToolExecutionResult::fileArtifact(absolutePath));
    return outcome;
}

} // namespace tovrin
