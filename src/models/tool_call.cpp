/*
 * Moves a tool call between its fields and two JSON forms that differ in how they hold the
 * arguments: toJson() writes them as text, toConversationEntry() as a decoded value. fromJson()
 * can read both because argumentsText() brings either back to text.
 */
#include "models/tool_call.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

Json ToolCall::toJson() const
{
    Json function = Json::object();
    function["name"] = name;
    function["arguments"] = arguments;
    Json json = Json::object();
    json["id"] = id;
    json["type"] = "function";
    json["function"] = std::move(function);
    return json;
}

ToolCall ToolCall::fromJson(const Json &json)
{
    ToolCall call;
    call.id = textFormOf(json, "id");
    const Json function = objectOr(json, "function");
    call.name = textFormOf(function, "name");
    // Null is passed on as nullptr so that it becomes "{}" like a missing key; passed as a value
    // it would be dumped as JSON null.
    const auto arguments = function.find("arguments");
    call.arguments =
        argumentsText(arguments == function.end() || arguments->is_null() ? nullptr : &*arguments);
    return call;
}

Json ToolCall::toConversationEntry(int index) const
{
    Json function = Json::object();
    function["index"] = index;
    function["name"] = name;
    const std::optional<Json> decoded = tryParseJson(arguments.toUtf8());
    function["arguments"] = decoded ? *decoded : Json(arguments);
    Json entry = Json::object();
    if (!id.isEmpty()) {
        entry["id"] = id;
    }
    entry["type"] = "function";
    entry["function"] = std::move(function);
    return entry;
}

QString ToolCall::argumentsText(const Json *value)
{
    if (!value) {
        return u"{}"_s;
    }
    // Text must bypass dumpCompact(), which would wrap it in quotes and escape it a second time.
    if (value->is_string()) {
        return value->get<QString>();
    }
    return dumpCompact(*value);
}

Json toolCallsJson(const QList<ToolCall> &calls)
{
    Json list = Json::array();
    for (const ToolCall &call : calls) {
        list.push_back(call.toJson());
    }
    return list;
}

} // namespace tovrin
