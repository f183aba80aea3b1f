#pragma once

#include "models/json_support.h"

#include <QString>

#include <optional>

namespace tovrin {

enum class PlannerSuggestionKind { textEdit, capability, workflowPatch };
enum class PlannerSuggestionSeverity { suggestion, warning };
enum class PlannerSuggestionStatus { pending, applied, dismissed };

QString toJsonText(PlannerSuggestionKind kind);
QString toJsonText(PlannerSuggestionSeverity severity);
QString toJsonText(PlannerSuggestionStatus status);

// One change the planner proposes: a text edit (applied by a further planner turn), an advisory
// capability note, or a workflow patch (an exact-once replacement in the workflow document).
struct PlannerSuggestion
{
    QString id;
    QString title;
    QString description;
    PlannerSuggestionKind kind = PlannerSuggestionKind::textEdit;
    PlannerSuggestionSeverity severity = PlannerSuggestionSeverity::suggestion;
    PlannerSuggestionStatus status = PlannerSuggestionStatus::pending;
    // A workflow patch's exact text to replace and its replacement.
    std::optional<QString> targetText;
    std::optional<QString> replacementText;

    // Keys "id", "title", "description", "kind", "severity", "status", then "target_text" and
    // "replacement_text" only when present.
    Json toJson() const;
    // Strict: an unknown key, kind, severity or status, or a workflow patch without non-blank
    // target and replacement text, throws FormatException. A workflow patch gets a generated id,
    // title and description where they are blank.
    static PlannerSuggestion fromJson(const Json &json);

    PlannerSuggestion copyWith(PlannerSuggestionStatus newStatus) const;

    friend bool operator==(const PlannerSuggestion &, const PlannerSuggestion &) = default;

private:
    static void rejectUnknownKeys(const Json &json);
    static PlannerSuggestionKind kindFromJson(const QString &value);
    static PlannerSuggestionSeverity severityFromJson(const QString &value);
    static PlannerSuggestionStatus statusFromJson(const QString &value);
};

// The text of a value read from a planner object: none for a missing key or JSON null, else its
// text form ("5", "2.5", "true").
std::optional<QString> plannerTextOf(const Json &object, const char *key);

// plannerTextOf, or an empty text where it has none.
QString plannerTextOrEmpty(const Json &object, const char *key);

} // namespace tovrin
