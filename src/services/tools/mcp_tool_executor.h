#pragma once

#include "models/json_support.h"
#include "models/tool_execution_result.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tovrin {

class AgentWorkspaceService;
class McpToolModificationParser;
class PlannerService;
class ToolsService;
struct McpServerConfig;

// The MCP side of the tool service: the schemas a model sees for MCP tools (with the
// save-to-file variants an agent's workflow declares), one MCP tool call from the catalogue
// lookup to its result, and the offloading of large outputs into the agent's workspace. Asks
// McpService::instance() at every use and keeps no reference to it.
class McpToolExecutor final
{
public:
    McpToolExecutor(ToolsService &tools, AgentWorkspaceService &workspace, PlannerService &planner,
                    const McpToolModificationParser &parser);
    Q_DISABLE_COPY_MOVE(McpToolExecutor)

    // What an output becomes after the offload or save step: the text handed on, the metadata
    // it adds and the file artifacts.
    struct McpOffloadOutcome
    {
        QString output;
        Json metadata = Json::object();
        std::vector<Json> artifacts;
    };

    // The largest output handed to the model whole, in UTF-16 code units.
    static constexpr qsizetype kInlineOutputLimit = 6000;
    static constexpr QStringView kSaveToFileSuffix = u"_save_to_file";

    // Sets "mcpServerName" and, with a working folder, "mcpServerCwd" and the description's note
    // on the listed function object.
    static void enrichMcpToolDefinition(Json &function, const McpServerConfig &config);
    // The function object of the save-to-file variant of a listed tool; function is unchanged.
    static Json buildSaveToFileVariantDefinition(const Json &function);
    // The schemas followed by the save-to-file variants of the tools the agent's workflow
    // declares, in the order of their base tools. Without an agent id, none are added.
    QCoro::Task<std::vector<Json>> appendSaveToFileVariants(std::vector<Json> schemas,
                                                            QString agentId);
    // The tool names the agent's workflow marks for saving to a file; empty for a blank agent id,
    // a blank document and on any error.
    QCoro::Task<QSet<QString>> declaredSaveToFileToolNames(QString agentId);

    // Runs the MCP tool the agent's catalogue offers under toolName (or, for a save-to-file
    // name, under its base name). Answers the failures "tool_not_found", "invalid_mcp_tool" and
    // "mcp_server_unavailable" itself; raises for a path argument that leaves the workspace and
    // for folders it cannot create. A failed call never saves or offloads its error text.
    QCoro::Task<ToolExecutionResult> executeMcpTool(QString toolName, Json arguments,
                                                    QString agentId, QStringList serverIds,
                                                    QString executionId, QString callId);

    // The arguments as the server receives them: unchanged for a server with a working folder,
    // else through the workspace path policy of the base tool. Throws ArgumentError as
    // AgentWorkspaceService::normalizeToolArgs does.
    Json prepareMcpToolArgs(const QString &agentId, const Json &arguments,
                            const McpServerConfig &config, const QString &serverName,
                            const QString &baseToolName) const;
    static bool hasConfiguredCwd(const McpServerConfig &config);
    // Creates the missing parent folders of the tool's output-folder arguments; throws
    // FileSystemException when one cannot be made.
    static void ensureParentDirectoriesForToolArgs(const Json &arguments, const QString &serverName,
                                                   const QString &baseToolName);
    // {"mcp_access_denied": record} when the trimmed output is a JSON access denial, else {}.
    static Json mcpAccessDeniedMetadata(const QString &toolName, const QString &rawOutput,
                                        const QString &serverId);

    // With a save path, saves the output there; else writes an output longer than the inline
    // limit to "./files/_raw/<tool>_<hash>.json" and hands on a notice with a preview. A failed
    // write hands the output on unchanged.
    McpOffloadOutcome offloadLargeMcpOutputIfNeeded(const QString &agentId,
                                                    const QString &rawOutput,
                                                    const std::optional<QString> &resultKey,
                                                    const std::optional<QString> &savePath,
                                                    const QString &callId,
                                                    const QString &toolName) const;
    // Writes the output (pretty JSON when it parses, wrapped under the result key when one is
    // given) to the save path and hands on a notice naming the written file.
    McpOffloadOutcome saveMcpOutputAs(const QString &agentId, const QString &rawOutput,
                                      const std::optional<QString> &resultKey,
                                      const QString &savePath) const;

    // "./files/_raw/<stem>_<hash>.json" for a tool name and the seed of its call.
    static QString offloadPathFor(const QString &toolName, const QString &seed);

private:
    ToolsService &m_tools;
    AgentWorkspaceService &m_workspace;
    PlannerService &m_planner;
    const McpToolModificationParser &m_parser;
};

} // namespace tovrin
