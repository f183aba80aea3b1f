/*
 * Turns a planner model's JSON reply into a PlannerLlmResponse, or throws FormatException when the
 * reply breaks the contract. The type is read first, since it decides where "name" and
 * "description" go and whether a verdict is demanded. Keys are then checked against a fixed list.
 * Suggestions and capability changes pass through asList, which flattens the shapes a model may
 * send, and on to their element readers. No state is kept between calls; the constant tables drive
 * the key checks and the type names in both directions.
 */
#include "models/planner_llm_response.h"

#include "models/exceptions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The reply contract's keys, "recommendatio" included as the contract has it.
constexpr std::array kReplyKeys = {"type",
                                   "name",
                                   "assistant_message",
                                   "description",
                                   "workflow_markdown",
                                   "suggestions",
                                   "capability_changes",
                                   "capability",
                                   "capabilities",
                                   "capability_change",
                                   "capabilityChanges",
                                   "page_id",
                                   "title",
                                   "html",
                                   "key_field",
                                   "columns",
                                   "verdict",
                                   "note",
                                   "notes",
                                   "recommendatio",
                                   "recommendation",
                                   "recommendations",
                                   "added",
                                   "changed",
                                   "modified",
                                   "removed",
                                   "deleted"};

// Keys allowed inside one capability change. parseCapabilityChanges reads only "id", "kind",
// "type", "label", "name", "capability" and "reason"; the others are let through and dropped.
constexpr std::array kCapabilityChangeKeys = {
    "id",     "capability", "kind",     "type",          "label",          "name",
    "reason", "note",       "notes",    "recommendatio", "recommendation", "recommendations",
    "added",  "changed",    "modified", "removed",       "deleted"};

// Alternative keys for the same value, tried in this order until one is not null. With
// {"capability_changes": null, "capability": {...}} the second is used, while an empty array under
// the first already ends the search.
constexpr std::array kCapabilityChangeValueKeys = {
    "capability_changes", "capability", "capabilities", "capability_change", "capabilityChanges"};

// Read by both toJsonText and typeFromJson, so a new reply type needs one row here and a larger
// array size.
constexpr std::array<std::pair<PlannerLlmResponseType, const char *>, 10> kTypes = {{
    {PlannerLlmResponseType::workflowUpdate, "workflow_update"},
    {PlannerLlmResponseType::question, "question"},
    {PlannerLlmResponseType::review, "review"},
    {PlannerLlmResponseType::error, "error"},
    {PlannerLlmResponseType::pageUpdate, "page_update"},
    {PlannerLlmResponseType::scalarUpdate, "scalar_update"},
    {PlannerLlmResponseType::tableUpdate, "table_update"},
    {PlannerLlmResponseType::retrospectiveSuggestion, "retrospective_suggestion"},
    {PlannerLlmResponseType::sectionSuggestion, "section_suggestion"},
    {PlannerLlmResponseType::evaluation, "evaluation"},
}};

// Throws on the first key, in iteration order, that the list lacks. Callers must pass a JSON
// object, because it.key() throws the JSON library's own exception on an array element.
template <std::size_t N>
void rejectKeysOutside(const Json &json, const std::array<const char *, N> &allowed)
{
    for (auto it = json.begin(); it != json.end(); ++it) {
        const bool known = std::any_of(allowed.begin(), allowed.end(),
                                       [&it](const char *key) { return it.key() == key; });
        if (!known) {
            throw FormatException(u"Unsupported Planner response field: "_s
                                  + QString::fromStdString(it.key()));
        }
    }
}

const Json *presentValue(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

} // namespace

QString toJsonText(PlannerLlmResponseType type)
{
    for (const auto &[value, text] : kTypes) {
        if (value == type) {
            return QString::fromLatin1(text);
        }
    }
    return {};
}

QString toJsonText(PlannerEvaluationVerdict verdict)
{
    switch (verdict) {
    case PlannerEvaluationVerdict::better:
        return u"better"_s;
    case PlannerEvaluationVerdict::worse:
        return u"worse"_s;
    case PlannerEvaluationVerdict::unclear:
        return u"unclear"_s;
    }
    return {};
}

// The match is exact and case-sensitive. A missing type arrives as an empty text, matches no row
// and throws.
PlannerLlmResponseType PlannerLlmResponse::typeFromJson(const QString &value)
{
    for (const auto &[type, text] : kTypes) {
        if (value == QLatin1StringView(text)) {
            return type;
        }
    }
    throw FormatException(u"Unsupported Planner response type: "_s + value);
}

PlannerEvaluationVerdict PlannerLlmResponse::verdictFromJson(const QString &value)
{
    if (value == u"better"_s) {
        return PlannerEvaluationVerdict::better;
    }
    if (value == u"worse"_s) {
        return PlannerEvaluationVerdict::worse;
    }
    if (value == u"unclear"_s) {
        return PlannerEvaluationVerdict::unclear;
    }
    throw FormatException(u"Unsupported Planner evaluation verdict: "_s + value);
}

