#pragma once

#include "models/agent.h"
#include "models/codegen_result.h"
#include "models/codegen_status.h"
#include "models/mcp_server_config.h"
#include "services/llm/llm_callbacks.h"
#include "services/workflow/planner_service.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

// Compiles an agent's saved workflow document into a standalone Python script in the agent's
// "codegen" folder ("workflow.py", "tool_schema.json", "mcp_servers.json", "meta.json"), tells
// whether that script still matches the document, and lists, locates and deletes the folder's
// files. All its state is on disk, so any number of instances work over the same folders; the
// paths, the tool catalogue, the gateway and the MCP client are asked through their instance().
class CodegenService final
{
public:
    CodegenService();
    Q_DISABLE_COPY_MOVE(CodegenService)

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

private:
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

    // The compile after its checks of the workflow; throws for the failures that the caller
    // reports as "Code generation failed".
    QCoro::Task<CodegenResult> compile(std::shared_ptr<Agent> agent, std::optional<QString> llmId,
                                       LlmTextDeltaCallback onTextDelta,
                                       LlmTextDeltaCallback onThinkingDelta);

    PlannerService m_planner;
};

} // namespace tovrin
