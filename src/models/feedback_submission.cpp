/*
 * Turns one feedback report into its JSON request, with the body pairs nested as an object of
 * their own.
 */
#include "models/feedback_submission.h"

#include <nlohmann/json.hpp>

namespace tovrin {

Json FeedbackSubmission::toJson() const
{
    Json fields = Json::object();
    // A key listed twice ends up with the later value, as the assignment overwrites the first.
    for (const auto &[key, value] : body) {
        fields[key.toStdString()] = value;
    }
    Json json = Json::object();
    json["type"] = feedbackTypeWireName(type);
    json["title"] = title;
    json["body"] = std::move(fields);
    json["area"] = area;
    if (severity) {
        json["severity"] = *severity;
    }
    if (priority) {
        json["priority"] = *priority;
    }
    const QString email = contactEmail.trimmed();
    if (!email.isEmpty()) {
        json["contactEmail"] = email;
    }
    return json;
}

} // namespace tovrin
