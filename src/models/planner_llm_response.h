#pragma once

#include "models/json_support.h"
#include "models/planner_suggestion.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovrin {

enum class PlannerLlmResponseType {
    workflowUpdate,
    question,
    review,
    error,
    pageUpdate,
    scalarUpdate,
    tableUpdate,
    retrospectiveSuggestion,
    sectionSuggestion,
    evaluation,
};

enum class PlannerEvaluationVerdict { better, worse, unclear };

QString toJsonText(PlannerLlmResponseType type);
QString toJsonText(PlannerEvaluationVerdict verdict);

// An advisory change of the agent's capabilities; never applied automatically.
struct PlannerCapabilityChange
{
    QString id;
    QString label;
    QString reason;

    friend bool operator==(const PlannerCapabilityChange &,
                           const PlannerCapabilityChange &) = default;
};

// One parsed planner reply. The reader is strict: a key outside the contract, an unknown type,
// verdict, kind, severity or status, or a malformed workflow patch throws FormatException with
// the contract's message, and nothing half built comes back.
struct PlannerLlmResponse
{
    PlannerLlmResponseType type = PlannerLlmResponseType::question;
    QString assistantMessage;
    std::optional<QString> workflowMarkdown;
    QList<PlannerSuggestion> suggestions;
    QList<PlannerCapabilityChange> capabilityChanges;
    std::optional<QString> pageId;
    std::optional<QString> title;
    std::optional<QString> html;
    std::optional<QString> scalarName;
    std::optional<QString> scalarDescription;
    std::optional<QString> tableName;
    std::optional<QString> tableDescription;
    std::optional<QString> keyField;
    std::optional<QStringList> columns;
    std::optional<PlannerEvaluationVerdict> verdict;

    static PlannerLlmResponse fromJson(const Json &json);

private:
    friend class PlannerLlmResponseTestPeer;

    static PlannerLlmResponseType typeFromJson(const QString &value);
    static PlannerEvaluationVerdict verdictFromJson(const QString &value);
    // Absent or null: empty; an array as it is; an object: its first "items", "suggestions",
    // "capability_changes" or "capability" member that is an array (or an object, as one
    // element), else the object itself as one element; anything else: empty.
    static std::vector<Json> asList(const Json *value);
    static QList<PlannerCapabilityChange> parseCapabilityChanges(const std::vector<Json> &list);
    static void rejectUnknownKeys(const Json &json);
};

} // namespace tovrin
