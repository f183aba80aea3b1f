/*
 * Converts a subscription to and from its JSON form; fromJson trims both texts, while toJson
 * writes the fields as they stand.
 */
#include "models/scalar_page_subscription.h"

#include <nlohmann/json.hpp>

namespace tovrin {

Json ScalarPageSubscription::toJson() const
{
    Json json = Json::object();
    json["page"] = page;
    json["bind_key"] = bindKey;
    return json;
}

std::optional<ScalarPageSubscription> ScalarPageSubscription::fromJson(const Json &json)
{
    if (!json.is_object()) {
        return std::nullopt;
    }
    ScalarPageSubscription subscription{textFormOf(json, "page").trimmed(),
                                        textFormOf(json, "bind_key").trimmed()};
    // Checked after trimming, so a "page" of only spaces is refused like a missing one.
    if (subscription.page.isEmpty() || subscription.bindKey.isEmpty()) {
        return std::nullopt;
    }
    return subscription;
}

} // namespace tovrin
