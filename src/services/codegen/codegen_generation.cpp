// The compile: the planner model writes the script (and the schema of its arguments) from the
// workflow document and the selected servers' tools, then the folder's files are written.

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/timestamp.h"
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

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcCodegen, "tovrin.codegen")

using codegen::chatMessage;
using codegen::decodeObject;
using codegen::inputModePrompt;
using codegen::kFence;
using codegen::plainModePrompt;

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
