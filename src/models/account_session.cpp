#include "models/account_session.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr qint64 kFreshnessMarginSeconds = 60;

QString textAt(const Json &json, const char *key)
{
    if (!json.is_object()) {
        return {};
    }
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        return {};
    }
    return textForm(*found);
}

} // namespace

std::optional<Timestamp> AccountSession::expiresAt() const
{
    const std::optional<Timestamp> parsed = Timestamp::tryParse(idTokenExpiresAt.trimmed());
    if (!parsed) {
        return std::nullopt;
    }
    return parsed->toUtc();
}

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
    return Json{
        {"uid", uid},
        {"email", email},
        {"idToken", idToken},
        {"refreshToken", refreshToken},
        {"idTokenExpiresAt", idTokenExpiresAt},
    };
}

AccountSession AccountSession::fromJson(const Json &json)
{
    AccountSession session;
    session.uid = textAt(json, "uid");
    session.email = textAt(json, "email");
    session.idToken = textAt(json, "idToken");
    session.refreshToken = textAt(json, "refreshToken");
    session.idTokenExpiresAt = textAt(json, "idTokenExpiresAt");
    return session;
}

} // namespace tovrin
