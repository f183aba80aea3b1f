#pragma once

#include "models/a2a/chat_message_execution_context.h"
#include "models/a2a/delegate_work_execution_context.h"
#include "models/a2a/send_message_execution_context.h"
#include "models/json_support.h"
#include "models/planner_workflow_validation_result.h"
#include "models/tool_execution_result.h"
#include "services/a2a/agent2agent_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/memory_service.h"
#include "services/agents/skill_service.h"
#include "services/iim/iim_module.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_tool_modification_parser.h"
#include "services/task_scope.h"
#include "services/tools/bash_tool.h"
#include "services/tools/built_in_capability_definition.h"
#include "services/tools/codex_tool.h"
#include "services/tools/file_functions_tool.h"
#include "services/tools/mcp_tool_executor.h"
#include "services/tools/mcp_tool_schema_source.h"
#include "services/tools/memory_tool.h"
#include "services/tools/shell_tool.h"
#include "services/tools/skill_tool.h"
#include "services/tools/workspace_action_handlers.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_workspace_service.h"

#include <QFuture>
#include <QHash>
#include <QString>
#include <QStringList>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

template <typename T> class QPromise;

namespace tovrin {

class AppPaths;
class IncomingWorkNotifier;
class IncomingWorkPathCheck;

// The hub of the tools a language model may call: the catalogue of tool schemas (the selectable
// built-in capabilities, the workspace actions, the agent's MCP tools), cached per agent and MCP
// server set, and the dispatcher that executes a built-in tool by name and answers with a
// ToolExecutionResult. Process-wide, created on first use.
class ToolsService final
{
public:
    using ToolList = std::vector<Json>;
    // A cached tool list is shared by every caller; copy a schema before changing it.
    using SharedToolList = std::shared_ptr<const ToolList>;
    // Judges a workflow document that a run proposes against the agent's current one: ok with
    // the document to offer (empty: the proposal as given), or the reason to refuse it.
    using WorkflowValidation = std::function<PlannerWorkflowValidationResult(
        const QString &currentText, const QString &proposedText)>;

    static ToolsService &instance();
    static void resetInstance();
    ~ToolsService();
    Q_DISABLE_COPY_MOVE(ToolsService)

    // The three capabilities an agent can select, in the order files, memory, shell.
    static std::vector<BuiltInCapabilityDefinition> selectableCapabilities();
    // The schemas of the capabilities whose keys are given (exact case), in catalogue order.
    static ToolList schemasForCapabilities(const QStringList &keys);
    // The thirteen workspace actions offered to every run, before the run engine filters them.
    static ToolList alwaysAvailableToolSchemas();

    // The schemas of the workspace actions, each built fresh.
    static Json requestUserInputDefinition();
    static Json requestFileAccessDefinition();
    static Json readAgentWorkspaceFileDefinition();
    static Json updateAgentWorkflowDefinition();
    static Json runAgentWorkflowDefinition();
    static Json listPagesDefinition();
    static Json updatePageDefinition();
    static Json publishScalarDefinition();
    static Json publishToTableDefinition();
    static Json queryTableDefinition();
    static Json publishToKbDefinition();
    static Json queryKbDefinition();
    static Json publishIntakeEventDefinition();
    static Json autoFileAccessDefinition();
    // The agent-to-agent hand-over tools, offered only to runs whose workflow has the matching
    // directive step; each built fresh.
    static Json sendMessageDefinition();
    static Json delegateWorkDefinition();
    static Json chatMessageDefinition();

    // Every tool the agent could call with these MCP servers. Callers asking for one key share
    // one build while it runs and its list afterwards, until invalidateCache(). A failed build
    // fails every waiting caller and leaves nothing behind.
    QCoro::Task<SharedToolList> getAvailableTools(QString agentId, QStringList serverIds);
    // Forgets every cached list; builds still running finish for their callers but are not kept.
    void invalidateCache();
    // The agent id, "::" and the server ids sorted by UTF-16 code units, joined by ",".
    static QString cacheKey(const QString &agentId, const QStringList &serverIds);

