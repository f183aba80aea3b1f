#pragma once

#include "models/enabled_llm_config.h"
#include "models/json_support.h"
#include "models/planner_console_message.h"
#include "models/planner_conversation_state.h"
#include "models/planner_prompt.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace tovrin {

class LlmService;
class PlannerService;
struct ToolStreamEvent;

// The planner's side of the language model: builds what the planner may see for one agent (the
// workflow document, its tables, scalars and pages, the capabilities offered to it) into a
// prompt, and a prompt into the system and user message of its mode. Made once by the main
// window; the paths, the tool catalogue, the MCP client and the data stores are asked through
// their instance() when needed.
class PlannerConsoleService final
{
public:
    PlannerConsoleService(LlmService &llm, PlannerService &planner);
    Q_DISABLE_COPY_MOVE(PlannerConsoleService)

    // Workflow mode (no active page, scalar or table): the text in canonical form and its
    // skills; other modes keep the text as given and have no skills.
    PlannerPrompt buildPrompt(const QString &agentName, const PlannerCapabilityContext &context,
                              PlannerPromptKind kind, const std::optional<QString> &userText,
                              const QString &workflowText,
                              const PlannerPromptOptions &options = {}) const;

    // The built-in capabilities and selected MCP servers the agent can use, as advisory context.
    // Failures of the tool list and of the MCP configuration reach the caller.
    QCoro::Task<PlannerCapabilityContext> buildCapabilityContext(QString agentId,
                                                                 QStringList serverIds);

    // The agent's tables, scalars or pages by name, and the active one's definition (compact
    // JSON) or HTML. Failures of the listings reach the caller; an unreadable page file only
    // leaves its HTML absent.
    QCoro::Task<PlannerDataContext> loadTableContext(QString agentId,
                                                     std::optional<QString> activeTableName);
    QCoro::Task<PlannerDataContext> loadScalarContext(QString agentId,
                                                      std::optional<QString> activeScalarName);
    QCoro::Task<PlannerDataContext> loadPageContext(QString agentId,
                                                    std::optional<QString> activePageName);

    // Whether a tool schema may be shown to the planner: a schema without a "function" object is
    // visible; otherwise its lower-cased name must not be one of the hidden tools.
    static bool isVisibleTool(const Json &schema);

    // One planner turn: the prompt's two messages to the planner model, the lookup tools served
    // in a bounded loop, the final reply parsed. Throws PlannerTurnCancelledException once the
    // token is set, and the model call's and the reply's errors otherwise. Writes nothing.
    QCoro::Task<PlannerTurnResult>
    completePlannerTurn(PlannerPrompt prompt, PlannerCancellationToken token,
                        std::optional<QString> plannerLlmId,
                        PlannerConversationState conversationState = {},
                        std::function<void(const ToolStreamEvent &)> onToolEvent = {});

    // The reply text as a planner reply; dataMode is true for page, scalar and table mode.
    // Throws FormatException for an empty, malformed or refused reply.
    static PlannerLlmResponse parseResponse(const QString &text, bool dataMode);

    // The saved conversation state; the empty state for a missing, broken or foreign file.
    QCoro::Task<PlannerConversationState> loadConversationState(QString agentId);
    // Writes the state whole, creating the agent folder; file-system errors reach the caller.
    QCoro::Task<> saveConversationState(QString agentId, PlannerConversationState state);
    void clearConversationState(const QString &agentId);

    // The console history; an empty list for a missing, broken or foreign file.
    QCoro::Task<QList<PlannerConsoleMessage>> loadHistory(QString agentId);
    // Writes the history whole, creating the agent folder. A history file that exists and does
    // not load is kept beside it first ("<file>.corrupt-<UTC milliseconds>").
    QCoro::Task<> saveHistory(QString agentId, QList<PlannerConsoleMessage> messages);
    void clearHistory(const QString &agentId);

    // The enabled models allowed for the planner that are not local, in configured order.
    QList<EnabledLlmConfig> availablePlannerLlms() const;
    std::optional<QString> defaultPlannerLlmId() const;

private:
    friend class PlannerConsoleServiceTestPeer;

    // The system and user message of the prompt's mode.
    QCoro::Task<std::vector<Json>> buildMessages(PlannerPrompt prompt);
    // The trimmed planner knowledge-base index; none when it is missing, unreadable or blank.
    static std::optional<QString> readKnowledgeBaseIndex();

    static std::vector<PlannerBuiltInCapabilitySummary>
    buildBuiltInSummaries(const std::vector<Json> &visibleTools);
    static std::optional<PlannerToolSummary> toolSummaryFromFunction(const Json &function);

    // The three lookup tools in catalogue form.
    static Json loadKnowledgebaseTool();
    static Json getTableSchemaTool();
    static Json getToolSchemaTool();
    // The tools offered to a prompt, in order; none outside workflow mode.
    static Json offeredTools(const PlannerPrompt &prompt);

    // A tool call's arguments: an object as it is, JSON text holding an object parsed, anything
    // else an empty object.
    static Json decodeArguments(const Json &arguments);
    // A tool result as a console event shows it: one line, at most 400 characters and "...".
    static QString summarizeToolResult(const QString &result);
    static QString executeLoadKnowledgebase(const QString &name);
    static QString executeGetTableSchema(const PlannerPrompt &prompt, const QString &name);
    static QString executeGetToolSchema(const PlannerPrompt &prompt, const QString &name);

    // The JSON object cut out of a reply text: the part from the first "{" to the last "}".
    static QString extractJsonObject(const QString &text);
    static bool looksLikeDiffResponse(const Json &object);
    // The history a file holds; none when it is missing, broken or foreign.
    static std::optional<QList<PlannerConsoleMessage>> readHistory(const QString &path);

    LlmService &m_llm;
    PlannerService &m_planner;
};

} // namespace tovrin
