#include "services/codegen/codegen_service.h"

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "models/tool_stream_event.h"
#include "platform/path_style.h"
#include "platform/process_job.h"
#include "platform/program_path.h"
#include "services/child_process.h"
#include "services/codegen/compiled_run_record.h"
#include "services/config/app_paths.h"
#include "services/config/auth_service.h"
#include "services/knowledge_base_folder.h"
#include "services/llm/llm_service.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_oauth_client.h"
#include "services/mcp/mcp_oauth_service.h"
#include "services/mcp/mcp_service.h"
#include "services/stream_line_reader.h"
#include "services/tools/tools_service.h"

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
const QString kNoScriptAnymore = u"No compiled script exists for this agent anymore."_s;
// How often a running script's cancellation predicate is asked.
constexpr std::chrono::milliseconds kCancelPoll{200};

std::chrono::milliseconds &scriptTimeLimitSetting()
{
    static std::chrono::milliseconds limit = std::chrono::seconds(300);
    return limit;
}

// The job of every compiled script this program runs, so none outlives it.
platform::ProcessJob &scriptJob()
{
    static const std::unique_ptr<platform::ProcessJob> job = platform::ProcessJob::create();
    return *job;
}

// The shipped helper module's folder first, so it wins over any other module of its name, then
// the application's own module path, so the user's modules stay importable.
QString scriptModulePath()
{
    QString path = QDir::toNativeSeparators(AppPaths::instance().codegenRuntimePath());
    const QString inherited = qEnvironmentVariable("PYTHONPATH");
    if (!inherited.isEmpty()) {
        path += QDir::listSeparator() + inherited;
    }
    return path;
}

bool isHttpTransport(const QString &transport)
{
    const QString name = transport.trimmed().toLower();
    return name == u"streamable-http"_s || name == u"sse"_s;
}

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
    QString text;
    for (const QString &part : parts) {
        text += part;
        text += u'\n';
    }
    return text;
}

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

const QString &progressParagraph()
{
    static const QString text = u"- Print one short progress line per step to stdout."_s;
    return text;
}

const QString &failureParagraph()
{
    static const QString text =
        uR"py(- On failure, let the exception propagate (non-zero exit) with a clear
  message -- do not silently continue past errors.)py"_s;
    return text;
}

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

Json chatMessage(const char *role, const QString &content)
{
    Json message = Json::object();
    message["role"] = role;
    message["content"] = content;
    return message;
}

CodegenResult refused(const QString &message)
{
    return CodegenResult{false, message, std::nullopt};
}

// The value at key, or null when the holder has no such key.
Json valueOrNull(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() ? *found : Json();
}

bool isNonEmptyObject(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_object() && !found->empty();
}

// The script and schema of an input-mode reply; none when either is incomplete. Throws
// FormatException for a "script" that is neither text nor absent.
std::optional<std::pair<QString, Json>> scriptAndSchemaOf(const Json &reply)
{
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
    const std::optional<QString> name = optionalTextFormOf(*schema, "name");
    const auto parameters = schema->find("parameters");
    if (!name || name->isEmpty() || parameters == schema->end() || !parameters->is_object()
        || !isNonEmptyObject(*parameters, "properties")) {
        return std::nullopt;
    }
    return std::pair{script, *schema};
}

// Decodes a reply that must be a JSON object into decoded; the error's text form otherwise.
std::optional<QString> decodeObject(const QString &text, Json &decoded)
{
    try {
        decoded = parseJson(text);
    } catch (const FormatException &error) {
        return error.toText();
    }
    if (!decoded.is_object()) {
        return FormatException(u"The reply is not a JSON object."_s).toText();
    }
    return std::nullopt;
}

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

void CodegenService::setScriptTimeLimit(std::chrono::milliseconds limit)
{
    scriptTimeLimitSetting() = limit;
}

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
        failure = currentErrorText();
    }
    if (failure) {
        qCDebug(lcCodegen).noquote() << u"CodegenService.generateForAgent failed: "_s + *failure;
        co_return refused(u"Code generation failed: "_s + *failure);
    }
    co_return result;
}