    // The MCP tool schemas of the selected servers, listed in the agent's sessions (a blank
    // agent id: the agent-less ones), then, with an agent id and saveToFileVariants, the
    // variants of the tools its workflow declares for saving. No ids give no schemas.
    QCoro::Task<ToolList> mcpToolSchemas(QStringList serverIds, QString agentId = {},
                                         bool saveToFileVariants = true);
    void setMcpToolSchemaSource(std::unique_ptr<McpToolSchemaSource> source);
    // Runs one MCP tool call of a run in the agent's session of its server (see
    // McpToolExecutor::executeMcpTool); may raise like executeLocalTool.
    QCoro::Task<ToolExecutionResult> executeMcpTool(QString toolName, Json arguments,
                                                    QString agentId, QStringList serverIds,
                                                    QString executionId, QString callId = {});
    McpToolExecutor &mcpTools() { return m_mcpTools; }

    // Replaces the validation of update_agent_workflow; an empty one restores the workflow area's
    // rules.
    void setWorkflowValidation(WorkflowValidation validation);

    // Executes one built-in tool. Raises for an unknown name ("Unknown local tool: <name>"), a
    // path that leaves the workspace, a missing or mistyped required text argument, load_skill
    // without a skill name and any error a tool lets pass; the tools' own failures come back
    // as failed results.
    QCoro::Task<ToolExecutionResult> executeLocalTool(QString toolName, Json arguments,
                                                      QString agentId,
                                                      std::optional<QString> executionId = {});

    AgentWorkspaceService &workspace() { return m_workspace; }
    iim::IimModule &iimModule() { return m_iim; }

    // Whole milliseconds of wall-clock time since startMicros (Clock microseconds), the duration
    // of every built-in tool call measured from its dispatch start.
    static qint64 durationMsSince(qint64 startMicros);

    // The run contexts the agent-to-agent tools send under: at most one of each kind per agent,
    // stored by the run engine when a run's execution session is known and cleared when the run
    // ends. Storing replaces; clearing an absent context does nothing.
    void setSendMessageExecutionContext(const QString &agentId,
                                        SendMessageExecutionContext context);
    void setDelegateWorkExecutionContext(const QString &agentId,
                                         DelegateWorkExecutionContext context);
    void setChatMessageExecutionContext(const QString &agentId,
                                        ChatMessageExecutionContext context);
    void clearSendMessageExecutionContext(const QString &agentId);
    void clearDelegateWorkExecutionContext(const QString &agentId);
    void clearChatMessageExecutionContext(const QString &agentId);
    std::optional<SendMessageExecutionContext>
    sendMessageExecutionContext(const QString &agentId) const;
    std::optional<DelegateWorkExecutionContext>
    delegateWorkExecutionContext(const QString &agentId) const;
    std::optional<ChatMessageExecutionContext>
    chatMessageExecutionContext(const QString &agentId) const;

    // The trigger coordinator that the agent-to-agent tools announce new work to, not owned: its
    // owner sets it when it makes the coordinator and clears it before it goes. While none is
    // set, the tools send without announcing.
    void setIncomingWorkNotifier(IncomingWorkNotifier *notifier)
    {
        m_incomingWorkNotifier = notifier;
    }
    // Forgets the notifier only when it is still this one, so a late owner never drops its
    // successor's.
    void clearIncomingWorkNotifier(const IncomingWorkNotifier *notifier);

private:
    friend class ToolsServiceTestPeer;
    // MCP results take the text-result rule of the built-in tools.
    friend class McpToolExecutor;

    // One call on its way to its handler: the caller's arguments, their normalised copy and
    // when the call started (Clock microseconds).
    struct LocalToolCall
    {
        QString toolName;
        Json arguments;
        Json normalized;
        QString agentId;
        std::optional<QString> executionId;
        qint64 startMicros = 0;
    };
    using LocalToolHandler = QCoro::Task<ToolExecutionResult> (ToolsService::*)(LocalToolCall);

    struct InFlightBuild
    {
        quint64 id = 0;
        QFuture<SharedToolList> future;
    };

    explicit ToolsService(AppPaths &paths);

