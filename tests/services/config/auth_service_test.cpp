/*
 * Checks how auth profiles are written to and read from the signed-in account's JSON file, and how
 * a lookup by id turns a profile into HTTP headers or environment variables. The tests are
 * coroutines on a fixture that supplies the folders and the sign-in. A save needs a signed-in
 * account, and a lookup also needs the authentication_profiles flag, which the tests switch by
 * saving an app configuration. The service is a singleton, so what changes between steps is the
 * account, the flag and the files on disk. Results are checked both through the service and
 * against the stored bytes.
 */
#include "services/config/auth_service.h"

#include "coro_test.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

#include <QDir>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using Values = QMap<QString, QString>;

// Fills the fields that the tests vary and derives the rest: the name comes from the id ("gh"
// gives "Profile gh") and envKey is SERVICE_TOKEN. Username and notes are left alone, so a test
// that needs them changes the returned copy.
AuthProfile profile(const QString &id, const QString &kind, const QString &secret)
{
    AuthProfile p;
    p.id = id;
    p.name = u"Profile "_s + id;
    p.kind = kind;
    p.secret = secret;
    p.envKey = u"SERVICE_TOKEN"_s;
    return p;
}

class AuthServiceTest : public test::TestEnvironment
{
protected:
    QString profilesFile() const { return accountRoot() + u"/auth_profiles.json"_s; }

    // Saves a whole configuration built from the local defaults, so the flag map is replaced and
    // not merged with an earlier one. The tests call it after signIn, because the configuration
    // belongs to an account.
    QCoro::Task<> setProfilesFlag(bool on)
    {
        AppConfig config = AppConfig::freeLocalDefaults(agentsRoot());
        config.featureFlags = {{u"authentication_profiles"_s, on}};
        co_await AppConfigService().saveConfig(config);
    }

    // Keeps the order and any repeated ids of the loaded list, so a test can see that two profiles
    // with the same id are both listed.
    QCoro::Task<QStringList> loadedIds()
    {
        QStringList ids;
        const QList<AuthProfile> profiles = co_await AuthService::instance().loadProfiles();
        for (const AuthProfile &p : profiles) {
            ids.append(p.id);
        }
        co_return ids;
    }
};

CORO_TEST_F(AuthServiceTest, SavedFileHoldsProtectedSecretsAndLoadsBack)
{
    co_await signIn();
    AuthService &service = AuthService::instance();
    AuthProfile basic = profile(u"b"_s, u"basic_auth"_s, u"pa55word-in-clear"_s);
    basic.username = u"ana"_s;
    basic.notes = u"team account"_s;
    const AuthProfile blankId = profile(u"  "_s, u"cookie"_s, u"sid=cookie-in-clear"_s);
    AuthProfile noSecret = profile(u"n"_s, u"api_key"_s, u""_s);
    // With envKey unset as well, the stored form of this profile shows every optional field as
    // null.
    noSecret.envKey.reset();
    const QList<AuthProfile> saved{basic, blankId, noSecret};
    co_await service.saveProfiles(saved);

    const QString text = FileIo::readUtf8Strict(profilesFile());
    // Both secrets end in "in-clear", so one search covers the password and the cookie.
    EXPECT_FALSE(text.contains(u"in-clear"_s));
    const Json stored = parseJson(text);
    // Printing the parsed file again must give the same text, which ties the file to the layout of
    // dumpPretty.
    EXPECT_EQ(dumpPretty(stored), text);
    // The plain ASSERT macros leave the function with a return statement, which a coroutine may
    // not contain, hence the CO_ variant. It stops the test before the elements are indexed.
    CO_ASSERT_EQ(stored.size(), size_t(3));
    EXPECT_TRUE(stored[0].at("secret").get<QString>().startsWith(u"dpapi:"_s));
    EXPECT_EQ(stored[1].at("id").get<QString>(), u"  "_s);
    // An empty secret is stored as an empty string without the "dpapi:" prefix, and unset fields
    // are written as null instead of being left out.
    EXPECT_EQ(QString::fromStdString(stored[2].dump()),
              uR"({"id":"n","name":"Profile n","kind":"api_key","secret":"","username":null,)"
              uR"("headerName":null,"envKey":null,"notes":null})"_s);

    // The profile with a blank id is written but not read back.
    const QList<AuthProfile> loaded = co_await service.loadProfiles();
    // Equality covers the secret too, so the protected text has to come back as the original
    // password.
    EXPECT_EQ(loaded, (QList<AuthProfile>{basic, noSecret}));
}

