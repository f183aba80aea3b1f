#pragma once

#include "models/json_support.h"
#include "models/planner_capability_context.h"
#include "models/planner_suggestion.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace tovrin {

// What one planner request asks for.
enum class PlannerPromptKind {
    freeform,
    review,
    applyTextSuggestion,
    reviewLastRun,
    improveGoalAndAcceptanceCriteria,
    improveSteps,
    evaluatePatch
};

// What the planner may see for one agent and one request. The mode follows from the active ids:
// page, else scalar, else table, else workflow mode.
struct PlannerPrompt
{
    PlannerPromptKind kind = PlannerPromptKind::freeform;
    QString agentName;
    // Workflow mode: the document in canonical form; other modes: as given.
    QString workflowMarkdown;
    // The document's skills_used (workflow mode only).
    QStringList skillsUsed;
    QStringList enabledMcpServerNames;
    PlannerCapabilityContext capabilityContext;
    std::optional<QString> userText;
    std::optional<PlannerSuggestion> selectedSuggestion;
    std::optional<QString> lastRunSummary;
    std::optional<QString> candidateTargetText;
    std::optional<QString> candidateReplacementText;
    std::optional<QString> activePageId;
    std::optional<QString> activePageHtml;
    // Page name to the page's data map, in listing order.
    Json agentPages = Json::object();
    std::optional<QString> activeScalarId;
    // Compact JSON of the active scalar's definition.
    std::optional<QString> activeScalarDefinition;
    // Scalar name to its definition object.
    Json agentScalars = Json::object();
    std::optional<QString> activeTableId;
    // Compact JSON of the active table's definition.
    std::optional<QString> activeTableDefinition;
    // Table name to its definition object.
    Json agentTables = Json::object();

    bool isPageMode() const { return activePageId.has_value(); }
    bool isScalarMode() const { return activeScalarId.has_value(); }
    bool isTableMode() const { return activeTableId.has_value(); }
    bool isWorkflowMode() const { return !isPageMode() && !isScalarMode() && !isTableMode(); }
};

// The optional parts of a prompt as a caller passes them; missing maps and lists are empty.
struct PlannerPromptOptions
{
    std::optional<QString> activePageHtml;
    std::optional<QString> activePageId;
    std::optional<QString> activeScalarDefinition;
    std::optional<QString> activeScalarId;
    std::optional<QString> activeTableDefinition;
    std::optional<QString> activeTableId;
    Json agentPages = Json::object();
    Json agentScalars = Json::object();
    Json agentTables = Json::object();
    std::optional<QString> candidateReplacementText;
    std::optional<QString> candidateTargetText;
    QStringList enabledMcpServerNames;
    std::optional<QString> lastRunSummary;
    std::optional<PlannerSuggestion> selectedSuggestion;
};

// One data context of the planner: every entry of the agent by name (in listing order) and the
// active entry's text (compact JSON of a definition, or a page's HTML), absent when no entry is
// active, none matches or the page cannot be read.
struct PlannerDataContext
{
    std::optional<QString> activeDefinition;
    Json entries = Json::object();
};

} // namespace tovrin
