#pragma once

#include "models/json_support.h"
#include "models/planner_prompt.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace tovrin {

class LlmService;
class PlannerService;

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

private:
    friend class PlannerConsoleServiceTestPeer;

    // The system and user message of the prompt's mode.
    QCoro::Task<std::vector<Json>> buildMessages(PlannerPrompt prompt);
    // The trimmed planner knowledge-base index; none when it is missing, unreadable or blank.
    static std::optional<QString> readKnowledgeBaseIndex();

    static std::vector<PlannerBuiltInCapabilitySummary>
    buildBuiltInSummaries(const std::vector<Json> &visibleTools);
    static std::optional<PlannerToolSummary> toolSummaryFromFunction(const Json &function);

    LlmService &m_llm;
    PlannerService &m_planner;
};

} // namespace tovrin
