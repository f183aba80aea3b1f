/*
 * Converts one chat message to and from a JSON object with two text keys.
 */
#include "models/a2a/chat_chain_entry.h"

#include "models/strict_json_reader.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

Json ChatChainEntry::toJson() const
{
    Json json = Json::object();
    json["senderAlias"] = senderAlias;
    json["message"] = message;
    return json;
}

ChatChainEntry ChatChainEntry::fromJson(const Json &json)
{
    const StrictJsonReader reader(json, u"chat chain entry"_s);
    // The braces fill the members in declaration order, so reordering the two QString fields would
    // swap alias and message without a compile error.
    return {reader.stringOr("senderAlias", {}), reader.stringOr("message", {})};
}

} // namespace tovrin
