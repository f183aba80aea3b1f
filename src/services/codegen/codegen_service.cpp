/*
 * Turns an agent's written workflow into a standalone Python script through the planner model,
 * keeps it in the agent's codegen folder, runs it as a child process and lets the model check the
 * latest run. Compiling stores the script with a server snapshot and a hash of the plan, and that
 * hash later decides whether the script still matches. A run refreshes the snapshot, packs tokens
 * and server settings into environment variables, then folds the child's output into a JSON
 * record. A review works from the newest compiled run message and only proposes a corrected
 * script; a separate accept call writes it.
 */
#include "services/codegen/codegen_service.h"

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "platform/path_style.h"
#include "platform/process_job.h"
#include "platform/program_path.h"
#include "services/child_process.h"
#include "services/codegen/compiled_run_record.h"
#include "services/config/app_paths.h"
#include "services/config/auth_service.h"
#include "services/llm/llm_service.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_oauth_client.h"
#include "services/mcp/mcp_oauth_service.h"
#include "services/mcp/mcp_service.h"
#include "services/stream_line_reader.h"
#include "tools/tools_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcCodegen, "tovrin.codegen")

const QString kFence = u"```"_s;
// Shared by review and acceptReviewedScript, which can both be called after the script file has
// been deleted.
const QString kNoScriptAnymore = u"No compiled script exists for this agent anymore."_s;
// How often a running script's cancellation predicate is asked.
constexpr std::chrono::milliseconds kCancelPoll{200};

// Hands out a mutable reference to one process-wide value, so the public getter and setter work on
// the same limit. A run reads it once, when it computes its deadline, so a change leaves runs
// already waiting untouched.
std::chrono::milliseconds &scriptTimeLimitSetting()
{
    // The default is 300 s, thus five minutes, converted to 300000 ms by the assignment.
    static std::chrono::milliseconds limit = std::chrono::seconds(300);
    return limit;
}

// The job of every compiled script this program runs, so none outlives it.
platform::ProcessJob &scriptJob()
{
    // Built on first use and shared by all runs: joinJob puts a child into it and killGroupOf
    // later picks out that one run's processes by process id.
    static const std::unique_ptr<platform::ProcessJob> job = platform::ProcessJob::create();
    return *job;
}

// The shipped helper module's folder first, so it wins over any other module of its name, then
// the application's own module path, so the user's modules stay importable.
QString scriptModulePath()
{
    // With PYTHONPATH set to "/a:/b" on a Unix system the result is the runtime folder followed by
    // ":/a:/b". Python searches the entries from left to right, which is what gives the first one
    // precedence.
    QString path = QDir::toNativeSeparators(AppPaths::instance().codegenRuntimePath());
    const QString inherited = qEnvironmentVariable("PYTHONPATH");
    // Appending an empty value would leave a trailing separator and so an empty entry in the
    // module path.
    if (!inherited.isEmpty()) {
        path += QDir::listSeparator() + inherited;
    }
    return path;
}

// Tolerates case and surrounding blanks, so " SSE " counts as HTTP. Any other name makes
// addServerLayers treat the server as one launched over stdio.
bool isHttpTransport(const QString &transport)
{
    const QString name = transport.trimmed().toLower();
    return name == u"streamable-http"_s || name == u"sse"_s;
}

// Packs a map into one line of JSON so that it fits into a single environment variable, for
// example {"A":"1","B":"2"}. An empty map gives "{}", which is why addServerLayers tests for
// emptiness before calling this.
QString compactObject(const QMap<QString, QString> &values)
{
    Json object = Json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        object[utf8ForJson(it.key())] = utf8ForJson(it.value());
    }
    return dumpCompact(object);
}

// The server id upper-cased, every character outside A-Z and 0-9 replaced by "_".
QString environmentSuffix(const QString &serverId)
{
    // "my-server.1" becomes "MY_SERVER_1". The range test is limited to ASCII, so an accented
    // letter also turns into an underscore and the variable name stays plain ASCII.
    QString suffix = serverId.toUpper();
    for (QChar &c : suffix) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) {
            c = u'_';
        }
    }
    return suffix;
}

// The paragraphs of a prompt, each followed by one line break.
QString paragraphs(const QStringList &parts)
{
    // An empty part contributes only its line break and so shows up as a blank line: {"a", "",
    // "b"} gives "a\n\nb\n". The prompts and the message built in review both rely on this.
    QString text;
    for (const QString &part : parts) {
        text += part;
        text += u'\n';
    }
    return text;
}

// Used by both compile prompts. The snippet looks servers up by server id, so it depends on
// serversSnapshot using that id as its key, and on the snapshot lying beside the script under the
// file name given here. The tools it refers to are the ones compile lists in the user message.
const QString &mcpCallParagraph()
{
    static const QString text = uR"py(- For MCP-backed tool calls, call:
      from tovrinai_codegen_runtime import call_tool
      import json, pathlib
      _servers = json.loads((pathlib.Path(__file__).parent / "mcp_servers.json").read_text())
      result = call_tool(_servers["<serverId>"], "<tool_name>", {<args>})
  Use only the exact tool names, server ids, and parameter names given
  below -- never invent a tool or argument that isn't listed.)py"_s;
    return text;
}

// These lines are what runWorkflowScriptProcess reads from standard output, records and passes to
// its line callback while the script is still running.
const QString &progressParagraph()
{
    static const QString text = u"- Print one short progress line per step to stdout."_s;
    return text;
}

// An uncaught Python exception ends the interpreter with a non-zero exit code and a traceback on
// standard error; both are handed to the run record.
const QString &failureParagraph()
{
    static const QString text =
        uR"py(- On failure, let the exception propagate (non-zero exit) with a clear
  message -- do not silently continue past errors.)py"_s;
    return text;
}

