/*
 * Turns one stored credential into request headers or environment variables, and reads and writes
 * its stored form. The secret changes shape outside this code: storedSecretOf hands out the
 * protected text, the caller unprotects it for fromStorageJson, and toStorageJson takes a
 * protected text again. The methods that use the secret trim it each time and leave the member
 * unchanged. The surrogate helpers let the masked summary cut between whole characters.
 */
#include "models/auth_profile.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

QString trimmedOrEmpty(const std::optional<QString> &value)
{
    return value ? value->trimmed() : QString();
}

bool isPairAt(const QString &text, qsizetype index)
{
    // An index below zero, or one with no unit after it, gives false, so callers may probe past
    // either end of the text.
    return index >= 0 && index + 1 < text.size() && text.at(index).isHighSurrogate()
           && text.at(index + 1).isLowSurrogate();
}

// The UTF-16 units of the first count characters, a surrogate pair being one character.
qsizetype unitsOfFirstCharacters(const QString &text, qsizetype count)
{
    qsizetype units = 0;
    for (qsizetype i = 0; i < count && units < text.size(); ++i) {
        units += isPairAt(text, units) ? 2 : 1;
    }
    return units;
}

// The same for the last count characters.
qsizetype unitsOfLastCharacters(const QString &text, qsizetype count)
{
    qsizetype units = 0;
    for (qsizetype i = 0; i < count && units < text.size(); ++i) {
        // Looks at the last two units not yet counted. With a single unit left the index is -1,
        // which counts as one plain character.
        units += isPairAt(text, text.size() - units - 2) ? 2 : 1;
    }
    return units;
}

qsizetype characterCount(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype units = 0; units < text.size(); ++count) {
        units += isPairAt(text, units) ? 2 : 1;
    }
    return count;
}

// The text form of a present, non-null value; none otherwise.
std::optional<QString> optionalText(const Json &json, const char *key)
{
    const Json *value = firstPresent(json, {key});
    return value ? std::optional(textForm(*value)) : std::nullopt;
}

} // namespace

QMap<QString, QString> AuthProfile::httpHeaders() const
{
    const QString value = secret.trimmed();
    if (value.isEmpty()) {
        return {};
    }
    if (kind == u"bearer_token"_s) {
        return {{u"Authorization"_s, u"Bearer "_s + value}};
    }
    if (kind == u"api_key"_s || kind == u"custom_header"_s) {
        // The two kinds differ only in the header used when headerName is blank.
        const QString fallback = kind == u"api_key"_s ? u"X-API-Key"_s : u"Authorization"_s;
        const QString header = trimmedOrEmpty(headerName);
        return {{header.isEmpty() ? fallback : header, value}};
    }
    if (kind == u"basic_auth"_s) {
        // The username goes in untrimmed, or empty when absent. For "user" and "pass" the pair
        // "user:pass" gives "Basic dXNlcjpwYXNz".
        const QByteArray pair = (username.value_or(QString()) + u':' + value).toUtf8();
        return {{u"Authorization"_s, u"Basic "_s + QString::fromLatin1(pair.toBase64())}};
    }
    if (kind == u"cookie"_s) {
        return {{u"Cookie"_s, value}};
    }
    return {};
}

QMap<QString, QString> AuthProfile::environmentVariables() const
{
    const QString value = secret.trimmed();
    const QString key = trimmedOrEmpty(envKey);
    if (value.isEmpty() || key.isEmpty()) {
        return {};
    }
    if (kind == u"basic_auth"_s) {
        // A key "DB" gives "DB_USERNAME" and "DB_PASSWORD"; the first is set even when the
        // username is empty.
        return {{key + u"_USERNAME"_s, trimmedOrEmpty(username)}, {key + u"_PASSWORD"_s, value}};
    }
    return {{key, value}};
}

QString AuthProfile::maskedSummary() const
{
    const QString value = secret.trimmed();
    const qsizetype count = characterCount(value);
    if (count == 0) {
        return u"No secret saved"_s;
    }
    // Up to six characters get a fixed mask, since showing four of them would reveal most of the
    // secret. Seven are the first to show their ends: "abcdefg" becomes "ab••••fg". The dots do
    // not vary in number, so the length stays hidden.
    if (count <= 6) {
        return u"••••••"_s;
    }
    return value.left(unitsOfFirstCharacters(value, 2)) + u"••••"_s
           + value.right(unitsOfLastCharacters(value, 2));
}

QString AuthProfile::storedSecretOf(const Json &json)
{
    return optionalText(json, "secret").value_or(QString());
}

AuthProfile AuthProfile::fromStorageJson(const Json &json, const QString &secret)
{
    AuthProfile profile;
    profile.id = optionalText(json, "id").value_or(QString());
    profile.name = optionalText(json, "name").value_or(QString());
    // Only an absent or null kind gets the default. An unknown kind is kept as read and later
    // gives no headers.
    profile.kind = optionalText(json, "kind").value_or(u"bearer_token"_s);
    profile.secret = secret;
    profile.username = optionalText(json, "username");
    profile.headerName = optionalText(json, "headerName");
    profile.envKey = optionalText(json, "envKey");
    profile.notes = optionalText(json, "notes");
    return profile;
}

Json AuthProfile::toStorageJson(const QString &protectedSecret) const
{
    Json json = Json::object();
    json["id"] = id;
    json["name"] = name;
    json["kind"] = kind;
    // Uses the argument and not the secret member, which holds the plain text.
    json["secret"] = protectedSecret;
    json["username"] = jsonOrNull(username);
    json["headerName"] = jsonOrNull(headerName);
    json["envKey"] = jsonOrNull(envKey);
    json["notes"] = jsonOrNull(notes);
    return json;
}

} // namespace tovrin
