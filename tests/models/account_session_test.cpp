/*
 * Checks when an account session counts as fresh, when it counts as empty, and how it is stored.
 * The expiry is kept as text and parsed on demand, so a bad value is not an error but gives no
 * expiry time and a stale token. The tests start from a complete session and change one field.
 * Freshness depends on the clock, which its test fixes first, and times without an offset are read
 * in the local zone.
 */
#include "models/account_session.h"

#include "models/clock.h"
#include "test_environment.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

class AccountSessionTest : public test::TestEnvironment
{
protected:
    // Builds a new session on each call, so a test may change its copy freely.
    static AccountSession complete()
    {
        return {u"uid-1"_s, u"ana@example.com"_s, u"id-token"_s, u"refresh-token"_s,
                u"2025-03-01T12:30:00.000Z"_s};
    }
};

TEST_F(AccountSessionTest, FreshOnlyWhenExpiryIsStrictlyAfterNowPlusAMinute)
{
    // 2025-03-01T12:00:00Z; Berlin is one hour ahead in March before the change to summer time.
    Clock::setFixedForTesting(Timestamp::fromUtc(2025, 3, 1, 12).microsSinceEpoch());
    struct Case
    {
        QString expiry;
        bool fresh;
    };
    // Exactly one minute ahead is stale and a microsecond more is fresh. 08:01:01-04:00 is
    // 12:01:01 UTC, just past the limit. Without an offset, 12:01:30 is Berlin time and so
    // 11:01:30 UTC, already over. Surrounding blanks are ignored, and blank or unreadable text is
    // stale.
    const Case cases[] = {
        {u"2025-03-01T12:01:00.000Z"_s, false},
        {u"2025-03-01T12:01:00.000001Z"_s, true},
        {u"2025-03-01T12:01:01.000Z"_s, true},
        {u"2025-03-01T12:00:59.999Z"_s, false},
        {u"2025-03-01T11:00:00.000Z"_s, false},
        // Offsets and local times are compared after conversion to UTC.
        {u"2025-03-01T13:01:00+01:00"_s, false},
        {u"2025-03-01T13:01:00.5+01:00"_s, true},
        {u"2025-03-01T08:01:01-04:00"_s, true},
        {u"2025-03-01T13:01:01"_s, true},
        {u"2025-03-01T12:01:30"_s, false},
        {u"  2025-03-01T12:05:00.000Z \n"_s, true},
        {u""_s, false},
        {u"   "_s, false},
        {u"tomorrow"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expiry.toStdString());
        AccountSession session = complete();
        session.idTokenExpiresAt = c.expiry;
        EXPECT_EQ(session.isTokenFresh(), c.fresh);
    }
}

TEST_F(AccountSessionTest, ExpiresAtIsUtcOrNone)
{
    AccountSession session = complete();
    session.idTokenExpiresAt = u"2025-03-01T13:30:00.250+01:00"_s;
    ASSERT_TRUE(session.expiresAt().has_value());
    EXPECT_TRUE(session.expiresAt()->isUtc());
    EXPECT_EQ(session.expiresAt()->toIso8601(), u"2025-03-01T12:30:00.250Z"_s);

    // Without an offset the text is Berlin time, so an hour comes off and the result is still in
    // UTC.
    session.idTokenExpiresAt = u"2025-03-01T13:30:00"_s;
    EXPECT_EQ(session.expiresAt()->toIso8601(), u"2025-03-01T12:30:00.000Z"_s);

    session.idTokenExpiresAt = u"not a time"_s;
    EXPECT_FALSE(session.expiresAt().has_value());
}

TEST_F(AccountSessionTest, EmptyWhenAnyIdentityFieldIsBlank)
{
    EXPECT_FALSE(complete().isEmpty());

    AccountSession noExpiry = complete();
    noExpiry.idTokenExpiresAt.clear();
    EXPECT_FALSE(noExpiry.isEmpty()) << "the expiry does not count";

    // Pointers to members let one loop blank each field in turn while the other three stay filled,
    // so a single blank field must be enough.
    QString AccountSession::*const fields[] = {&AccountSession::uid, &AccountSession::email,
                                               &AccountSession::idToken,
                                               &AccountSession::refreshToken};
    for (QString AccountSession::*field : fields) {
        // Whitespace counts as blank, tabs and line breaks included.
        for (const QString &blank : {u""_s, u"   "_s, u"\t\n"_s}) {
            AccountSession session = complete();
            session.*field = blank;
            EXPECT_TRUE(session.isEmpty()) << blank.size();
        }
    }
}

TEST_F(AccountSessionTest, JsonKeepsTheStoredKeysAndConvertsValuesToText)
{
    EXPECT_EQ(
        dumpCompact(complete().toJson()),
        u"{\"uid\":\"uid-1\",\"email\":\"ana@example.com\",\"idToken\":\"id-token\","
        "\"refreshToken\":\"refresh-token\",\"idTokenExpiresAt\":\"2025-03-01T12:30:00.000Z\"}"_s);

    const AccountSession read = AccountSession::fromJson(complete().toJson());
    EXPECT_EQ(read.toJson(), complete().toJson());

    // Values are turned into text instead of being refused: 42 reads as "42" and true as "true",
    // while null and missing keys give empty text. Unknown keys are ignored. The session still
    // counts as empty, because its email and refresh token are blank.
    const AccountSession converted = AccountSession::fromJson(
        parseJson(u"{\"uid\": 42, \"email\": null, \"idToken\": true, \"extra\": 1}"_s));
    EXPECT_EQ(converted.uid, u"42"_s);
    EXPECT_EQ(converted.email, u""_s);
    EXPECT_EQ(converted.idToken, u"true"_s);
    EXPECT_EQ(converted.refreshToken, u""_s);
    EXPECT_EQ(converted.idTokenExpiresAt, u""_s);
    EXPECT_TRUE(converted.isEmpty());
}

} // namespace
