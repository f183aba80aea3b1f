/*
 * Reads and writes planner suggestions as JSON. fromJson refuses unknown keys first and then
 * settles the kind, because a workflow patch must carry both texts and gets defaults for a blank
 * id, title or description, while other kinds keep theirs as read. Values come in through
 * plannerTextOf, which treats a missing key and null alike. The enum readers turn an empty text
 * into a default and throw on a text they do not know.
 */
#include "models/planner_suggestion.h"

#include "models/exceptions.h"
#include "models/ids.h"

#include <nlohmann/json.hpp>

#include <array>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Must hold every key toJson writes, or saved suggestions would be refused on reading. "added",
// "changed", "modified", "removed" and "deleted" are accepted but not read.
constexpr std::array kSuggestionKeys = {
    "id",      "title",       "description",      "kind",  "type",    "severity",
    "status",  "target_text", "replacement_text", "added", "changed", "modified",
    "removed", "deleted"};

// Only tests the text. The caller keeps the untrimmed original, so leading and trailing whitespace
// stays part of a patch's exact target.
bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

} // namespace

// An empty string is a value here, not an absence: {"kind": "", "type": "capability"} yields an
// empty kind, so fromJson does not fall back to "type".
std::optional<QString> plannerTextOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    return textForm(*found);
}

QString plannerTextOrEmpty(const Json &object, const char *key)
{
    return plannerTextOf(object, key).value_or(QString());
}

QString toJsonText(PlannerSuggestionKind kind)
{
    switch (kind) {
    case PlannerSuggestionKind::textEdit:
        return u"text_edit"_s;
    case PlannerSuggestionKind::capability:
        return u"capability"_s;
    case PlannerSuggestionKind::workflowPatch:
        return u"workflow_patch"_s;
    }
    return {};
}

QString toJsonText(PlannerSuggestionSeverity severity)
{
    return severity == PlannerSuggestionSeverity::warning ? u"warning"_s : u"suggestion"_s;
}

QString toJsonText(PlannerSuggestionStatus status)
{
    switch (status) {
    case PlannerSuggestionStatus::pending:
        return u"pending"_s;
    case PlannerSuggestionStatus::applied:
        return u"applied"_s;
    case PlannerSuggestionStatus::dismissed:
        return u"dismissed"_s;
    }
    return {};
}

Json PlannerSuggestion::toJson() const
{
    Json json = {
        {"id", id},
        {"title", title},
        {"description", description},
        {"kind", toJsonText(kind)},
        {"severity", toJsonText(severity)},
        {"status", toJsonText(status)},
    };
    // An absent text leaves its key out while an empty one is written, so the two stay distinct in
    // the JSON.
    if (targetText) {
        json["target_text"] = *targetText;
    }
    if (replacementText) {
        json["replacement_text"] = *replacementText;
    }
    return json;
}

void PlannerSuggestion::rejectUnknownKeys(const Json &json)
{
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (std::find(kSuggestionKeys.begin(), kSuggestionKeys.end(), it.key())
            == kSuggestionKeys.end()) {
            throw FormatException(u"Unsupported Planner suggestion field: "_s
                                  + QString::fromStdString(it.key()));
        }
    }
}

// Matching is exact and case-sensitive. A missing, null or empty kind arrives here as an empty
// text and reads as a text edit.
PlannerSuggestionKind PlannerSuggestion::kindFromJson(const QString &value)
{
    if (value == u"capability"_s) {
        return PlannerSuggestionKind::capability;
    }
    if (value == u"workflow_patch"_s) {
        return PlannerSuggestionKind::workflowPatch;
    }
    if (value == u"text_edit"_s || value.isEmpty()) {
        return PlannerSuggestionKind::textEdit;
    }
    throw FormatException(u"Unsupported Planner suggestion kind: "_s + value);
}

PlannerSuggestionSeverity PlannerSuggestion::severityFromJson(const QString &value)
{
    if (value == u"warning"_s) {
        return PlannerSuggestionSeverity::warning;
    }
    if (value == u"suggestion"_s || value.isEmpty()) {
        return PlannerSuggestionSeverity::suggestion;
    }
    throw FormatException(u"Unsupported Planner suggestion severity: "_s + value);
}

// An empty text means pending, so a newly proposed suggestion need not carry a status; "Applied"
// with a capital letter throws.
PlannerSuggestionStatus PlannerSuggestion::statusFromJson(const QString &value)
{
    if (value == u"applied"_s) {
        return PlannerSuggestionStatus::applied;
    }
    if (value == u"dismissed"_s) {
        return PlannerSuggestionStatus::dismissed;
    }
    if (value == u"pending"_s || value.isEmpty()) {
        return PlannerSuggestionStatus::pending;
    }
    throw FormatException(u"Unsupported Planner suggestion status: "_s + value);
}

PlannerSuggestion PlannerSuggestion::fromJson(const Json &json)
{
    rejectUnknownKeys(json);
    PlannerSuggestion suggestion;
    std::optional<QString> kind = plannerTextOf(json, "kind");
    if (!kind) {
        kind = plannerTextOf(json, "type");
    }
    suggestion.kind = kindFromJson(kind.value_or(QString()));
    suggestion.targetText = plannerTextOf(json, "target_text");
    suggestion.replacementText = plannerTextOf(json, "replacement_text");
    const bool patch = suggestion.kind == PlannerSuggestionKind::workflowPatch;
    // A blank replacement is refused as well as a blank target, so a patch cannot express the
    // plain deletion of its target.
    if (patch && (isBlank(suggestion.targetText) || isBlank(suggestion.replacementText))) {
        throw FormatException(u"Planner suggestion kind workflow_patch requires non-empty "
                              "target_text and replacement_text."_s);
    }
    suggestion.id = plannerTextOrEmpty(json, "id");
    suggestion.title = plannerTextOrEmpty(json, "title");
    suggestion.description = plannerTextOrEmpty(json, "description");
    if (patch) {
        // Ids strictly increase within the process, so id-less patches of one reply never share
        // an id (the console changes suggestions by id).
        if (suggestion.id.trimmed().isEmpty()) {
            // Reading the same patch without an id twice gives two different ids, so the two
            // results do not compare equal.
            suggestion.id = u"workflow-patch-"_s + QString::number(Ids::nextMicros());
        }
        if (suggestion.title.trimmed().isEmpty()) {
            suggestion.title = u"Workflow improvement"_s;
        }
        if (suggestion.description.trimmed().isEmpty()) {
            suggestion.description =
                u"Planner suggested a small workflow change based on the last run."_s;
        }
    }
    suggestion.severity = severityFromJson(plannerTextOrEmpty(json, "severity"));
    suggestion.status = statusFromJson(plannerTextOrEmpty(json, "status"));
    return suggestion;
}

// The original stays unchanged, so the caller has to store the returned copy for the new status to
// take effect.
PlannerSuggestion PlannerSuggestion::copyWith(PlannerSuggestionStatus newStatus) const
{
    PlannerSuggestion copy = *this;
    copy.status = newStatus;
    return copy;
}

} // namespace tovrin
