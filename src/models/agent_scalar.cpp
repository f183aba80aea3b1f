/*
 * Converts a published value with its description, origin and subscribed pages to and from JSON.
 * Reading is lenient: missing or misshapen parts leave defaults behind, and the value itself is
 * passed through as JSON without conversion.
 */
#include "models/agent_scalar.h"

namespace tovrin {

// The name is not written; whoever stores the scalar has to keep it and hand it to fromJson again.
Json AgentScalar::toJson() const
{
    Json json = Json::object();
    json["description"] = description;
    json["value"] = value;
    json["as_of"] = jsonOrNull(asOf);
    json["published_by"] = jsonOrNull(publishedBy);
    json["recorded_at"] = jsonOrNull(recordedAt);
    Json pages = Json::array();
    for (const ScalarPageSubscription &subscription : subscribedPages) {
        pages.push_back(subscription.toJson());
    }
    json["subscribed_pages"] = std::move(pages);
    return json;
}

AgentScalar AgentScalar::fromJson(const Json &json, const QString &name)
{
    AgentScalar scalar;
    scalar.name = name;
    scalar.description = textFormOf(json, "description");
    // Looks up the raw members in an object alone; for other JSON the value keeps its default and
    // the page list stays empty.
    if (json.is_object()) {
        const auto value = json.find("value");
        if (value != json.end()) {
            scalar.value = *value;
        }
        const auto pages = json.find("subscribed_pages");
        if (pages != json.end() && pages->is_array()) {
            for (const Json &element : *pages) {
                // An element that yields no subscription is dropped, and the remaining ones keep
                // their order.
                if (auto subscription = ScalarPageSubscription::fromJson(element)) {
                    scalar.subscribedPages.append(std::move(*subscription));
                }
            }
        }
    }
    scalar.asOf = optionalTextFormOf(json, "as_of");
    scalar.publishedBy = optionalTextFormOf(json, "published_by");
    scalar.recordedAt = optionalTextFormOf(json, "recorded_at");
    return scalar;
}

} // namespace tovrin