QCoro::Task<CodegenResult> CodegenService::compile(std::shared_ptr<Agent> agent,
                                                   std::optional<QString> llmId,
                                                   LlmTextDeltaCallback onTextDelta,
                                                   LlmTextDeltaCallback onThinkingDelta)
{
    const QString agentId = agent->id;
    const QString document = co_await m_planner.readPlan(agentId);
    const QString body = PlannerService::workflowExecutionBody(document);
    if (EcmaText::trimmed(body).isEmpty()) {
        co_return refused(u"This agent has no workflow steps to compile yet."_s);
    }

    const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
    const std::vector<McpServerConfig> selected = selectedServers(configs, agent->mcpServers);
    const Json catalogue = co_await buildToolCatalog(agent, selected);
    const bool inputMode = workflowHasInputSection(body);

    const QString user =
        u"Workflow steps:\n"_s + body + u"\n\nAvailable tools (JSON):\n"_s + dumpPretty(catalogue);
    const QString &system = inputMode ? inputModePrompt() : plainModePrompt();
    const QString stripped = co_await askPlannerModel(
        system, user, std::move(llmId), std::move(onTextDelta), std::move(onThinkingDelta));
    if (stripped.isEmpty()) {
        co_return refused(u"The model did not return any script content."_s);
    }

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
        FileIo::removeFile(paths.agentCodegenSchemaPath(agentId));
    }
    FileIo::writeBytesAtomic(paths.agentCodegenServersPath(agentId),
                             dumpPrettyUtf8(serversSnapshot(selected)));
    Json meta = Json::object();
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
    if (recordedHash.isEmpty()) {
        co_return false;
    }
    const QString document = co_await m_planner.readPlan(agentId);
    co_return recordedHash == hashWorkflow(document);
}

QCoro::Task<CodegenStatus> CodegenService::statusForAgent(QString agentId)
{
    if (!FileIo::isFile(AppPaths::instance().agentCodegenScriptPath(agentId))) {
        co_return CodegenStatus::none;
    }
    const bool valid = co_await isCompiledArtifactValid(agentId);
    co_return valid ? CodegenStatus::compiled : CodegenStatus::invalidated;
}

QCoro::Task<> CodegenService::refreshMcpServersSnapshot(std::shared_ptr<Agent> agent)
{
    const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
    const Json snapshot = serversSnapshot(selectedServers(configs, agent->mcpServers));
    FileWriteOptions options;
    options.createParents = false;
    FileIo::writeBytesAtomic(AppPaths::instance().agentCodegenServersPath(agent->id),
                             dumpPrettyUtf8(snapshot), options);
}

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
    co_return;
}

QCoro::Task<QStringList> CodegenService::listArtifactFiles(QString agentId)
{
    QStringList names = FileIo::listEntries(AppPaths::instance().agentCodegenPath(agentId),
                                            QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end());
    co_return names;
}

QString CodegenService::artifactFilePath(const QString &agentId, const QString &fileName) const
{
    return AppPaths::instance().agentCodegenPath(agentId) + platform::PathStyle::separator()
           + fileName;
}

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

QCoro::Task<Json> CodegenService::buildToolCatalog(std::shared_ptr<Agent> agent,
                                                   std::vector<McpServerConfig> selected)
{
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
        entry["server_id"] = serverName ? idByName.value(*serverName, *serverName) : QString();
        entry["tool_name"] = valueOrNull(function, "name");
        entry["description"] = valueOrNull(function, "description");
        entry["parameters"] = valueOrNull(function, "parameters");
        catalogue.push_back(std::move(entry));
    }
    co_return catalogue;
}

Json CodegenService::serversSnapshot(const std::vector<McpServerConfig> &selected)
{
    Json snapshot = Json::object();
    for (const McpServerConfig &config : selected) {
        Json entry = config.toJson();
        entry["env"] = Json::object();
        snapshot[utf8ForJson(config.serverId)] = std::move(entry);
    }
    return snapshot;
}

bool CodegenService::workflowHasInputSection(const QString &body)
{
    // "^##\s*input\b", multi-line and case-insensitive, read as ECMAScript reads it: a line
    // starts after any of its four line terminators, and \s is its white space.
    static const QRegularExpression pattern(uR"((?:\A|(?<=[\n\r\x{2028}\x{2029}]))##)"_s
                                                + EcmaText::spaceClass() + uR"(*input\b)"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(body).hasMatch();
}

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
    if (!lines.isEmpty() && EcmaText::trimmed(lines.last()) == kFence) {
        lines.removeLast();
    }
    return EcmaText::trimmed(lines.join(u'\n'));
}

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

