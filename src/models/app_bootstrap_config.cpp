/*
 * Builds a JSON object of the active account's uid and email, writing both keys even when a text
 * is empty.
 */
#include "models/app_bootstrap_config.h"

#include <nlohmann/json.hpp>

namespace tovrin {

Json AppBootstrapConfig::toJson() const
{
    Json json = Json::object();
    json["activeAccountUid"] = activeAccountUid;
    json["activeAccountEmail"] = activeAccountEmail;
    return json;
}

} // namespace tovrin
