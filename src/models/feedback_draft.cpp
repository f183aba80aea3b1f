/*
 * Converts a feedback draft to and from JSON and tells whether the user has written anything in
 * it. Reading starts from a default draft and overwrites only the fields whose keys are present,
 * so a partial file still gives a usable draft.
 */
#include "models/feedback_draft.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Leaves the field alone when the key is absent, which is how defaults such as the "Medium"
// severity survive. Other JSON types are taken by their text form.
void readText(const Json &json, const char *key, QString &field)
{
    if (const Json *value = firstPresent(json, {key})) {
        field = textForm(*value);
    }
}

} // namespace

QString feedbackTypeWireName(FeedbackType type)
{
    return type == FeedbackType::feature ? u"feature"_s : u"bug"_s;
}

FeedbackType feedbackTypeFromWireName(const QString &name)
{
    return name.trimmed().toLower() == u"feature"_s ? FeedbackType::feature : FeedbackType::bug;
}

Json FeedbackDraft::toJson() const
{
    Json json = Json::object();
    json["type"] = feedbackTypeWireName(type);
    json["title"] = title;
    json["area"] = area;
    json["contactEmail"] = contactEmail;
    json["bugActual"] = bugActual;
    json["bugExpected"] = bugExpected;
    json["bugSteps"] = bugSteps;
    json["bugSeverity"] = bugSeverity;
    json["featureProblem"] = featureProblem;
    json["featureRequestedBehavior"] = featureRequestedBehavior;
    json["featureWhyItMatters"] = featureWhyItMatters;
    json["featurePriority"] = featurePriority;
    if (updatedAt) {
        json["updatedAt"] = updatedAt->toUtc().toIso8601();
    }
    return json;
}

FeedbackDraft FeedbackDraft::fromJson(const Json &json)
{
    FeedbackDraft draft;
    // Read into an empty text first: with no "type" key it stays empty, which maps to bug.
    QString type;
    readText(json, "type", type);
    draft.type = feedbackTypeFromWireName(type);
    readText(json, "title", draft.title);
    readText(json, "area", draft.area);
    readText(json, "contactEmail", draft.contactEmail);
    readText(json, "bugActual", draft.bugActual);
    readText(json, "bugExpected", draft.bugExpected);
    readText(json, "bugSteps", draft.bugSteps);
    readText(json, "bugSeverity", draft.bugSeverity);
    readText(json, "featureProblem", draft.featureProblem);
    readText(json, "featureRequestedBehavior", draft.featureRequestedBehavior);
    readText(json, "featureWhyItMatters", draft.featureWhyItMatters);
    readText(json, "featurePriority", draft.featurePriority);
    // A missing time leaves this text empty, and tryParse then gives none instead of failing the
    // whole draft.
    QString updatedAt;
    readText(json, "updatedAt", updatedAt);
    draft.updatedAt = Timestamp::tryParse(updatedAt);
    return draft;
}

bool FeedbackDraft::isEmpty() const
{
    // The fields with preset values are left out, or an untouched draft would count as filled. A
    // title of two spaces is still empty; one letter in bugSteps is not.
    for (const QString *text : {&title, &contactEmail, &bugActual, &bugExpected, &bugSteps,
                                &featureProblem, &featureRequestedBehavior, &featureWhyItMatters}) {
        if (!text->trimmed().isEmpty()) {
            return false;
        }
    }
    return true;
}

} // namespace tovrin