QString CodegenService::hashWorkflow(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<Json> CodegenService::runWorkflowScriptProcess(QString scriptPath,
                                                           QStringList extraArguments,
                                                           QMap<QString, QString> extraEnvironment,
                                                           ScriptLineCallback onLine,
                                                           LlmCancelPredicate shouldCancel)
{
    QMap<QString, QString> environment{{u"PYTHONUNBUFFERED"_s, u"1"_s},
                                       {u"PYTHONDONTWRITEBYTECODE"_s, u"1"_s},
                                       {u"PYTHONIOENCODING"_s, u"utf-8"_s},
                                       {u"PYTHONPATH"_s, scriptModulePath()}};
    environment.insert(extraEnvironment);
    const QString folder = QFileInfo(scriptPath).absolutePath();
    const QStringList arguments =
        QStringList{QFileInfo(scriptPath).absoluteFilePath()} + extraArguments;

    CompiledRunRecord record;
    StreamLineReader lines;
    const auto handle = [&record, &onLine](const QStringList &complete) {
        for (const QString &line : complete) {
            record.handleLine(line);
            if (onLine) {
                onLine(line);
            }
        }
    };
    std::unique_ptr<ChildProcess> child;
    const QStringList interpreters{u"python"_s, u"python3"_s};
    for (const QString &name : interpreters) {
        const std::optional<QString> interpreter = platform::findProgramOnPath(name);
        if (!interpreter) {
            continue;
        }
        auto candidate = std::make_unique<ChildProcess>(*interpreter, arguments, folder);
        candidate->closeStandardInput();
        candidate->addEnvironment(environment);
        candidate->joinJob(scriptJob());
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
        if (started) {
            child = std::move(candidate);
            break;
        }
    }
    if (!child) {
        co_return CompiledRunRecord::startFailure();
    }

    const auto deadline = std::chrono::steady_clock::now() + scriptTimeLimit();
    bool exited = false;
    while (!exited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (shouldCancel && shouldCancel())) {
            break;
        }
        const std::chrono::milliseconds wait = shouldCancel ? std::min(left, kCancelPoll) : left;
        exited = co_await child->waitForExit(wait);
    }
    if (!exited) {
        co_await child->killTree();
    }
    handle(lines.finishText());
    // Whatever the script left running (a server's own children) ends with it.
    scriptJob().killGroupOf(child->processId());
    co_return record.toJson(exited ? child->exitCode() : -1, child->standardError());
}

QString CodegenService::oauthEnvVarName(const QString &serverId)
{
    return u"MCP_OAUTH_TOKEN_"_s + environmentSuffix(serverId);
}

QString CodegenService::serverEnvVarName(const QString &serverId)
{
    return u"MCP_SERVER_ENV_"_s + environmentSuffix(serverId);
}

QString CodegenService::serverHeadersEnvVarName(const QString &serverId)
{
    return u"MCP_SERVER_HEADERS_"_s + environmentSuffix(serverId);
}

QString CodegenService::serverRootsEnvVarName(const QString &serverId)
{
    return u"MCP_SERVER_ROOTS_"_s + environmentSuffix(serverId);
}

