/*
 * Reads, writes and classifies the sign-in record of a server. Reading is lenient: an unusable
 * value gives no record instead of an error.
 */
#include "models/mcp_server_auth_config.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

QString trimmedText(const Json &object, const char *key)
{
    return textFormOf(object, key).trimmed();
}

} // namespace

std::optional<McpServerAuthConfig> McpServerAuthConfig::fromJsonOrNull(const Json &value)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    // Trimming comes before the empty test, so a mode of only spaces rejects the record and toJson
    // writes trimmed values.
    McpServerAuthConfig auth{trimmedText(value, "mode"), trimmedText(value, "provider")};
    if (auth.mode.isEmpty() || auth.provider.isEmpty()) {
        return std::nullopt;
    }
    return auth;
}

Json McpServerAuthConfig::toJson() const
{
    Json json = Json::object();
    json["mode"] = mode;
    json["provider"] = provider;
    return json;
}

bool McpServerAuthConfig::isStdioProvider() const
{
    return mode == u"stdio_provider"_s;
}

} // namespace tovrin
