#pragma once

#include "models/json_support.h"

#include <QMap>
#include <QString>

#include <optional>

namespace tovrin {

// A named, reusable credential that MCP server entries refer to by id: request headers for an
// HTTP server, environment variables for a server started as a process. The secret is plain in
// memory; the stored form carries it protected.
struct AuthProfile
{
    QString id;
    QString name;
    // "bearer_token", "api_key", "basic_auth", "custom_header" or "cookie".
    QString kind = QStringLiteral("bearer_token");
    QString secret;
    std::optional<QString> username;
    std::optional<QString> headerName;
    // The variable's name, or the prefix of the two "basic_auth" variables.
    std::optional<QString> envKey;
    std::optional<QString> notes;

    // The headers of the trimmed secret for the kind; none for a blank secret or another kind.
    QMap<QString, QString> httpHeaders() const;
    // The variables named by the trimmed environment key; none when it or the trimmed secret is
    // blank. "basic_auth" gives "<key>_USERNAME" and "<key>_PASSWORD", every other kind one.
    QMap<QString, QString> environmentVariables() const;
    // What the screens show instead of the secret.
    QString maskedSummary() const;

    // The protected secret of a stored element, as stored; empty when absent.
    static QString storedSecretOf(const Json &json);
    // Reads a stored element; the secret is given already unprotected. Never throws: absent
    // texts are empty (the kind "bearer_token"), absent optional ones none; nothing is trimmed.
    static AuthProfile fromStorageJson(const Json &json, const QString &secret);
    // The stored element: the eight keys in order, absent values as null, the secret as given.
    Json toStorageJson(const QString &protectedSecret) const;

    friend bool operator==(const AuthProfile &, const AuthProfile &) = default;
};

} // namespace tovrin
