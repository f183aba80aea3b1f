#pragma once

#include "models/json_support.h"
#include "models/planner_suggestion.h"
#include "models/timestamp.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

enum class PlannerConsoleRole { user, assistant, system };

QString toJsonText(PlannerConsoleRole role);

// One entry of the planner console, as shown and as kept in the planner history file.
struct PlannerConsoleMessage
{
    QString id;
    PlannerConsoleRole role = PlannerConsoleRole::assistant;
    Timestamp createdAt;
    QString content;
    QList<PlannerSuggestion> suggestions;
    bool isToolEvent = false;

    // Keys "id", "role", "created_at" (UTC with "Z"), "content", "suggestions", "is_tool_event".
    Json toJson() const;
    // Forgiving but for the suggestions: an odd role reads as assistant, an unparsable time as
    // the epoch in UTC; "suggestions" other than absent or an array, or a suggestion the strict
    // reader refuses, throws FormatException.
    static PlannerConsoleMessage fromJson(const Json &json);

    // The same message with new content and/or suggestions.
    PlannerConsoleMessage copyWith(std::optional<QString> newContent,
                                   std::optional<QList<PlannerSuggestion>> newSuggestions) const;

    friend bool operator==(const PlannerConsoleMessage &, const PlannerConsoleMessage &) = default;
};

} // namespace tovrin
