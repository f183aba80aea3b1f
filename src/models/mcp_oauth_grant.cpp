/*
 * Holds the expiry test, the copying and the storage form of an OAuth grant. The secrets pass
 * through the caller's transform on the way in and out, so fromStorageJson needs the inverse of
 * the function given to toStorageJson. An absent secret is stored as the transform of an empty
 * text, and a blank one is read back as absent.
 */
#include "models/mcp_oauth_grant.h"

#include "models/clock.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Counts a token as expired a little early, so that one about to run out is not taken as still
// usable.
constexpr qint64 kExpiryMarginSecs = 60;

// Trims only for the test; a text with content is returned with its outer spaces intact.
std::optional<QString> nonBlank(const QString &text)
{
    if (text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

bool McpOAuthGrant::isExpired() const
{
    if (!expiresAt) {
        return false;
    }
    // With an expiry of 12:00:00 the result turns true just after 11:59:00; at exactly 11:59:00 it
    // is still false.
    return Clock::nowMicros() > expiresAt->addSecs(-kExpiryMarginSecs).microsSinceEpoch();
}

// None means "keep", so a copy can replace an optional field but cannot clear it.
McpOAuthGrant McpOAuthGrant::copyWith(std::optional<QString> newAccessToken,
                                      std::optional<Timestamp> newExpiresAt,
                                      std::optional<QString> newRefreshToken,
                                      std::optional<QString> newScope) const
{
    McpOAuthGrant copy = *this;
    if (newAccessToken) {
        copy.accessToken = *newAccessToken;
    }
    if (newExpiresAt) {
        copy.expiresAt = newExpiresAt;
    }
    if (newRefreshToken) {
        copy.refreshToken = newRefreshToken;
    }
    if (newScope) {
        copy.scope = newScope;
    }
    return copy;
}

McpOAuthGrant McpOAuthGrant::fromStorageJson(const Json &object, const SecretTransform &decrypt)
{
    McpOAuthGrant grant;
    grant.serverId = textFormOf(object, "serverId");
    grant.resourceUrl = textFormOf(object, "resourceUrl");
    grant.authorizationServer = textFormOf(object, "authorizationServer");
    grant.tokenEndpoint = textFormOf(object, "tokenEndpoint");
    grant.clientId = textFormOf(object, "clientId");
    // decrypt is called even when the key is missing, and then receives "", so it must accept an
    // empty text.
    grant.clientSecret = nonBlank(decrypt(textFormOf(object, "clientSecret")));
    grant.accessToken = decrypt(textFormOf(object, "accessToken"));
    grant.refreshToken = nonBlank(decrypt(textFormOf(object, "refreshToken")));
    // Only a JSON string counts here; a number or null gives "" and leaves the expiry unset, which
    // isExpired treats as never expiring.
    const QString expiresAt = stringOr(object, "expiresAt").trimmed();
    if (!expiresAt.isEmpty()) {
        if (const std::optional<Timestamp> parsed = Timestamp::tryParse(expiresAt)) {
            grant.expiresAt = parsed->toUtc();
        }
    }
    grant.scope = optionalTextFormOf(object, "scope");
    return grant;
}

Json McpOAuthGrant::toStorageJson(const SecretTransform &encrypt) const
{
    Json object = Json::object();
    object["serverId"] = utf8ForJson(serverId);
    object["resourceUrl"] = utf8ForJson(resourceUrl);
    object["authorizationServer"] = utf8ForJson(authorizationServer);
    object["tokenEndpoint"] = utf8ForJson(tokenEndpoint);
    object["clientId"] = utf8ForJson(clientId);
    object["clientSecret"] = utf8ForJson(encrypt(clientSecret.value_or(QString())));
    object["accessToken"] = utf8ForJson(encrypt(accessToken));
    object["refreshToken"] = utf8ForJson(encrypt(refreshToken.value_or(QString())));
    // Both branches are wrapped in Json because the conditional operator needs a common type. The
    // key is written even without an expiry, as null.
    object["expiresAt"] =
        expiresAt ? Json(utf8ForJson(expiresAt->toUtc().toIso8601())) : Json(nullptr);
    object["scope"] = jsonOrNull(scope);
    return object;
}

} // namespace tovrin