    void registerLocalTools();
    void registerLocalTool(const QString &toolName, LocalToolHandler handler);

    // The cached list as a finished future, else the build under way, else a new build.
    QFuture<SharedToolList> availableToolsFuture(const QString &agentId,
                                                 const QStringList &serverIds);
    QCoro::Task<ToolList> buildAvailableTools(QStringList serverIds, QString agentId);
    QCoro::Task<> completeBuild(QString key, quint64 generation, quint64 buildId,
                                std::shared_ptr<QPromise<SharedToolList>> promise,
                                QStringList serverIds, QString agentId);

    // The text-result rule: a text that looks like a failure becomes a failed result whose
    // error and summary are the trimmed text.
    static ToolExecutionResult legacyResult(qint64 durationMs, Json metadata, const QString &output,
                                            std::vector<Json> artifacts = {});
    static bool looksLikeFailure(const QString &text);
    // A JSON true, or a string equal to "true" in any case; everything else is false.
    static bool optionalBool(const Json &value);

    // Handlers of the routing table.
    QCoro::Task<ToolExecutionResult> executeReadMemoryKeyValue(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeGetMemoryValue(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeSetMemoryValue(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeReadMemoryFreeform(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeAppendMemoryFreeform(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeSearchMemory(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeLoadSkill(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeRunCodex(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeCodexExec(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeShellCommand(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeCopyOrMove(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeCreateDirectory(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeReadFile(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeWriteFile(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeGrep(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeAppendFile(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeReplaceInFile(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeUpdateMarkdownSection(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeListDirectoryFiles(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeIimTool(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeWorkspaceAction(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeSendMessage(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeDelegateWork(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeChatMessage(LocalToolCall call);

    // Waits for the notifier's announcement of the agent's new work; nothing while none is set.
    QCoro::Task<> announceIncomingWork(QString agentId);
    // Sends a published intake event as a peer message to every agent subscribed to the namespace
    // (exact case), save archived ones, the publisher and agents without an alias, announcing each
    // delivered one. A failing subscriber is logged and skipped; nothing here raises.
    QCoro::Task<> fanOutIntakeEventToSubscribers(Json event, QString intakeNamespace,
                                                 QString publisherAgentId);
    QCoro::Task<ToolExecutionResult> executeRunAgentWorkflow(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeUpdateAgentWorkflow(LocalToolCall call);
    QCoro::Task<ToolExecutionResult> executeAutoFileAccess(LocalToolCall call);

    // The first metadata entry of every handler answering here.
    static Json toolMetadata(const LocalToolCall &call);

    MemoryService m_memory;
    PlannerService m_planner;
    SkillService m_skills;
    McpToolModificationParser m_mcpToolModificationParser;
    AgentWorkspaceService m_workspace;
    AccessGrantService m_accessGrants;
    CodexTool m_codexTool;
    FileFunctionsTool m_fileFunctionsTool;
    MemoryTool m_memoryTool;
    SkillTool m_skillTool;
    ShellTool m_shellTool;
    BashTool m_bashTool;
    iim::IimModule m_iim;
    AgentService m_agents;
    WorkspaceActionHandlers m_workspaceActions;
    McpToolExecutor m_mcpTools;
    Agent2AgentService m_agent2Agent;
    std::unique_ptr<IncomingWorkPathCheck> m_incomingWorkPaths;
    WorkflowValidation m_workflowValidation;

    std::unique_ptr<McpToolSchemaSource> m_mcpToolSchemaSource;
    QHash<QString, LocalToolHandler> m_localTools;
    QHash<QString, SharedToolList> m_toolListCache;
    QHash<QString, InFlightBuild> m_inFlight;
    quint64 m_cacheGeneration = 0;
    quint64 m_lastBuildId = 0;
    TaskScope m_builds;

    QHash<QString, SendMessageExecutionContext> m_sendMessageContexts;
    QHash<QString, DelegateWorkExecutionContext> m_delegateWorkContexts;
    QHash<QString, ChatMessageExecutionContext> m_chatMessageContexts;
    IncomingWorkNotifier *m_incomingWorkNotifier = nullptr;
};

} // namespace tovrin
