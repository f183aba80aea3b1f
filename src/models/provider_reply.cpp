/*
 * Builds the JSON form of one model turn's reply, leaving tool calls and usage to their own
 * writers.
 */
#include "models/provider_reply.h"

namespace tovrin {

Json ProviderReply::toJson() const
{
    Json json = Json::object();
    json["response_id"] = responseId;
    json["text"] = text;
    json["output"] = output;
    json["tool_calls"] = toolCallsJson(toolCalls);
    json["usage"] = usage.toJson();
    return json;
}

} // namespace tovrin
