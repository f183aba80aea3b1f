/*
 * Builds tool schemas from the inside out: the caller gathers the results of property(),
 * enumProperty() and plainString() under their argument names, wraps them with parameters(), and
 * passes that to function(). Each step returns a new JSON value and no state is kept.
 */
#include "models/tool_schema.h"

namespace tovrin {

Json ToolSchema::function(const QString &name, const QString &description, Json parameters)
{
    Json function = Json::object();
    function["name"] = name;
    function["description"] = utf8ForJson(description);
    function["parameters"] = std::move(parameters);
    Json tool = Json::object();
    tool["type"] = "function";
    tool["function"] = std::move(function);
    return tool;
}

Json ToolSchema::parameters(Json properties, std::optional<Json> required)
{
    Json parameters = Json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    // Only an absent list leaves the key out; an empty list passed in is still written.
    if (required) {
        parameters["required"] = std::move(*required);
    }
    return parameters;
}

Json ToolSchema::property(const char *type, const QString &description)
{
    Json property = Json::object();
    property["type"] = type;
    property["description"] = utf8ForJson(description);
    return property;
}

Json ToolSchema::enumProperty(const char *type, Json values,
                              const std::optional<QString> &description)
{
    Json property = Json::object();
    property["type"] = type;
    // The values are stored as passed, with no check against type, so the caller has to supply a
    // JSON list of matching values.
    property["enum"] = std::move(values);
    if (description) {
        property["description"] = utf8ForJson(*description);
    }
    return property;
}

Json ToolSchema::plainString()
{
    Json property = Json::object();
    property["type"] = "string";
    return property;
}

} // namespace tovrin