CORO_TEST_F(AuthServiceTest, LookupsAnswerOnlyWhileTheFlagIsOn)
{
    co_await signIn();
    AuthService &service = AuthService::instance();
    // Two profiles share the id "gh" but differ in kind, which shows the one that a lookup picks:
    // the first in the file, the bearer token.
    const QList<AuthProfile> saved{profile(u"gh"_s, u"bearer_token"_s, u"ghp_token"_s),
                                   profile(u"gh"_s, u"cookie"_s, u"second"_s)};
    co_await service.saveProfiles(saved);

    // The flag is off by default: the profiles are listed, but lookups find nothing.
    const QStringList listed = co_await loadedIds();
    EXPECT_EQ(listed, (QStringList{u"gh"_s, u"gh"_s}));
    const std::optional<AuthProfile> hidden = co_await service.findProfileById(u"gh"_s);
    EXPECT_EQ(hidden, std::nullopt);
    const Values offHeaders = co_await service.headersForProfileId(u"gh"_s);
    EXPECT_EQ(offHeaders, Values());
    const Values offVariables = co_await service.environmentForProfileId(u"gh"_s);
    EXPECT_EQ(offVariables, Values());

    // Only the saved configuration changes here; the test tells the service nothing, so the
    // lookups below depend on it noticing the new flag value.
    co_await setProfilesFlag(true);
    const std::optional<AuthProfile> found = co_await service.findProfileById(u"gh"_s);
    CO_ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->kind, u"bearer_token"_s);
    const Values headers = co_await service.headersForProfileId(u"gh"_s);
    EXPECT_EQ(headers, (Values{{u"Authorization"_s, u"Bearer ghp_token"_s}}));
    const Values variables = co_await service.environmentForProfileId(u"gh"_s);
    // The variable is named by the profile's envKey and holds the bare secret, while the header
    // above puts "Bearer " before it.
    EXPECT_EQ(variables, (Values{{u"SERVICE_TOKEN"_s, u"ghp_token"_s}}));
    // No id, a blank id, a leading space and another letter case all miss: ids are compared
    // exactly, without trimming. A miss gives empty maps, not an error.
    const QList<std::optional<QString>> misses{std::nullopt, u" "_s, u" gh"_s, u"GH"_s};
    for (const std::optional<QString> &id : misses) {
        SCOPED_TRACE(id.value_or(u"<none>"_s).toStdString());
        const std::optional<AuthProfile> missed = co_await service.findProfileById(id);
        EXPECT_EQ(missed, std::nullopt);
        const Values none = co_await service.headersForProfileId(id);
        EXPECT_EQ(none, Values());
    }

    co_await setProfilesFlag(false);
    const Values switchedOff = co_await service.headersForProfileId(u"gh"_s);
    EXPECT_EQ(switchedOff, Values());
}

CORO_TEST_F(AuthServiceTest, UnreadableFilesLoadAsNoProfiles)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QStringList ids;
        // Whether the load is expected to write its one failure line to the log.
        bool logged;
    };
    // Blank text and JSON that is not an array count as no profiles without a log line, while
    // bytes that cannot be decoded or parsed are logged. In the last case the number, string, null
    // and inner array are skipped, and the objects around them still load although they hold
    // nothing but an id.
    const Case cases[] = {
        {"blank", "  \n\t", {}, false},
        {"an object", R"({"id":"a","secret":""})", {}, false},
        {"not JSON", "[{\"id\":\"a\",\"secret\":\"sk-plain-secr", {}, true},
        {"not UTF-8", "[\xff]", {}, true},
        {"elements that are not objects",
         R"([1, "x", null, {"id":"a"}, [], {"id":"b"}])",
         {u"a"_s, u"b"_s},
         false},
    };
    AuthService &service = AuthService::instance();
    // Without an account there is no file to read.
    const QList<AuthProfile> signedOut = co_await service.loadProfiles();
    EXPECT_TRUE(signedOut.isEmpty());
    co_await signIn();
    const QList<AuthProfile> noFile = co_await service.loadProfiles();
    EXPECT_TRUE(noFile.isEmpty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written as raw bytes because one case is not valid UTF-8.
        FileIo::writeBytesAtomic(profilesFile(), c.bytes);
        // A new capture for each case keeps the failure line of one case out of the count of the
        // next.
        test::LogCapture log;
        const QStringList ids = co_await loadedIds();
        EXPECT_EQ(ids, c.ids);
        const QStringList lines = log.startingWith(u"Failed to load auth profiles: "_s);
        EXPECT_EQ(lines.size(), c.logged ? 1 : 0);
        if (c.logged) {
            EXPECT_TRUE(
                lines.first().startsWith(u"Failed to load auth profiles: FormatException: "_s));
            // The parser's quote of what it last read never reaches the log.
            EXPECT_FALSE(lines.first().contains(u"sk-plain"_s)) << lines.first().toStdString();
        }
    }
}

