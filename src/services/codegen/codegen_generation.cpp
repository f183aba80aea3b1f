// The compile: the planner model writes the script (and the schema of its arguments) from the
// workflow document and the selected servers' tools, then the folder's files are written.

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "platform/program_path.h"
#include "services/child_process.h"
#include "services/codegen/codegen_logging.h"
#include "services/codegen/codegen_prompts.h"
#include "services/codegen/codegen_service.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/mcp/mcp_service.h"
#include "services/tools/tools_service.h"

#include <QCryptographicHash>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using codegen::chatMessage;
using codegen::decodeObject;
using codegen::inputModePrompt;
using codegen::kFence;
using codegen::plainModePrompt;

CodegenResult refused(const QString &message)
{
    return CodegenResult{false, message, std::nullopt};
}

// Compiles the file named by the first argument without running it; a failure prints the
// interpreter's reason and line and exits with 1.
const QString kCompileCheck = uR"py(import sys
try:
    with open(sys.argv[1], encoding="utf-8") as source:
        compile(source.read(), "workflow.py", "exec")
except (SyntaxError, ValueError) as error:
    line = getattr(error, "lineno", None)
    reason = getattr(error, "msg", None) or str(error)
    print(reason + (" at line %d" % line if line else ""), file=sys.stderr)
    sys.exit(1)
)py"_s;

// A check that has not ended by then has met an interpreter that hangs; the script is refused.
constexpr std::chrono::seconds kCompileCheckLimit{30};

// Why the script does not compile under the interpreter that runs compiled scripts (the first
// of "python" and "python3" on the PATH that starts), or none when it compiles. Nothing of the
// script runs and nothing is written beside the agent's files.
QCoro::Task<std::optional<QString>> syntaxErrorOf(QString script)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        co_return u"no temporary folder for the check: "_s + folder.errorString();
    }
    const QString path = folder.filePath(u"workflow.py"_s);
    FileIo::writeTextAtomic(path, script);
    for (const QString &name : {u"python"_s, u"python3"_s}) {
        const std::optional<QString> interpreter = platform::findProgramOnPath(name);
        if (!interpreter) {
            continue;
        }
        ChildProcess child(*interpreter, {u"-c"_s, kCompileCheck, path}, folder.path());
        child.closeStandardInput();
        child.addEnvironment(
            {{u"PYTHONDONTWRITEBYTECODE"_s, u"1"_s}, {u"PYTHONIOENCODING"_s, u"utf-8"_s}});
        try {
            co_await child.start();
        } catch (const Exception &error) {
            qCDebug(lcCodegen).noquote()
                << u"Script check interpreter %1 did not start: %2"_s.arg(name, error.toText());
            continue;
        }
        const bool exited = co_await child.waitForExit(kCompileCheckLimit);
        if (!exited) {
            co_await child.killTree();
            co_return u"the check by %1 did not end within %2 seconds"_s.arg(name).arg(
                kCompileCheckLimit.count());
        }
        if (child.exitCode() == 0) {
            co_return std::nullopt;
        }
        const QString reason = child.standardError().trimmed();
        co_return reason.isEmpty() ? u"%1 exited with code %2"_s.arg(name).arg(child.exitCode())
                                   : reason.split(u'\n').last().trimmed();
    }
    co_return u"no Python interpreter found on PATH to check it (tried: python, python3)"_s;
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

} // namespace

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

    // A reply in prose, or a script cut short, would replace a working script and fail every
    // later run; it is compiled (not run) by the interpreter that runs compiled scripts first.
    const std::optional<QString> syntaxError = co_await syntaxErrorOf(script);
    if (syntaxError) {
        co_return refused(u"The model's reply is not a Python script that compiles ("_s
                          + *syntaxError
                          + u"), so nothing was saved; the previous compiled script stays as it "
                            u"was."_s);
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

} // namespace tovrin
