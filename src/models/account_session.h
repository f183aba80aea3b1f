#pragma once

#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>

#include <optional>

namespace tovrin {

// The signed-in account as it is kept in the credential store.
struct AccountSession
{
    QString uid;
    QString email;
    QString idToken;
    QString refreshToken;
    // ISO-8601 UTC text with fractional seconds and "Z".
    QString idTokenExpiresAt;

    // The expiry trimmed, parsed and in UTC; none when it does not parse.
    std::optional<Timestamp> expiresAt() const;
    // Whether the ID token expires strictly later than now plus 60 seconds.
    bool isTokenFresh() const;
    // Whether uid, email, idToken or refreshToken is blank; the expiry does not count.
    bool isEmpty() const;

    // The five keys in stored order.
    Json toJson() const;
    // Each key converted to text, empty when missing or null; never fails.
    static AccountSession fromJson(const Json &json);
};

} // namespace tovrin