QCoro::Task<> CodegenService::addServerLayers(QString agentId, McpServerConfig config,
                                              QMap<QString, QString> &environment)
{
    const bool http = isHttpTransport(config.transport);
    QMap<QString, QString> variables;
    QMap<QString, QString> headers;
    bool failed = false;
    try {
        if (http) {
            for (const auto &[name, value] : config.env) {
                variables.insert(name, value);
            }
            variables.insert(
                co_await AuthService::instance().environmentForProfileId(config.authProfileId));
            headers = co_await AuthService::instance().headersForProfileId(config.authProfileId);
        } else {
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
        variables.clear();
        headers.clear();
        for (const auto &[name, value] : config.env) {
            variables.insert(name, value);
        }
    }
    if (!variables.isEmpty()) {
        environment.insert(serverEnvVarName(config.serverId), compactObject(variables));
    }
    if (http && !headers.isEmpty()) {
        environment.insert(serverHeadersEnvVarName(config.serverId), compactObject(headers));
    }
    // The persistent grants answer the server's "roots/list" as in a model-driven run.
    QList<McpAccessGrant> grants;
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

QCoro::Task<QMap<QString, QString>>
CodegenService::resolveOAuthEnvForRun(std::shared_ptr<Agent> agent)
{
    const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
    const std::vector<McpServerConfig> selected = selectedServers(configs, agent->mcpServers);
    QMap<QString, QString> environment;
    for (const McpServerConfig &config : selected) {
        if (config.transport.toLower() != u"streamable-http"_s) {
            continue;
        }
        const std::optional<McpOAuthGrant> grant =
            co_await McpOAuthService::instance().loadGrant(config.serverId);
        if (!grant) {
            continue;
        }
        const std::optional<QString> token = co_await m_oauthTokens->accessTokenForRequest(config);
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

QCoro::Task<std::pair<QString, bool>>
CodegenService::executeRunWorkflowScript(std::shared_ptr<Agent> agent, Json arguments)
{
    const QString scriptPath = AppPaths::instance().agentCodegenScriptPath(agent->id);
    std::pair<QString, bool> answer{QString(), false};
    if (!FileIo::isFile(scriptPath)) {
        answer.first =
            u"No compiled script exists for this agent yet -- call generate_code first."_s;
        co_return answer;
    }
    std::optional<QString> refreshFailure;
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
    const auto args = arguments.is_object() ? arguments.find("args") : arguments.end();
    if (arguments.is_object() && args != arguments.end() && args->is_object() && !args->empty()) {
        extraArguments.append(dumpCompact(*args));
    }
    const Json record = co_await runWorkflowScriptProcess(scriptPath, extraArguments, environment);
    answer.first = dumpPretty(record);
    answer.second = record.value("ok", Json()) == Json(true);
    co_return answer;
}

std::optional<Message> CodegenService::lastCompiledRunMessage(const Agent &agent)
{
    for (auto message = agent.messages.crbegin(); message != agent.messages.crend(); ++message) {
        if (message->kind == MessageKind::compiledRun && message->payload) {
            return *message;
        }
    }
    return std::nullopt;
}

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
    const QString source = FileIo::readUtf8Strict(scriptPath);
    const Json &payload = *run->payload;
    const QString progressText = textFormOf(payload, "progressText");
    const QString error = textFormOf(payload, "error");
    const auto calls = payload.find("toolCalls");
    const Json toolCalls = calls != payload.end() && !calls->is_null() ? *calls : Json::array();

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
    const bool consistent = decoded.value("consistent", Json()) == Json(true);
    const QString diagnosis = optionalTrimmedText(decoded, "diagnosis").value_or(QString());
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
    if (!diagnosis.isEmpty()) {
        result.diagnosis = diagnosis;
    }
    result.patchedScript = patched;
    co_return result;
}

QCoro::Task<CodegenResult> CodegenService::acceptReviewedScript(QString agentId, QString script)
{
    CodegenResult result;
    const QString scriptPath = AppPaths::instance().agentCodegenScriptPath(agentId);
    try {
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

namespace {

constexpr int kChatRounds = 12;
constexpr int kKnowledgeLoads = 5;

const QStringList &builtInWorkspaceToolNames()
{
    static const QStringList names{u"read_file"_s, u"write_file"_s, u"grep"_s,
                                   u"run_bash_command"_s};
    return names;
}

Json consoleTool(const char *name, const QString &description, Json properties,
                 const QStringList &required = {})
{
    Json parameters = Json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    if (!required.isEmpty()) {
        parameters["required"] = jsonArray(required);
    }
    parameters["additionalProperties"] = false;
    Json function = Json::object();
    function["name"] = name;
    function["description"] = description;
    function["parameters"] = std::move(parameters);
    Json tool = Json::object();
    tool["type"] = "function";
    tool["function"] = std::move(function);
    return tool;
}

Json describedProperty(const char *type, const QString &description)
{
    Json property = Json::object();
    property["type"] = type;
    property["description"] = description;
    return property;
}

Json toolMessage(const QString &callId, const QString &content)
{
    Json message = Json::object();
    message["role"] = "tool";
    message["call_id"] = callId;
    message["content"] = content;
    return message;
}

const QString &chatSystemPreamble()
{
    static const QString text = paragraphs({
        u"You are the assistant embedded in this agent's Codegen Console. The console compiles "
        u"this agent's workflow into a standalone Python script and lets a person review runs of "
        u"that script. You may be messaged conversationally, or invoked on your own to check "
        u"whether the compiled code still matches the workflow and recent run history and update "
        u"it if not -- in either case, ground any conclusion about correctness in actually "
        u"running the script and comparing its real output, never in confidence alone."_s,
        QString(),
        u"You have these tools available. generate_code and review_last_run perform the exact "
        u"same actions as this console's \"Generate Code\" and \"Review Last Run\" buttons:"_s,
        u"- generate_code: (re)compiles the current workflow into a standalone script. Call this "
        u"whenever the person asks you to generate, regenerate, compile, or recompile the script "
        u"-- never write the script out yourself instead of calling it."_s,
        u"- review_last_run: audits the most recent compiled run's derived output against the raw "
        u"data it captured. Call this whenever the person asks you to review, check, or audit the "
        u"last run. If its result includes a proposed fix inside a ```python fenced code block, "
        u"repeat that block verbatim in your reply so the person can apply it."_s,
        u"- read_file: inspect a file in this agent's workspace yourself (a captured run's saved "
        u"output, a file the workflow references, etc.) instead of asking the person to paste its "
        u"contents. Set start_line/end_line to read specific lines -- e.g. to note down line "
        u"numbers before a targeted write_file edit -- or omit them for the whole file. The "
        u"compiled script lives at codegen/workflow.py, relative to this agent's own root "
        u"folder."_s,
        u"- write_file: write a discussed fix straight to codegen/workflow.py (or any other "
        u"workspace file) yourself. Omit start_line/end_line to overwrite the whole file; set "
        u"them to replace just that inclusive line range in an existing file for a small, "
        u"targeted change. After writing, mention what you changed and why -- don't also repeat "
        u"the full script back in your reply."_s,
        u"- grep: search file contents for a regular expression, recursively under a directory or "
        u"within one file, scoped to this agent's own workspace. Use this instead of guessing "
        u"where something is defined or reading files one by one to find it."_s,
        u"- run_bash_command: run a local command in this agent's workspace and see its output -- "
        u"for anything other than actually executing the compiled script itself, e.g. inspecting "
        u"the environment (installed packages, file existence)."_s,
        u"- run_workflow_script: the only way to actually execute codegen/workflow.py for real. "
        u"Refreshes the MCP server snapshot and resolves any needed OAuth tokens automatically "
        u"first -- never try to do either yourself via run_bash_command. Returns the script's "
        u"progress output plus the full raw args/result for every MCP tool call it made. Always "
        u"call this and inspect the raw per-tool-call data before concluding a script -- new or "
        u"revised -- is correct; a script that prints a plausible-looking summary is not evidence "
        u"its summary is actually right (compare the printed numbers against the raw results "
        u"field by field)."_s,
        u"- load_knowledgebase: loads a codegen knowledge base file with curated guidance on "
        u"writing or fixing a compiled script. Before generating or revising codegen/workflow.py "
        u"yourself, call this for \"code_structure\" and \"call_tool_contract\" first, unless you "
        u"already have their guidance from earlier in this conversation -- see the index below "
        u"for what else is available and when it matters."_s,
        QString(),
        u"generate_code stays the way to fully regenerate the script from the workflow text; use "
        u"write_file for a smaller ad hoc fix discussed in conversation instead of regenerating "
        u"everything. review_last_run's own proposed fix is a separate, structured proposal the "
        u"person accepts or rejects explicitly in the console -- don't also write that one to "
        u"disk yourself, just relay it as shown above. You cannot call this agent's own MCP tools "
        u"directly -- the MCP tool catalog listed below is for writing correct call_tool(...) "
        u"code, and run_workflow_script is the only way to actually invoke any of it, by running "
        u"the compiled script."_s,
    });
    return text;
}

// What the model reads of a review started from the chat.
std::pair<QString, bool> reviewContent(const CodegenReviewResult &review)
{
    if (!review.ok) {
        return {review.message, false};
    }
    if (review.consistent) {
        return {review.diagnosis.value_or(u"Consistent -- no issues found."_s), true};
    }
    QString content = review.diagnosis.value_or(u"Found an inconsistency."_s) + u'\n';
    if (review.patchedScript) {
        content += paragraphs(
            {QString(), u"Proposed fix:"_s, kFence + u"python"_s, *review.patchedScript, kFence});
    }
    return {content, true};
}

void logPromptItemFailure(const char *item)
{
    qCDebug(lcCodegen).noquote() << u"CodegenService._buildChatSystemPrompt: %1 failed: %2"_s.arg(
        QString::fromLatin1(item), currentErrorText());
}

} // namespace

Json CodegenService::consoleTools()
{
    Json tools = Json::array();
    tools.push_back(consoleTool(
        "generate_code",
        u"Compiles this agent's current workflow into a standalone Python script, replacing any "
        u"existing one -- the same action as clicking \"Generate Code\". Call this whenever the "
        u"person asks to generate, regenerate, compile, or recompile the script."_s,
        Json::object()));
    tools.push_back(consoleTool(
        "review_last_run",
        u"Audits the compiled script's most recent run: checks whether its derived output is "
        u"actually supported by the raw data every tool call in that run captured -- the same "
        u"action as clicking \"Review Last Run\". Call this whenever the person asks to review, "
        u"check, or audit the last run. Returns a diagnosis and, if an inconsistency is found, a "
        u"corrected script."_s,
        Json::object()));
    Json runProperties = Json::object();
    runProperties["args"] = describedProperty(
        "object", u"JSON arguments to pass the script, for a workflow with a declared ## Input "
                  u"section (matches tool_schema.json's properties). Omit entirely for a "
                  u"zero-input workflow."_s);
    tools.push_back(consoleTool(
        "run_workflow_script",
        u"Runs this agent's compiled codegen/workflow.py for real, refreshing the MCP server "
        u"snapshot and silently resolving any needed OAuth tokens first. Returns the script's "
        u"plain progress output plus the full raw args/result for every MCP tool call it made, "
        u"so you can compare what it printed against what actually happened -- never conclude a "
        u"script is correct without calling this first."_s,
        std::move(runProperties)));
    Json loadProperties = Json::object();
    loadProperties["name"] =
        describedProperty("string", u"The KB filename without extension (e.g. \"code_structure\", "
                                    u"\"call_tool_contract\")."_s);
    tools.push_back(consoleTool(
        "load_knowledgebase",
        u"Loads a codegen knowledge base file with curated guidance on writing or fixing a "
        u"compiled workflow script -- e.g. how call_tool's return value works, or what "
        u"run_workflow_script does internally. See the index for available names."_s,
        std::move(loadProperties), {u"name"_s}));
    return tools;
}

Json CodegenService::builtInWorkspaceTools()
{
    Json tools = Json::array();
    for (const Json &schema : ToolsService::schemasForCapabilities({u"files"_s, u"shell"_s})) {
        if (builtInWorkspaceToolNames().contains(
                textFormOf(objectOr(schema, "function"), "name"))) {
            tools.push_back(schema);
        }
    }
    return tools;
}

Json CodegenService::chatTools()
{
    Json tools = consoleTools();
    for (const Json &tool : builtInWorkspaceTools()) {
        tools.push_back(tool);
    }
    return tools;
}

QCoro::Task<CodegenChatResult> CodegenService::sendChatMessage(
    std::shared_ptr<Agent> agent, QString userText, QList<Message> history,
    std::optional<QString> llmId, LlmTextDeltaCallback onTextDelta,
    LlmTextDeltaCallback onThinkingDelta, ChatToolMessageCallback onToolMessage)
{
    CodegenChatResult result;
    std::optional<QString> failure;
    try {
        const QString agentId = agent->id;
        const QString system = co_await buildChatSystemPrompt(agent);
        const std::optional<QString> storedResponseId = loadChatResponseId(agentId);

        Json priorMessages = Json::array();
        for (const Message &message : history) {
            if (!message.isToolEvent) {
                priorMessages.push_back(
                    chatMessage(message.isUser ? "user" : "assistant", message.text));
            }
        }
        Json turnMessages = Json::array();
        turnMessages.push_back(chatMessage("system", system));
        turnMessages.push_back(chatMessage("user", userText));
        const Json tools = chatTools();

        QList<Message> toolEvents;
        int knowledgeLoads = 0;
        Json reply = Json::object();
        bool lastAskedForTools = false;
        for (int round = 0; round < kChatRounds; ++round) {
            PlannerTurnOptions options;
            options.llmId = llmId;
            options.priorMessages = priorMessages;
            options.previousResponseId = storedResponseId;
            options.tools = tools;
            options.onTextDelta = onTextDelta;
            options.onThinkingDelta = onThinkingDelta;
            Json messages = turnMessages;
            reply = co_await LlmService::instance().completePlannerJson(std::move(messages),
                                                                        std::move(options));
            const Json toolCalls = arrayOr(reply, "tool_calls");
            lastAskedForTools = !toolCalls.empty();
            if (!lastAskedForTools) {
                break;
            }
            for (const Json &item : objectElements(arrayOr(reply, "turn_items"))) {
                turnMessages.push_back(item);
            }
            for (const Json &call : objectElements(toolCalls)) {
                const QString id = textFormOf(call, "id");
                const auto function = call.find("function");
                const Json functionValue = function != call.end() ? *function : Json();
                const QString name = textFormOf(functionValue, "name");
                const QString argumentsText = chatToolArgumentsText(functionValue);
                const Json arguments = decodeChatToolArguments(argumentsText);
                if (name == u"load_knowledgebase"_s) {
                    if (knowledgeLoads >= kKnowledgeLoads) {
                        turnMessages.push_back(
                            toolMessage(id, u"Knowledge base load limit reached for this turn."_s));
                        continue;
                    }
                    ++knowledgeLoads;
                }
                const std::pair<QString, bool> outcome = co_await executeChatTool(
                    agent, name, arguments, llmId, onTextDelta, onThinkingDelta);
                const QString &content = outcome.first;
                const bool succeeded = outcome.second;
                turnMessages.push_back(toolMessage(id, content));

                ToolStreamEvent event;
                event.kind = succeeded ? u"result"_s : u"error"_s;
                event.id = id;
                event.name = name;
                event.arguments = argumentsText;
                event.output = summarizeToolResult(content);
                const Message shown = chatLine(event.toDisplayText(), ChatLineFrom::toolEvent);
                toolEvents.append(shown);
                if (onToolMessage) {
                    onToolMessage(shown);
                }
            }
        }

        // A reply whose tool calls got no outputs cannot be chained to: the next message then
        // continues from the id stored before this one.
        if (!lastAskedForTools) {
            const QString responseId = textFormOf(reply, "response_id");
            saveChatResponseId(agentId, responseId.isEmpty() ? std::nullopt
                                                             : std::optional<QString>(responseId));
        }
        const QString text = EcmaText::trimmed(textFormOf(reply, "text"));
        if (text.isEmpty()) {
            result.message = u"The model did not return a reply."_s;
        } else {
            QList<Message> added = toolEvents;
            added.append(chatLine(text, ChatLineFrom::assistant));
            QList<Message> whole = co_await appendChatTurns(agentId, std::move(added));
            result.ok = true;
            result.message = u"Reply received."_s;
            result.history = std::move(whole);
        }
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        qCDebug(lcCodegen).noquote() << u"CodegenService.sendChatMessage failed: "_s + *failure;
        result = CodegenChatResult{false, u"Chat failed: "_s + *failure, {}};
    }
    co_return result;
}

QCoro::Task<QString> CodegenService::buildChatSystemPrompt(std::shared_ptr<Agent> agent)
{
    const AppPaths &paths = AppPaths::instance();
    QStringList lines;
    try {
        const std::optional<QString> index = FileIo::readUtf8IfExists(paths.codegenKbIndexPath());
        if (index && !EcmaText::trimmed(*index).isEmpty()) {
            lines << QString()
                  << u"Knowledge base -- use load_knowledgebase(name) to fetch a full file:"_s
                  << EcmaText::trimmed(*index);
        }
    } catch (...) {
        logPromptItemFailure("KB index read");
    }

    std::optional<QString> body;
    try {
        const QString document = co_await m_planner.readPlan(agent->id);
        body = PlannerService::workflowExecutionBody(document);
    } catch (...) {
        logPromptItemFailure("workflow read");
    }
    if (body && !EcmaText::trimmed(*body).isEmpty()) {
        lines << QString() << u"Current workflow steps:"_s << *body;
    }

    std::optional<Json> catalogue;
    try {
        const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
        catalogue = co_await buildToolCatalog(agent, selectedServers(configs, agent->mcpServers));
    } catch (...) {
        logPromptItemFailure("tool catalog");
    }
    if (catalogue) {
        lines << QString() << u"MCP tools available to the compiled script (JSON):"_s
              << dumpPretty(*catalogue);
    }

    try {
        const QString scriptPath = paths.agentCodegenScriptPath(agent->id);
        if (FileIo::isFile(scriptPath)) {
            const QString script = FileIo::readUtf8Strict(scriptPath);
            lines << QString() << u"Current compiled script (workflow.py):"_s
                  << kFence + u"python"_s << script << kFence;
        }
    } catch (...) {
        logPromptItemFailure("script read");
    }

    if (const std::optional<Message> run = lastCompiledRunMessage(*agent)) {
        const Json &payload = *run->payload;
        lines << QString() << u"Most recent compiled run's own output:"_s
              << textFormOf(payload, "progressText");
        const QString error = textFormOf(payload, "error");
        if (!error.isEmpty()) {
            lines << u"That run exited with an error:"_s << error;
        }
        const auto calls = payload.find("toolCalls");
        const Json toolCalls = calls != payload.end() && !calls->is_null() ? *calls : Json::array();
        lines << u"That run's raw tool-call data (JSON):"_s << dumpPretty(toolCalls);
    }
    co_return chatSystemPreamble() + paragraphs(lines);
}

QCoro::Task<std::pair<QString, bool>>
CodegenService::executeChatTool(std::shared_ptr<Agent> agent, QString name, Json arguments,
                                std::optional<QString> llmId, LlmTextDeltaCallback onTextDelta,
                                LlmTextDeltaCallback onThinkingDelta)
{
    std::pair<QString, bool> answer{QString(), false};
    if (builtInWorkspaceToolNames().contains(name)) {
        std::optional<QString> failure;
        try {
            const ToolExecutionResult result =
                co_await ToolsService::instance().executeLocalTool(name, arguments, agent->id);
            if (result.success()) {
                answer = {result.rawOutput(), true};
            } else {
                answer.first = result.error().value_or(result.summary());
            }
        } catch (...) {
            failure = currentErrorText();
        }
        if (failure) {
            answer.first = u"Error running %1: %2"_s.arg(name, *failure);
        }
    } else if (name == u"run_workflow_script"_s) {
        answer = co_await executeRunWorkflowScript(std::move(agent), std::move(arguments));
    } else if (name == u"load_knowledgebase"_s) {
        answer = {executeLoadKnowledgebaseCodegen(EcmaText::trimmed(textFormOf(arguments, "name"))),
                  true};
    } else if (name == u"generate_code"_s) {
        const CodegenResult result = co_await generateForAgent(
            std::move(agent), std::move(llmId), std::move(onTextDelta), std::move(onThinkingDelta));
        answer = {result.message, result.ok};
    } else if (name == u"review_last_run"_s) {
        const CodegenReviewResult review = co_await reviewLastRun(
            std::move(agent), std::move(llmId), std::move(onTextDelta), std::move(onThinkingDelta));
        answer = reviewContent(review);
    } else {
        answer.first = u"Unknown tool: "_s + name;
    }
    co_return answer;
}

QString CodegenService::executeLoadKnowledgebaseCodegen(const QString &name)
{
    return KnowledgeBaseFolder::loadFile(AppPaths::instance().codegenKbPath(), name);
}

std::optional<QString> CodegenService::loadChatResponseId(const QString &agentId)
{
    try {
        const std::optional<QString> text =
            FileIo::readUtf8IfExists(AppPaths::instance().agentCodegenChatSessionPath(agentId));
        if (!text) {
            return std::nullopt;
        }
        const QString id = EcmaText::trimmed(textFormOf(parseJson(*text), "lastResponseId"));
        if (!id.isEmpty()) {
            return id;
        }
    } catch (...) {
        qCDebug(lcCodegen).noquote()
            << u"CodegenService._loadChatResponseId failed: "_s + currentErrorText();
    }
    return std::nullopt;
}

void CodegenService::saveChatResponseId(const QString &agentId, const std::optional<QString> &id)
{
    try {
        const AppPaths &paths = AppPaths::instance();
        FileIo::ensureDirectory(paths.agentCodegenPath(agentId));
        Json session = Json::object();
        session["lastResponseId"] = jsonOrNull(id);
        FileIo::writeBytesAtomic(paths.agentCodegenChatSessionPath(agentId),
                                 dumpCompactUtf8(session));
    } catch (...) {
        qCDebug(lcCodegen).noquote()
            << u"CodegenService._saveChatResponseId failed: "_s + currentErrorText();
    }
}

QString CodegenService::chatToolArgumentsText(const Json &function)
{
    const QString empty = u"{}"_s;
    if (!function.is_object()) {
        return empty;
    }
    const auto arguments = function.find("arguments");
    if (arguments == function.end()) {
        return empty;
    }
    if (arguments->is_string()) {
        const QString text = arguments->get<QString>();
        return EcmaText::trimmed(text).isEmpty() ? empty : text;
    }
    try {
        return dumpCompact(*arguments);
    } catch (...) {
        return empty;
    }
}

Json CodegenService::decodeChatToolArguments(const QString &text)
{
    std::optional<Json> decoded = tryParseJson(text.toUtf8());
    return decoded && decoded->is_object() ? std::move(*decoded) : Json::object();
}

QString CodegenService::summarizeToolResult(const QString &content)
{
    return ToolStreamEvent::shortOutput(content);
}

Message CodegenService::chatLine(const QString &text, ChatLineFrom from)
{
    Message message;
    message.text = text;
    message.isUser = from == ChatLineFrom::person;
    message.isToolEvent = from == ChatLineFrom::toolEvent;
    message.timestamp = Timestamp::now();
    return message;
}

std::optional<QList<Message>> CodegenService::readChatFile(const QString &path)
{
    QList<Message> messages;
    const std::optional<QString> text = FileIo::readUtf8IfExists(path);
    if (!text) {
        return messages;
    }
    const Json list = parseJson(*text);
    if (!list.is_array()) {
        return std::nullopt;
    }
    for (const Json &entry : objectElements(list)) {
        messages.append(Message::fromJson(entry));
    }
    return messages;
}

QCoro::Task<QList<Message>> CodegenService::loadChatHistory(QString agentId)
{
    co_return loadChatFile(AppPaths::instance().agentCodegenChatPath(agentId))
        .value_or(QList<Message>());
}

std::optional<QList<Message>> CodegenService::loadChatFile(const QString &path)
{
    try {
        return readChatFile(path);
    } catch (...) {
        qCDebug(lcCodegen).noquote()
            << u"CodegenService.loadChatHistory failed: "_s + currentErrorText();
    }
    return std::nullopt;
}

QCoro::Task<QList<Message>> CodegenService::appendChatTurns(QString agentId,
                                                            QList<Message> messages)
{
    const AppPaths &paths = AppPaths::instance();
    const QString path = paths.agentCodegenChatPath(agentId);
    std::optional<QList<Message>> history = loadChatFile(path);
    if (!history) {
        // Written over below: the bytes that did not load are kept first.
        const QString copy = FileIo::keepCorruptCopy(path, FileIo::readBytes(path));
        qCWarning(lcCodegen).noquote()
            << u"Kept unreadable codegen chat of agent %1 as %2"_s.arg(agentId, copy);
        history.emplace();
    }
    history->append(messages);
    FileIo::ensureDirectory(paths.agentCodegenPath(agentId));
    Json list = Json::array();
    for (const Message &message : *history) {
        list.push_back(message.toJson());
    }
    FileIo::writeBytesAtomic(path, dumpPrettyUtf8(list));
    QList<Message> whole = *history;
    co_return whole;
}

} // namespace tovrin
