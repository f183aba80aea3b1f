/*
 * Converts a file-access grant to and from its JSON record. Reading falls back field by field to
 * the initialisers of the struct, so a partial record still gives a complete grant, and times are
 * brought to UTC in both directions.
 */
#include "models/mcp_access_grant.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Unlike textFormOf, which gives "" for a missing or null key, this gives the fallback. A text
// that is present but empty is kept: "scope": "" reads as "", not as "file".
QString textOr(const Json &json, const char *key, const QString &fallback)
{
    const auto found = json.find(key);
    return found == json.end() || found->is_null() ? fallback : textForm(*found);
}

} // namespace

Json McpAccessGrant::toJson() const
{
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
    // each entry must keep that shape.
    return Json{
        {"id", id},
        {"agentId", agentId},
        {"mcpServerId", mcpServerId},
        {"uri", uri},
        {"path", path},
        {"scope", scope},
        {"access", access},
        {"persistence", persistence},
        {"createdAt", createdAt.toUtc().toIso8601()},
        {"approvedBy", approvedBy},
        {"sourceRunId", sourceRunId},
        {"sourceToolName", sourceToolName},
    };
}

McpAccessGrant McpAccessGrant::fromJson(const Json &json)
{
    // A default-built grant supplies the fallbacks, which keeps the default values in one place,
    // the struct itself.
    const McpAccessGrant defaults;
    McpAccessGrant grant;
    grant.id = textOr(json, "id", defaults.id);
    grant.agentId = textOr(json, "agentId", defaults.agentId);
    grant.mcpServerId = textOr(json, "mcpServerId", defaults.mcpServerId);
    grant.uri = textOr(json, "uri", defaults.uri);
    grant.path = textOr(json, "path", defaults.path);
    grant.scope = textOr(json, "scope", defaults.scope);
    grant.access = textOr(json, "access", defaults.access);
    grant.persistence = textOr(json, "persistence", defaults.persistence);
    const std::optional<Timestamp> created = Timestamp::tryParse(textOr(json, "createdAt", {}));
    grant.createdAt = created ? created->toUtc() : defaults.createdAt;
    grant.approvedBy = textOr(json, "approvedBy", defaults.approvedBy);
    grant.sourceRunId = textOr(json, "sourceRunId", defaults.sourceRunId);
    grant.sourceToolName = textOr(json, "sourceToolName", defaults.sourceToolName);
    return grant;
}

} // namespace tovrin