// Chosen when the workflow has no Input section. The reply is taken as the script itself, so the
// prompt has to forbid any wrapper or commentary: compile would write such text into the .py file.
const QString &plainModePrompt()
{
    static const QString text = paragraphs({
        uR"py(You generate a standalone Python 3.11+ script that replays a fixed agent
workflow without an LLM.
Rules:)py"_s,
        uR"py(- Output ONLY raw Python source code. No markdown fences, no commentary,
  no JSON wrapper -- the entire response body is the .py file contents.)py"_s,
        u"- The script takes no command-line arguments and no stdin input."_s,
        uR"py(- For generic/native operations (file copy, moving files, simple string
  work) write plain Python directly (e.g. shutil.copy2) -- do not call
  any tool for these.)py"_s,
        mcpCallParagraph(),
        uR"py(- Use literal values from the workflow text exactly as written (URLs,
  paths, strings). Do not parameterize or add CLI args.)py"_s,
        progressParagraph(),
        failureParagraph(),
    });
    return text;
}

// Chosen when the workflow has an Input section. The two keys demanded here are the ones
// scriptAndSchemaOf extracts, and sys.argv[1] is where executeRunWorkflowScript puts the
// arguments, so wording and code have to change together. The script falls back to {} because a
// run with no arguments passes no extra parameter.
const QString &inputModePrompt()
{
    // An empty part stands for the blank line after its predecessor.
    static const QString text = paragraphs({
        uR"py(You generate compiled replay logic for a fixed agent workflow that takes
per-run input from an incoming Work item's task text, targeting Python
3.11+.)py"_s,
        QString(),
        uR"py(Output ONLY a single raw JSON object (no markdown fences, no commentary) with
exactly two top-level keys: "script" and "tool_schema".)py"_s,
        QString(),
        uR"py("script" is a string containing the full contents of a standalone Python
script:)py"_s,
        uR"py(- Read a single JSON object of arguments at the top of the script:
      import sys, json
      args = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
  Use args["<name>"] wherever the workflow's Input section describes a value
  that varies per run. Every other value stays a literal exactly as written
  in the workflow text -- do not parameterize anything the workflow itself
  treats as fixed.)py"_s,
        uR"py(- For generic/native operations (file copy, moving files, simple string
  work) write plain Python directly (e.g. shutil.copy2) -- do not call any
  tool for these.)py"_s,
        mcpCallParagraph(),
        progressParagraph(),
        failureParagraph(),
        QString(),
        uR"py("tool_schema" is an object in this exact shape:
{
  "name": "<snake_case function name derived from the workflow title>",
  "description": "<one sentence describing what this compiled worker does>",
  "parameters": {
    "type": "object",
    "properties": {
      "<arg_name>": {"type": "string", "description": "<what this value is, per the workflow's Input section>"}
    },
    "required": ["<arg_name>", "..."],
    "additionalProperties": false
  }
}
Create exactly one property per distinct value the workflow's Input section
describes as coming from the sender. Every property must be listed in
"required". Use the same argument names in "script" and "tool_schema".)py"_s,
    });
    return text;
}

// The three keys named here are read by review. A null "patched_script" is allowed only for a
// consistent verdict; with an inconsistent one review rejects the reply.
const QString &reviewPrompt()
{
    static const QString text = paragraphs({
        uR"py(You are reviewing a previously-generated compiled Python workflow script
against what it actually captured and produced on its most recent run.
You're given: the script's full source, the complete raw data every MCP
tool call in that run received and returned, and the plain text the
script itself printed as its own summary.)py"_s,
        QString(),
        uR"py(Determine whether the script's derived output is actually supported by
the raw data -- look specifically for derived numbers/fields that don't
match what's actually present in the raw results (a wrong nesting level,
a lookup that silently found nothing where the raw data has entries,
etc).)py"_s,
        QString(),
        uR"py(Output ONLY a single raw JSON object (no markdown fences, no commentary)
with exactly these keys:
{
  "consistent": <true|false>,
  "diagnosis": "<one paragraph: what you found, or confirmation everything checks out>",
  "patched_script": "<the corrected full script text, or null if consistent is true>"
}
Change only what's needed to fix the specific inconsistency you found --
preserve the script's tool calls, arguments, and overall structure exactly
as they are.)py"_s,
    });
    return text;
}

// The trimmed text at key; none when absent or null. Throws FormatException for other values.
std::optional<QString> optionalTrimmedText(const Json &object, const char *key)
{
    // Blank text comes back as an empty string and not as none, so callers have to test for both.
    // The exception for a number or an object ends up in reviewLastRun, which reports it as a
    // failed review.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw FormatException(
            u"The \"%1\" value of the review is not text."_s.arg(QString::fromLatin1(key)));
    }
    return EcmaText::trimmed(found->get<QString>());
}

// Builds one role and content entry of the conversation that askPlannerModel sends.
Json chatMessage(const char *role, const QString &content)
{
    Json message = Json::object();
    message["role"] = role;
    message["content"] = content;
    return message;
}

// The common form of a declined or failed compile: the user-visible reason and no script path.
CodegenResult refused(const QString &message)
{
    return CodegenResult{false, message, std::nullopt};
}

// The value at key, or null when the holder has no such key.
Json valueOrNull(const Json &object, const char *key)
{
    // Returns a copy. In the tool catalogue a missing description therefore appears as an explicit
    // null instead of the key being left out.
    const auto found = object.find(key);
    return found != object.end() ? *found : Json();
}

// An empty object is treated like a missing one, since a schema without properties would describe
// no input at all.
bool isNonEmptyObject(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_object() && !found->empty();
}