CORO_TEST_F(AuthServiceTest, StoredElementsReadForgivingly)
{
    co_await signIn();
    FileIo::writeTextAtomic(profilesFile(),
                            uR"([{"id":"old","name":"Old","secret":"c2VjcmV0","envKey":"K"},
                                 {"id":"foreign","kind":"api_key","secret":"dpapi:AAAAAAAA"}])"_s);
    const QList<AuthProfile> loaded = co_await AuthService::instance().loadProfiles();
    CO_ASSERT_EQ(loaded.size(), 2);
    // An unprefixed value of an earlier version, base64 of the secret.
    EXPECT_EQ(loaded[0].kind, u"bearer_token"_s);
    EXPECT_EQ(loaded[0].secret, u"secret"_s);
    // A key that is absent from the stored object reads as unset, not as an empty string.
    EXPECT_EQ(loaded[0].username, std::nullopt);
    // A secret another user protected reads as empty.
    EXPECT_EQ(loaded[1].secret, u""_s);
    // The profile stays in the list without its secret, so it sends no headers instead of sending
    // an empty credential.
    EXPECT_EQ(loaded[1].maskedSummary(), u"No secret saved"_s);
    EXPECT_TRUE(loaded[1].httpHeaders().isEmpty());
}

CORO_TEST_F(AuthServiceTest, FailedSavesLeaveTheFileAsItWas)
{
    const QList<AuthProfile> profiles{profile(u"a"_s, u"bearer_token"_s, u"token-a"_s)};
    const QString refused =
        co_await test::errorTextOf(AuthService::instance().saveProfiles(profiles));
    EXPECT_EQ(refused, u"Bad state: Cannot save auth profiles before a user is signed in."_s);

    // A successful save comes first, so that there are bytes for the failed save to leave alone.
    co_await signIn();
    co_await AuthService::instance().saveProfiles(profiles);
    const QByteArray before = FileIo::readBytes(profilesFile());

    // The secret protector keeps its key in this folder; a file in its way makes protection fail.
    const QString config = configHome() + u"/TovrinAIStudio"_s;
    // The folder has to go first, since a file cannot be written at the path of an existing
    // folder.
    QDir(config).removeRecursively();
    FileIo::writeTextAtomic(config, u"not a folder"_s);
    // This differs from the profile already stored, so even a partial write would change the bytes
    // compared below.
    const QList<AuthProfile> secret{profile(u"b"_s, u"cookie"_s, u"never-in-clear"_s)};
    const QString failed = co_await test::errorTextOf(AuthService::instance().saveProfiles(secret));
    EXPECT_TRUE(failed.startsWith(u"PlatformException: "_s)) << failed.toStdString();
    EXPECT_EQ(FileIo::readBytes(profilesFile()), before);
}

CORO_TEST_F(AuthServiceTest, TheOverrideMovesTheFileAndAnAccountChangeSwitchesIt)
{
    // The override is not used as it stands: the file name is kept, but folders for the account
    // are put in front of it, so shared/profiles.json becomes shared/a/1a47e90b/profiles.json for
    // "abc".
    setEnv("TOVRINAI_AUTH_CONFIG_PATH", tempRoot() + u"/shared/profiles.json"_s);
    co_await signIn(u"abc"_s);
    const QList<AuthProfile> saved{profile(u"a"_s, u"cookie"_s, u"x"_s)};
    co_await AuthService::instance().saveProfiles(saved);
    EXPECT_TRUE(FileIo::exists(tempRoot() + u"/shared/a/1a47e90b/profiles.json"_s));

    // The same service instance must follow the account: "other" sees none of the profiles of
    // "abc", and signing in as "abc" again brings them back.
    co_await signIn(u"other"_s);
    const QList<AuthProfile> others = co_await AuthService::instance().loadProfiles();
    EXPECT_TRUE(others.isEmpty());
    co_await signIn(u"abc"_s);
    const QStringList ids = co_await loadedIds();
    EXPECT_EQ(ids, QStringList{u"a"_s});
}

} // namespace
