#pragma once

#include "models/json_support.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tovrin {

// Builders of the tool schema shape every model sees: {"type": "function", "function":
// {"name", "description", "parameters"}}, keys in that order.
class ToolSchema final
{
public:
    ToolSchema() = delete;

    // The whole schema; parameters is the JSON Schema object of the arguments.
    static Json function(const QString &name, const QString &description, Json parameters);
    // {"type": "object", "properties": <properties>} then "required" when given.
    static Json parameters(Json properties, std::optional<Json> required = std::nullopt);
    // {"type": <type>, "description": <description>}.
    static Json property(const char *type, const QString &description);
    // {"type": <type>, "enum": <values>} then "description" when given.
    static Json enumProperty(const char *type, Json values,
                             const std::optional<QString> &description = std::nullopt);
    // {"type": "string"}.
    static Json plainString();
};

} // namespace tovrin