// The script and schema of an input-mode reply; none when either is incomplete. Throws
// FormatException for a "script" that is neither text nor absent.
std::optional<std::pair<QString, Json>> scriptAndSchemaOf(const Json &reply)
{
    // An absent or null script stays empty here and is turned down by the check below, so it gets
    // the "missing a script" message and not a format error. A script made only of white space
    // ends the same way after trimming.
    QString script;
    const auto scriptValue = reply.find("script");
    if (scriptValue != reply.end() && !scriptValue->is_null()) {
        if (!scriptValue->is_string()) {
            throw FormatException(u"The \"script\" value of the reply is not text."_s);
        }
        script = EcmaText::trimmed(scriptValue->get<QString>());
    }
    const auto schema = reply.find("tool_schema");
    if (script.isEmpty() || schema == reply.end() || !schema->is_object()) {
        return std::nullopt;
    }
    // Requires a non-empty name and at least one property:
    // {"name":"copy","parameters":{"properties":{}}} gives none. The description and the
    // "required" list are not examined, so a schema lacking them passes.
    const std::optional<QString> name = optionalTextFormOf(*schema, "name");
    const auto parameters = schema->find("parameters");
    if (!name || name->isEmpty() || parameters == schema->end() || !parameters->is_object()
        || !isNonEmptyObject(*parameters, "properties")) {
        return std::nullopt;
    }
    // The schema is returned whole, including keys not examined here, and compile stores it in
    // that form.
    return std::pair{script, *schema};
}

// Decodes a reply that must be a JSON object into decoded; the error's text form otherwise.
std::optional<QString> decodeObject(const QString &text, Json &decoded)
{
    // Gives the error back as text so that each caller can put its own sentence in front of it.
    // Only format errors are converted; other exceptions travel on to the public wrapper.
    try {
        decoded = parseJson(text);
    } catch (const FormatException &error) {
        return error.toText();
    }
    // Valid JSON of another kind, such as [1] or "text", parses but is refused here, because the
    // callers go on to look up keys.
    if (!decoded.is_object()) {
        return FormatException(u"The reply is not a JSON object."_s).toText();
    }
    return std::nullopt;
}

// Throws when the removal fails; deleteCompiledArtifact logs that and carries on.
void removeFolder(const QString &folder)
{
    // A linked folder loses only the link, never the files it points to.
    const bool removed =
        QFileInfo(folder).isSymLink() ? QFile::remove(folder) : QDir(folder).removeRecursively();
    if (!removed) {
        throw FileSystemException(u"Cannot delete the codegen folder"_s, folder);
    }
}

} // namespace

CodegenService::CodegenService()
    : m_planner(AppPaths::instance())
    , m_oauthTokens(McpOAuthClient::service())
{
}

CodegenService::~CodegenService() = default;

std::chrono::milliseconds CodegenService::scriptTimeLimit()
{
    return scriptTimeLimitSetting();
}

// Takes effect with the next run. A limit of zero or less ends a script before the first wait, and
// its record then gets exit code -1.
void CodegenService::setScriptTimeLimit(std::chrono::milliseconds limit)
{
    scriptTimeLimitSetting() = limit;
}

// Wraps compile so that exceptions reach the caller as a result with a message instead of being
// thrown. Refusals that compile returns itself pass through unchanged.
QCoro::Task<CodegenResult> CodegenService::generateForAgent(std::shared_ptr<Agent> agent,
                                                            std::optional<QString> llmId,
                                                            LlmTextDeltaCallback onTextDelta,
                                                            LlmTextDeltaCallback onThinkingDelta)
{
    CodegenResult result;
    std::optional<QString> failure;
    try {
        result = co_await compile(std::move(agent), std::move(llmId), std::move(onTextDelta),
                                  std::move(onThinkingDelta));
    } catch (...) {
        // The text has to be taken inside the handler, while the exception is still the current
        // one.
        failure = currentErrorText();
    }
    if (failure) {
        qCDebug(lcCodegen).noquote() << u"CodegenService.generateForAgent failed: "_s + *failure;
        co_return refused(u"Code generation failed: "_s + *failure);
    }
    co_return result;
}

// Reads the plan, offers the model the agent's tools, checks the reply and only then touches the
// disk. Each precondition ends in a refusal, which keeps the model call for agents that do have
// steps.
QCoro::Task<CodegenResult> CodegenService::compile(std::shared_ptr<Agent> agent,
                                                   std::optional<QString> llmId,
                                                   LlmTextDeltaCallback onTextDelta,
                                                   LlmTextDeltaCallback onThinkingDelta)
{
    const QString agentId = agent->id;
    // Two views of the plan are used: the model sees only the execution body, while the stored
    // hash covers the whole document.
    const QString document = co_await m_planner.readPlan(agentId);
    const QString body = PlannerService::workflowExecutionBody(document);
    if (EcmaText::trimmed(body).isEmpty()) {
        co_return refused(u"This agent has no workflow steps to compile yet."_s);
    }

    const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
    // The same selection feeds the tool catalogue and the snapshot, so the server ids shown to the
    // model are keys the script will find at run time.
    const std::vector<McpServerConfig> selected = selectedServers(configs, agent->mcpServers);
    const Json catalogue = co_await buildToolCatalog(agent, selected);
    // Decides the prompt, the expected reply format and whether a schema file is written. The
    // three have to agree, hence a single flag.
    const bool inputMode = workflowHasInputSection(body);

    const QString user =
        u"Workflow steps:\n"_s + body + u"\n\nAvailable tools (JSON):\n"_s + dumpPretty(catalogue);
    const QString &system = inputMode ? inputModePrompt() : plainModePrompt();
    const QString stripped = co_await askPlannerModel(
        system, user, std::move(llmId), std::move(onTextDelta), std::move(onThinkingDelta));
    if (stripped.isEmpty()) {
        co_return refused(u"The model did not return any script content."_s);
    }

    // In plain mode the reply with its fence removed is already the script. In input mode it is
    // still JSON, and the script is replaced by the decoded part below.
    QString script = stripped;
    std::optional<Json> schema;
    if (inputMode) {
        Json decoded;
        const std::optional<QString> decodeError = decodeObject(stripped, decoded);
        if (decodeError) {
            co_return refused(u"The model did not return a valid script+schema JSON object: "_s
                              + *decodeError);
        }
        std::optional<std::pair<QString, Json>> parts = scriptAndSchemaOf(decoded);
        if (!parts) {
            co_return refused(
                u"The model response was missing a script or a complete input tool_schema."_s);
        }
        script = parts->first;
        schema = std::move(parts->second);
    }

    // Nothing is written before this point, so a refused reply leaves the old files alone;
    // "meta.json" goes last, so until it is written the folder describes the previous compile.
    const AppPaths &paths = AppPaths::instance();
    FileIo::ensureDirectory(paths.agentCodegenPath(agentId));
    const QString scriptPath = paths.agentCodegenScriptPath(agentId);
    FileIo::writeTextAtomic(scriptPath, script);
    if (schema) {
        FileIo::writeBytesAtomic(paths.agentCodegenSchemaPath(agentId), dumpPrettyUtf8(*schema));
    } else {
        // A previous compile may have been in input mode. Its schema would otherwise stay beside a
        // script that takes no arguments.
        FileIo::removeFile(paths.agentCodegenSchemaPath(agentId));
    }
    FileIo::writeBytesAtomic(paths.agentCodegenServersPath(agentId),
                             dumpPrettyUtf8(serversSnapshot(selected)));
    Json meta = Json::object();
    // Hashes the document as it was read before the model was asked. If the plan is edited while
    // the model answers, the hashes differ afterwards and the fresh script is reported as
    // invalidated. Since the whole document counts, an edit outside the workflow steps invalidates
    // the script as well.
    meta["workflowHash"] = hashWorkflow(document);
    meta["generatedAt"] = Timestamp::now().toIso8601();
    FileIo::writeBytesAtomic(paths.agentCodegenMetaPath(agentId), dumpPrettyUtf8(meta));

    CodegenResult generated;
    generated.ok = true;
    generated.message = inputMode ? u"Generated compiled workflow script and input tool schema."_s
                                  : u"Generated compiled workflow script."_s;
    generated.path = scriptPath;
    co_return generated;
}

