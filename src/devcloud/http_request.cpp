/*
 * Parses the body afresh at each call and keeps no result.
 */
#include "devcloud/http_request.h"

#include <nlohmann/json.hpp>

namespace tovrin {

Json HttpRequest::json() const
{
    return parseJson(body);
}

} // namespace tovrin
