/*
 * Checks how a credential profile becomes HTTP headers, environment variables, a masked summary
 * and a storage record. The main table pairs a profile with both output maps, because one secret
 * feeds the two under different rules. The storage test passes the secret text separately in both
 * directions: toStorageJson writes the text it is given in place of the profile's own secret, and
 * fromStorageJson takes the plain secret as an argument.
 */
#include "models/auth_profile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using Values = QMap<QString, QString>;

// The default environment key is padded, so rows expecting TOKEN also check that it is trimmed.
// Passing {} for an optional argument means no value, the same as std::nullopt.
AuthProfile profileOf(const QString &kind, const QString &secret,
                      std::optional<QString> headerName = std::nullopt,
                      std::optional<QString> username = std::nullopt,
                      std::optional<QString> envKey = u" TOKEN "_s)
{
    AuthProfile profile;
    profile.id = u"p1"_s;
    profile.kind = kind;
    profile.secret = secret;
    profile.headerName = std::move(headerName);
    profile.username = std::move(username);
    profile.envKey = std::move(envKey);
    return profile;
}

TEST(AuthProfileTest, HeadersAndVariablesOfEachKind)
{
    struct Case
    {
        const char *name;
        AuthProfile profile;
        Values headers;
        Values variables;
    };
    // Basic credentials are the Base64 form of "user:secret". Without a user name the colon stays,
    // giving ":s3cret".
    const QString basic = u"Basic "_s + QString::fromLatin1(QByteArray("ana:s3cret").toBase64());
    const QString anonymous = u"Basic "_s + QString::fromLatin1(QByteArray(":s3cret").toBase64());
    // A blank header name counts as missing: api_key then uses X-API-Key, and custom_header uses
    // Authorization with the bare secret and no scheme word. Kinds are matched by exact case, so
    // "Bearer_Token" yields no header but still yields its variable. A blank secret empties both
    // maps, while a missing or blank environment key empties just the variables. Basic
    // authentication splits into two variables, and the user name one is present even when empty.
    const Case cases[] = {
        {"bearer",
         profileOf(u"bearer_token"_s, u"  s3cret "_s),
         {{u"Authorization"_s, u"Bearer s3cret"_s}},
         {{u"TOKEN"_s, u"s3cret"_s}}},
        {"api key without a header name",
         profileOf(u"api_key"_s, u"s3cret"_s, u"  "_s),
         {{u"X-API-Key"_s, u"s3cret"_s}},
         {{u"TOKEN"_s, u"s3cret"_s}}},
        {"api key with a header name",
         profileOf(u"api_key"_s, u"s3cret"_s, u" X-Key "_s),
         {{u"X-Key"_s, u"s3cret"_s}},
         {{u"TOKEN"_s, u"s3cret"_s}}},
        {"custom header without a name",
         profileOf(u"custom_header"_s, u"s3cret"_s),
         {{u"Authorization"_s, u"s3cret"_s}},
         {{u"TOKEN"_s, u"s3cret"_s}}},
        {"custom header",
         profileOf(u"custom_header"_s, u"s3cret"_s, u"X-Custom"_s),
         {{u"X-Custom"_s, u"s3cret"_s}},
         {{u"TOKEN"_s, u"s3cret"_s}}},
        {"basic",
         profileOf(u"basic_auth"_s, u"s3cret"_s, std::nullopt, u"ana"_s),
         {{u"Authorization"_s, basic}},
         {{u"TOKEN_USERNAME"_s, u"ana"_s}, {u"TOKEN_PASSWORD"_s, u"s3cret"_s}}},
        // The header takes the user name as stored, the variable trimmed.
        {"basic with a spaced user name",
         profileOf(u"basic_auth"_s, u"s3cret"_s, {}, u" ana "_s),
         {{u"Authorization"_s,
           u"Basic "_s + QString::fromLatin1(QByteArray(" ana :s3cret").toBase64())}},
         {{u"TOKEN_USERNAME"_s, u"ana"_s}, {u"TOKEN_PASSWORD"_s, u"s3cret"_s}}},
        {"basic without a user name",
         profileOf(u"basic_auth"_s, u"s3cret"_s),
         {{u"Authorization"_s, anonymous}},
         {{u"TOKEN_USERNAME"_s, u""_s}, {u"TOKEN_PASSWORD"_s, u"s3cret"_s}}},
        {"cookie",
         profileOf(u"cookie"_s, u"sid=1"_s),
         {{u"Cookie"_s, u"sid=1"_s}},
         {{u"TOKEN"_s, u"sid=1"_s}}},
        {"unknown kind",
         profileOf(u"Bearer_Token"_s, u"s3cret"_s),
         {},
         {{u"TOKEN"_s, u"s3cret"_s}}},
        {"blank secret", profileOf(u"bearer_token"_s, u"   "_s), {}, {}},
        {"blank basic secret", profileOf(u"basic_auth"_s, u""_s, {}, u"ana"_s), {}, {}},
        {"no environment key",
         profileOf(u"api_key"_s, u"s3cret"_s, {}, {}, std::nullopt),
         {{u"X-API-Key"_s, u"s3cret"_s}},
         {}},
        {"blank environment key",
         profileOf(u"basic_auth"_s, u"s3cret"_s, {}, u"ana"_s, u" "_s),
         {{u"Authorization"_s, basic}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Whole maps are compared, so an unexpected extra header fails as well as a missing one.
        EXPECT_EQ(c.profile.httpHeaders(), c.headers);
        EXPECT_EQ(c.profile.environmentVariables(), c.variables);
    }
}

TEST(AuthProfileTest, MaskedSummaryShowsTwoCharactersAtEachEndFromSeven)
{
    struct Case
    {
        QString secret;
        QString summary;
    };
    const QString pair = u"\U0001F511"_s; // one character, two UTF-16 units
    // Up to six characters are hidden behind six dots. From seven on, two characters show at each
    // end around four dots whatever the length, so "abcdefg" becomes "ab••••fg". Counting is by
    // character: in the last row, taking two UTF-16 units from the start would cut the first pair
    // in half.
    const Case cases[] = {
        {u""_s, u"No secret saved"_s},
        {u"   "_s, u"No secret saved"_s},
        {u"a"_s, u"••••••"_s},
        {u"  abcdef  "_s, u"••••••"_s},
        {u"abcdefg"_s, u"ab••••fg"_s},
        {u" sk-live-1234567890 "_s, u"sk••••90"_s},
        // Six characters in eight units are still six characters.
        {pair + u"abcd"_s + pair, u"••••••"_s},
        {pair + u"abcde"_s + pair, pair + u"a••••e"_s + pair},
        {u"a"_s + pair + u"bcde"_s + pair + u"f"_s, u"a"_s + pair + u"••••"_s + pair + u"f"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.secret.toStdString());
        EXPECT_EQ(profileOf(u"api_key"_s, c.secret).maskedSummary(), c.summary);
    }
}

TEST(AuthProfileTest, StorageFormKeepsKeyOrderAndNulls)
{
    AuthProfile profile = profileOf(u"basic_auth"_s, u"plain"_s, std::nullopt, u"ana"_s);
    profile.name = u" Mine "_s;
    const Json stored = profile.toStorageJson(u"dpapi:abc"_s);
    // Name and environment key are stored with their spaces, since trimming happens when headers
    // and variables are built. Absent optionals are written as null, not left out.
    EXPECT_EQ(stored.dump(), R"({"id":"p1","name":" Mine ","kind":"basic_auth","secret":)"
                             R"("dpapi:abc","username":"ana","headerName":null,"envKey":)"
                             R"(" TOKEN ","notes":null})");
    EXPECT_EQ(AuthProfile::storedSecretOf(stored), u"dpapi:abc"_s);
    // Equality includes the secret, so it holds because the plain text is passed back in, not the
    // stored one.
    EXPECT_EQ(AuthProfile::fromStorageJson(stored, u"plain"_s), profile);

    // A numeric id is taken as its text, a missing kind becomes bearer_token, and null notes read
    // as absent.
    const AuthProfile bare =
        AuthProfile::fromStorageJson(Json::parse(R"({"id":7,"notes":null})"), u""_s);
    EXPECT_EQ(bare.id, u"7"_s);
    EXPECT_EQ(bare.name, u""_s);
    EXPECT_EQ(bare.kind, u"bearer_token"_s);
    EXPECT_EQ(bare.notes, std::nullopt);
    // A record without a secret gives an empty text instead of an error.
    EXPECT_EQ(AuthProfile::storedSecretOf(Json::object()), u""_s);
}

} // namespace
