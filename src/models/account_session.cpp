/*
 * Judges whether a stored sign-in is complete and its ID token still usable, and converts it to
 * and from JSON. The expiry stays as text in the record and is parsed when asked for, so
 * unreadable text survives a load and save.
 */
#include "models/account_session.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr qint64 kFreshnessMarginSeconds = 60;

} // namespace

std::optional<Timestamp> AccountSession::expiresAt() const
{
    const std::optional<Timestamp> parsed = Timestamp::tryParse(idTokenExpiresAt.trimmed());
    if (!parsed) {
        return std::nullopt;
    }
    return parsed->toUtc();
}

// An expiry that does not parse counts as not fresh. With the 60 second margin at 12:00:00, a
// token expiring at 12:01:00 is already stale and one expiring at 12:01:01 is fresh.
bool AccountSession::isTokenFresh() const
{
    const std::optional<Timestamp> expiry = expiresAt();
    return expiry && *expiry > Timestamp::nowUtc().addSecs(kFreshnessMarginSeconds);
}

bool AccountSession::isEmpty() const
{
    return uid.trimmed().isEmpty() || email.trimmed().isEmpty() || idToken.trimmed().isEmpty()
           || refreshToken.trimmed().isEmpty();
}

Json AccountSession::toJson() const
{
    // The braces form a JSON object because each element is a pair that starts with a string.
    return Json{
        {"uid", uid},
        {"email", email},
        {"idToken", idToken},
        {"refreshToken", refreshToken},
        {"idTokenExpiresAt", idTokenExpiresAt},
    };
}

// Missing keys give empty texts instead of an error, so callers can use isEmpty to detect an
// incomplete session.
AccountSession AccountSession::fromJson(const Json &json)
{
    AccountSession session;
    session.uid = textFormOf(json, "uid");
    session.email = textFormOf(json, "email");
    session.idToken = textFormOf(json, "idToken");
    session.refreshToken = textFormOf(json, "refreshToken");
    session.idTokenExpiresAt = textFormOf(json, "idTokenExpiresAt");
    return session;
}

} // namespace tovrin