std::vector<Json> PlannerLlmResponse::asList(const Json *value)
{
    if (!value || value->is_null()) {
        return {};
    }
    if (value->is_array()) {
        return std::vector<Json>(value->begin(), value->end());
    }
    if (!value->is_object()) {
        return {};
    }
    // The first usable member in this order wins, and a member that is neither array nor object is
    // passed over. For {"id": "a", "capability": "mail"} the string is skipped, so the whole
    // object becomes the single element; {"items": []} gives an empty list at once.
    for (const char *key : {"items", "suggestions", "capability_changes", "capability"}) {
        const auto member = value->find(key);
        if (member == value->end()) {
            continue;
        }
        if (member->is_array()) {
            return std::vector<Json>(member->begin(), member->end());
        }
        if (member->is_object()) {
            return {*member};
        }
    }
    return {*value};
}

// Elements that are not objects are skipped, but a bad key or kind throws even in an element that
// would later be dropped for having no id and label.
QList<PlannerCapabilityChange>
PlannerLlmResponse::parseCapabilityChanges(const std::vector<Json> &list)
{
    QList<PlannerCapabilityChange> changes;
    for (const Json &element : list) {
        if (!element.is_object()) {
            continue;
        }
        rejectKeysOutside(element, kCapabilityChangeKeys);
        // "type" is consulted only when "kind" is missing or null; an empty "kind" counts as
        // present. The kind is checked but not stored in the change.
        std::optional<QString> kind = plannerTextOf(element, "kind");
        if (!kind) {
            kind = plannerTextOf(element, "type");
        }
        const QString kindText = kind.value_or(QString());
        if (!kindText.isEmpty() && kindText != u"tool"_s && kindText != u"skill"_s
            && kindText != u"mcp"_s) {
            throw FormatException(u"Unsupported Planner capability change kind: "_s + kindText);
        }
        PlannerCapabilityChange change;
        change.id = plannerTextOrEmpty(element, "id");
        // Falls back from "label" to "name" to "capability", so {"capability": "mail"} becomes a
        // change labelled "mail".
        std::optional<QString> label = plannerTextOf(element, "label");
        if (!label) {
            label = plannerTextOf(element, "name");
        }
        if (!label) {
            label = plannerTextOf(element, "capability");
        }
        change.label = label.value_or(QString());
        change.reason = plannerTextOrEmpty(element, "reason");
        // Either an id or a label is enough, as long as it is more than whitespace.
        if (change.id.trimmed().isEmpty() && change.label.trimmed().isEmpty()) {
            continue;
        }
        changes.append(std::move(change));
    }
    return changes;
}

void PlannerLlmResponse::rejectUnknownKeys(const Json &json)
{
    rejectKeysOutside(json, kReplyKeys);
}

// A JSON value that is not an object has no "type" to find, so it already fails on the first read.
PlannerLlmResponse PlannerLlmResponse::fromJson(const Json &json)
{
    PlannerLlmResponse response;
    response.type = typeFromJson(plannerTextOrEmpty(json, "type"));
    const Json *capabilityValue = nullptr;
    for (const char *key : kCapabilityChangeValueKeys) {
        if ((capabilityValue = presentValue(json, key))) {
            break;
        }
    }
    rejectUnknownKeys(json);

    const bool scalarUpdate = response.type == PlannerLlmResponseType::scalarUpdate;
    const bool tableUpdate = response.type == PlannerLlmResponseType::tableUpdate;
    std::optional<QString> message = plannerTextOf(json, "assistant_message");
    // In scalar and table updates "description" describes the scalar or table and is stored below,
    // so it must not stand in for the message.
    if (!message && !scalarUpdate && !tableUpdate) {
        message = plannerTextOf(json, "description");
    }
    response.assistantMessage = message.value_or(QString());
    response.workflowMarkdown = plannerTextOf(json, "workflow_markdown");

    const auto suggestionsValue = json.find("suggestions");
    for (const Json &element :
         asList(suggestionsValue == json.end() ? nullptr : &*suggestionsValue)) {
        if (element.is_object()) {
            response.suggestions.append(PlannerSuggestion::fromJson(element));
        }
    }
    // Runs after parsing, when blank ids of workflow patches have already been filled, so only
    // suggestions of the other kinds can be dropped here.
    response.suggestions.removeIf(
        [](const PlannerSuggestion &suggestion) { return suggestion.id.trimmed().isEmpty(); });
    response.capabilityChanges = parseCapabilityChanges(asList(capabilityValue));

    response.pageId = plannerTextOf(json, "page_id");
    response.title = plannerTextOf(json, "title");
    response.html = plannerTextOf(json, "html");
    if (scalarUpdate) {
        response.scalarName = plannerTextOf(json, "name");
        response.scalarDescription = plannerTextOf(json, "description");
    }
    if (tableUpdate) {
        response.tableName = plannerTextOf(json, "name");
        response.tableDescription = plannerTextOf(json, "description");
        response.keyField = plannerTextOf(json, "key_field");
        const auto columns = json.find("columns");
        // A value that is not an array leaves columns unset, while an empty array sets it to an
        // empty list.
        if (columns != json.end() && columns->is_array()) {
            QStringList names;
            for (const Json &column : *columns) {
                names.append(textForm(column));
            }
            response.columns = names;
        }
    }
    // Only an evaluation reads the verdict, and it must have one: missing or null becomes an empty
    // text, which verdictFromJson refuses.
    if (response.type == PlannerLlmResponseType::evaluation) {
        response.verdict = verdictFromJson(plannerTextOrEmpty(json, "verdict"));
    }
    return response;
}

} // namespace tovrin
