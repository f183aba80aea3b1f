/*
 * Converts planner console messages to and from JSON and makes changed copies of them. Reading
 * replaces missing or unknown simple fields with defaults, so an incomplete message still loads,
 * but a suggestions member that is not a list throws.
 */
#include "models/planner_console_message.h"

#include "models/exceptions.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

QString toJsonText(PlannerConsoleRole role)
{
    switch (role) {
    case PlannerConsoleRole::user:
        return u"user"_s;
    case PlannerConsoleRole::assistant:
        return u"assistant"_s;
    case PlannerConsoleRole::system:
        return u"system"_s;
    }
    // Reached only for a value outside the enumerators. Without a default case the compiler can
    // warn when a new role is not handled above.
    return {};
}

Json PlannerConsoleMessage::toJson() const
{
    Json suggestionList = Json::array();
    for (const PlannerSuggestion &suggestion : suggestions) {
        suggestionList.push_back(suggestion.toJson());
    }
    // The JSON library makes an object of this list because each element is a pair starting with a
    // string; an element of another shape would turn the whole into an array. The time is
    // converted to UTC whatever zone it was held in.
    return Json{
        {"id", id},
        {"role", toJsonText(role)},
        {"created_at", createdAt.toUtc().toIso8601()},
        {"content", content},
        {"suggestions", std::move(suggestionList)},
        {"is_tool_event", isToolEvent},
    };
}

PlannerConsoleMessage PlannerConsoleMessage::fromJson(const Json &json)
{
    PlannerConsoleMessage message;
    message.id = plannerTextOf(json, "id").value_or(QString());
    message.content = plannerTextOf(json, "content").value_or(QString());
    const QString role = plannerTextOf(json, "role").value_or(QString());
    // Any other role, a missing one included, reads as assistant and is written back as
    // "assistant".
    message.role = role == u"user"_s     ? PlannerConsoleRole::user
                   : role == u"system"_s ? PlannerConsoleRole::system
                                         : PlannerConsoleRole::assistant;
    const std::optional<QString> createdAt = plannerTextOf(json, "created_at");
    const std::optional<Timestamp> parsed =
        createdAt ? Timestamp::tryParse(*createdAt) : std::nullopt;
    // A missing or unparsable time becomes the epoch, a fixed value, so reading the same message
    // twice gives the same time.
    message.createdAt = parsed.value_or(Timestamp::fromMicrosSinceEpoch(0, true));
    const auto suggestions = json.find("suggestions");
    if (suggestions != json.end()) {
        // Null is not a list either, so "suggestions": null throws, while leaving the key out
        // gives no suggestions.
        if (!suggestions->is_array()) {
            throw FormatException(
                u"The planner console message field \"suggestions\" is not a list"_s);
        }
        for (const Json &element : *suggestions) {
            // Elements that are not objects are skipped: ["x", {...}] yields one suggestion.
            if (element.is_object()) {
                message.suggestions.append(PlannerSuggestion::fromJson(element));
            }
        }
    }
    const auto toolEvent = json.find("is_tool_event");
    // The type is tested before get<bool>, which throws for a non-boolean; the text "true"
    // therefore reads as false.
    message.isToolEvent =
        toolEvent != json.end() && toolEvent->is_boolean() && toolEvent->get<bool>();
    return message;
}

PlannerConsoleMessage
PlannerConsoleMessage::copyWith(std::optional<QString> newContent,
                                std::optional<QList<PlannerSuggestion>> newSuggestions) const
{
    // An argument left as nullopt keeps the current value, while an empty text or list is a real
    // value and clears the field.
    PlannerConsoleMessage copy = *this;
    if (newContent) {
        copy.content = std::move(*newContent);
    }
    if (newSuggestions) {
        copy.suggestions = std::move(*newSuggestions);
    }
    return copy;
}

} // namespace tovrin
