#pragma once

#include "models/json_support.h"
#include "models/scalar_page_subscription.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tovrin {

// One published scalar ("data/scalars/<name>.json"): a named, timestamped fact with the pages
// that show it. The name is the file's base name and is not stored in the file.
struct AgentScalar
{
    QString name;
    QString description;
    // A number, string, boolean, or null until the first publish.
    Json value;
    // UTC times "yyyy-MM-ddTHH:mm:ss.mmmZ" as stored.
    std::optional<QString> asOf;
    std::optional<QString> publishedBy;
    std::optional<QString> recordedAt;
    QList<ScalarPageSubscription> subscribedPages;

    // "description", "value", "as_of", "published_by", "recorded_at", "subscribed_pages".
    Json toJson() const;
    // Forgiving: texts by their text form (absent or null gives "" or none), the value as stored,
    // subscriptions that do not read are dropped. Never throws.
    static AgentScalar fromJson(const Json &json, const QString &name);

    friend bool operator==(const AgentScalar &, const AgentScalar &) = default;
};

} // namespace tovrin