// Holds only if script and meta file both exist, the meta can be decoded and its hash equals that
// of the current plan. Unreadable or malformed meta counts as not valid instead of raising an
// error.
QCoro::Task<bool> CodegenService::isCompiledArtifactValid(QString agentId)
{
    const AppPaths &paths = AppPaths::instance();
    QString recordedHash;
    try {
        const QString metaPath = paths.agentCodegenMetaPath(agentId);
        if (!FileIo::isFile(paths.agentCodegenScriptPath(agentId)) || !FileIo::isFile(metaPath)) {
            co_return false;
        }
        const Json meta = parseJson(FileIo::readUtf8Strict(metaPath));
        if (!meta.is_object()) {
            co_return false;
        }
        recordedHash = textFormOf(meta, "workflowHash");
    } catch (...) {
        qCDebug(lcCodegen).noquote()
            << u"CodegenService.isCompiledArtifactValid failed: "_s + currentErrorText();
        co_return false;
    }
    // A real hash has 64 characters, so an empty one could not match; leaving here saves reading
    // the plan.
    if (recordedHash.isEmpty()) {
        co_return false;
    }
    // Outside the try block, so a failure to read the plan goes to the caller and is not mistaken
    // for an outdated script.
    const QString document = co_await m_planner.readPlan(agentId);
    co_return recordedHash == hashWorkflow(document);
}

// The script file alone separates "none" from the other two states. A script whose meta is
// missing, as after a compile interrupted before its last write, is therefore reported as
// invalidated.
QCoro::Task<CodegenStatus> CodegenService::statusForAgent(QString agentId)
{
    if (!FileIo::isFile(AppPaths::instance().agentCodegenScriptPath(agentId))) {
        co_return CodegenStatus::none;
    }
    const bool valid = co_await isCompiledArtifactValid(agentId);
    co_return valid ? CodegenStatus::compiled : CodegenStatus::invalidated;
}

// Rewrites the server snapshot from the current configuration without another compile, so changed
// server settings reach an existing script. Errors are thrown; executeRunWorkflowScript logs them
// and goes on.
QCoro::Task<> CodegenService::refreshMcpServersSnapshot(std::shared_ptr<Agent> agent)
{
    const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
    const Json snapshot = serversSnapshot(selectedServers(configs, agent->mcpServers));
    FileWriteOptions options;
    // The codegen folder is expected to exist already, because the run checks for the script
    // first. This write is not meant to create it.
    options.createParents = false;
    FileIo::writeBytesAtomic(AppPaths::instance().agentCodegenServersPath(agent->id),
                             dumpPrettyUtf8(snapshot), options);
}

// Deletion is best effort: a missing folder counts as done, and a failure leaves only a log entry,
// so the caller cannot tell from the task whether files remain.
QCoro::Task<> CodegenService::deleteCompiledArtifact(QString agentId)
{
    const QString folder = AppPaths::instance().agentCodegenPath(agentId);
    try {
        if (FileIo::isDirectory(folder)) {
            removeFolder(folder);
        }
    } catch (...) {
        qCWarning(lcCodegen).noquote()
            << u"CodegenService.deleteCompiledArtifact failed: "_s + currentErrorText();
    }
    // Nothing in this function is awaited, so this statement is what makes it a coroutine.
    co_return;
}

