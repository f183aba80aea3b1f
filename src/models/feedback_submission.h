#pragma once

#include "models/feedback_draft.h"
#include "models/json_support.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tovrin {

// The wire payload of one feedback report, built by the feedback page from its form.
struct FeedbackSubmission
{
    FeedbackType type = FeedbackType::bug;
    QString title;
    // Bug: "actual", "expected", "steps"; feature: "problem", "requestedBehavior",
    // "whyItMatters"; sent in this order.
    QList<std::pair<QString, QString>> body;
    QString area;
    QString contactEmail;
    // The bug severity; none for a feature.
    std::optional<QString> severity;
    // The feature priority; none for a bug.
    std::optional<QString> priority;

    // The request body: "type", "title", "body", "area", then "severity" and "priority" when
    // set and "contactEmail" (trimmed) when not blank.
    Json toJson() const;
};

} // namespace tovrin
