#pragma once

#include "models/json_support.h"

#include <QString>

namespace tovrin {

// Reading one entry of a server's tool list: the client's tool schema {"type": "function",
// "function": {"name", "description", "parameters"}}, or a bare MCP tool object with "name",
// "description" and "inputSchema". None of them throws, whatever the entry holds.

// "name" of the entry's "function" object when it has one, else the entry's own "name", as text;
// "Unnamed tool" when missing.
QString toolName(const Json &entry);
// "description" from the same place, as text and trimmed; empty when missing.
QString toolDescription(const Json &entry);
// The "function" object's "parameters", else the entry's "inputSchema", else its "parameters";
// null when none is there.
Json toolParameters(const Json &entry);
// "No parameters" for a schema that is not an object or whose "properties" is not an object or
// is empty; otherwise "Parameters: " with the names joined by ", ", beyond three the first three
// followed by " +<n> more".
QString parameterSummary(const Json &schema);
// "No parameter schema reported." without a schema; otherwise the schema as JSON indented by two
// spaces, or its text form when it cannot be written as JSON.
QString formatParameters(const Json &schema);

} // namespace tovrin
