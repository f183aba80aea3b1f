#pragma once

#include "models/agent.h"
#include "models/codegen_chat_result.h"
#include "models/codegen_result.h"
#include "models/codegen_review_result.h"
#include "models/codegen_status.h"
#include "models/mcp_server_config.h"
#include "services/llm/llm_callbacks.h"
#include "services/workflow/planner_service.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tovrin {

class McpOAuthClient;

// Compiles an agent's saved workflow document into a standalone Python script in the agent's
// "codegen" folder ("workflow.py", "tool_schema.json", "mcp_servers.json", "meta.json"), tells
// whether that script still matches the document, lists, locates and deletes the folder's
// files, runs and reviews the script, and holds the console chat about it ("chat.json"). All its
// state is on disk, so any number of instances work over the same folders; the paths, the tool
// catalogue, the gateway and the MCP client are asked through their instance().
class CodegenService final
{
public:
    // Called with each line of a running script's standard output as it arrives.
    using ScriptLineCallback = std::function<void(const QString &line)>;

    CodegenService();
    ~CodegenService();
    Q_DISABLE_COPY_MOVE(CodegenService)

    // How long a compiled script may run before it is killed with everything it started: 300
    // seconds unless set otherwise. One setting for the process, since every caller makes its
    // own instance.
    static std::chrono::milliseconds scriptTimeLimit();
    static void setScriptTimeLimit(std::chrono::milliseconds limit);

    // Asks the planner model for a script (and, for a workflow with an Input section, the
    // schema of its arguments) and writes the folder's files, "meta.json" last. Never throws:
    // every failure is a result with ok false, and a refused reply writes nothing.
    QCoro::Task<CodegenResult> generateForAgent(std::shared_ptr<Agent> agent,
                                                std::optional<QString> llmId = std::nullopt,
                                                LlmTextDeltaCallback onTextDelta = {},
                                                LlmTextDeltaCallback onThinkingDelta = {});
    // Whether the script exists and "meta.json" records the hash of the current workflow
    // document. Never throws: an unreadable or malformed metadata file gives false (logged).
    QCoro::Task<bool> isCompiledArtifactValid(QString agentId);
    QCoro::Task<CodegenStatus> statusForAgent(QString agentId);
    // Rewrites "mcp_servers.json" from the agent's selected servers. Never creates the folder:
    // a missing folder, like any file error, reaches the caller.
    QCoro::Task<> refreshMcpServersSnapshot(std::shared_ptr<Agent> agent);
    // Deletes the whole codegen folder, the console chat included. Never throws (logged).
    QCoro::Task<> deleteCompiledArtifact(QString agentId);
    // The names of the plain files directly in the folder, in code-unit order; none without it.
    QCoro::Task<QStringList> listArtifactFiles(QString agentId);
    // The folder's path, the native separator and the file name.
    QString artifactFilePath(const QString &agentId, const QString &fileName) const;

    // Runs the script under "python", else "python3" (found on PATH, started directly) in its
    // folder with this program's environment, "PYTHONUNBUFFERED" "1", "PYTHONDONTWRITEBYTECODE"
    // "1", "PYTHONIOENCODING" "utf-8", the shipped helper module's folder first on "PYTHONPATH"
    // and the extra variables, and gives the compiled-run record once it has ended: the
    // start-failure record when neither interpreter starts, exit code -1 after the time limit or a
    // cancellation. Only errors other than a failed start reach the caller.
    QCoro::Task<Json> runWorkflowScriptProcess(QString scriptPath, QStringList extraArguments,
                                               QMap<QString, QString> extraEnvironment,
                                               ScriptLineCallback onLine = {},
                                               LlmCancelPredicate shouldCancel = {});
    // The extra environment of every script run of the agent: "MCP_OAUTH_TOKEN_<ID>" with the
    // bearer token of each selected streamable-http server that has a stored grant,
    // "MCP_SERVER_ENV_<ID>" with what the program itself gives each selected server (compact
    // JSON) and "MCP_SERVER_HEADERS_<ID>" with the profile headers of an HTTP server. Throws
    // McpOAuthRequiredException when a signed-in server's token is gone; the values are never
    // logged.
    QCoro::Task<QMap<QString, QString>> resolveOAuthEnvForRun(std::shared_ptr<Agent> agent);
    static QString oauthEnvVarName(const QString &serverId);
    static QString serverEnvVarName(const QString &serverId);
    static QString serverHeadersEnvVarName(const QString &serverId);
    static QString serverRootsEnvVarName(const QString &serverId);

    // The codegen console's run_workflow_script tool: the record as indented JSON text and
    // whether the run succeeded, or a refusal text. Errors other than a needed sign-in reach the
    // caller.
    QCoro::Task<std::pair<QString, bool>> executeRunWorkflowScript(std::shared_ptr<Agent> agent,
                                                                   Json arguments);

    // The newest Run Console message of kind "compiled_run" that carries a record.
    static std::optional<Message> lastCompiledRunMessage(const Agent &agent);
    // Asks the planner model whether the newest compiled run's printed output is supported by
    // the data its tool calls returned, and for a corrected script when it is not. Never throws.
    QCoro::Task<CodegenReviewResult> reviewLastRun(std::shared_ptr<Agent> agent,
                                                   std::optional<QString> llmId = std::nullopt,
                                                   LlmTextDeltaCallback onTextDelta = {},
                                                   LlmTextDeltaCallback onThinkingDelta = {});
    // Overwrites an existing "workflow.py" with the reviewed script ("meta.json" untouched).
    // Never throws.
    QCoro::Task<CodegenResult> acceptReviewedScript(QString agentId, QString script);

