#pragma once

#include "models/json_support.h"

#include <QString>

#include <optional>

namespace tovrin {

// A page that shows a published scalar, with the data-bind key in that page that receives the
// scalar's display text.
struct ScalarPageSubscription
{
    QString page;
    QString bindKey;

    // {"page": page, "bind_key": bind key}.
    Json toJson() const;
    // Only an object whose "page" and "bind_key", taken as text and trimmed, are both non-empty;
    // anything else gives none.
    static std::optional<ScalarPageSubscription> fromJson(const Json &json);

    friend bool operator==(const ScalarPageSubscription &,
                           const ScalarPageSubscription &) = default;
};

} // namespace tovrin
