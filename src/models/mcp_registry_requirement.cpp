/*
 * Builds the requirement as one aggregate, so the values must follow the struct's field order:
 * kind, name, required.
 */
#include "models/mcp_registry_requirement.h"

#include <nlohmann/json.hpp>

namespace tovrin {

McpRegistryRequirement McpRegistryRequirement::fromJson(const Json &object)
{
    return McpRegistryRequirement{textFormOf(object, "kind"), textFormOf(object, "name"),
                                  boolOr(object, "required", false)};
}

} // namespace tovrin
