#pragma once

#include "models/json_support.h"

#include <QString>

// The readers of a tool call's arguments that more than one unit of ToolsService uses.
namespace tovrin::tools_service_arguments {

// The argument under key, or null when the arguments are no object or lack it.
const Json *argumentOf(const Json &arguments, const char *key);

// text (default D): the text form of the argument; the fallback when it is absent or null.
QString textArgument(const Json &arguments, const char *key, const QString &fallback = {});

} // namespace tovrin::tools_service_arguments