    // Receives each tool-event message of a console chat message as soon as it is made.
    using ChatToolMessageCallback = std::function<void(const Message &message)>;
    // One console chat message: the planner model with the console and workspace tools for at
    // most 12 rounds, then the tool events and the reply appended to "chat.json". history is
    // the chat so far, sent as prior messages without its tool events. Never throws.
    QCoro::Task<CodegenChatResult>
    sendChatMessage(std::shared_ptr<Agent> agent, QString userText, QList<Message> history,
                    std::optional<QString> llmId, LlmTextDeltaCallback onTextDelta,
                    LlmTextDeltaCallback onThinkingDelta, ChatToolMessageCallback onToolMessage);
    // The console chat; empty when "chat.json" is missing or does not load (logged).
    QCoro::Task<QList<Message>> loadChatHistory(QString agentId);
    // Adds the messages to the chat and writes it whole, creating the folder; gives the new
    // chat. A "chat.json" that exists and does not load is kept beside it first
    // ("chat.json.corrupt-<UTC milliseconds>"). File errors reach the caller.
    QCoro::Task<QList<Message>> appendChatTurns(QString agentId, QList<Message> messages);
    // Who a console chat line is from.
    enum class ChatLineFrom { person, assistant, toolEvent };
    // A console chat line of kind "text", stamped with the current local time.
    static Message chatLine(const QString &text, ChatLineFrom from);
    // The tools offered to the console's model, in order: the four console tools, then the
    // workspace tools.
    static Json chatTools();

private:
    // Adds the variables with what the program itself gives the server: for stdio its launch
    // environment, for HTTP the configured and profile variables and the profile's headers;
    // then the roots the agent's runs offer the server.
    QCoro::Task<> addServerLayers(QString agentId, McpServerConfig config,
                                  QMap<QString, QString> &environment);
    friend class CodegenServiceTestPeer;

    // The configurations whose id is one of the agent's servers, in configuration order.
    static std::vector<McpServerConfig> selectedServers(const std::vector<McpServerConfig> &configs,
                                                        const QStringList &serverIds);
    // What the generator model sees of the selected servers' tools: one entry per tool schema
    // with "server_id", "tool_name", "description" and "parameters".
    QCoro::Task<Json> buildToolCatalog(std::shared_ptr<Agent> agent,
                                       std::vector<McpServerConfig> selected);
    // The snapshot object keyed by server id. Environments are left out ("env" is {}): the
    // script receives them through its process environment, so no secret is kept in the folder.
    static Json serversSnapshot(const std::vector<McpServerConfig> &selected);
    static bool workflowHasInputSection(const QString &body);
    static QString stripCodeFence(const QString &text);
    // SHA-256 of the text's UTF-8 bytes, as 64 lower-case hexadecimal digits.
    static QString hashWorkflow(const QString &text);

    // One planner-model turn with no tools or history: the reply's text trimmed and without a
    // code fence. The gateway's failures reach the caller.
    QCoro::Task<QString> askPlannerModel(QString system, QString user, std::optional<QString> llmId,
                                         LlmTextDeltaCallback onTextDelta,
                                         LlmTextDeltaCallback onThinkingDelta);
    // The compile after its checks of the workflow; throws for the failures that the caller
    // reports as "Code generation failed".
    QCoro::Task<CodegenResult> compile(std::shared_ptr<Agent> agent, std::optional<QString> llmId,
                                       LlmTextDeltaCallback onTextDelta,
                                       LlmTextDeltaCallback onThinkingDelta);

    QCoro::Task<CodegenReviewResult> review(std::shared_ptr<Agent> agent,
                                            std::optional<QString> llmId,
                                            LlmTextDeltaCallback onTextDelta,
                                            LlmTextDeltaCallback onThinkingDelta);

    // The console's own tools, and the file and shell tools it offers (read_file, write_file,
    // grep, run_bash_command) in catalogue order.
    static Json consoleTools();
    static Json builtInWorkspaceTools();
    QCoro::Task<QString> buildChatSystemPrompt(std::shared_ptr<Agent> agent);
    // Runs one tool call of the chat: its content for the model and whether it succeeded.
    // Errors of run_workflow_script other than a needed sign-in reach the caller.
    QCoro::Task<std::pair<QString, bool>> executeChatTool(std::shared_ptr<Agent> agent,
                                                          QString name, Json arguments,
                                                          std::optional<QString> llmId,
                                                          LlmTextDeltaCallback onTextDelta,
                                                          LlmTextDeltaCallback onThinkingDelta);
    static QString executeLoadKnowledgebaseCodegen(const QString &name);
    // The stored response id of the chat; none when missing, blank or unreadable (logged).
    static std::optional<QString> loadChatResponseId(const QString &agentId);
    // Writes "chat_session.json"; failures are logged, never raised.
    static void saveChatResponseId(const QString &agentId, const std::optional<QString> &id);
    // A tool call's argument text: the "arguments" text of function, "{}" when blank or absent,
    // other values as compact JSON.
    static QString chatToolArgumentsText(const Json &function);
    // The argument text as an object; anything but a JSON object gives an empty one.
    static Json decodeChatToolArguments(const QString &text);
    static QString summarizeToolResult(const QString &content);
    // The chat a "chat.json" holds: empty for a missing file, none when it does not load.
    static std::optional<QList<Message>> readChatFile(const QString &path);
    // readChatFile with its errors logged as a failed load: none when the file does not load.
    static std::optional<QList<Message>> loadChatFile(const QString &path);

    PlannerService m_planner;
    // The bearer tokens of signed-in remote servers.
    std::unique_ptr<McpOAuthClient> m_oauthTokens;
};

} // namespace tovrin