QCoro::Task<QStringList> CodegenService::listArtifactFiles(QString agentId)
{
    // Takes in hidden files but leaves out subfolders.
    QStringList names = FileIo::listEntries(AppPaths::instance().agentCodegenPath(agentId),
                                            QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    // Plain QString order compares character codes, so "Z.py" comes before "a.json". It also makes
    // the result independent of the order the file system reports.
    std::sort(names.begin(), names.end());
    co_return names;
}

// Only joins text and does not look at the disk, so a returned path need not exist.
QString CodegenService::artifactFilePath(const QString &agentId, const QString &fileName) const
{
    return AppPaths::instance().agentCodegenPath(agentId) + platform::PathStyle::separator()
           + fileName;
}

// The result follows the order of the configurations, not that of the agent's ids. Configurations
// [a, b, c] with ids [c, a, x] give [a, c]; the id x has no configuration and drops out silently.
std::vector<McpServerConfig>
CodegenService::selectedServers(const std::vector<McpServerConfig> &configs,
                                const QStringList &serverIds)
{
    std::vector<McpServerConfig> selected;
    std::copy_if(configs.begin(), configs.end(), std::back_inserter(selected),
                 [&serverIds](const McpServerConfig &config) {
                     return serverIds.contains(config.serverId);
                 });
    return selected;
}

// Produces one flat entry per tool with server id, name, description and parameters, which is the
// information a generated call_tool line needs.
QCoro::Task<Json> CodegenService::buildToolCatalog(std::shared_ptr<Agent> agent,
                                                   std::vector<McpServerConfig> selected)
{
    // The tool schemas name their server, while the script has to address it by id, so this table
    // translates. If two configurations share a name, the later one replaces the earlier.
    QHash<QString, QString> idByName;
    QStringList serverIds;
    for (const McpServerConfig &config : selected) {
        idByName.insert(config.name, config.serverId);
        serverIds.append(config.serverId);
    }
    // Listed in the agent's own sessions, so no second server process is started for it; the
    // save-to-file variants are run-time helpers a script has no use for.
    const ToolsService::ToolList schemas =
        co_await ToolsService::instance().mcpToolSchemas(serverIds, agent->id, false);
    Json catalogue = Json::array();
    for (const Json &schema : schemas) {
        const Json function = objectOr(schema, "function");
        const std::optional<QString> serverName = optionalTextFormOf(function, "mcpServerName");
        Json entry = Json::object();
        // A server name not in the table is passed on as it is, and a tool without a server name
        // gets an empty id, so no tool is dropped from the catalogue.
        entry["server_id"] = serverName ? idByName.value(*serverName, *serverName) : QString();
        entry["tool_name"] = valueOrNull(function, "name");
        entry["description"] = valueOrNull(function, "description");
        entry["parameters"] = valueOrNull(function, "parameters");
        catalogue.push_back(std::move(entry));
    }
    co_return catalogue;
}

// Builds an object keyed by server id, the form the generated script indexes. Agents without
// servers get "{}", so the script can still load the file.
Json CodegenService::serversSnapshot(const std::vector<McpServerConfig> &selected)
{
    Json snapshot = Json::object();
    for (const McpServerConfig &config : selected) {
        Json entry = config.toJson();
        // Overwrites whatever the configuration serialised, which keeps the configured variable
        // values out of the file. They reach the child through its process environment, put there
        // by addServerLayers.
        entry["env"] = Json::object();
        snapshot[utf8ForJson(config.serverId)] = std::move(entry);
    }
    return snapshot;
}

// "## Input" and "##input: file" match. "### Input" does not, as a third "#" follows, and neither
// does "## Inputs", because of the word boundary. Text in front of the "##" on the same line also
// prevents a match.
bool CodegenService::workflowHasInputSection(const QString &body)
{
    // "^##\s*input\b", multi-line and case-insensitive, read as ECMAScript reads it: a line
    // starts after any of its four line terminators, and \s is its white space.
    static const QRegularExpression pattern(uR"((?:\A|(?<=[\n\r\x{2028}\x{2029}]))##)"_s
                                                + EcmaText::spaceClass() + uR"(*input\b)"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(body).hasMatch();
}

// Models often wrap code in a Markdown fence in spite of the prompt. "```python\nprint(1)\n```"
// becomes "print(1)", whatever language tag follows the opening fence. Text that does not begin
// with a fence is only trimmed, so a fence further down is left in place.
QString CodegenService::stripCodeFence(const QString &text)
{
    const QString trimmed = EcmaText::trimmed(text);
    if (!trimmed.startsWith(kFence)) {
        return trimmed;
    }
    QStringList lines = trimmed.split(u'\n');
    if (!lines.isEmpty() && lines.first().startsWith(kFence)) {
        lines.removeFirst();
    }
    // A closing fence is optional, so a reply that was cut off loses just its first line. A reply
    // made of two fences and nothing else ends up empty, which the callers report as no content.
    if (!lines.isEmpty() && EcmaText::trimmed(lines.last()) == kFence) {
        lines.removeLast();
    }
    return EcmaText::trimmed(lines.join(u'\n'));
}

// The single way to the model for both compile and review. It sends a system and a user message
// and returns the text without its fence, so an empty result means there was nothing to use.
QCoro::Task<QString> CodegenService::askPlannerModel(QString system, QString user,
                                                     std::optional<QString> llmId,
                                                     LlmTextDeltaCallback onTextDelta,
                                                     LlmTextDeltaCallback onThinkingDelta)
{
    Json messages = Json::array();
    messages.push_back(chatMessage("system", system));
    messages.push_back(chatMessage("user", user));
    PlannerTurnOptions options;
    options.llmId = std::move(llmId);
    options.onTextDelta = std::move(onTextDelta);
    options.onThinkingDelta = std::move(onThinkingDelta);
    const Json reply = co_await LlmService::instance().completePlannerJson(std::move(messages),
                                                                           std::move(options));
    co_return stripCodeFence(EcmaText::trimmed(stringOr(reply, "text")));
}

// SHA-256 of the UTF-8 bytes as 64 lower-case hex digits. Even one added blank changes it.
// Altering the algorithm or the text form would make each stored hash differ and mark existing
// scripts as invalidated.
QString CodegenService::hashWorkflow(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Starts the script with the first interpreter that works, feeds its output line by line to the
// record and the callback, and ends it at the time limit or on cancellation. Timeouts, crashes and
// a missing interpreter come back as a record, not as an exception.
QCoro::Task<Json> CodegenService::runWorkflowScriptProcess(QString scriptPath,
                                                           QStringList extraArguments,
                                                           QMap<QString, QString> extraEnvironment,
                                                           ScriptLineCallback onLine,
                                                           LlmCancelPredicate shouldCancel)
{
    // Unbuffered output makes progress lines arrive as they are printed; Python otherwise collects
    // piped output in blocks. The bytecode setting keeps cache folders from appearing beside
    // imported modules, and the fixed encoding replaces the locale's, which on Windows is often
    // not UTF-8.
    QMap<QString, QString> environment{{u"PYTHONUNBUFFERED"_s, u"1"_s},
                                       {u"PYTHONDONTWRITEBYTECODE"_s, u"1"_s},
                                       {u"PYTHONIOENCODING"_s, u"utf-8"_s},
                                       {u"PYTHONPATH"_s, scriptModulePath()}};
    // Inserting a map replaces equal keys, so a value supplied by the caller wins over the
    // defaults above, PYTHONPATH included.
    environment.insert(extraEnvironment);
    const QString folder = QFileInfo(scriptPath).absolutePath();
    // The script path is made absolute so that it stays correct whatever folder the child works
    // in. The extra arguments follow it and become sys.argv[1] and onwards.
    const QStringList arguments =
        QStringList{QFileInfo(scriptPath).absoluteFilePath()} + extraArguments;

    CompiledRunRecord record;
    StreamLineReader lines;
    // The record takes each line before the callback does, so an observer called for a line can
    // rely on it having been recorded. The captured locals live in the coroutine frame and stay
    // valid across the waits below.
    const auto handle = [&record, &onLine](const QStringList &complete) {
        for (const QString &line : complete) {
            record.handleLine(line);
            if (onLine) {
                onLine(line);
            }
        }
    };
    // Declared after the record, the line reader and the handler, so it is destroyed before them
    // and its output callback cannot outlive what it refers to.
    std::unique_ptr<ChildProcess> child;
    const QStringList interpreters{u"python"_s, u"python3"_s};
    // "python" is tried before "python3". A name that is not on the path, or a program that fails
    // to start, simply leads to the next one.
    for (const QString &name : interpreters) {
        const std::optional<QString> interpreter = platform::findProgramOnPath(name);
        if (!interpreter) {
            continue;
        }
        auto candidate = std::make_unique<ChildProcess>(*interpreter, arguments, folder);
        // The prompt rules out input from stdin. With it closed, a script that reads anyway meets
        // the end of input and does not hang until the time limit.
        candidate->closeStandardInput();
        candidate->addEnvironment(environment);
        candidate->joinJob(scriptJob());
        // Attached before the start so that no early output is lost. Output may arrive in
        // arbitrary pieces; the reader holds back an unfinished line until the rest has come.
        candidate->onStandardOutput(
            [&lines, &handle](const QString &text) { handle(lines.feedText(text)); });
        bool started = false;
        try {
            co_await candidate->start();
            started = true;
        } catch (const Exception &error) {
            qCDebug(lcCodegen).noquote()
                << u"Compiled script interpreter %1 did not start: %2"_s.arg(name, error.toText());
        }
        // Ownership moves out of the loop only after a successful start; a failed candidate is
        // destroyed at the end of its pass.
        if (started) {
            child = std::move(candidate);
            break;
        }
    }
    if (!child) {
        co_return CompiledRunRecord::startFailure();
    }

    // Counted from the successful start, so looking for an interpreter costs the script no time.
    // The steady clock keeps changes of the system time from stretching or cutting the limit.
    const auto deadline = std::chrono::steady_clock::now() + scriptTimeLimit();
    bool exited = false;
    while (!exited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast above drops fractions, so less than one millisecond left already counts as
        // expired. Cancellation is also asked before the first wait, so a run cancelled early ends
        // at once.
        if (left.count() <= 0 || (shouldCancel && shouldCancel())) {
            break;
        }
        // With a predicate the wait is cut into slices of at most 200 ms: 5000 ms left waits 200,
        // 50 ms left waits 50. Without one there is nothing to ask, and a single wait covers all
        // the remaining time.
        const std::chrono::milliseconds wait = shouldCancel ? std::min(left, kCancelPoll) : left;
        exited = co_await child->waitForExit(wait);
    }
    // Both the time limit and a cancellation lead here. The whole process tree is ended, since the
    // script may have started servers of its own.
    if (!exited) {
        co_await child->killTree();
    }
    // A last line without a line break is still held by the reader. It has to be flushed before
    // the record is turned into JSON, or that text would be missing.
    handle(lines.finishText());
    // Whatever the script left running (a server's own children) ends with it.
    scriptJob().killGroupOf(child->processId());
    // A script that was stopped has no exit code of its own, so -1 stands in for it. Time limit
    // and cancellation share this value.
    co_return record.toJson(exited ? child->exitCode() : -1, child->standardError());
}

// For the id "my-server" the name is MCP_OAUTH_TOKEN_MY_SERVER. Unlike the other three variables,
// this one holds plain text and not JSON.
QString CodegenService::oauthEnvVarName(const QString &serverId)
{
    return u"MCP_OAUTH_TOKEN_"_s + environmentSuffix(serverId);
}

// Carries a JSON object of variable names and values, for servers of either transport.
QString CodegenService::serverEnvVarName(const QString &serverId)
{
    return u"MCP_SERVER_ENV_"_s + environmentSuffix(serverId);
}

// Carries a JSON object of HTTP headers and is set only for HTTP transports that have headers.
QString CodegenService::serverHeadersEnvVarName(const QString &serverId)
{
    return u"MCP_SERVER_HEADERS_"_s + environmentSuffix(serverId);
}

// Carries a JSON array of roots and is left out when the agent has no grants for the server.
QString CodegenService::serverRootsEnvVarName(const QString &serverId)
{
    return u"MCP_SERVER_ROOTS_"_s + environmentSuffix(serverId);
}

// Adds up to three variables for one server: its environment, its headers and its roots. The map
// is held by reference across several waits, so the caller has to keep it alive until the task has
// finished, as resolveOAuthEnvForRun does by awaiting it directly.
QCoro::Task<> CodegenService::addServerLayers(QString agentId, McpServerConfig config,
                                              QMap<QString, QString> &environment)
{
    const bool http = isHttpTransport(config.transport);
    QMap<QString, QString> variables;
    QMap<QString, QString> headers;
    bool failed = false;
    try {
        if (http) {
            // Configured values go in first, so a variable of the same name from the
            // authentication profile replaces them.
            for (const auto &[name, value] : config.env) {
                variables.insert(name, value);
            }
            variables.insert(
                co_await AuthService::instance().environmentForProfileId(config.authProfileId));
            headers = co_await AuthService::instance().headersForProfileId(config.authProfileId);
        } else {
            // For stdio servers the MCP service builds the complete launch environment, so the
            // script's server is given what the application's own launch code computes.
            variables = co_await McpService::instance().buildStdioLaunchEnvironment(config);
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // Logged without values; the server gets its configured environment alone.
        qCWarning(lcCodegen).noquote()
            << u"Compiled run: the environment of MCP server %1 could not be built; it gets its "
               u"configured variables only."_s.arg(config.serverId);
        // The failure may come halfway: if the profile's variables were read but its headers were
        // not, the map already holds profile values. Clearing both maps first avoids handing over
        // such a mixture.
        variables.clear();
        headers.clear();
        for (const auto &[name, value] : config.env) {
            variables.insert(name, value);
        }
    }
    // An empty map sets no variable at all, so a server without settings leaves no trace in the
    // child's environment.
    if (!variables.isEmpty()) {
        environment.insert(serverEnvVarName(config.serverId), compactObject(variables));
    }
    if (http && !headers.isEmpty()) {
        environment.insert(serverHeadersEnvVarName(config.serverId), compactObject(headers));
    }
    // The persistent grants answer the server's "roots/list" as in a model-driven run.
    QList<McpAccessGrant> grants;
    // A failure here leaves the list empty. The run then goes on without a roots variable for this
    // server.
    try {
        grants = co_await McpService::instance().accessGrants().rootsFor(agentId, std::nullopt,
                                                                         config.serverId);
    } catch (...) {
        qCWarning(lcCodegen).noquote()
            << u"Compiled run: the roots of MCP server %1 could not be read: %2"_s.arg(
                   config.serverId, currentErrorText());
    }
    if (!grants.isEmpty()) {
        Json roots = Json::array();
        for (const McpAccessGrant &grant : grants) {
            roots.push_back(McpService::grantToRoot(grant));
        }
        environment.insert(serverRootsEnvVarName(config.serverId), dumpCompact(roots));
    }
}

// Works in two passes. All tokens are fetched first, so a server that needs reauthorization stops
// the run before any profile or launch environment is built.
QCoro::Task<QMap<QString, QString>>
CodegenService::resolveOAuthEnvForRun(std::shared_ptr<Agent> agent)
{
    const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
    const std::vector<McpServerConfig> selected = selectedServers(configs, agent->mcpServers);
    QMap<QString, QString> environment;
    for (const McpServerConfig &config : selected) {
        // Tokens are looked up for this transport only; "sse" servers skip this pass but still
        // receive their headers in the second one.
        if (config.transport.toLower() != u"streamable-http"_s) {
            continue;
        }
        const std::optional<McpOAuthGrant> grant =
            co_await McpOAuthService::instance().loadGrant(config.serverId);
        // No stored grant means the server was not connected through OAuth, which is not an error.
        if (!grant) {
            continue;
        }
        const std::optional<QString> token = co_await m_oauthTokens->accessTokenForRequest(config);
        // A grant exists but gives no usable token, so a run would fail at its first call to this
        // server. Throwing here ends it before the script starts, with a message naming the
        // server.
        if (!token || EcmaText::trimmed(*token).isEmpty()) {
            const QString name = config.displayName.value_or(config.name);
            throw McpOAuthRequiredException(
                name
                + u" needs reauthorization -- open this agent in Quennel and reconnect the MCP "
                  u"server, then re-run."_s);
        }
        environment.insert(oauthEnvVarName(config.serverId), *token);
    }
    // The snapshot keeps no environment values: the helper module reads what the program itself
    // would give each server from here.
    for (const McpServerConfig &config : selected) {
        co_await addServerLayers(agent->id, config, environment);
    }
    co_return environment;
}

// Answers with a text and a success flag. The text is either a plain explanation or the full run
// record as JSON, so failed runs also deliver their details.
QCoro::Task<std::pair<QString, bool>>
CodegenService::executeRunWorkflowScript(std::shared_ptr<Agent> agent, Json arguments)
{
    const QString scriptPath = AppPaths::instance().agentCodegenScriptPath(agent->id);
    // Starts out as a failure, so the early returns below only have to fill in the text.
    std::pair<QString, bool> answer{QString(), false};
    if (!FileIo::isFile(scriptPath)) {
        answer.first =
            u"No compiled script exists for this agent yet -- call generate_code first."_s;
        co_return answer;
    }
    std::optional<QString> refreshFailure;
    // A failed refresh is logged and not fatal: the script then uses the snapshot already on disk.
    try {
        co_await refreshMcpServersSnapshot(agent);
    } catch (...) {
        refreshFailure = currentErrorText();
    }
    if (refreshFailure) {
        qCWarning(lcCodegen).noquote()
            << u"CodegenService._executeRunWorkflowScript: snapshot refresh failed: "_s
                   + *refreshFailure;
    }
    QMap<QString, QString> environment;
    std::optional<QString> reauthorization;
    // Only the need to reauthorize becomes an answer; other errors, such as an unreadable
    // configuration, are passed on to the caller.
    try {
        environment = co_await resolveOAuthEnvForRun(agent);
    } catch (const McpOAuthRequiredException &error) {
        reauthorization = error.message();
    }
    if (reauthorization) {
        answer.first = *reauthorization;
        co_return answer;
    }
    QStringList extraArguments;
    // {"args":{"city":"Rome"}} gives the script the single argument {"city":"Rome"}. If "args" is
    // missing, empty or not an object, no argument is passed and an input-mode script sees an
    // empty object. Comparing with end() is meaningful only for an object, hence the repeated type
    // test.
    const auto args = arguments.is_object() ? arguments.find("args") : arguments.end();
    if (arguments.is_object() && args != arguments.end() && args->is_object() && !args->empty()) {
        extraArguments.append(dumpCompact(*args));
    }
    const Json record = co_await runWorkflowScriptProcess(scriptPath, extraArguments, environment);
    answer.first = dumpPretty(record);
    // Only a literal true counts as success; a missing value is read as null and gives false.
    answer.second = record.value("ok", Json()) == Json(true);
    co_return answer;
}

// Searches from the newest message backwards and skips compiled run messages without a payload, so
// the result can be dereferenced for its payload unchecked. It is a copy, independent of later
// changes to the agent.
std::optional<Message> CodegenService::lastCompiledRunMessage(const Agent &agent)
{
    for (auto message = agent.messages.crbegin(); message != agent.messages.crend(); ++message) {
        if (message->kind == MessageKind::compiledRun && message->payload) {
            return *message;
        }
    }
    return std::nullopt;
}

// Does for review what generateForAgent does for compile: exceptions become a message in an
// otherwise default result.
QCoro::Task<CodegenReviewResult> CodegenService::reviewLastRun(std::shared_ptr<Agent> agent,
                                                               std::optional<QString> llmId,
                                                               LlmTextDeltaCallback onTextDelta,
                                                               LlmTextDeltaCallback onThinkingDelta)
{
    CodegenReviewResult result;
    std::optional<QString> failure;
    try {
        result = co_await review(std::move(agent), std::move(llmId), std::move(onTextDelta),
                                 std::move(onThinkingDelta));
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        qCDebug(lcCodegen).noquote() << u"CodegenService.reviewLastRun failed: "_s + *failure;
        result = CodegenReviewResult();
        result.message = u"Review failed: "_s + *failure;
    }
    co_return result;
}

// Sends the script, its captured tool calls and its printed output to the model and checks the
// verdict. It writes nothing; a correction is only returned, for acceptReviewedScript to store.
QCoro::Task<CodegenReviewResult> CodegenService::review(std::shared_ptr<Agent> agent,
                                                        std::optional<QString> llmId,
                                                        LlmTextDeltaCallback onTextDelta,
                                                        LlmTextDeltaCallback onThinkingDelta)
{
    CodegenReviewResult result;
    const std::optional<Message> run = lastCompiledRunMessage(*agent);
    if (!run) {
        result.message = u"This agent has no compiled run to review yet."_s;
        co_return result;
    }
    const QString scriptPath = AppPaths::instance().agentCodegenScriptPath(agent->id);
    if (!FileIo::isFile(scriptPath)) {
        result.message = kNoScriptAnymore;
        co_return result;
    }
    // This is the script as it is on disk now. If it was compiled again or patched after the
    // recorded run, source and captured data belong to different versions.
    const QString source = FileIo::readUtf8Strict(scriptPath);
    // Refers into the local copy of the message, which lives in the coroutine frame and so
    // outlasts the wait for the model.
    const Json &payload = *run->payload;
    const QString progressText = textFormOf(payload, "progressText");
    const QString error = textFormOf(payload, "error");
    const auto calls = payload.find("toolCalls");
    // Missing or null calls are shown to the model as an empty list, so the section under that
    // heading still holds valid JSON.
    const Json toolCalls = calls != payload.end() && !calls->is_null() ? *calls : Json::array();

    // One entry per line of the message; the empty strings become the blank lines between sections
    // when paragraphs joins them.
    QStringList lines{u"Script source:"_s,
                      u"```python"_s,
                      source,
                      u"```"_s,
                      QString(),
                      u"Captured tool calls from its most recent run (JSON):"_s,
                      dumpPretty(toolCalls),
                      QString(),
                      u"Script's own derived output from that run:"_s,
                      progressText};
    if (!error.isEmpty()) {
        lines << QString() << u"Script exited with an error:"_s << error;
    }
    const QString stripped =
        co_await askPlannerModel(reviewPrompt(), paragraphs(lines), std::move(llmId),
                                 std::move(onTextDelta), std::move(onThinkingDelta));
    if (stripped.isEmpty()) {
        result.message = u"The model did not return a review."_s;
        co_return result;
    }
    Json decoded;
    const std::optional<QString> decodeError = decodeObject(stripped, decoded);
    if (decodeError) {
        result.message = u"The model did not return a valid review JSON object: "_s + *decodeError;
        co_return result;
    }
    // Anything but a literal true, including the text "true" or a missing key, counts as
    // inconsistent and so obliges the reply to bring a corrected script.
    const bool consistent = decoded.value("consistent", Json()) == Json(true);
    const QString diagnosis = optionalTrimmedText(decoded, "diagnosis").value_or(QString());
    // A patch sent along with a consistent verdict is ignored, so an approved script cannot be
    // replaced by accident.
    const std::optional<QString> patched =
        consistent ? std::nullopt : optionalTrimmedText(decoded, "patched_script");
    if (!consistent && (!patched || patched->isEmpty())) {
        result.message =
            u"The model flagged an inconsistency but did not provide a corrected script."_s;
        co_return result;
    }
    result.ok = true;
    result.message = u"Review complete."_s;
    result.consistent = consistent;
    // The diagnosis is optional: if the model gave none, the field stays unset instead of holding
    // an empty text.
    if (!diagnosis.isEmpty()) {
        result.diagnosis = diagnosis;
    }
    result.patchedScript = patched;
    co_return result;
}

// Replaces the script text alone. Schema, snapshot and meta stay as they were, so the recorded
// plan hash still decides whether the script is current.
QCoro::Task<CodegenResult> CodegenService::acceptReviewedScript(QString agentId, QString script)
{
    CodegenResult result;
    const QString scriptPath = AppPaths::instance().agentCodegenScriptPath(agentId);
    try {
        // The artifact may have been deleted between review and acceptance; writing then would
        // bring back a lone script without its meta file.
        if (!FileIo::isFile(scriptPath)) {
            result.message = kNoScriptAnymore;
        } else {
            FileIo::writeTextAtomic(scriptPath, script);
            result.ok = true;
            result.message = u"Applied the reviewed fix to the compiled script."_s;
            result.path = scriptPath;
        }
    } catch (...) {
        const QString failure = currentErrorText();
        qCDebug(lcCodegen).noquote() << u"CodegenService.acceptReviewedScript failed: "_s + failure;
        result = CodegenResult{false, u"Failed to apply fix: "_s + failure, std::nullopt};
    }
    co_return result;
}

} // namespace tovrin
