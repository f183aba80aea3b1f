#pragma once

#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>

#include <optional>

namespace tovrin {

// What a feedback report is about.
enum class FeedbackType { bug, feature };

// "bug" or "feature".
QString feedbackTypeWireName(FeedbackType type);
// "feature" (trimmed, any case) gives feature; anything else, the empty text included, bug.
FeedbackType feedbackTypeFromWireName(const QString &name);

// The feedback page's unfinished report, kept per account in "feedback_draft.json". Texts are
// kept as typed, untrimmed.
struct FeedbackDraft
{
    FeedbackType type = FeedbackType::bug;
    QString title;
    QString area = QStringLiteral("Agent run");
    QString contactEmail;
    QString bugActual;
    QString bugExpected;
    QString bugSteps;
    QString bugSeverity = QStringLiteral("Medium");
    QString featureProblem;
    QString featureRequestedBehavior;
    QString featureWhyItMatters;
    QString featurePriority = QStringLiteral("Useful soon");
    std::optional<Timestamp> updatedAt;

    // The keys in field order; "updatedAt" as UTC with "Z", left out when none.
    Json toJson() const;
    // Forgiving: present values by their text form, absent ones (or null) the defaults, an
    // unparsable "updatedAt" none. A non-object gives the default draft.
    static FeedbackDraft fromJson(const Json &json);

    // True when no text the user writes holds more than blanks; the type, area, severity,
    // priority and time do not count.
    bool isEmpty() const;

    friend bool operator==(const FeedbackDraft &, const FeedbackDraft &) = default;
};

} // namespace tovrin
